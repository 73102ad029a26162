// The line topology the painter draws with, over the generated maps.
#include "models/functions/join_radii.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"
#include "rendering/export/canvas_draw_target.h"
#include "rendering/lines/lines.h"
#include "storage/map_serialisation.h"
#include "support/map_generator.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <algorithm>
#include <limits>
#include <map>

using namespace vel;

namespace {

struct Document {
    MapDocumentParts parts;
    CornerRadiusMap cornerRadii;
};

const Document& documentOf(bench::MapSize size)
{
    static std::map<bench::MapSize, Document> documents;
    auto found = documents.find(size);
    if (found == documents.end()) {
        Document d{MapSerialisation::fromJson(bench::generateMapEnvelope(size)), {}};
        d.cornerRadii = buildEffectiveCornerRadii(d.parts.segments);
        found = documents.emplace(size, std::move(d)).first;
    }
    return found->second;
}

void describe(benchmark::State& state, const Document& d)
{
    std::size_t arcs = 0, biarcs = 0;
    for (const SegmentPtr& s : d.parts.segments) {
        arcs += s->isArc();
        biarcs += s->isBiarc();
    }
    state.counters["segments"] = static_cast<double>(d.parts.segments.size());
    state.counters["arcs"] = static_cast<double>(arcs);
    state.counters["biarcs"] = static_cast<double>(biarcs);
    state.counters["corners"] = static_cast<double>(d.cornerRadii.size());
}

// What the map canvas does when the document or the geometry state changed: the whole topology, with the
// index of all segment ends inside it.
void BM_BuildLineRenderCache(benchmark::State& state)
{
    const auto size = static_cast<bench::MapSize>(state.range(0));
    const Document& d = documentOf(size);
    for (auto _ : state) {
        auto cache = buildLineRenderCache(d.parts.arcZIndices, d.cornerRadii, d.parts.segments, d.parts.stubZIndices);
        benchmark::DoNotOptimize(cache);
    }
    describe(state, d);
    state.SetLabel(bench::nameOf(size));
}
BENCHMARK(BM_BuildLineRenderCache)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The cap questions of one full paint: the degree at both ends of every segment, and for open ends whether
// the line goes on only below.
void BM_QuestionsAtEveryEnd(benchmark::State& state)
{
    const auto size = static_cast<bench::MapSize>(state.range(0));
    const Document& d = documentOf(size);
    const auto cache =
        buildLineRenderCache(d.parts.arcZIndices, d.cornerRadii, d.parts.segments, d.parts.stubZIndices);
    for (auto _ : state) {
        int sum = 0;
        for (std::size_t i = 0; i < d.parts.segments.size(); ++i) {
            const BaseSegment& s = *d.parts.segments[i];
            for (const Point& end : {s.start(), s.end()}) {
                const int degree = _nodeDegreeAtNode(*cache, end);
                sum += degree;
                if (degree <= 1)
                    sum += _shouldUseButtAtHigherZConnection(*cache, i, s.lineId(), end, s.zIndex());
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetLabel(bench::nameOf(size));
}
BENCHMARK(BM_QuestionsAtEveryEnd)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Every (line, z) of the map stroked once through the path builder, as the line pass does, onto a
// 1600 x 1000 image with the whole map fitted into it.
void BM_StrokeEveryLineZ(benchmark::State& state)
{
    const auto size = static_cast<bench::MapSize>(state.range(0));
    const Document& d = documentOf(size);
    const std::vector<SegmentPtr>& segments = d.parts.segments;
    Rect bounds(std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity());
    for (const SegmentPtr& s : segments) {
        for (const Point& p : {s->start(), s->end()}) {
            bounds.left = std::min(bounds.left, p.x);
            bounds.top = std::min(bounds.top, p.y);
            bounds.right = std::max(bounds.right, p.x);
            bounds.bottom = std::max(bounds.bottom, p.y);
        }
    }
    constexpr int kWidth = 1600, kHeight = 1000;
    const double scale = std::min(kWidth / bounds.width(), kHeight / bounds.height());

    CanvasPainterInputs in;
    in.segments = std::make_shared<const std::vector<SegmentPtr>>(segments);
    in.metroLines = std::make_shared<const std::vector<MetroLinePtr>>(d.parts.metroLines);
    in.cornerRadii = std::make_shared<const CornerRadiusMap>(d.cornerRadii);
    in.arcZIndices = std::make_shared<const JunctionZIndexMap>(d.parts.arcZIndices);
    in.stubZIndices = std::make_shared<const StubZIndexMap>(d.parts.stubZIndices);
    in.scale = scale;
    const CanvasPainter painter(in);
    const auto cache = buildLineRenderCache(*in.arcZIndices, *in.cornerRadii, segments, *in.stubZIndices);
    const SegmentsByLineZ groups = groupSegmentsByLineZ(segments, nullptr);
    const LinePathOptions options{.cullRect = bounds};

    // One frame: every (line, z) stroked once, the map's centre at the image's centre.
    auto frame = [&](QImage& image, double zoom) {
        image.fill(Qt::white);
        QPainterCanvas canvas(image);
        CanvasDrawTarget target(canvas);
        target.translate(kWidth / 2.0, kHeight / 2.0);
        target.scale(zoom, zoom);
        target.translate(-bounds.center().x, -bounds.center().y);
        for (const auto& [key, indices] : groups) {
            Paint paint = Paint::stroke(painter._getLineColor(key.lineId), painter._getLineWidth(key.lineId));
            paint.strokeJoin = StrokeJoin::round;
            _drawSegmentsForLine(painter, target, key.lineId, key.z, *cache, paint, nullptr, &groups, options);
        }
    };
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
        frame(image, scale);
    state.counters["lineZ"] = static_cast<double>(groups.size());
    state.SetLabel(bench::nameOf(size));
    // VEL_LINES_GRAB=<directory> keeps the last frame of each size there as a PNG, and one at 6 times the
    // zoom around the centre, to look at.
    if (const QByteArray dir = qgetenv("VEL_LINES_GRAB"); !dir.isEmpty()) {
        const QString stem = QString::fromLocal8Bit(dir) + "/lines_" + bench::nameOf(size);
        image.save(stem + ".png");
        frame(image, scale * 6);
        image.save(stem + "_zoomed.png");
    }
}
BENCHMARK(BM_StrokeEveryLineZ)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace
