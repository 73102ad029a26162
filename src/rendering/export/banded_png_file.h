#pragma once

// A PNG file written band by band, so that no image of the whole picture is ever held: each band of at
// most 256 rows is painted on the UI thread (yielding between bands), unpremultiplied, filtered and
// deflated on a worker as one piece of the zlib stream, and its IDAT written in order into a QSaveFile,
// which replaces the target only when committed.

#include "platform/clock.h"
#include "rendering/canvas/ui_tasks.h"

#include <QImage>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QSaveFile;

namespace vel {

struct PngBandPiece;

struct PngBandOptions {
    // At most; wide images take fewer (about 16 MB of pixels a band, at least 16 rows).
    int bandRows = 256;
    // Bands painted and not yet written.
    int maxBandsInFlight = 8;
    // Bands deflating at once.
    int maxEncoders = 4;
};

class BandedPngFile : public std::enable_shared_from_this<BandedPngFile> {
public:
    // Fills and paints the band (premultiplied ARGB, transparent) whose first row is `top` of the image.
    using PaintBand = std::function<void(QImage& band, int top)>;

    // Opens the file for writing; throws when it cannot be (a bad path, a folder that is not there).
    static std::shared_ptr<BandedPngFile> open(const QString& path, int width, int height, PngBandOptions options = {});
    ~BandedPngFile();
    BandedPngFile(const BandedPngFile&) = delete;
    BandedPngFile& operator=(const BandedPngFile&) = delete;

    // Starts painting; the first future settles when the last band is painted, the second when every
    // band is in the file (or with the first error).
    void start(PaintBand paint, Scheduler& scheduler);
    UiDone painted() const { return painted_.future(); }
    UiDone written() const { return written_.future(); }
    // Replaces the target with what was written; throws when that fails. Only after written().
    void commit();
    int bandCount() const;

private:
    BandedPngFile(int width, int height, PngBandOptions options);
    void pump();
    void paintNext();
    void encodeWaiting();
    void bandEncoded(int index, std::shared_ptr<const PngBandPiece> piece);
    void fail(std::exception_ptr error);
    void writeOrThrow(const QByteArray& bytes);

    int width_;
    int height_;
    PngBandOptions options_;
    std::unique_ptr<QSaveFile> file_;
    PaintBand paint_;
    Scheduler* scheduler_ = nullptr;
    int nextToPaint_ = 0;
    int nextToWrite_ = 0;
    int encoding_ = 0;
    bool pumpQueued_ = false;
    bool failed_ = false;
    std::uint32_t adler_ = 1;
    // Painted bands waiting for an encoder, with the last row of the band above.
    struct Painted {
        int index;
        QImage band;
        QImage rowAbove;
    };
    std::deque<Painted> waiting_;
    QImage lastRow_;
    std::map<int, std::shared_ptr<const PngBandPiece>> done_;
    UiPromise<std::monostate> painted_;
    UiPromise<std::monostate> written_;
};

} // namespace vel
