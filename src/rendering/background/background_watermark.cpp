// The watermark: a three-line stamp repeated over the map in cells of 200 world units, turned by -45°.
//
// Vector targets get every stamp as text. On screen the stamp is rasterised once per dark mode and zoom (in
// thousandths) on a worker: at twice the device resolution, then scaled down to device pixels and cut to
// its ink, so that a frame draws it with one 1:1 blit per cell (per block of cells when cells are small).
// One rasterisation runs at a time; a newer request waits in its place, replacing any older one that has
// not started, and the last request wins.

#include "rendering/background/background.h"

#include "rendering/canvas/picture_raster.h"
#include "rendering/canvas_painter.h"
#include "rendering/image_decoding.h"
#include "rendering/painter_environment.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vel {

namespace {

constexpr const char* kWatermarkFamily = "Space Grotesk";
constexpr double kWatermarkAlpha = 0.14;
constexpr int kMinRasterSide = 96;
constexpr int kMaxRasterSide = 2048;
// Blocks of small cells reach about this many device pixels a side.
constexpr double kBlockPixels = 320;

struct LineSpec {
    const char* text;
    double size;
    int weight;
};
constexpr LineSpec kPreTitle{"Public Alpha", 11, 600};
constexpr LineSpec kTitle{"Velloria", 24, 700};
constexpr LineSpec kByline{"By Quorlin", 12, 600};

using Rasterizer = std::function<WatermarkStamp(const WatermarkStampRequest&)>;

// The stamp picture, image and rasterisation queue, shared by every painter.
struct WatermarkStore {
    PicturePtr stamp;
    bool stampDark = false;
    std::optional<WatermarkStamp> image;
    std::optional<WatermarkKey> imageKey;
    std::optional<WatermarkKey> pendingKey;
    bool running = false;
    std::optional<WatermarkStampRequest> queued;
    std::int64_t started = 0;
    int lastSide = 0;
    Rasterizer rasterizer;
    std::uint64_t generation = 0; // a reset makes rasterisations in flight stale
    // Outputs waiting for the image of their key.
    std::vector<std::pair<WatermarkKey, UiPromise<std::monostate>>> waiters;
};

// Lets go of the waiters nothing more is coming for: their image is there, or no longer on its way.
void releaseWaiters(WatermarkStore& s)
{
    std::vector<std::pair<WatermarkKey, UiPromise<std::monostate>>> still;
    std::vector<UiPromise<std::monostate>> done;
    for (auto& [key, promise] : s.waiters) {
        if (s.pendingKey == key)
            still.emplace_back(key, std::move(promise));
        else
            done.push_back(std::move(promise));
    }
    s.waiters = std::move(still);
    for (const UiPromise<std::monostate>& promise : done)
        promise.setValue({});
}

WatermarkStore& store()
{
    static WatermarkStore* created = [] {
        auto* s = new WatermarkStore();
        registerPainterStateReset("watermark", [s]() {
            const std::uint64_t next = s->generation + 1;
            auto waiters = std::move(s->waiters);
            *s = WatermarkStore();
            s->generation = next;
            for (const auto& [key, promise] : waiters)
                promise.setValue({});
        });
        return s;
    }();
    return *created;
}

WatermarkText makeLine(const LineSpec& spec, bool dark)
{
    WatermarkText line;
    line.span.text = spec.text;
    line.span.style.family = kWatermarkFamily;
    line.span.style.size = spec.size;
    line.span.style.weight = spec.weight;
    line.span.style.colour = _makeWatermarkTextColor(dark).argb;
    line.layout = layoutLabel(line.span);
    return line;
}

struct StampLines {
    WatermarkText preTitle, title, byline;
    WatermarkOffsets offsets;
};

StampLines stampLines(bool dark)
{
    StampLines lines{_makeWatermarkPreTitlePainter(dark), _makeWatermarkTitlePainter(dark),
                     _makeWatermarkBylinePainter(dark), {}};
    lines.offsets = watermarkOffsets(lines.preTitle.layout->width(), lines.preTitle.layout->height(),
                                     lines.title.layout->width(), lines.title.layout->height(),
                                     lines.byline.layout->width(), lines.byline.layout->height());
    return lines;
}

void startRasterisation(WatermarkStampRequest request);

void settle(std::uint64_t generation, const WatermarkStampRequest& request, const UiFuture<WatermarkStamp>& done)
{
    WatermarkStore& s = store();
    if (s.generation != generation)
        return;
    s.running = false;
    if (s.pendingKey == request.key) {
        if (!done.hasError()) {
            s.image = done.value();
            s.imageKey = request.key;
            painterEnvironment().frameRequester().requestFrame();
        }
        // A failure keeps the previous image; the next frame at this key tries again.
        s.pendingKey.reset();
    }
    // Otherwise a later request took over and this image goes with the future.
    if (s.queued) {
        WatermarkStampRequest next = std::move(*s.queued);
        s.queued.reset();
        if (s.pendingKey == next.key)
            startRasterisation(std::move(next));
    }
    releaseWaiters(s);
}

void startRasterisation(WatermarkStampRequest request)
{
    WatermarkStore& s = store();
    request.stamp = _watermarkStamp(request.key.dark);
    s.running = true;
    ++s.started;
    s.lastSide = request.side;
    const Rasterizer rasterizer = s.rasterizer ? s.rasterizer : Rasterizer(rasterizeWatermarkStamp);
    const std::uint64_t generation = s.generation;
    painterEnvironment()
        .uiTasks()
        .runOnWorker<WatermarkStamp>([rasterizer, request]() { return rasterizer(request); })
        .onSettled([generation, request](const UiFuture<WatermarkStamp>& done) { settle(generation, request, done); });
}


} // namespace

Color _makeWatermarkTextColor(bool dark)
{
    return withAlpha(Color(dark ? 0xFFFFFFFFu : 0xFF000000u), kWatermarkAlpha);
}

WatermarkText _makeWatermarkPreTitlePainter(bool dark)
{
    return makeLine(kPreTitle, dark);
}

WatermarkText _makeWatermarkTitlePainter(bool dark)
{
    return makeLine(kTitle, dark);
}

WatermarkText _makeWatermarkBylinePainter(bool dark)
{
    return makeLine(kByline, dark);
}

WatermarkOffsets watermarkOffsets(double w1, double h1, double w2, double h2, double w3, double h3)
{
    // No gap between pre-title and title, one unit between title and byline.
    constexpr double gapAfterPreTitle = 0;
    constexpr double gapAfterTitle = 1;
    const double y0 = -(h1 + gapAfterPreTitle + h2 + gapAfterTitle + h3) / 2;
    return {Point(-w1 / 2, y0), Point(-w2 / 2, y0 + h1 + gapAfterPreTitle),
            Point(-w3 / 2, y0 + h1 + gapAfterPreTitle + h2 + gapAfterTitle)};
}

WatermarkKey watermarkKeyFor(bool dark, double scale)
{
    const double milli = scale * 1000;
    return {dark, std::isfinite(milli) ? static_cast<std::int64_t>(std::llround(std::clamp(milli, -1e15, 1e15))) : 0};
}

int watermarkRasterSide(double scale, double devicePixelRatio)
{
    const double n = std::round(scale * kWatermarkCell * devicePixelRatio * 2);
    if (!(n >= kMinRasterSide))
        return kMinRasterSide;
    return static_cast<int>(std::min(n, static_cast<double>(kMaxRasterSide)));
}

PicturePtr _watermarkStamp(bool dark)
{
    WatermarkStore& s = store();
    if (s.stamp && s.stampDark == dark)
        return s.stamp;
    const StampLines lines = stampLines(dark);
    RecordingCanvas recording;
    recording.save();
    recording.translate(kWatermarkCell / 2, kWatermarkCell / 2);
    recording.rotate(-std::numbers::pi / 4);
    // Outlines rather than glyph runs: fonts are not shared across threads, paths are.
    const Paint ink = Paint::fill(_makeWatermarkTextColor(dark));
    auto draw = [&](const WatermarkText& line, Point at) {
        for (std::size_t run = 0; run < line.layout->runPaints.size(); ++run)
            recording.drawPath(line.layout->paragraph->runOutline(static_cast<int>(run)).translated(at.x, at.y), ink);
    };
    draw(lines.preTitle, lines.offsets.preTitle);
    draw(lines.title, lines.offsets.title);
    draw(lines.byline, lines.offsets.byline);
    recording.restore();
    s.stamp = recording.endRecording();
    s.stampDark = dark;
    return s.stamp;
}

QImage _rasterizeTileImage(const Picture& stamp, int side)
{
    RecordingCanvas recording;
    recording.scale(side / kWatermarkCell, side / kWatermarkCell);
    recording.drawPicture(stamp);
    return rasterizePictureNow(*recording.endRecording(), QSize(side, side));
}

WatermarkStamp rasterizeWatermarkStamp(const WatermarkStampRequest& request)
{
    if (!request.stamp)
        throw std::runtime_error("no stamp picture");
    const QImage tile = _rasterizeTileImage(*request.stamp, request.side);
    if (tile.isNull())
        throw std::runtime_error("the stamp could not be rasterised at " + std::to_string(request.side) + " px");
    WatermarkStamp out;
    QImage image = tile;
    double pixels = request.side;
    out.pixelsPerUnit = request.side / kWatermarkCell;
    const int device = static_cast<int>(std::max(1.0, std::round(request.deviceSide)));
    if (device < request.side) {
        // Drawn at device pixels 1:1; the raster's extra resolution smooths the text.
        image = tile.scaled(device, device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        pixels = device;
        out.pixelsPerUnit = request.deviceSide / kWatermarkCell;
    }
    const std::optional<QRect> ink = opaqueBounds(image);
    if (!ink)
        return out;
    out.image = image.copy(*ink);
    out.offset = QPointF(ink->left() - pixels / 2, ink->top() - pixels / 2);
    if (device < request.side && request.deviceSide * 2 <= kBlockPixels) {
        const int cells = static_cast<int>(kBlockPixels / request.deviceSide);
        const int span = static_cast<int>(std::lround((cells - 1) * request.deviceSide));
        QImage block(out.image.width() + span, out.image.height() + span, QImage::Format_ARGB32_Premultiplied);
        block.fill(Qt::transparent);
        {
            QPainter p(&block);
            for (int row = 0; row < cells; ++row) {
                for (int column = 0; column < cells; ++column)
                    p.drawImage(QPoint(static_cast<int>(std::lround(column * request.deviceSide)),
                                       static_cast<int>(std::lround(row * request.deviceSide))),
                                out.image);
            }
        }
        out.image = block;
        out.cells = cells;
    }
    return out;
}

void setWatermarkRasterizer(std::function<WatermarkStamp(const WatermarkStampRequest&)> rasterizer)
{
    store().rasterizer = std::move(rasterizer);
}

WatermarkState watermarkState()
{
    const WatermarkStore& s = store();
    return {s.imageKey, s.pendingKey, s.started, s.lastSide};
}

void _ensureWatermarkShaderImage(const WatermarkKey& key, double scale)
{
    WatermarkStore& s = store();
    if ((s.image && s.imageKey == key) || s.pendingKey == key)
        return;
    s.pendingKey = key;
    const double ratio = painterEnvironment().firstViewDevicePixelRatio();
    WatermarkStampRequest request{key, nullptr, watermarkRasterSide(scale, ratio), scale * kWatermarkCell * ratio};
    if (s.running) {
        s.queued = std::move(request); // drops an older one that has not started
        return;
    }
    startRasterisation(std::move(request));
}

UiDone prepareWatermarkForOutput(bool dark, double scale)
{
    const WatermarkKey key = watermarkKeyFor(dark, scale);
    _ensureWatermarkShaderImage(key, scale);
    WatermarkStore& s = store();
    if (s.pendingKey != key)
        return UiDone::ready({});
    UiPromise<std::monostate> promise;
    s.waiters.emplace_back(key, promise);
    return promise.future();
}

void _drawWatermarkWorld(const CanvasPainter& painter, DrawTarget& target, const Rect& canvasRect, const Rect& activeRect)
{
    const CanvasPainterInputs& in = painter.inputs();
    Rect w = activeRect;
    if (!in.canvasUnbounded) {
        w = Rect(std::max(activeRect.left, canvasRect.left), std::max(activeRect.top, canvasRect.top),
                 std::min(activeRect.right, canvasRect.right), std::min(activeRect.bottom, canvasRect.bottom));
    }
    if (!(w.left < w.right) || !(w.top < w.bottom) || !std::isfinite(w.width()) || !std::isfinite(w.height()))
        return;
    // Cells (or blocks of them) on multiples of their size; one starting at the right or bottom edge is
    // outside.
    auto eachCell = [&](double size, auto&& draw) {
        const double firstColumn = std::floor(w.left / size);
        const double firstRow = std::floor(w.top / size);
        for (double row = firstRow; row * size < w.bottom; row += 1) {
            for (double column = firstColumn; column * size < w.right; column += 1)
                draw(column * size, row * size);
        }
    };

    if (!target.supportsShaders()) {
        // Real text, so it stays text in the file.
        const StampLines lines = stampLines(in.canvasDarkMode);
        LabelOptions options;
        options.textAlign = TextAlign::left;
        options.textDirection = TextDirection::ltr;
        target.save();
        target.clipRect(w);
        eachCell(kWatermarkCell, [&](double x, double y) {
            target.save();
            target.translate(x + kWatermarkCell / 2, y + kWatermarkCell / 2);
            target.rotate(-std::numbers::pi / 4);
            target.drawLabel(lines.offsets.preTitle, lines.preTitle.span, options);
            target.drawLabel(lines.offsets.title, lines.title.span, options);
            target.drawLabel(lines.offsets.byline, lines.byline.span, options);
            target.restore();
        });
        target.restore();
        return;
    }

    _ensureWatermarkShaderImage(watermarkKeyFor(in.canvasDarkMode, in.scale), in.scale);
    const WatermarkStore& s = store();
    // Until the first image arrives nothing is drawn; meanwhile an image of another zoom is stretched.
    if (!s.image || s.image->image.isNull())
        return;
    const WatermarkStamp& stamp = *s.image;
    const double scale = in.scale;
    const double r = painterEnvironment().firstViewDevicePixelRatio();
    const double ratio = scale * r / stamp.pixelsPerUnit;
    const bool oneToOne = std::abs(ratio - 1) < 1e-9;
    const double iw = stamp.image.width();
    const double ih = stamp.image.height();
    Paint blit;
    blit.antiAlias = false;
    blit.filterQuality = oneToOne ? FilterQuality::none : FilterQuality::low;

    target.save();
    target.clipRect(w);
    // Blit in device pixels: undo the world transform and the pixel ratio.
    target.scale(1 / scale, 1 / scale);
    target.translate(-in.offset.x, -in.offset.y);
    target.scale(1 / r, 1 / r);
    const Rect source(0, 0, iw, ih);
    eachCell(kWatermarkCell * stamp.cells, [&](double x, double y) {
        const double cx = ((x + kWatermarkCell / 2) * scale + in.offset.x) * r;
        const double cy = ((y + kWatermarkCell / 2) * scale + in.offset.y) * r;
        if (oneToOne) {
            const double left = std::round(cx + stamp.offset.x());
            const double top = std::round(cy + stamp.offset.y());
            target.drawImageRect(stamp.image, source, Rect(left, top, left + iw, top + ih), blit);
        } else {
            const double left = cx + stamp.offset.x() * ratio;
            const double top = cy + stamp.offset.y() * ratio;
            target.drawImageRect(stamp.image, source, Rect(left, top, left + iw * ratio, top + ih * ratio), blit);
        }
    });
    target.restore();
}

} // namespace vel
