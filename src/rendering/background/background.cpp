/*
 * Paints the backdrop and grid of a canvas and derives canvas colours from one hint. Targets with
 * shader support get the grid as one fill from a program loaded asynchronously; others get literal
 * lines. One shared GridState holds the program, the progress of its load and the outputs waiting
 * for it; it has no lock. A screen draw starts the load, shows no grid meanwhile and relies on a
 * requested frame to paint again, while an export must wait for prepareGridForOutput before it
 * draws.
 */
#include "rendering/background/background.h"

#include "core/debug_log.h"
#include "json/format_double.h"
#include "platform/async_hook.h"
#include "provider/colour_scheme.h"
#include "rendering/canvas_painter.h"
#include "rendering/painter_environment.h"

#include <cmath>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vel {

void _drawBaseBackground(const CanvasPainter& painter, DrawTarget& target, QSizeF size)
{
    const CanvasPainterInputs& in = painter.inputs();
    if (in.isExport)
        return;
    const double w = size.width();
    const double h = size.height();
    if (!(w > 0) || !(h > 0))
        return;
    const Paint fill = Paint::fill(in.canvasUnbounded ? in.canvasPaper : in.canvasBackdrop);
    // The card's opaque paper covers the canvas rectangle at once; the backdrop is filled around it only,
    // sparing a second fill of the whole view when zoomed in.
    if (!in.canvasUnbounded && in.canvasPaper.alpha() == 255 && painter.viewIsDrawable()) {
        // The hole is rounded inwards to whole pixels, so edge pixels the card covers only in part
        // still get backdrop. With offset 10.3, scale 1.5 and a canvas 20 cells wide, the right
        // edge is 20 * 10 * 1.5 + 10.3 = 310.3 and the hole runs from 11 to 310.
        const double s = in.scale;
        const Rect hole(std::max(0.0, std::ceil(in.offset.x)), std::max(0.0, std::ceil(in.offset.y)),
                        std::min(w, std::floor(in.canvasWidth * kGridSize * s + in.offset.x)),
                        std::min(h, std::floor(in.canvasHeight * kGridSize * s + in.offset.y)));
        if (hole.left < hole.right && hole.top < hole.bottom) {
            // The bands overlap at the corners: abutting, their anti-aliased edges would leave a seam.
            const Rect bands[] = {Rect(0, 0, w, hole.top), Rect(0, hole.bottom, w, h), Rect(0, 0, hole.left, h),
                                  Rect(hole.right, 0, w, h)};
            for (const Rect& band : bands) {
                if (band.left < band.right && band.top < band.bottom)
                    target.drawRect(band, fill);
            }
            return;
        }
    }
    target.drawRect(Rect(0, 0, w, h), fill);
}

// ---- Grid ----

namespace {

// The grid program, shared by every painter.
struct GridState {
    std::shared_ptr<const GridShader> shader;
    bool loading = false;
    bool entryLogged = false;
    ShaderAssetLoader loader;
    std::uint64_t generation = 0; // a reset makes loads in flight stale
    // Outputs waiting for the load to end.
    std::vector<UiPromise<std::monostate>> waiters;
};

void releaseGridWaiters(std::vector<UiPromise<std::monostate>> waiters)
{
    for (const UiPromise<std::monostate>& promise : waiters)
        promise.setValue({});
}

// Created on first use and never freed; a reset overwrites the object in place, so references and
// the pointer captured by the reset hook stay valid.
GridState& gridState()
{
    static GridState* state = [] {
        auto* created = new GridState();
        registerPainterStateReset("gridShader", [created]() {
            // The generation and the waiters are taken out before the assignment wipes them. The
            // generation goes up rather than back to 0, so a load begun earlier no longer matches.
            // The waiters are released last, once the state is fresh, because the stale load will
            // not complete them.
            const std::uint64_t next = created->generation + 1;
            auto waiters = std::move(created->waiters);
            *created = GridState();
            created->generation = next;
            releaseGridWaiters(std::move(waiters));
        });
        return created;
    }();
    return *state;
}

std::string rectText(const Rect& r)
{
    return "Rect(" + json::formatFixed(r.left, 1) + ", " + json::formatFixed(r.top, 1) + ", "
        + json::formatFixed(r.right, 1) + ", " + json::formatFixed(r.bottom, 1) + ")";
}

float unit(int channel)
{
    return static_cast<float>(channel / 255.0);
}

} // namespace

// An unbounded canvas ignores innerRect. For a bounded one from 0 to 200 and an active range of
// -50 to 120 the result is -0.5 to 120, the half unit coming from the major width of 1.
std::optional<Rect> gridRectangle(bool canvasUnbounded, const Rect& innerRect, const Rect& activeRect)
{
    Rect r = activeRect;
    if (!canvasUnbounded) {
        // Half the wider line beyond the canvas, so its edge lines show whole.
        const double half = kGridMajorWidth / 2;
        r = Rect(std::max(activeRect.left, innerRect.left - half), std::max(activeRect.top, innerRect.top - half),
                 std::min(activeRect.right, innerRect.right + half), std::min(activeRect.bottom, innerRect.bottom + half));
    }
    if (!(r.left < r.right) || !(r.top < r.bottom))
        return std::nullopt;
    return r;
}

// GridShaderFill::shadeInto reads these by position, so the order must not change. The 12 and 3
// are the on-screen cell sizes at which minor lines reach full strength and vanish.
GridUniforms gridUniformsFor(double scale, Color minor, Color major)
{
    return GridUniforms{static_cast<float>(scale),
                        static_cast<float>(kGridSize),
                        static_cast<float>(kGridMajorEvery),
                        static_cast<float>(kGridMinorWidth),
                        static_cast<float>(kGridMajorWidth),
                        12.0f,
                        3.0f,
                        unit(minor.red()),
                        unit(minor.green()),
                        unit(minor.blue()),
                        unit(minor.alpha()),
                        unit(major.red()),
                        unit(major.green()),
                        unit(major.blue()),
                        unit(major.alpha())};
}

GridShaderStatus gridShaderStatus()
{
    const GridState& state = gridState();
    return state.shader ? GridShaderStatus::loaded : state.loading ? GridShaderStatus::loading : GridShaderStatus::absent;
}

void setGridShaderLoader(ShaderAssetLoader loader)
{
    gridState().loader = std::move(loader);
}

// Marks the load as running before calling the loader, so repeated calls start nothing. A loader
// that throws or returns an empty future is turned into a failed future, so that settle still
// runs, clears the flag and releases the waiters.
void _ensureGridFragmentShader()
{
    GridState& state = gridState();
    if (state.shader || state.loading)
        return;
    state.loading = true;
    std::string line = "[grid-shader] loading ";
    line += kGridShaderAsset;
    line += "...";
    debugLog(line);
    const std::uint64_t generation = state.generation;
    // Captures only the generation and fetches the state again when the load ends. If the
    // generation was 0 at the start and a reset has made it 1, the result is dropped.
    auto settle = [generation](const UiFuture<std::shared_ptr<const GridShader>>& done) {
        GridState& current = gridState();
        if (current.generation != generation)
            return;
        current.loading = false;
        // The shader is in place before the waiters run: an export paints the moment it is released.
        if (done.hasError()) {
            // Nothing is kept, so the next grid draw on a shader target tries again.
            debugLog("[grid-shader] FAILED to load: " + describeError(done.error()));
            debugLog(currentStackTrace());
        } else {
            current.shader = done.value();
            debugLog("[grid-shader] loaded OK");
        }
        // The list is emptied before the release, so an output that asks again while being
        // released joins a new list, not the one being walked.
        std::vector<UiPromise<std::monostate>> waiters = std::move(current.waiters);
        current.waiters.clear();
        releaseGridWaiters(std::move(waiters));
        // No frame is requested after a failure: its draw would start the load again, and a
        // lasting failure would then repeat without end.
        if (current.shader)
            painterEnvironment().frameRequester().requestFrame();
    };
    UiFuture<std::string> text;
    try {
        text = state.loader ? state.loader(kGridShaderAsset)
                            : loadShaderAssetFromResources(kGridShaderAsset, painterEnvironment().uiTasks());
    } catch (...) {
        UiPromise<std::string> failed;
        failed.setError(std::current_exception());
        text = failed.future();
    }
    if (!text.isValid()) {
        UiPromise<std::string> failed;
        failed.setError(std::make_exception_ptr(std::runtime_error("the loader gave no result")));
        text = failed.future();
    }
    text.then([](const std::string& source) { return GridShader::fromSource(source); }).onSettled(settle);
}

UiDone prepareGridForOutput()
{
    _ensureGridFragmentShader();
    GridState& state = gridState();
    // Not loading here means the program is in place or its load has already failed, so there is
    // nothing to wait for. The future completes after a failure too; gridShaderStatus tells the
    // outcome.
    if (!state.loading)
        return UiDone::ready({});
    UiPromise<std::monostate> promise;
    state.waiters.push_back(promise);
    return promise.future();
}

void _drawGridWorld(const CanvasPainter& painter, DrawTarget& target, const Rect& innerRect, const Rect& activeRect)
{
    const CanvasPainterInputs& in = painter.inputs();
    GridState& state = gridState();
    // Logged once, ahead of the showGrid test, so the line appears even with the grid off; a reset
    // lets it appear again.
    if (!state.entryLogged) {
        state.entryLogged = true;
        debugLog(std::string("[grid-shader] _drawGridWorld entered: showGrid=") + (in.showGrid ? "true" : "false")
                 + " scale=" + json::formatDouble(in.scale) + " kGridSize*scale=" + json::formatDouble(in.scale * kGridSize)
                 + " canvasUnbounded=" + (in.canvasUnbounded ? "true" : "false") + " innerRect=" + rectText(innerRect)
                 + " activeRect=" + rectText(activeRect));
    }
    if (!in.showGrid)
        return;
    const std::optional<Rect> rect = gridRectangle(in.canvasUnbounded, innerRect, activeRect);
    if (!rect)
        return;
    // Three screen pixels a cell or less: no grid at all.
    if (!(in.scale * kGridSize > 3))
        return;
    // Tested before the load is started, so a target without shaders never triggers one.
    if (!target.supportsShaders()) {
        _drawGridWorldLiteral(painter, target, *rect);
        return;
    }
    _ensureGridFragmentShader();
    if (!state.shader)
        return; // no literal stand-in while it loads
    Paint paint;
    paint.shader = state.shader->withUniforms(gridUniformsFor(in.scale, in.canvasGridMinor, in.canvasGridMajor));
    target.save();
    target.clipRect(*rect);
    target.drawRect(*rect, paint);
    target.restore();
}

void _drawGridWorldLiteral(const CanvasPainter& painter, DrawTarget& target, const Rect& r)
{
    const CanvasPainterInputs& in = painter.inputs();
    // An infinite edge would keep the loops below from ending.
    if (!std::isfinite(r.left) || !std::isfinite(r.top) || !std::isfinite(r.right) || !std::isfinite(r.bottom))
        return;
    const Paint minor = Paint::stroke(in.canvasGridMinor, kGridMinorWidth);
    const Paint major = Paint::stroke(in.canvasGridMajor, kGridMajorWidth);
    const double majorStep = kGridSize * kGridMajorEvery;
    target.save();
    target.clipRect(r);
    // Positions are multiples of the step, never sums, so no error builds up across a wide rectangle.
    auto lines = [&](double step, const Paint& paint) {
        // Starts at the multiple at or before the edge and leaves the excess to the clip: from
        // -0.5 to 50.5 with step 10, n runs from -1 to 5 and the line at -10 is cut away.
        for (double n = std::floor(r.left / step); n * step <= r.right; n += 1)
            target.drawLine(Point(n * step, r.top), Point(n * step, r.bottom), paint);
        for (double n = std::floor(r.top / step); n * step <= r.bottom; n += 1)
            target.drawLine(Point(r.left, n * step), Point(r.right, n * step), paint);
    };
    // Minor lines first, so every major line lies over the minor one in its place.
    lines(kGridSize, minor);
    lines(majorStep, major);
    target.restore();
}

// ---- Hint colours ----

CanvasColors derivedCanvasColorsForHint(Color hint)
{
    // Only the hue is used; the hint's saturation, lightness and alpha are dropped, so a pale and
    // a dark colour of one hue give the same set.
    const double hue = hslFromArgb(hint.argb).hue;
    auto hsl = [hue](double saturation, double lightness) { return Color(argbFromHsl({1.0, hue, saturation, lightness})); };
    CanvasColors colors;
    colors.backdrop = hsl(0.30, 0.94);
    colors.boundary = hsl(0.32, 0.77);
    colors.gridMajor = hsl(0.32, 0.77);
    colors.gridMajorDot = hsl(0.36, 0.58);
    colors.gridMinor = hsl(0.30, 0.84);
    colors.paper = Color(0xFFFFFFFFu);
    return colors;
}

} // namespace vel
