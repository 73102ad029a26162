// What the running program holds for the huge generated map, offscreen at 1600 × 1000: opened from the file
// the program saved, through the editor's own open, with its first frame drawn and its tiles built; then
// again after a session's use of the view: panning across the map, zooming out to the whole of it and in to
// 200 %, and dragging about a thousand items to a new place. Besides the resident set at each point, the
// breakdown of the heap: what each cache of the painter holds (the heap its reset hands back), then the
// history and the document with its indexes, right after the open (argument 0) or after the use (1). The
// breakdown is printed as a table after the benchmark's line.

#include "editor_shared/editor_core.h"
#include "editor_shared/editor_files.h"
#include "editor_shared/velloria_app.h"
#include "json/write.h"
#include "pages/map/canvas/interaction/canvas_viewport.h"
#include "pages/map/canvas/ui/map_canvas.h"
#include "rendering/painter_environment.h"
#include "rendering/tiles/qt_tiles.h"
#include "rendering/tiles/qt_tiles_state.h"
#include "storage/save_file_codec.h"
#include "support/editor_bench.h"
#include "support/map_generator.h"
#include "support/memory_probe.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

using namespace vel;

namespace {

double megabytes(double bytes) { return bytes / 1e6; }

struct Editor : bench::OfflineEditor {
    Editor() : OfflineEditor(1600, 1000) {}
    MapCanvasState& view() { return page().canvasState(); }
    MapCanvas& canvas() { return *page().canvas(); }
    EditorDocument& document() { return app->document(); }

    // Frames until the tiles they ask for are built and nothing is in flight, as the event loop runs them
    // while the view is still.
    void settle()
    {
        for (int frame = 0; frame < 400; ++frame) {
            canvas().repaint();
            painterEnvironment().uiTasks().drain();
            QCoreApplication::processEvents();
            if (frame >= 8 && QtTileCache::instance().imagesInFlight() == 0)
                return;
        }
    }

    // A second of looking at the settled view, as a user would before the next step: the program hands
    // what it let go back to the system once it has been quiet for a moment.
    void pause()
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 1000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            painterEnvironment().uiTasks().drain();
        }
    }

    void look(Point worldCentre, double zoom)
    {
        const QSize size = canvas().size();
        view().jumpToViewport(Point(size.width() / 2.0, size.height() / 2.0) - worldCentre * zoom, zoom);
        canvas().repaint();
        QCoreApplication::processEvents();
    }

    void mouse(QEvent::Type type, Point at, Qt::MouseButtons buttons, Qt::MouseButton button = Qt::NoButton)
    {
        const QPointF local(at.x, at.y);
        QMouseEvent event(type, local, canvas().mapToGlobal(local), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&canvas(), &event);
    }
};

// The generated huge map saved the way a save encodes it, then dropped again with every painter cache.
void saveHugeMap(Editor& e, const std::string& path)
{
    e.document().hydrateFromJsonString(json::write(bench::generateMapEnvelope(bench::MapSize::Huge)));
    const std::string bytes = SaveFileCodec::encodeJson(e.document().buildMapJson());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EditorDocument& d = e.document();
    d.map.reset();
    d.geometry.reset();
    d.selection.clearSelection();
    d.canvas.reset();
    d.engine.clear();
    e.canvas().repaint();
    QCoreApplication::processEvents();
    resetPainterProcessState();
}

Rect stationExtent(const MapDataProvider& map)
{
    Rect all(1e300, 1e300, -1e300, -1e300);
    for (const StationDataPtr& s : map.stations)
        all = Rect(std::min(all.left, s->position.x), std::min(all.top, s->position.y),
                   std::max(all.right, s->position.x), std::max(all.bottom, s->position.y));
    return all;
}

// Pans across the middle of the map at 100 %, zooms out to the whole map and in to 200 %, each view
// settled.
void useTheView(Editor& e, const Rect& all)
{
    const Point middle((all.left + all.right) / 2, (all.top + all.bottom) / 2);
    for (int step = -6; step <= 6; ++step) {
        e.look(middle + Point(step * 600.0, step * 250.0), 1.0);
        if (step % 3 == 0)
            e.settle();
    }
    const double fit = std::min(1600 / all.width(), 1000 / all.height());
    for (double zoom : {0.6, 0.35, 0.2, fit, 0.5, 1.0, 2.0}) {
        e.look(middle, zoom);
        e.settle();
    }
}

// About a thousand stations and the segments between them, selected around the middle at 67 %, dragged
// 200 px by one of them and dropped.
void dragAThousandItems(Editor& e, const Rect& all)
{
    const Point middle((all.left + all.right) / 2, (all.top + all.bottom) / 2);
    e.look(middle, 0.67);
    e.settle();
    const MapDataProvider& map = e.document().map;
    std::vector<std::pair<double, const StationData*>> byDistance;
    for (const StationDataPtr& s : map.stations)
        byDistance.emplace_back((s->position - middle).distance(), s.get());
    std::sort(byDistance.begin(), byDistance.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> stations;
    for (std::size_t k = 0; k < std::min<std::size_t>(700, byDistance.size()); ++k)
        stations.push_back(byDistance[k].second->id);
    const double reach = byDistance[std::min<std::size_t>(699, byDistance.size() - 1)].first;
    std::vector<std::string> segments;
    for (const SegmentPtr& s : map.segments) {
        if ((s->start() - middle).distance() < reach && (s->end() - middle).distance() < reach)
            segments.push_back(s->id());
    }
    e.document().selection.setMultiSelection({}, IdSet(segments.begin(), segments.end()),
                                             IdSet(stations.begin(), stations.end()));
    e.settle();
    const Point grip = byDistance.front().second->position * e.view().zoom() + e.view().pan();
    e.mouse(QEvent::MouseButtonPress, grip, Qt::LeftButton, Qt::LeftButton);
    for (int step = 1; step <= 40; ++step) {
        e.mouse(QEvent::MouseMove, grip + Point(5.0 * step, 2.0 * step), Qt::LeftButton);
        e.canvas().repaint();
    }
    e.mouse(QEvent::MouseButtonRelease, grip + Point(200, 80), Qt::NoButton, Qt::LeftButton);
    e.settle();
}

struct Share {
    std::string what;
    double bytes = 0;
};

// The heap each piece hands back when it is dropped, one after another: every cache of the painter (the
// tile images with the tile pictures and indexes under "qtTiles"; what several share counts where it goes
// last), the history, then the document with what the canvas keeps of it (drawn once more without it), and
// the canvas's hover index.
std::vector<Share> dropPieceByPiece(Editor& e)
{
    std::vector<Share> shares;
    const auto measure = [&](const std::string& what, const auto& drop) {
        const double before = static_cast<double>(bench::heapInUse());
        drop();
        shares.push_back({what, before - static_cast<double>(bench::heapInUse())});
    };
    // The tile cache's images, then its pictures slice by slice; "qtTiles" is then its indexes.
    QtTileCache::State& tiles = QtTileCache::instance().state();
    measure("qtTiles images", [&] { tiles.images.clear(); });
    static const char* const kSlices[kTilePictureSlices] = {"before lines", "underlay", "lines", "top", "mid", "foreground"};
    for (int slice = 0; slice < kTilePictureSlices; ++slice)
        measure(std::string("qtTiles pictures, ") + kSlices[slice], [&] { tiles.map(static_cast<TilePictureSlice>(slice)).clear(); });
    for (const std::string& name : painterStateNames())
        measure(name, [&] { resetPainterState(name); });
    EditorDocument& d = e.document();
    measure("history", [&] { d.engine.clear(); });
    // The document as a new map lets go of it: its records, geometry and the JSON lists last written of them.
    measure("document", [&] {
        d.reset();
        e.canvas().repaint();
        QCoreApplication::processEvents();
        painterEnvironment().uiTasks().drain();
        resetPainterProcessState();
    });
    // The canvas's hover index follows the emptied document when next asked, letting go of the old one.
    measure("canvas hover index", [&] { (void)e.view().hoverIndex(); });
    return shares;
}

void BM_MemoryBreakdownHugeMap(benchmark::State& s)
{
    static Editor* editor = new Editor; // its widgets cannot outlive the application
    Editor& e = *editor;
    QTemporaryDir dir;
    const std::string path = dir.filePath("huge.vel").toStdString();
    saveHugeMap(e, path);
    malloc_trim(0);
    const double rssStart = static_cast<double>(bench::residentBytes());
    const double heapStart = static_cast<double>(bench::heapInUse());
    bench::resetPeakRss();
    std::vector<Share> shares;
    double heapAtMeasure = 0;
    for (auto _ : s) {
        const UiFuture<bool> opened = e.page().files().openMapPath(path);
        while (!opened.isReady())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!opened.value()) {
            s.SkipWithError("the saved map did not open");
            return;
        }
        e.settle();
        e.pause();
        s.counters["rssOpenMB"] = megabytes(static_cast<double>(bench::residentBytes()));
        s.counters["heapOpenMB"] = megabytes(static_cast<double>(bench::heapInUse()) - heapStart);
        s.counters["peakOpenMB"] = megabytes(static_cast<double>(bench::peakResidentBytes()));
        if (s.range(0) == 0) {
            heapAtMeasure = static_cast<double>(bench::heapInUse()) - heapStart;
            shares = dropPieceByPiece(e);
            continue;
        }
        const Rect all = stationExtent(e.document().map);
        useTheView(e, all);
        dragAThousandItems(e, all);
        e.pause();
        s.counters["rssUsedMB"] = megabytes(static_cast<double>(bench::residentBytes()));
        s.counters["heapUsedMB"] = megabytes(static_cast<double>(bench::heapInUse()) - heapStart);
        s.counters["peakUsedMB"] = megabytes(static_cast<double>(bench::peakResidentBytes()));
        QtTileCache& tiles = QtTileCache::instance();
        s.counters["tileImageMB"] = megabytes(static_cast<double>(tiles.imageBytes()));
        double pictureBytes = 0;
        for (int slice = 0; slice < kTilePictureSlices; ++slice)
            pictureBytes += static_cast<double>(tiles.pictureBytes(static_cast<TilePictureSlice>(slice)));
        s.counters["tilePictureMB"] = megabytes(pictureBytes);
        heapAtMeasure = static_cast<double>(bench::heapInUse()) - heapStart;
        shares = dropPieceByPiece(e);
    }
    s.counters["rssStartMB"] = megabytes(rssStart);
    std::sort(shares.begin(), shares.end(), [](const Share& a, const Share& b) { return a.bytes > b.bytes; });
    double listed = 0;
    std::string table = s.range(0) == 0 ? "heap handed back when dropped, after open (MB):\n"
                                        : "heap handed back when dropped, after use (MB):\n";
    for (const Share& share : shares) {
        if (share.bytes < 0.05e6)
            continue;
        listed += share.bytes;
        char line[128];
        std::snprintf(line, sizeof line, "  %-28s %8.2f\n", share.what.c_str(), megabytes(share.bytes));
        table += line;
    }
    char total[128];
    std::snprintf(total, sizeof total, "  %-28s %8.2f\n", "(listed)", megabytes(listed));
    table += total;
    // What none of the drops hands back: the canvas's other indexes (snapping, segment lookups) and the
    // records they still hold until the next frame follows the emptied document.
    std::snprintf(total, sizeof total, "  %-28s %8.2f\n", "(held elsewhere)", megabytes(heapAtMeasure - listed));
    table += total;
    s.SetLabel("breakdown below");
    std::fputs(table.c_str(), stderr);
}
BENCHMARK(BM_MemoryBreakdownHugeMap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) { return vel::bench::runEditorBenchmarks(argc, argv); }
