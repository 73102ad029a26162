#pragma once

// The drawing target of the SVG export: every operation becomes markup at once, transformations and
// clips nested groups, images PNG data URLs (encoded on workers), label text text elements. build()
// returns the whole document as one line.

#include "rendering/canvas/ui_tasks.h"
#include "rendering/export/draw_target.h"
#include "rendering/export/label_runs.h"

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vel {

class SvgDrawTarget final : public DrawTarget {
public:
    SvgDrawTarget();

    // Every label drawn here has passed through it: its fonts are the ones the document uses.
    FontCollectTarget& fontCollector() { return fontCollector_; }
    const FontCollectTarget& fontCollector() const { return fontCollector_; }

    // The document: background "transparent" or (anything else) a white rectangle of bounds, the style
    // sheet when css is not empty, the view box of bounds. Waits for the images' encodings; fails while
    // saves are open.
    // The document is shared, not copied, on its way to the file.
    UiFuture<std::shared_ptr<const std::string>> build(const std::string& background, const std::string& css,
                                                       const Rect& bounds);

    void save() override;
    void saveLayer(const Rect& bounds, const Paint& paint) override;
    void restore() override;
    void translate(double dx, double dy) override;
    void scale(double sx, double sy) override;
    void rotate(double radians) override;
    void clipRect(const Rect& rect) override;
    void clipRRect(const RRect& rrect) override;
    void clipPath(const QPainterPath& path) override;
    void drawLine(Point p1, Point p2, const Paint& paint) override;
    void drawRect(const Rect& rect, const Paint& paint) override;
    void drawRRect(const RRect& rrect, const Paint& paint) override;
    void drawCircle(Point center, double radius, const Paint& paint) override;
    void drawPath(const DrawPath& path, const Paint& paint) override;
    void drawPoints(PointMode mode, const std::vector<Point>& points, const Paint& paint) override;
    void drawImageRect(const QImage& image, const Rect& src, const Rect& dst, const Paint& paint) override;
    void drawGlyphEffect(Color color, const Rect& dst, const QImage& band, const Rect& src) override;
    void drawLabel(Point origin, const TextSpan& text, const LabelOptions& options = {}) override;
    bool supportsShaders() const override { return false; }

    // Path data of a path: its recorded operations, else points every sampleStep units along its contours.
    static std::string pathData(const DrawPath& path, double sampleStep = kSampleStep);
    static constexpr double kSampleStep = 2.0;

private:
    // One save level. Inside a layer everything drawn is also written into mask: its coverage, white where
    // something is drawn and black where a clear or destination-out paint punches the layer out.
    struct Frame {
        std::vector<std::string> openTags; // the first is the outermost group
        std::string content;
        bool layer = false;
        bool inLayer = false;
        bool punched = false;
        Rect bounds;
        std::string opacityTag;
        std::string mask;
    };
    Frame& current() { return frames_.back(); }
    void pushFrame(bool layer);
    void addTag(std::string tag);
    void addClip(const std::string& shape);
    // Writes shape (an element's start without its end) with the paint's attributes, then extra and "/>".
    void emitShape(const std::string& shape, const Paint& paint, std::string_view extra = {});
    void emitText(const std::string& text, const TextStyle& style, const std::optional<Paint>& foreground, double x,
                  double y);
    void markPunched();
    std::string imageKey(const QImage& image);

    std::vector<Frame> frames_;
    std::string defs_;
    FontCollectTarget fontCollector_;
    int clipCounter_ = 0;
    int maskCounter_ = 0;
    int imageCounter_ = 0;
    std::vector<std::pair<std::string, UiFuture<QByteArray>>> images_; // key → PNG bytes, in order
    std::unordered_map<qint64, std::string> keysByImage_;              // by QImage::cacheKey
    std::string scratch_;
};

} // namespace vel
