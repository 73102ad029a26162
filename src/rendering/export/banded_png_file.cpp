/*
 * Turns a picture into a PNG in three overlapping stages: bands are painted one per scheduler
 * turn, encoded on workers, and written strictly from top to bottom. The counters nextToPaint_ and
 * nextToWrite_ bound the work between the first and last stage, and each finished write makes room
 * for more painting. The first error stops all stages and reaches the callers through the futures.
 * Call open, then start, wait for the written future, and then commit.
 */
#include "rendering/export/banded_png_file.h"

#include "rendering/export/png_stream.h"

#include <QSaveFile>

#include <algorithm>
#include <stdexcept>

namespace vel {

namespace {

// Most significant byte first, as zlib stores its checksum.
QByteArray adlerBytes(std::uint32_t v)
{
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(bytes, 4);
}

} // namespace

BandedPngFile::BandedPngFile(int width, int height, PngBandOptions options)
    : width_(width), height_(height), options_(options)
{
    // Wide images take fewer rows a band: fewer replays of the picture for big bands, bounded memory.
    constexpr std::int64_t kBandBytes = 16 << 20;
    // Four bytes a pixel: at a width of 40,000 a row takes 160,000 bytes, so 16 MiB holds 104
    // rows.
    const int rowsForBytes = static_cast<int>(std::max<std::int64_t>(16, kBandBytes / (std::int64_t(width) * 4)));
    options_.bandRows = std::clamp(std::min(options_.bandRows, rowsForBytes), 1, 256);
    // Bands painted and not yet written stay within about 64 MB (wide images: fewer in flight).
    const std::int64_t bandBytes = std::int64_t(width) * 4 * options_.bandRows;
    // Continuing that example, a band of 104 rows is 16,640,000 bytes, so four fit into 64 MiB.
    // The lower bound of two lets one band be painted while another is encoded, even when bands
    // are huge.
    const int bandsForBytes = static_cast<int>(std::clamp<std::int64_t>((64 << 20) / std::max<std::int64_t>(bandBytes, 1), 2, 8));
    options_.maxBandsInFlight = std::clamp(std::min(options_.maxBandsInFlight, bandsForBytes), 1, 8);
    // More encoders than bands in flight could never be busy.
    options_.maxEncoders = std::clamp(options_.maxEncoders, 1, options_.maxBandsInFlight);
}

BandedPngFile::~BandedPngFile()
{
    // Not committed: the target stays as it was.
    if (file_)
        file_->cancelWriting();
}

std::shared_ptr<BandedPngFile> BandedPngFile::open(const QString& path, int width, int height, PngBandOptions options)
{
    if (width < 1 || height < 1)
        throw std::invalid_argument("the image has no pixels");
    std::shared_ptr<BandedPngFile> file(new BandedPngFile(width, height, options));
    file->file_ = std::make_unique<QSaveFile>(path);
    if (path.trimmed().isEmpty() || !file->file_->open(QIODevice::WriteOnly))
        throw std::runtime_error("couldn't open " + path.toStdString() + " for writing: "
                                 + file->file_->errorString().toStdString());
    // The signature and header must precede all image data, so they are written before any band is
    // started.
    file->writeOrThrow(pngFileStart(width, height));
    return file;
}

// Rounds up: 1,000 rows in bands of 256 make four bands, the last with 232 rows.
int BandedPngFile::bandCount() const { return (height_ + options_.bandRows - 1) / options_.bandRows; }

void BandedPngFile::writeOrThrow(const QByteArray& bytes)
{
    if (file_->write(bytes) != bytes.size())
        throw std::runtime_error("couldn't write the PNG file: " + file_->errorString().toStdString());
}

void BandedPngFile::start(PaintBand paint, Scheduler& scheduler)
{
    paint_ = std::move(paint);
    scheduler_ = &scheduler;
    pump();
}

void BandedPngFile::pump()
{
    // Called after painting and after writing, so pumpQueued_ keeps it to one posted turn at a
    // time.
    if (failed_ || pumpQueued_)
        return;
    const int inFlight = nextToPaint_ - nextToWrite_;
    if (nextToPaint_ < bandCount() && inFlight < options_.maxBandsInFlight) {
        // One band per event-loop turn, so that the window stays responsive.
        pumpQueued_ = true;
        // The posted task owns a reference, so the object outlives its caller's pointer while work
        // is pending.
        auto self = shared_from_this();
        scheduler_->post([self] {
            self->pumpQueued_ = false;
            try {
                self->paintNext();
            } catch (...) {
                self->fail(std::current_exception());
                return;
            }
            self->pump();
        });
    }
}

void BandedPngFile::paintNext()
{
    // An encoder may have failed between the posting of this turn and its run.
    if (failed_)
        return;
    const int index = nextToPaint_;
    const int top = index * options_.bandRows;
    const int rows = std::min(options_.bandRows, height_ - top);
    QImage band(width_, rows, QImage::Format_ARGB32_Premultiplied);
    if (band.isNull())
        throw std::runtime_error("not enough memory for a band of " + std::to_string(width_) + " × "
                                 + std::to_string(rows) + " pixels");
    band.fill(Qt::transparent);
    paint_(band, top);
    ++nextToPaint_;
    QImage rowAbove = lastRow_;
    // Row filters refer to the row above, so the next band needs this one's last row. It is copied
    // out because the band itself moves to a worker; the first band gets a null image.
    lastRow_ = band.copy(0, rows - 1, width_, 1);
    waiting_.push_back({index, std::move(band), std::move(rowAbove)});
    if (nextToPaint_ == bandCount()) {
        // Frees whatever the callback captured without waiting for encoding to end.
        paint_ = {};
        painted_.setValue({});
    }
    encodeWaiting();
}

void BandedPngFile::encodeWaiting()
{
    while (!failed_ && !waiting_.empty() && encoding_ < options_.maxEncoders) {
        Painted next = std::move(waiting_.front());
        waiting_.pop_front();
        ++encoding_;
        const bool last = next.index == bandCount() - 1;
        const int index = next.index;
        // The encoder is told which band is last because only that one may end the deflate stream.
        UiFuture<std::shared_ptr<const PngBandPiece>> piece = uiTasks().runOnWorker<std::shared_ptr<const PngBandPiece>>(
            [band = std::move(next.band), above = std::move(next.rowAbove), last] {
                return std::make_shared<const PngBandPiece>(encodePngBand(band, above.isNull() ? nullptr : &above, last));
            });
        auto self = shared_from_this();
        piece.onSettled([self, index](const UiFuture<std::shared_ptr<const PngBandPiece>>& done) {
            --self->encoding_;
            if (done.hasError()) {
                self->fail(done.error());
                return;
            }
            self->bandEncoded(index, done.value());
        });
    }
}

void BandedPngFile::bandEncoded(int index, std::shared_ptr<const PngBandPiece> piece)
{
    // Bands still on workers when an error occurred arrive here later and are dropped.
    if (failed_)
        return;
    // Workers finish in any order: if band 2 arrives before band 1, it waits here, and the arrival
    // of band 1 then writes both.
    done_[index] = std::move(piece);
    try {
        // IDAT chunks go out in band order: the pieces make one stream only in that order.
        while (!done_.empty() && done_.begin()->first == nextToWrite_) {
            const std::shared_ptr<const PngBandPiece> next = done_.begin()->second;
            done_.erase(done_.begin());
            QByteArray data;
            if (nextToWrite_ == 0)
                data = zlibStreamHeader();
            data.append(next->deflated);
            // Each piece has a checksum of its own bytes only; combining them with the length of
            // the later piece gives the checksum of the whole stream without rereading it.
            adler_ = nextToWrite_ == 0 ? next->adler : combineAdler32(adler_, next->adler, next->length);
            ++nextToWrite_;
            if (nextToWrite_ == bandCount())
                data.append(adlerBytes(adler_));
            writeOrThrow(pngChunk("IDAT", data));
        }
        if (nextToWrite_ == bandCount()) {
            writeOrThrow(pngFileEnd());
            written_.setValue({});
            return;
        }
    } catch (...) {
        fail(std::current_exception());
        return;
    }
    // An encoder is free again and the write position may have moved, so both earlier stages get
    // another chance to proceed.
    encodeWaiting();
    pump();
}

void BandedPngFile::fail(std::exception_ptr error)
{
    if (failed_)
        return;
    failed_ = true;
    waiting_.clear();
    done_.clear();
    paint_ = {};
    painted_.setError(error);
    written_.setError(error);
}

void BandedPngFile::commit()
{
    if (!file_ || nextToWrite_ != bandCount())
        throw std::logic_error("the PNG file is not complete");
    if (!file_->commit())
        throw std::runtime_error("couldn't save the PNG file: " + file_->errorString().toStdString());
    file_.reset();
}

} // namespace vel
