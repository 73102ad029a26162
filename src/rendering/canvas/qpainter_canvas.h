#pragma once

// The canvas on a QPainter. Layers are emulated: saveLayer maps its bounds through the device transform
// (device pixel ratio included), clamps them to the device clip and the device, and draws into a pooled
// transparent ARGB32_Premultiplied image that carries the same clip; restore composites what was drawn
// there with the paint's alpha and blend mode through the parent's clip.

#include "rendering/canvas/band_raster.h"
#include "rendering/canvas/canvas.h"
#include "rendering/canvas/drawn_tiles.h"

#include <QPainter>
#include <QRect>
#include <QTransform>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QImage;

namespace vel {

class CoverageMask;

// What a kept layer's content depends on besides the device transform: values compared exactly, and the
// records they point into held alive so that their addresses cannot be reused while the layer is kept.
class KeptLayerKey {
public:
    KeptLayerKey& add(double value) { return append(&value, sizeof value); }
    KeptLayerKey& add(std::uint64_t value) { return append(&value, sizeof value); }
    KeptLayerKey& add(const std::shared_ptr<const void>& record)
    {
        const void* address = record.get();
        pins_.push_back(record);
        return append(&address, sizeof address);
    }
    const std::string& bytes() const { return bytes_; }

private:
    KeptLayerKey& append(const void* data, std::size_t size)
    {
        bytes_.append(static_cast<const char*>(data), size);
        return *this;
    }
    std::string bytes_;
    std::vector<std::shared_ptr<const void>> pins_;
};

class QPainterCanvas final : public Canvas {
public:
    // Paints on the image through a painter of its own.
    explicit QPainterCanvas(QImage& image);
    // Draws in the top left `size` of `scratch`, an image the caller keeps (made or grown to at least
    // `least` a side as needed, that corner cleared first), through a canvas clipped to the corner. Many
    // small drawings in a row share the image and its paint engine, where a fresh image would take one of
    // its own each. False when the image cannot be made.
    static bool drawInScratch(QImage& scratch, QSize size, int least, const std::function<void(QPainterCanvas&)>& draw);
    // Paints through the caller's active painter (a widget's paint event); its state is restored at the end.
    explicit QPainterCanvas(QPainter& painter);
    ~QPainterCanvas() override;
    QPainterCanvas(const QPainterCanvas&) = delete;
    QPainterCanvas& operator=(const QPainterCanvas&) = delete;

    void save() override;
    void saveLayer(const Rect& bounds, const Paint& paint) override;
    void restore() override;
    int saveCount() const override;
    void translate(double dx, double dy) override;
    void scale(double sx, double sy) override;
    void rotate(double radians) override;
    void concat(const QTransform& matrix) override;
    QTransform totalMatrix() const override { return matrix_; }
    void clipRect(const Rect& rect, bool antiAlias = true) override;
    void clipRRect(const RRect& rrect, bool antiAlias = true) override;
    void clipPath(const QPainterPath& path, bool antiAlias = true) override;
    void drawLine(Point p1, Point p2, const Paint& paint) override;
    void drawRect(const Rect& rect, const Paint& paint) override;
    void drawRRect(const RRect& rrect, const Paint& paint) override;
    void drawCircle(Point center, double radius, const Paint& paint) override;
    void drawPath(const QPainterPath& path, const Paint& paint) override;
    // Strokes wide enough to be filled are filled from the pieces' kept strokes.
    void drawPathInParts(const QPainterPath& path, const PathPartsPtr& parts, const Paint& paint) override;
    // Strokes a device pixel wide or thinner: Qt's thin-line stroker draws them, and no cache keeps them.
    bool strokesPathOnce(const Paint& paint) const override;
    // Plain fills on a canvas that keeps coverage only (a distance band's mask).
    bool fillsFromParts(const Paint& paint) const override;
    void drawPoints(PointMode mode, const std::vector<Point>& points, const Paint& paint) override;
    void drawImageRect(const QImage& image, const Rect& src, const Rect& dst, const Paint& paint) override;
    void drawGlyphRun(const QGlyphRun& run, Point origin, const Paint& paint) override;
    void drawPicture(const Picture& picture) override;
    bool quickReject(const Rect& rect) const override;

    // The transform from drawing coordinates to device pixels.
    QTransform deviceMatrix() const { return matrix_ * rootDevice_; }

    // The image at device resolution, unscaled and unfiltered, with its pixel `anchor` on each point (drawing
    // coordinates) rounded to the device pixel, in order: one blit per point where drawImageRect would scale
    // and filter each. For many copies of one small sprite. False, drawing nothing, under a transform that
    // turns or mirrors.
    bool stampImage(const QImage& image, QPointF anchor, const std::vector<Point>& points);
    // Each band (ends and distances in drawing coordinates) written into the pixels source-over in the
    // colour, as blendStraightBands does (on up to `threads` threads). False, drawing nothing, unless the
    // transform only moves and scales evenly and nothing but whole-pixel rectangles clip.
    bool fillStraightBands(const std::vector<StraightBand>& bands, Color color, int threads = 1);
    // The same for bands around arcs (centres, radii and distances in drawing coordinates), as
    // blendCurvedBands does.
    bool fillCurvedBands(const std::vector<CurvedBand>& bands, Color color, int threads = 1);
    // The same for bands along rounded rectangles (centres, sizes and distances in drawing coordinates), as
    // blendRoundedRectBands does.
    bool fillRoundedRectBands(const std::vector<RoundedRectBand>& bands, Color color, int threads = 1);
    // What a stroke of the outline of what `mask` draws, 2·outer wide with round joins, leaves once the
    // mask and a stroke 2·inner wide are cut out of it (distances in drawing units), written source-over in
    // the colour. Only the mask's coverage counts: its paths are filled opaque whatever their paint. It comes from each pixel's distance to the edge of the mask's coverage, within a few
    // tenths of a pixel of those strokes, and costs the same however many curves the outline has. `bounds`
    // (drawing coordinates) holds the band. False, drawing nothing, unless the transform moves, turns and
    // scales evenly and nothing but whole-pixel rectangles clip.
    bool fillDistanceBand(const Rect& bounds, double inner, double outer, Color color,
                          const std::function<void(Canvas&)>& mask);
    // The device pixels the current clip may reach (the device itself without a clip).
    QRect deviceClipBounds() const;

    // From now on every device pixel this canvas may change on its device (not in its layers until they are
    // composited) is added to `drawn`, with a margin; nullptr stops it. For a kept frame that puts back
    // only what the last frame drew over.
    void recordDrawn(DrawnTiles* drawn) { drawn_ = drawn; }

    // The device pixels of the layer now open, empty when it was clamped away; the device without one.
    QRect currentLayerRect() const;

    // Runs draw(canvas, part) for parts 0 to parts - 1 side by side, part 0 on this thread, each on a canvas
    // of its own over this canvas's pixels with its transform and clips. The parts must draw on pixels no
    // other part draws on (each within a clip of its own) and share nothing that drawing writes to (a
    // Picture is only read): then the pixels are those of the parts drawn here one after another. False,
    // drawing nothing, unless this canvas paints an image whose painter had no transform of its own, and no
    // layer is open.
    bool drawSideBySide(int parts, const std::function<void(Canvas&, int)>& draw);
    // Whether paths drawn again come from the process's kept rasters (on by default). The first sighting
    // of a path is drawn by Qt and the later ones copied, a level apart here and there: parts drawn side
    // by side, which see a path first in no fixed order, draw every path themselves.
    void setKeepsPathRasters(bool keeps) { pathRasters_ = keeps; }
    bool keepsPathRasters() const { return pathRasters_; }
    // Whether large strokes our own rasteriser fills are copied from kept rasters too (on by default). Off,
    // such a stroke whose copy would outgrow 256 × 256 pixels is filled in place each time, from the same
    // edges wherever the clip lies; smaller ones are still copied.
    void setKeepsFilledStrokeRasters(bool keeps) { filledStrokeRasters_ = keeps; }

    // A layer over bounds (default paint) holding what `draw` draws, when that depends only on the key and
    // the transform: drawn once into an image kept under the key, the transform's scale and its place
    // within a pixel, and composited like the layer from then on. Under a turned transform, a clip that
    // would cut the layer, or a layer too large to keep, it is an ordinary layer.
    void drawKeptLayer(const Rect& bounds, const KeptLayerKey& key, const std::function<void(Canvas&)>& draw);
    // The images of kept layers not yet kept, drawn ahead side by side on up to `threads` threads as
    // drawKeptLayer would draw them here (under the transform and clips now in force), so that the
    // drawKeptLayer calls that follow composite them. Each draw must be safe to run beside the others.
    // Nothing is drawn ahead when the kept images could not all be held at once.
    struct KeptLayerAhead {
        Rect bounds;
        const KeptLayerKey* key = nullptr;
        std::function<void(Canvas&)> draw;
    };
    void prepareKeptLayers(const std::vector<KeptLayerAhead>& layers, int threads);

private:
    struct Surface;
    struct Level;
    struct ClipEntry;
    class Prepared;

    void initRoot(QPainter* painter, bool owned);
    // Where a kept layer over bounds goes in device pixels, the transform into its image and its full key;
    // none when it cannot be kept here.
    struct KeptPlacement {
        QRect full;
        QTransform toImage;
        std::string key;
    };
    std::optional<KeptPlacement> keptPlacement(const Rect& bounds, const KeptLayerKey& key) const;
    Surface& top() { return *surfaces_.back(); }
    // The painter to draw on with the paint applied, or none when the current layer draws nothing.
    // `solidColour`: what is drawn is the paint's own colour (shapes), not pixels of their own (images,
    // glyphs), so a clear may be written as transparency.
    Prepared prepare(const Paint& paint, const QRectF& localBounds, double strokeOutset, bool solidColour = true);
    // Sets on the surface's painter the clips Qt has not been given yet. Qt rasterises a clip path as it is
    // set, so clips are set only once Qt draws under them: a fill of ours reads them itself. `prepared`:
    // the painter keeps the transform and anti-aliasing prepare gave it.
    void setQtClips(Surface& surface, bool prepared = false);
    void markDirty(const QRectF& localBounds, double strokeOutset);
    // Device pixels written on the surface: its dirty rectangle for a layer, the recorder for the device.
    void noteDrawn(Surface& surface, const QRect& pixels);
    // The device clip, within the layer now open, in drawing coordinates grown by the margin (and two device
    // pixels); empty when nothing shows or the transform cannot be inverted.
    QRectF visibleLocalRect(double margin) const;
    void applyClip(const ClipEntry& clip, Surface& surface);
    void pushClip(ClipEntry clip);
    void compositeTopLayer(const Paint& paint);
    // drawRect with a shader paint.
    void fillRectWithShader(const Rect& rect, const Paint& paint);
    // The image the surface's painter draws on, when its pixels may be written directly.
    QImage* writableImage(Surface& surface) const;
    // The surface's pixels when drawing may write them itself (a painter this canvas owns, or a layer) and
    // nothing but whole-pixel rectangles clip, which narrow `clip` (device pixels); nullptr otherwise.
    // Given `maskedClips`, anti-aliased clip paths of ours may clip too: their bounds narrow `clip`, and
    // it is set to one past the last of them (0 for none).
    QImage* directPixels(Surface& surface, QRect& clip, std::size_t* maskedClips = nullptr) const;
    // The coverage of the clip paths up to clips_[last] (itself one), in the surface's pixels, kept with
    // that clip.
    const CoverageMask& clipMask(const Surface& surface, std::size_t last);
    // Bands written into the pixels: each mapped to the surface's pixels by `toPixels` (given the device
    // scale and the surface's origin; it returns the pixels the band may reach, empty when unbounded), then
    // blended in the colour by `blend`.
    template <class Band, class ToPixels, class Blend>
    bool fillBands(const std::vector<Band>& bands, Color color, int threads, ToPixels toPixels, Blend blend);
    // Outlines filled in the paint's colour straight into the pixels by our own rasteriser: `add(fill, m)`
    // adds them under m (drawing coordinates to the surface's pixels). False, drawing nothing, unless
    // coverageFillsHere. The caller has prepared the paint.
    template <class Add>
    bool fillDirect(const Paint& paint, Qt::FillRule rule, Add add);
    // Whether our rasteriser fills with the paint here: a plain anti-aliased colour drawn source-over or
    // cleared, pixels that may be written (see directPixels) and a transform without perspective.
    bool coverageFillsHere(const Paint& paint);
    // The path's stroke with the paint, filled by fillDirect.
    bool strokeDirect(const QPainterPath& path, const Paint& paint);
    // A fill, or a short stroke, that Qt would draw only after rasterising a clip path in force: filled by
    // fillDirect under the clip's mask instead. False, drawing nothing, unless such a clip is in force and
    // our rasteriser fills with the paint here.
    bool fillUnderClipPath(const QPainterPath& path, const Paint& paint);

    std::unique_ptr<QPainter> ownedPainter_;
    QPainter* rootPainter_ = nullptr;
    QTransform rootDevice_;  // from the root painter's initial world coordinates to device pixels
    QTransform rootWorld_;   // the root painter's initial world transform
    QRect deviceRect_;
    QTransform matrix_;
    std::vector<std::unique_ptr<Surface>> surfaces_;
    std::vector<Level> levels_;
    std::vector<ClipEntry> clips_;
    bool transformDirty_ = true;
    // Only what is covered counts (a mask): fills are filled opaque by our rasteriser, whatever their paint.
    bool coverageOnly_ = false;
    DrawnTiles* drawn_ = nullptr;
    bool pathRasters_ = true;
    bool filledStrokeRasters_ = true;
};

// Layer images of the current thread, kept between frames.
struct LayerPoolStats {
    std::size_t images = 0;
    std::size_t bytes = 0;
    std::size_t allocations = 0; // images created since the last reset
    QSize largestAllocation;
};
LayerPoolStats layerPoolStats();
void resetLayerPool();

// How many kept layers were drawn afresh since the process began (the rest came from their images).
std::uint64_t keptLayerDrawCount();

} // namespace vel
