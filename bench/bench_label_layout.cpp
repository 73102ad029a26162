// Station label text as the painter lays it out: a cold two-line label, every label of the huge map from
// empty caches, a warm pass over the large map's labels, and a cap-height lookup that hits.

#include "models/station_data.h"
#include "models/station_label_constants.h"
#include "rendering/canvas/ui_tasks.h"
#include "rendering/glyph_span.h"
#include "rendering/painter_environment.h"
#include "rendering/text/label_fonts.h"
#include "rendering/text/web_font_loader.h"
#include "rendering/text_cap_metrics.h"
#include "storage/map_serialisation.h"
#include "support/map_generator.h"
#include "support/painter_documents.h"

#include <benchmark/benchmark.h>


#include <string>
#include <vector>

using namespace vel;

namespace {

// Label layout needs the bundled fonts, registered once the GUI application exists.
void ensureApplication()
{
    bench::ensureGuiApplication();
    static const bool fonts = (WebFontLoader::instance().registerBundledFonts(), true);
    (void)fonts;
}

struct Label {
    std::string title;
    std::string subtitle;
};

std::vector<Label> stationLabels(bench::MapSize size)
{
    const MapSerialisationData file = MapSerialisation::fromJson(bench::generateMapEnvelope(size));
    std::vector<Label> labels;
    for (const StationDataPtr& s : file.stations)
        labels.push_back({s->titleFollowsName ? s->name : s->title, s->subtitle});
    return labels;
}

TextStyle titleStyle()
{
    TextStyle style = kStationLabelFontTextStyle();
    style.size = kStationLabelFontSize;
    style.weight = 600;
    style.colour = 0xFF1E2430u;
    return style;
}

TextStyle subtitleStyle()
{
    TextStyle style = kStationLabelFontTextStyle();
    style.size = kStationLabelSubtitleFontSize();
    style.colour = 0xFF5A6270u;
    return style;
}

double layoutAll(const std::vector<Label>& labels, const std::vector<GlyphPtr>& glyphs, const TextStyle& title,
                 const TextStyle& subtitle)
{
    double sink = 0;
    for (const Label& label : labels) {
        const auto layout = buildStationGlyphLabelLayout(glyphs, label.subtitle, subtitle, TextAlign::left, label.title, title);
        sink += layout->painter->width() + layout->painter->height();
    }
    return sink;
}

// A two-line label never laid out before: its size only, as bounds need (no glyph runs).
void BM_ColdTwoLineLabel(benchmark::State& state)
{
    ensureApplication();
    const TextStyle title = titleStyle();
    const TextStyle subtitle = subtitleStyle();
    const std::vector<GlyphPtr> glyphs;
    static std::size_t n = 0; // names stay new across repetitions
    for (auto _ : state) {
        const std::string name = "Station " + std::to_string(++n);
        const auto layout = buildStationGlyphLabelLayout(glyphs, "Interchange", subtitle, TextAlign::left, name, title);
        benchmark::DoNotOptimize(layout->painter->width());
    }
}
BENCHMARK(BM_ColdTwoLineLabel)->Unit(benchmark::kMicrosecond);

// Every station label of a map from empty caches.
void BM_ColdMapLabels(benchmark::State& state)
{
    ensureApplication();
    const std::vector<Label> labels = stationLabels(static_cast<bench::MapSize>(state.range(0)));
    const TextStyle title = titleStyle();
    const TextStyle subtitle = subtitleStyle();
    for (auto _ : state) {
        state.PauseTiming();
        resetPainterProcessState();
        state.ResumeTiming();
        benchmark::DoNotOptimize(layoutAll(labels, {}, title, subtitle));
    }
    state.counters["labels"] = static_cast<double>(labels.size());
}
BENCHMARK(BM_ColdMapLabels)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Every station label of a map again, as a repaint asks for them.
void BM_WarmMapLabels(benchmark::State& state)
{
    ensureApplication();
    const std::vector<Label> labels = stationLabels(static_cast<bench::MapSize>(state.range(0)));
    const TextStyle title = titleStyle();
    const TextStyle subtitle = subtitleStyle();
    resetPainterProcessState();
    layoutAll(labels, {}, title, subtitle);
    for (auto _ : state)
        benchmark::DoNotOptimize(layoutAll(labels, {}, title, subtitle));
    state.counters["labels"] = static_cast<double>(labels.size());
}
BENCHMARK(BM_WarmMapLabels)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// A cap-height lookup of a settled family, as every text object's paint asks.
void BM_CapHeightRatioHit(benchmark::State& state)
{
    ensureApplication();
    CapHeightCache& cache = CapHeightCache::instance();
    cache.warmUp({{"Inter", 400}});
    drainUiTasks();
    for (auto _ : state)
        benchmark::DoNotOptimize(cache.ratioFor("Inter", 400));
}
BENCHMARK(BM_CapHeightRatioHit);

} // namespace
