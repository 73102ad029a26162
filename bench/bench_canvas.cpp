// The drawing layer: recording strokes into a picture and replaying it against drawing them directly, and
// the cost of a layer over a whole 1600 x 1000 frame.

#include "rendering/canvas/picture.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/export/canvas_draw_target.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <random>
#include <vector>

using namespace vel;

namespace {

// Times the same fixed set of strokes drawn three ways: straight onto an image, recorded and then
// replayed onto it, and recorded only. The set is built once and shared, so differences between
// the three come from the drawing path and not from the input. A separate benchmark times saving
// and restoring a full-frame layer.
constexpr int kWidth = 1600;
constexpr int kHeight = 1000;
constexpr int kStrokes = 5000;

// Short polylines and arcs of a few line widths, like the pieces of a transit map.
const std::vector<std::pair<DrawPath, Paint>>& strokes()
{
    static const std::vector<std::pair<DrawPath, Paint>> all = [] {
        // The fixed seed gives the same strokes on each run of a build, so timings can be
        // compared.
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> x(0, kWidth), y(0, kHeight), step(-40, 40);
        std::vector<std::pair<DrawPath, Paint>> out;
        out.reserve(kStrokes);
        for (int i = 0; i < kStrokes; ++i) {
            DrawPath path;
            Point p(x(rng), y(rng));
            path.moveTo(p.x, p.y);
            for (int k = 0; k < 3; ++k) {
                p = p + Point(step(rng), step(rng));
                path.lineTo(p.x, p.y);
            }
            // Every fourth stroke, 1,250 of the 5,000, ends in an arc. Its end lies 20 right and
            // 20 down, a chord of about 28.3, which a circle of radius 20 can span.
            if (i % 4 == 0)
                path.arcToPoint(p + Point(20, 20), Radius::circular(20), true);
            // The top byte keeps the random colour opaque; widths run from 2 to 6, so stroke 7
            // gets 4.
            Paint paint = Paint::stroke(Color(0xFF000000u | static_cast<std::uint32_t>(rng() & 0xFFFFFF)), 2 + i % 5);
            paint.strokeJoin = StrokeJoin::round;
            out.emplace_back(std::move(path), paint);
        }
        return out;
    }();
    return all;
}

void drawStrokes(DrawTarget& target)
{
    for (const auto& [path, paint] : strokes())
        target.drawPath(path, paint);
}

QImage frame()
{
    // A new QImage holds uninitialised pixels, hence the fill.
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

void BM_StrokesDirect(benchmark::State& state)
{
    QImage image = frame();
    // Builds the shared strokes before the loop, or the first timed pass would pay for it.
    strokes();
    for (auto _ : state) {
        // Made anew each pass, so its setup counts in the time.
        QPainterCanvas canvas(image);
        CanvasDrawTarget target(canvas);
        drawStrokes(target);
    }
    state.SetItemsProcessed(state.iterations() * kStrokes);
}
BENCHMARK(BM_StrokesDirect)->Unit(benchmark::kMillisecond);

void BM_StrokesRecordAndReplay(benchmark::State& state)
{
    QImage image = frame();
    strokes();
    for (auto _ : state) {
        RecordingCanvas recording;
        {
            CanvasDrawTarget target(recording);
            drawStrokes(target);
        }
        const PicturePtr picture = recording.endRecording();
        QPainterCanvas canvas(image);
        picture->playback(canvas);
    }
    // Counts strokes, not passes, so the rate compares directly with the direct benchmark's.
    state.SetItemsProcessed(state.iterations() * kStrokes);
}
BENCHMARK(BM_StrokesRecordAndReplay)->Unit(benchmark::kMillisecond);

void BM_StrokesRecordOnly(benchmark::State& state)
{
    strokes();
    for (auto _ : state) {
        RecordingCanvas recording;
        CanvasDrawTarget target(recording);
        drawStrokes(target);
        benchmark::DoNotOptimize(recording.endRecording());
    }
}
BENCHMARK(BM_StrokesRecordOnly)->Unit(benchmark::kMicrosecond);

// Argument: 0 leaves the layer empty, 1 draws one small ring in it, 2 fills the whole frame in it.
void BM_FullFrameLayer(benchmark::State& state)
{
    QImage image = frame();
    QPainterCanvas canvas(image);
    Paint ring = Paint::stroke(Color(0xFF4C9EFFu), 3);
    Paint fill = Paint::fill(Color(0xFF3A78D4u));
    Paint half = Paint::fill(withAlpha(Color(0xFF000000u), 0.5));
    for (auto _ : state) {
        // One canvas serves all passes, so each save needs its restore below, or layers would pile
        // up.
        canvas.saveLayer(Rect(0, 0, kWidth, kHeight), half);
        if (state.range(0) == 1)
            canvas.drawCircle(Point(800, 500), 12, ring);
        else if (state.range(0) == 2)
            canvas.drawRect(Rect(0, 0, kWidth, kHeight), fill);
        canvas.restore();
    }
}
BENCHMARK(BM_FullFrameLayer)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace
