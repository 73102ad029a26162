// Encoding and decoding whole map files, each beside gzip or gunzip alone on the same bytes: ours
// (libdeflate) and zlib's as an anchor.
#include "core/gzip.h"
#include "json/parse.h"
#include "json/write.h"
#include "models/canvas_objects/reference_image_object_data.h"
#include "storage/map_serialisation.h"
#include "storage/save_file_codec.h"
#include "support/map_generator.h"
#include "support/zlib_anchor.h"

#include <benchmark/benchmark.h>

#include <random>

using namespace vel;

namespace {

// The shared generator's map plus one 1 MB reference image of incompressible bytes, as a photo would be.
MapDocumentParts realisticMap(bench::MapSize size)
{
    MapDocumentParts parts = MapSerialisation::fromJson(bench::generateMapEnvelope(size));
    std::mt19937 rng(7);
    std::string image(1 << 20, '\0');
    for (char& c : image)
        c = static_cast<char>(rng());
    auto picture = std::make_shared<ReferenceImageObjectData>();
    picture->id = "img_gen";
    picture->width = 400;
    picture->height = 300;
    picture->bytes = EmbeddedBytes(std::move(image));
    parts.canvasObjects.push_back(picture);
    return parts;
}

const MapEnvelopeExtras kExtras{.appVersion = "2608-3a", .viewportX = 0.0, .viewportY = 0.0, .viewportScale = 1.0,
                                .mapDocId = "map_bench"};

void setBytes(benchmark::State& state, std::size_t jsonBytes)
{
    state.counters["jsonMB"] = static_cast<double>(jsonBytes) / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * jsonBytes));
}

// The same document made of new records that have not built their JSON yet (records read from a file
// keep the nodes they were read from).
MapDocumentParts withFreshRecords(const MapDocumentParts& parts)
{
    MapDocumentParts fresh = parts;
    for (SegmentPtr& s : fresh.segments)
        s = s->copyWith(SegmentChanges{});
    for (StationDataPtr& s : fresh.stations)
        s = std::make_shared<const StationData>(*s);
    for (MetroLinePtr& l : fresh.metroLines)
        l = std::make_shared<const MetroLine>(*l);
    return fresh;
}

// A save of a document whose records were already written once (as after any edit).
void BM_EncodeMapFile(benchmark::State& state)
{
    const MapDocumentParts parts = realisticMap(static_cast<bench::MapSize>(state.range(0)));
    const std::string text = json::write(MapSerialisation::toJson(parts, kExtras));
    const std::size_t size = text.size();
    if (SaveFileCodec::encodeJson(MapSerialisation::toJson(parts, kExtras)) != gzipCompress(text))
        state.SkipWithError("the encoded file differs from gzip of the written text");
    for (auto _ : state)
        benchmark::DoNotOptimize(SaveFileCodec::encodeJson(MapSerialisation::toJson(parts, kExtras)));
    setBytes(state, size);
    state.counters["fileMB"] =
        static_cast<double>(SaveFileCodec::encodeJson(MapSerialisation::toJson(parts, kExtras)).size()) / 1e6;
}

// A save where every record builds its JSON first.
void BM_EncodeMapFileColdRecords(benchmark::State& state)
{
    const MapDocumentParts source = realisticMap(static_cast<bench::MapSize>(state.range(0)));
    const std::size_t size = json::write(MapSerialisation::toJson(source, kExtras)).size();
    for (auto _ : state) {
        state.PauseTiming();
        MapDocumentParts fresh = withFreshRecords(source);
        state.ResumeTiming();
        benchmark::DoNotOptimize(SaveFileCodec::encodeJson(MapSerialisation::toJson(fresh, kExtras)));
        state.PauseTiming();
        fresh = {};
        state.ResumeTiming();
    }
    setBytes(state, size);
}

void BM_GzipSameJson(benchmark::State& state)
{
    const std::string text =
        json::write(MapSerialisation::toJson(realisticMap(static_cast<bench::MapSize>(state.range(0))), kExtras));
    for (auto _ : state)
        benchmark::DoNotOptimize(gzipCompress(text));
    setBytes(state, text.size());
    state.counters["fileMB"] = static_cast<double>(gzipCompress(text).size()) / 1e6;
}

void BM_ZlibGzipSameJson(benchmark::State& state)
{
    const std::string text =
        json::write(MapSerialisation::toJson(realisticMap(static_cast<bench::MapSize>(state.range(0))), kExtras));
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::zlibGzip(text));
    setBytes(state, text.size());
    state.counters["fileMB"] = static_cast<double>(bench::zlibGzip(text).size()) / 1e6;
}

void BM_DecodeMapFile(benchmark::State& state)
{
    const std::string bytes = SaveFileCodec::encodeJson(
        MapSerialisation::toJson(realisticMap(static_cast<bench::MapSize>(state.range(0))), kExtras));
    const std::size_t size = gzipDecompress(bytes).size();
    const auto decode = [&] { return MapSerialisation::fromText(SaveFileCodec::decodeToJsonString(bytes)); };
    // One untimed read first: the first touch of fresh pages would otherwise be part of the figure.
    benchmark::DoNotOptimize(decode());
    for (auto _ : state)
        benchmark::DoNotOptimize(decode());
    setBytes(state, size);
}

void BM_GunzipSameBytes(benchmark::State& state)
{
    const std::string bytes = SaveFileCodec::encodeJson(
        MapSerialisation::toJson(realisticMap(static_cast<bench::MapSize>(state.range(0))), kExtras));
    const std::size_t size = gzipDecompress(bytes).size();
    benchmark::DoNotOptimize(gzipDecompress(bytes)); // untimed, as for the decode
    for (auto _ : state)
        benchmark::DoNotOptimize(gzipDecompress(bytes));
    setBytes(state, size);
}

// zlib's inflate alone of the same bytes, into a buffer of the known size.
void BM_ZlibGunzipSameBytes(benchmark::State& state)
{
    const std::string bytes = SaveFileCodec::encodeJson(
        MapSerialisation::toJson(realisticMap(static_cast<bench::MapSize>(state.range(0))), kExtras));
    const std::size_t size = gzipDecompress(bytes).size();
    if (bench::zlibGunzip(bytes, size).size() != size)
        state.SkipWithError("zlib read less than the file holds");
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::zlibGunzip(bytes, size));
    setBytes(state, size);
}

void sizes(benchmark::internal::Benchmark* b)
{
    // Wall time: a save compresses on a second thread.
    b->ArgName("size")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace

BENCHMARK(BM_EncodeMapFile)->Apply(sizes);
BENCHMARK(BM_EncodeMapFileColdRecords)->Apply(sizes);
BENCHMARK(BM_GzipSameJson)->Apply(sizes);
BENCHMARK(BM_ZlibGzipSameJson)->Apply(sizes);
BENCHMARK(BM_DecodeMapFile)->Apply(sizes);
BENCHMARK(BM_GunzipSameBytes)->Apply(sizes);
BENCHMARK(BM_ZlibGunzipSameBytes)->Apply(sizes);
