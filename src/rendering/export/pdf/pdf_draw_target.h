#pragma once

// The drawing target of the PDF export: every operation becomes content-stream operators at once. The
// painter's y-down space is flipped onto the page once; layers become transparency-group forms shown
// through a luminosity soft mask that records their coverage (white where drawn, black where a clear or
// destination-out paint punches them); images must be preloaded, since the pass cannot wait for pixels.

#include "rendering/export/draw_target.h"
#include "rendering/export/pdf/pdf_font_set.h"
#include "rendering/export/pdf/pdf_writer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vel {

struct PlacedLabelRun;

// Preloaded images by QImage::cacheKey (the identity copies of one image share).
using PdfImageMap = std::unordered_map<qint64, PdfImage>;

// The image as a PDF image of the document, its pixels split and deflated on a worker. Fails with
// "PdfDrawTarget: could not read raw RGBA bytes from image" when it has none.
UiFuture<PdfImage> preloadPdfImage(PdfDocument& document, const QImage& image);

class PdfDrawTarget final : public DrawTarget {
public:
    PdfDrawTarget(PdfDocument& document, PdfGraphics& graphics, double pageHeight, PdfFontSet fonts, PdfImageMap images);
    ~PdfDrawTarget() override;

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

    // Path operators of the recorded ops, else of the path sampled every 1.5 units.
    static void buildExactPath(PdfGraphics& graphics, const std::vector<DrawPathOp>& ops);
    static void buildSampledPath(PdfGraphics& graphics, const DrawPath& path);

private:
    struct Layer;
    Layer* activeLayer() const;
    PdfGraphics* maskGraphics() const;
    void finishLayer(std::unique_ptr<Layer> layer);
    // Writes to the current stream and, in a layer, to its mask; write appends the path to the graphics.
    template <typename Emit>
    void paintShape(const Paint& paint, Emit&& write, bool evenOdd = false, bool forceStroke = false);
    template <typename Emit>
    void onBothStreams(Emit&& write);
    // One run at a baseline origin; carets (optional) are each character's x from the run's left edge.
    void drawTextLine(const std::string& text, const TextStyle& style, const std::optional<Paint>& foreground,
                      Point origin, const std::vector<double>* carets);

    PdfDocument& document_;
    PdfGraphics& graphics_;
    PdfFontSet fonts_;
    PdfImageMap images_;
    std::vector<std::unique_ptr<Layer>> layers_; // nullptr: a save marker
    PdfGraphics* current_;
    std::string scratch_;
};

} // namespace vel
