// Editing through the program's own path: a generated map opened from its file bytes into the editor's
// document, edits run by the command engine around the store's operations, undo and redo through the
// map file's form.
#include "core/gzip.h"
#include "core/id_set.h"
#include "history/editor_document.h"
#include "json/write.h"
#include "models/functions/geometry.h"
#include "storage/save_file_codec.h"
#include "support/map_generator.h"
#include "support/memory_probe.h"
#include "support/zlib_anchor.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <string>

using namespace vel;

namespace {

bench::MapSize sizeArg(const benchmark::State& state) { return static_cast<bench::MapSize>(state.range(0)); }

const std::string& fileBytes(bench::MapSize size)
{
    static std::map<bench::MapSize, std::string> files;
    std::string& bytes = files[size];
    if (bytes.empty())
        bytes = SaveFileCodec::encodeJson(bench::generateMapEnvelope(size));
    return bytes;
}

// The map as the editor holds it after opening its file; the editor has captured it once (its first
// edit would, before the mutation).
struct OpenMap {
    EditorDocument doc;
    std::size_t counter = 0;

    explicit OpenMap(bench::MapSize size)
    {
        doc.hydrateFromBytes(fileBytes(size));
        benchmark::DoNotOptimize(doc.captureDocumentJson());
    }

    void editOneStation()
    {
        const std::size_t i = (counter * 7919) % doc.map.stations.size();
        const std::string name = "Renamed " + std::to_string(counter++);
        doc.engine.executeKind(CommandKind::updateStation,
                               [&] { doc.map.renameStation(static_cast<std::int64_t>(i), name); });
    }

    // Every n-th id of the list, up to count ids.
    template <class List, class IdOf>
    static IdSet every(const List& items, std::size_t count, IdOf idOf)
    {
        std::vector<std::string> ids;
        const std::size_t stride = std::max<std::size_t>(1, items.size() / count);
        for (std::size_t i = 0; i < items.size() && ids.size() < count; i += stride)
            ids.push_back(idOf(*items[i]));
        return IdSet(ids.begin(), ids.end());
    }
};

void label(benchmark::State& state, const OpenMap& m)
{
    state.SetLabel(std::string(bench::nameOf(sizeArg(state))) + " (" + std::to_string(m.doc.map.stations.size()) +
                   " stations, " + std::to_string(m.doc.map.segments.size()) + " segments)");
}

double megabytes(std::size_t bytes) { return static_cast<double>(bytes) / 1e6; }

using Clock = std::chrono::steady_clock;
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A one-station edit as the property panel makes it: capture, rename, capture, diffs, record.
void BM_EditOneStation(benchmark::State& state)
{
    OpenMap m(sizeArg(state));
    for (int i = 0; i < 3; ++i)
        m.editOneStation();
    for (auto _ : state)
        m.editOneStation();
    label(state, m);
}

// Undo, then redo, of a one-station edit; each timed on its own.
template <bool timeUndo>
void undoRedo(benchmark::State& state)
{
    OpenMap m(sizeArg(state));
    for (int i = 0; i < 3; ++i)
        m.editOneStation();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        m.doc.engine.undoOwnLatest();
        const auto t1 = Clock::now();
        m.doc.engine.redoOwnLatest();
        const auto t2 = Clock::now();
        state.SetIterationTime(seconds(timeUndo ? t1 - t0 : t2 - t1));
    }
    label(state, m);
}

void BM_UndoOneStation(benchmark::State& state) { undoRedo<true>(state); }
void BM_RedoOneStation(benchmark::State& state) { undoRedo<false>(state); }

// The edit that follows an undo and a redo: it starts from the restored document.
void BM_FirstEditAfterRedo(benchmark::State& state)
{
    OpenMap m(sizeArg(state));
    m.editOneStation();
    for (auto _ : state) {
        m.doc.engine.undoOwnLatest();
        m.doc.engine.redoOwnLatest();
        const auto t0 = Clock::now();
        m.editOneStation();
        state.SetIterationTime(seconds(Clock::now() - t0));
    }
    label(state, m);
}

void BM_MoveThousandStations(benchmark::State& state)
{
    OpenMap m(sizeArg(state));
    const IdSet chosen = OpenMap::every(m.doc.map.stations, 1000, [](const StationData& s) { return s.id; });
    double dx = 10;
    for (auto _ : state) {
        m.doc.engine.executeKind(CommandKind::moveNodes, [&] {
            m.doc.map.translateSelectedObjects({dx, 0}, m.doc.geometry, {}, {}, {}, chosen);
        });
        dx = -dx;
    }
    label(state, m);
}

// 500 stations and 500 segments selected and deleted as one command; undone between runs.
void BM_DeleteThousandItems(benchmark::State& state)
{
    OpenMap m(sizeArg(state));
    const IdSet stations = OpenMap::every(m.doc.map.stations, 500, [](const StationData& s) { return s.id; });
    const IdSet segments = OpenMap::every(m.doc.map.segments, 500, [](const BaseSegment& s) { return s.id(); });
    for (auto _ : state) {
        m.doc.selection.setMultiSelection({}, segments, stations);
        m.doc.engine.executeKind(CommandKind::deleteObjects,
                                 [&] { m.doc.map.deleteSelectedObjects(m.doc.geometry, m.doc.selection); });
        state.PauseTiming();
        m.doc.engine.undoOwnLatest();
        state.ResumeTiming();
    }
    label(state, m);
}

// The UI thread's share of a save or a session draft after an edit: the envelope (document, view and
// history) built from the state objects. Encoding and writing run on a worker.
void BM_SaveEnvelopeOnUiThread(benchmark::State& state)
{
    OpenMap m(sizeArg(state));
    for (int i = 0; i < 3; ++i)
        m.editOneStation();
    for (auto _ : state) {
        state.PauseTiming();
        m.editOneStation();
        state.ResumeTiming();
        benchmark::DoNotOptimize(m.doc.buildMapJson());
    }
    label(state, m);
}

// A save after an edit as the editor makes it: the envelope from the state objects, then the file's bytes.
// The sizes beside it are of the last save's text, ours and zlib's at level 6; beside the time, the CPU
// time of the whole process during the save (all its threads), which a loaded machine cannot hide.
void BM_SaveMapFile(benchmark::State& state)
{
    OpenMap m(sizeArg(state));
    for (int i = 0; i < 3; ++i)
        m.editOneStation();
    double processCpu = 0;
    double saveSeconds = 0;
    double zlibSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        m.editOneStation();
        state.ResumeTiming();
        const double before = processCpuSeconds();
        const auto start = Clock::now();
        benchmark::DoNotOptimize(SaveFileCodec::encodeJson(m.doc.buildMapJson()));
        saveSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        processCpu += processCpuSeconds() - before;
        // Each edit lengthens the history, so the anchor is zlib level 6 of this very save's text.
        state.PauseTiming();
        const std::string text = json::write(MapSerialisation::withDerivedLists(m.doc.buildMapJson()));
        const auto zlibStart = Clock::now();
        benchmark::DoNotOptimize(bench::zlibGzip(text));
        zlibSeconds += std::chrono::duration<double>(Clock::now() - zlibStart).count();
        state.ResumeTiming();
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["processCpuMs"] = processCpu * 1e3 / iterations;
    state.counters["zlibSameTextMs"] = zlibSeconds * 1e3 / iterations;
    state.counters["vsZlib"] = zlibSeconds > 0 ? saveSeconds / zlibSeconds : 0;
    const json::Value envelope = m.doc.buildMapJson();
    state.counters["fileMB"] = static_cast<double>(SaveFileCodec::encodeJson(envelope).size()) / 1e6;
    state.counters["zlibFileMB"] =
        static_cast<double>(bench::zlibGzip(json::write(MapSerialisation::withDerivedLists(envelope))).size()) / 1e6;
    label(state, m);
}

// The anchor for a save: zlib at level 6 alone of the text of the first save above.
void BM_ZlibGzipSameText(benchmark::State& state)
{
    OpenMap m(sizeArg(state));
    for (int i = 0; i < 4; ++i)
        m.editOneStation();
    const std::string text = json::write(MapSerialisation::withDerivedLists(m.doc.buildMapJson()));
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::zlibGzip(text));
    state.counters["textMB"] = static_cast<double>(text.size()) / 1e6;
}

// The other anchor: libdeflate alone at the level saves use, of the same text, in one call and one member.
void BM_LibdeflateGzipSameText(benchmark::State& state)
{
    OpenMap m(sizeArg(state));
    for (int i = 0; i < 4; ++i)
        m.editOneStation();
    const std::string text = json::write(MapSerialisation::withDerivedLists(m.doc.buildMapJson()));
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::libdeflateGzip(text));
    state.counters["textMB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["fileMB"] = static_cast<double>(bench::libdeflateGzip(text).size()) / 1e6;
    // What a save makes of the same text.
    state.counters["savedFileMB"] = static_cast<double>(gzipCompress(text).size()) / 1e6;
}

// What 500 undo steps hold, beside what the open document holds: one-station renames, one-station moves,
// or moves of 1,000 stations (each step a recorded command of the editor's own document).
void BM_HistoryMemory(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(1));
    for (auto _ : state) {
        malloc_trim(0);
        const std::size_t empty = bench::heapInUse();
        OpenMap m(sizeArg(state));
        const std::size_t opened = bench::heapInUse();
        const IdSet thousand = OpenMap::every(m.doc.map.stations, 1000, [](const StationData& s) { return s.id; });
        double dx = 10;
        const auto step = [&] {
            if (kind == 0) {
                m.editOneStation();
                return;
            }
            const IdSet one{m.doc.map.stations[(m.counter++ * 7919) % m.doc.map.stations.size()]->id};
            m.doc.engine.executeKind(CommandKind::moveNodes, [&] {
                m.doc.map.translateSelectedObjects({dx, 0}, m.doc.geometry, {}, {}, {}, kind == 1 ? one : thousand);
            });
            dx = -dx;
        };
        // The history's growth per step over the second half, once its bounded parts (the newest entries'
        // captures, the diff memory) are full: the entry plus its share of the checkpoint every 50 versions.
        std::size_t half = 0;
        // Entries are packed on workers and taken in on the event loop, which a benchmark has not.
        for (int i = 1; i <= 500; ++i) {
            step();
            if (i == 250) {
                m.doc.engine.settlePacking();
                half = bench::heapInUse();
            }
        }
        m.doc.engine.settlePacking();
        const std::size_t edited = bench::heapInUse();
        state.counters["documentMB"] = static_cast<double>(opened - empty) / 1e6;
        state.counters["historyMB"] = static_cast<double>(edited - opened) / 1e6;
        state.counters["stepKB"] = (static_cast<double>(edited) - static_cast<double>(half)) / 250 / 1e3;
        state.counters["history/document"] = static_cast<double>(edited - opened) / static_cast<double>(opened - empty);
        state.counters["events"] = static_cast<double>(m.doc.engine.events().size());
        double packedBytes = 0, packedEntries = 0;
        for (const MapCommand& e : m.doc.engine.events())
            if (e.packed) {
                packedBytes += static_cast<double>(e.packed->byteSize());
                ++packedEntries;
            }
        state.counters["packedKB/entry"] = packedEntries > 0 ? packedBytes / packedEntries / 1e3 : 0;
        // What the history holds in all: the heap its clearing gives back.
        m.doc.engine.clear();
        state.counters["heldMB"] = (static_cast<double>(edited) - static_cast<double>(bench::heapInUse())) / 1e6;
        state.SetLabel(std::string(bench::nameOf(sizeArg(state))) + (kind == 0 ? ", rename one station"
                                                                       : kind == 1 ? ", move one station"
                                                                                   : ", move 1,000 stations"));
    }
}

// Packing the diffs of an entry as it sinks below the newest few: a one-station rename or a move of
// 1,000 stations on the map.
void BM_PackSunkEntry(benchmark::State& state)
{
    OpenMap m(sizeArg(state));
    const IdSet thousand = OpenMap::every(m.doc.map.stations, 1000, [](const StationData& s) { return s.id; });
    if (state.range(1) == 0)
        m.editOneStation();
    else
        m.doc.engine.executeKind(CommandKind::moveNodes, [&] {
            m.doc.map.translateSelectedObjects({10, 0}, m.doc.geometry, {}, {}, {}, thousand);
        });
    const MapCommand entry = m.doc.engine.events().back();
    for (auto _ : state)
        benchmark::DoNotOptimize(entry.packedCopy());
    state.SetLabel(state.range(1) == 0 ? "rename one station" : "move 1,000 stations");
}

// The UI thread's share of a save after 500 one-station edits: the envelope with a full history (ten
// checkpoints, made whole from the chain that holds them).
void BM_SaveEnvelopeAfterLongHistory(benchmark::State& state)
{
    OpenMap m(sizeArg(state));
    for (int i = 0; i < 500; ++i)
        m.editOneStation();
    for (auto _ : state)
        benchmark::DoNotOptimize(m.doc.buildMapJson());
    state.counters["checkpoints"] = static_cast<double>(m.doc.engine.checkpoints().size());
    label(state, m);
}

// A map file saved after 500 one-station edits, opened again: the heap the history holds as read and once
// the worker has packed it, and how long the UI thread would wait for the worker right after the open.
void BM_OpenedHistoryMemory(benchmark::State& state)
{
    std::string bytes;
    {
        OpenMap m(sizeArg(state));
        for (int i = 0; i < 500; ++i)
            m.editOneStation();
        bytes = SaveFileCodec::encodeJson(m.doc.buildMapJson());
    }
    for (auto _ : state) {
        malloc_trim(0);
        const std::size_t empty = bench::heapInUse();
        EditorDocument doc;
        doc.hydrateFromBytes(bytes);
        json::settleDisposals();
        const std::size_t read = bench::heapInUse();
        const auto t0 = Clock::now();
        doc.engine.settlePacking();
        const double packing = seconds(Clock::now() - t0);
        json::settleDisposals();
        malloc_trim(0);
        const std::size_t packed = bench::heapInUse();
        const std::size_t documentOnly = [&] {
            doc.engine.clear();
            json::settleDisposals();
            malloc_trim(0);
            return bench::heapInUse();
        }();
        state.counters["fileMB"] = megabytes(bytes.size());
        state.counters["historyReadMB"] = megabytes(read - documentOnly);
        state.counters["historyPackedMB"] = megabytes(packed - documentOnly);
        state.counters["documentMB"] = megabytes(documentOnly - empty);
        state.counters["waitMs"] = packing * 1e3;
    }
}

// The history block as the previous layout wrote it (every list patch with its whole id list, every
// checkpoint a whole document), made from the same history: what saves and opens cost before.
json::Value layout2History(const CommandEngine& engine)
{
    json::Array events, redo, checkpoints;
    for (const MapCommand& c : engine.events())
        events.push_back(c.toJson());
    for (const MapCommand& c : engine.redoStack())
        redo.push_back(c.toJson());
    for (const CommandCheckpoint& c : engine.checkpoints())
        checkpoints.push_back(c.toJson());
    return json::Value::objectWithUniqueKeys({{"version", 2}, {"currentVersion", engine.currentVersion()},
        {"events", json::Value::array(std::move(events))}, {"redoStack", json::Value::array(std::move(redo))},
        {"checkpoints", json::Value::array(std::move(checkpoints))}, {"actorId", engine.actorId()}});
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Saving (envelope and file bytes, as the editor does) and opening again (decode, read, hydrate) a map after
// 500 one-station edits (moves and renames), beside the same map without a history. range(1): 3 writes the
// history as the program does; 2 writes the same history in the previous layout. Medians of the runs.
void BM_SaveAndReopenAfter500Edits(benchmark::State& state)
{
    const bool previousLayout = state.range(1) == 2;
    OpenMap m(sizeArg(state));
    double dx = 10;
    for (int i = 0; i < 500; ++i) {
        if (i % 2) {
            m.editOneStation();
            continue;
        }
        const IdSet one{m.doc.map.stations[(m.counter++ * 7919) % m.doc.map.stations.size()]->id};
        m.doc.engine.executeKind(CommandKind::moveNodes,
                                 [&] { m.doc.map.translateSelectedObjects({dx, 0}, m.doc.geometry, {}, {}, {}, one); });
        dx = -dx;
    }
    m.doc.engine.settlePacking();
    const auto envelope = [&] {
        json::Value e = m.doc.buildMapJson();
        return previousLayout ? e.with("history", layout2History(m.doc.engine)) : e;
    };
    // The same document with an empty history.
    OpenMap plain(sizeArg(state));
    plain.doc.hydrateFromBytes(SaveFileCodec::encodeJson(m.doc.buildMapJson().with("history", json::Value())));
    benchmark::DoNotOptimize(plain.doc.captureDocumentJson());

    std::vector<double> save, savePlain, open, openPlain, packing;
    std::string bytes, plainBytes;
    for (auto _ : state) {
        auto t0 = Clock::now();
        bytes = SaveFileCodec::encodeJson(envelope());
        save.push_back(seconds(Clock::now() - t0));
        t0 = Clock::now();
        plainBytes = SaveFileCodec::encodeJson(plain.doc.buildMapJson());
        savePlain.push_back(seconds(Clock::now() - t0));
        {
            EditorDocument reopened;
            t0 = Clock::now();
            reopened.hydrateFromBytes(bytes);
            open.push_back(seconds(Clock::now() - t0));
            t0 = Clock::now();
            reopened.engine.settlePacking();
            packing.push_back(seconds(Clock::now() - t0));
        }
        {
            EditorDocument reopened;
            t0 = Clock::now();
            reopened.hydrateFromBytes(plainBytes);
            openPlain.push_back(seconds(Clock::now() - t0));
        }
        json::settleDisposals();
        state.SetIterationTime(save.back() + open.back());
    }
    const double historyBytes = static_cast<double>(json::write(envelope()["history"]).size());
    state.counters["saveMs"] = median(save) * 1e3;
    state.counters["saveNoHistoryMs"] = median(savePlain) * 1e3;
    state.counters["saveRatio"] = median(save) / median(savePlain);
    state.counters["openMs"] = median(open) * 1e3;
    state.counters["openNoHistoryMs"] = median(openPlain) * 1e3;
    state.counters["openRatio"] = median(open) / median(openPlain);
    state.counters["packingWaitMs"] = median(packing) * 1e3;
    state.counters["historyKB/edit"] = historyBytes / 500 / 1e3;
    state.counters["fileMB"] = megabytes(bytes.size());
    state.counters["fileNoHistoryMB"] = megabytes(plainBytes.size());
    state.SetLabel(std::string(bench::nameOf(sizeArg(state))) + (previousLayout ? ", previous layout" : ""));
}

// Opening a map file: decode, parse, read and hydrate every state object.
void BM_OpenMapFile(benchmark::State& state)
{
    const std::string& bytes = fileBytes(sizeArg(state));
    EditorDocument doc;
    doc.hydrateFromBytes(bytes);
    // The CPU time of every thread, the workers' included: the time columns count the calling thread's.
    const double cpu0 = processCpuSeconds();
    for (auto _ : state)
        doc.hydrateFromBytes(bytes);
    state.counters["processCpuMs"] = (processCpuSeconds() - cpu0) * 1e3 / static_cast<double>(state.iterations());
    state.counters["fileMB"] = static_cast<double>(bytes.size()) / 1e6;
}

// The first capture after an open (what the first edit, a draft or a save of the opened map starts with):
// the JSON nodes of records read without them are built then.
void BM_FirstCaptureAfterOpen(benchmark::State& state)
{
    const std::string& bytes = fileBytes(sizeArg(state));
    EditorDocument doc;
    for (auto _ : state) {
        state.PauseTiming();
        doc.hydrateFromBytes(bytes);
        state.ResumeTiming();
        benchmark::DoNotOptimize(doc.captureDocumentJson());
    }
}

// Decoding the same file without opening it: gunzip, parse and read into records.
void BM_DecodeSameBytes(benchmark::State& state)
{
    const std::string& bytes = fileBytes(sizeArg(state));
    for (auto _ : state)
        benchmark::DoNotOptimize(MapSerialisation::fromText(SaveFileCodec::decodeToJsonString(bytes)));
    state.counters["fileMB"] = static_cast<double>(bytes.size()) / 1e6;
}

void BM_GunzipSameBytes(benchmark::State& state)
{
    const std::string& bytes = fileBytes(sizeArg(state));
    for (auto _ : state)
        benchmark::DoNotOptimize(gzipDecompress(bytes));
    state.counters["fileMB"] = static_cast<double>(bytes.size()) / 1e6;
}

// The anchor for an open: zlib's inflate alone of the same bytes.
void BM_ZlibGunzipSameBytes(benchmark::State& state)
{
    const std::string& bytes = fileBytes(sizeArg(state));
    const std::size_t size = gzipDecompress(bytes).size();
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::zlibGunzip(bytes, size));
    state.counters["fileMB"] = static_cast<double>(bytes.size()) / 1e6;
}

// libdeflate's inflate alone of the same bytes, one member after another on one thread.
void BM_LibdeflateGunzipSameBytes(benchmark::State& state)
{
    const std::string& bytes = fileBytes(sizeArg(state));
    const std::size_t size = gzipDecompress(bytes).size();
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::libdeflateGunzip(bytes, size));
    state.counters["fileMB"] = static_cast<double>(bytes.size()) / 1e6;
}

// Memory of opening a map as the editor does, beside its JSON text: the heap the open document holds
// afterwards, and the peak of the resident set while it opened.
void BM_OpenMapMemory(benchmark::State& state)
{
    const std::string& bytes = fileBytes(sizeArg(state));
    const std::size_t text = gzipDecompress(bytes).size();
    for (auto _ : state) {
        malloc_trim(0);
        const std::size_t heapBefore = bench::heapInUse();
        if (!bench::resetPeakRss())
            state.SkipWithError("cannot reset the peak of the resident set");
        const std::size_t rssBefore = bench::residentBytes();
        auto m = std::make_unique<OpenMap>(sizeArg(state));
        const std::size_t peak = bench::peakResidentBytes() - rssBefore;
        const std::size_t held = bench::heapInUse() - heapBefore;
        state.counters["textMB"] = megabytes(text);
        state.counters["heldMB"] = megabytes(held);
        state.counters["held/text"] = static_cast<double>(held) / static_cast<double>(text);
        state.counters["peakMB"] = megabytes(peak);
        state.counters["peak/text"] = static_cast<double>(peak) / static_cast<double>(text);
        label(state, *m);
    }
}

// Peak resident set of a session's work on a map: open it, make 100 one-station edits, save it (with the
// peak so far after each step).
void BM_OpenEditSavePeakRss(benchmark::State& state)
{
    // The file is made (and the generator's memory given back) before the peak is reset.
    fileBytes(sizeArg(state));
    for (auto _ : state) {
        malloc_trim(0);
        if (!bench::resetPeakRss())
            state.SkipWithError("cannot reset the peak of the resident set");
        const std::size_t rssBefore = bench::residentBytes();
        OpenMap m(sizeArg(state));
        state.counters["afterOpenMB"] = megabytes(bench::peakResidentBytes());
        for (int i = 0; i < 100; ++i)
            m.editOneStation();
        state.counters["afterEditsMB"] = megabytes(bench::peakResidentBytes());
        benchmark::DoNotOptimize(SaveFileCodec::encodeJson(m.doc.buildMapJson()));
        state.counters["peakRssMB"] = megabytes(bench::peakResidentBytes());
        state.counters["peakGrowthMB"] = megabytes(bench::peakResidentBytes() - rssBefore);
        label(state, m);
    }
}

void allSizes(benchmark::internal::Benchmark* b)
{
    for (auto size : {bench::MapSize::Small, bench::MapSize::Large, bench::MapSize::Huge})
        b->Arg(static_cast<int>(size));
    b->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

void bigSizes(benchmark::internal::Benchmark* b)
{
    for (auto size : {bench::MapSize::Large, bench::MapSize::Huge})
        b->Arg(static_cast<int>(size));
    b->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_EditOneStation)->Apply(allSizes);
BENCHMARK(BM_UndoOneStation)->Apply(allSizes)->UseManualTime();
BENCHMARK(BM_RedoOneStation)->Apply(allSizes)->UseManualTime();
BENCHMARK(BM_FirstEditAfterRedo)->Apply(allSizes)->UseManualTime();
BENCHMARK(BM_MoveThousandStations)->Apply(bigSizes);
BENCHMARK(BM_DeleteThousandItems)->Apply(bigSizes);
BENCHMARK(BM_SaveEnvelopeOnUiThread)->Apply(allSizes);
BENCHMARK(BM_SaveMapFile)->Apply(bigSizes)->UseRealTime();
BENCHMARK(BM_ZlibGzipSameText)->Apply(bigSizes)->UseRealTime();
BENCHMARK(BM_LibdeflateGzipSameText)->Apply(bigSizes)->UseRealTime();
BENCHMARK(BM_HistoryMemory)
    ->ArgsProduct({{static_cast<int>(bench::MapSize::Huge)}, {0, 1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackSunkEntry)
    ->ArgsProduct({{static_cast<int>(bench::MapSize::Huge)}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveEnvelopeAfterLongHistory)->Apply(bigSizes);
BENCHMARK(BM_OpenedHistoryMemory)->Arg(static_cast<int>(bench::MapSize::Huge))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveAndReopenAfter500Edits)
    ->ArgsProduct({{static_cast<int>(bench::MapSize::Huge)}, {3, 2}})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenMapFile)->Apply(bigSizes)->UseRealTime();
BENCHMARK(BM_FirstCaptureAfterOpen)->Apply(bigSizes)->UseRealTime();
BENCHMARK(BM_DecodeSameBytes)->Apply(bigSizes)->UseRealTime();
BENCHMARK(BM_GunzipSameBytes)->Apply(bigSizes)->UseRealTime();
BENCHMARK(BM_ZlibGunzipSameBytes)->Apply(bigSizes)->UseRealTime();
BENCHMARK(BM_LibdeflateGunzipSameBytes)->Apply(bigSizes)->UseRealTime();
BENCHMARK(BM_OpenMapMemory)->Apply(bigSizes)->Iterations(1);
BENCHMARK(BM_OpenEditSavePeakRss)->Arg(static_cast<int>(bench::MapSize::Huge))->Iterations(1)->Unit(benchmark::kMillisecond);
