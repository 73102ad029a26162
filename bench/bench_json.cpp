#include "json/parse.h"
#include "json/value.h"
#include "json/write.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

using namespace vel;

namespace {

// A map-shaped document of about 10 MB: segments with points, stations with names, canvas objects.
const json::Value& tenMegabyteDocument()
{
    static const json::Value doc = [] {
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> coord(-5000, 5000);
        json::Array lines, stations;
        for (int i = 0; i < 40000; ++i) {
            auto point = [&] { return json::Value::object({{"dx", std::round(coord(rng))}, {"dy", coord(rng)}}); };
            lines.push_back(json::Value::object({{"id", "seg_" + std::to_string(i) + "_lkq3x"}, {"lineId", i % 20},
                {"start", point()}, {"end", point()}, {"zIndex", i}, {"name", ""}, {"capStart", "round"}}));
        }
        for (int i = 0; i < 20000; ++i)
            stations.push_back(json::Value::object({{"id", "station_" + std::to_string(i)},
                {"title", "Station Ünïcode " + std::to_string(i)}, {"subtitle", ""},
                {"position", json::Value::object({{"dx", coord(rng)}, {"dy", coord(rng)}})}, {"state", "normal"},
                {"labelAngle", 45.0}, {"hidden", false}}));
        return json::Value::object({{"schemaVersion", 2}, {"appVersion", "bench"},
            {"document", json::Value::object({{"lines", json::Value::array(std::move(lines))},
                             {"stations", json::Value::array(std::move(stations))}})}});
    }();
    return doc;
}

void BM_JsonWrite(benchmark::State& state)
{
    const auto& doc = tenMegabyteDocument();
    std::size_t bytes = 0;
    // The first run in a process also faults in fresh pages (here the writer's buffer, for parsing
    // the tree and the parser's buffers); on a loaded machine that single run can take longer than
    // the whole measurement and be all that is reported. Measure the steady state.
    benchmark::DoNotOptimize(json::write(doc));
    for (auto _ : state) {
        std::string text = json::write(doc);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_JsonWrite)->Unit(benchmark::kMillisecond);

void BM_JsonParse(benchmark::State& state)
{
    const std::string text = json::write(tenMegabyteDocument());
    // Steady state, as for writing.
    benchmark::DoNotOptimize(json::parse(text));
    for (auto _ : state) {
        json::Value v = json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_JsonParse)->Unit(benchmark::kMillisecond);

} // namespace
