#pragma once

// The static background of a frame: the base fill, the paper card of a bounded canvas, the world grid and
// the watermark; and the canvas colours the side panels' previews derive from one hint colour.
//
// On screen every piece is cheap per frame: the card is a nine-patch made once per zoom, the grid one
// shader fill evaluated by a scanline loop, the watermark one blit per cell of a stamp rasterised on a
// worker once per zoom. Vector targets get literal grid lines and the watermark as text.

#include "core/rect.h"
#include "models/color.h"
#include "rendering/background/background_grid_shader.h"
#include "rendering/canvas/picture.h"
#include "rendering/canvas/text.h"

#include <QImage>
#include <QPointF>
#include <QSizeF>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vel {

class CanvasPainter;
class DrawTarget;

// ---- Base fill and paper card ----

// The fill behind everything, in screen space: paper when unbounded, else the backdrop; none for exports.
void _drawBaseBackground(const CanvasPainter& painter, DrawTarget& target, QSizeF size);
// The card under a bounded canvas (canvas rectangle C), drawn under the world transform; the visible
// rectangle bounds the parts that stretch.
void _drawPaperCard(const CanvasPainter& painter, DrawTarget& target, const Rect& canvasRect, const Rect& visibleRect);
// A separable Gaussian blur of sigma pixels over a w x h plane of coverage values (0 beyond its edges); the
// card's shadow and the node targets' shadow sprite are blurred with it.
void gaussianBlurCoverage(std::vector<float>& plane, int w, int h, double sigma);

// How many nine-patches of the card have been made (one per zoom, pixel ratio, canvas size and colours).
std::int64_t paperCardBuildCount();

// ---- Grid ----

inline constexpr double kGridSize = 10.0;
inline constexpr int kGridMajorEvery = 5;
inline constexpr double kGridMinorWidth = 0.5;
inline constexpr double kGridMajorWidth = 1.0;

// The grid over the inner rectangle (C) within the active rectangle (A).
void _drawGridWorld(const CanvasPainter& painter, DrawTarget& target, const Rect& innerRect, const Rect& activeRect);
// Starts loading the grid program unless it is loaded or loading.
void _ensureGridFragmentShader();
// The same for an output that cannot wait for a repaint: completes once the program is loaded (or failed).
UiDone prepareGridForOutput();
// Literal lines over the grid rectangle, for targets without shaders.
void _drawGridWorldLiteral(const CanvasPainter& painter, DrawTarget& target, const Rect& gridRect);

// The rectangle the grid covers, or none when it draws nothing there.
std::optional<Rect> gridRectangle(bool canvasUnbounded, const Rect& innerRect, const Rect& activeRect);
// The program's uniforms for a painter, in the program's order.
GridUniforms gridUniformsFor(double scale, Color minor, Color major);

enum class GridShaderStatus { absent, loading, loaded };
GridShaderStatus gridShaderStatus();
// Where the program text comes from; an empty loader restores the program's resources.
void setGridShaderLoader(ShaderAssetLoader loader);

// ---- Hint colours ----

struct CanvasColors {
    Color backdrop;
    Color boundary;
    Color gridMajor;
    Color gridMajorDot;
    Color gridMinor;
    Color paper;

    friend bool operator==(const CanvasColors&, const CanvasColors&) = default;
};

// The six canvas colours in the hue of the hint colour; paper is always white.
CanvasColors derivedCanvasColorsForHint(Color hint);

// ---- Watermark ----

inline constexpr double kWatermarkCell = 200.0;

// The watermark over the canvas rectangle (C) within the active rectangle (A).
void _drawWatermarkWorld(const CanvasPainter& painter, DrawTarget& target, const Rect& canvasRect, const Rect& activeRect);

// One line of the stamp, laid out alone.
struct WatermarkText {
    TextSpan span;
    LabelLayoutPtr layout;
};
WatermarkText _makeWatermarkPreTitlePainter(bool dark);
WatermarkText _makeWatermarkTitlePainter(bool dark);
WatermarkText _makeWatermarkBylinePainter(bool dark);
Color _makeWatermarkTextColor(bool dark);
// Where each of the three lines starts, relative to the cell's centre before the turn.
struct WatermarkOffsets {
    Point preTitle;
    Point title;
    Point byline;
};
WatermarkOffsets watermarkOffsets(double w1, double h1, double w2, double h2, double w3, double h3);

// A stamp image's identity: dark mode and the zoom in thousandths (halves away from zero).
struct WatermarkKey {
    bool dark = false;
    std::int64_t milliScale = 0;

    friend bool operator==(const WatermarkKey&, const WatermarkKey&) = default;
};
WatermarkKey watermarkKeyFor(bool dark, double scale);
// The side of the rasterised cell: twice its device size, clamped to 96 .. 2048.
int watermarkRasterSide(double scale, double devicePixelRatio);

// The stamp picture of one cell, (0, 0) to (200, 200), for the dark mode; kept until the mode changes. Its
// text is outlines, so it may be rasterised on a worker.
PicturePtr _watermarkStamp(bool dark);
// The cell's picture scaled into an n x n image (any thread).
QImage _rasterizeTileImage(const Picture& stamp, int side);
// Starts rasterising the stamp for the key unless that image exists or is pending.
void _ensureWatermarkShaderImage(const WatermarkKey& key, double scale);
// The same for an output that cannot wait for a repaint (an export painted in bands): completes once the
// stamp of that zoom is there, or no longer on its way.
UiDone prepareWatermarkForOutput(bool dark, double scale);

// What a rasterisation is asked for, and what it gives: the stamp at device resolution (or at the raster
// side when that is coarser), cut to its ink, placed by its offset from the cell's centre in its pixels.
struct WatermarkStampRequest {
    WatermarkKey key;
    PicturePtr stamp; // this thread's copy
    int side = 0;
    double deviceSide = 0; // the cell's size in device pixels
};
// Small stamps come as a block of cells x cells stamps (placed at whole pixels), so that a frame needs
// few blits whatever the zoom; the offset is from the centre of the block's first cell.
struct WatermarkStamp {
    QImage image;
    double pixelsPerUnit = 0;
    QPointF offset;
    int cells = 1;
};
// Runs on a worker.
WatermarkStamp rasterizeWatermarkStamp(const WatermarkStampRequest& request);
// Replaces the rasteriser; an empty function restores rasterizeWatermarkStamp.
void setWatermarkRasterizer(std::function<WatermarkStamp(const WatermarkStampRequest&)> rasterizer);

struct WatermarkState {
    std::optional<WatermarkKey> imageKey;
    std::optional<WatermarkKey> pendingKey;
    std::int64_t rasterisationsStarted = 0;
    int lastSide = 0;
};
WatermarkState watermarkState();

} // namespace vel
