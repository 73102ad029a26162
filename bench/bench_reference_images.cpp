// A map of 16 reference images, each one 5700 x 5700 PNG embedded as bytes, opened in the running
// program's editor page (offscreen, 1600 x 1000) and painted with every image in view until no decode is
// left. Reports the bytes the decode cache holds and the resident memory: before the open, and its peak from
// the open on.

#include "backend/auth_provider.h"
#include "core/base64.h"
#include "editor_shared/editor_core.h"
#include "editor_shared/velloria_app.h"
#include "json/write.h"
#include "rendering/painter_environment.h"
#include "rendering/program_painter_hooks.h"
#include "rendering/reference_image_decode_cache.h"
#include "rendering/text/web_font_loader.h"
#include "strale_ui/strale_app.h"
#include "support/editor_bench.h"
#include "support/map_generator.h"
#include "support/memory_probe.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>

#include <cstring>
#include <string>

using namespace vel;

namespace {

constexpr int kImageEdge = 5700;
constexpr int kImages = 16;
constexpr double kObjectEdge = 400; // world units, as an import sizes an image

// A two-colour grid drawn on white: a palette PNG of a few kilobytes that decodes to 130 MB of pixels.
std::string largePng()
{
    QImage image(kImageEdge, kImageEdge, QImage::Format_Indexed8);
    image.setColorTable({qRgb(255, 255, 255), qRgb(40, 60, 120)});
    for (int y = 0; y < kImageEdge; ++y) {
        uchar* row = image.scanLine(y);
        if (y % 100 < 3) {
            std::memset(row, 1, std::size_t(kImageEdge));
            continue;
        }
        std::memset(row, 0, std::size_t(kImageEdge));
        for (int x = 0; x < kImageEdge; x += 100)
            std::memset(row + x, 1, 3);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// The generated small map's settings with only the images on it, in a 4 x 4 grid from the origin.
std::string mapText()
{
    const std::string data = base64Encode(largePng());
    json::Array images;
    for (int i = 0; i < kImages; ++i) {
        const Point at{(i % 4) * (kObjectEdge + 20), (i / 4) * (kObjectEdge + 20)};
        images.push_back(json::Value::object({{"kind", "image"}, {"id", "img" + std::to_string(i)},
            {"name", "plan " + std::to_string(i)}, {"position", json::Value::object({{"dx", at.x}, {"dy", at.y}})},
            {"width", kObjectEdge}, {"height", kObjectEdge}, {"anchorX", 0.0}, {"anchorY", 0.0},
            {"lockAspectRatio", false}, {"rotation", 0.0}, {"opacity", 1.0}, {"zIndex", -1}, {"data", data},
            {"format", "png"}, {"renderGridOver", false}}));
    }
    const json::Value generated = bench::generateMapDocument(bench::MapSize::Small);
    std::vector<json::Member> members(generated.members().begin(), generated.members().end());
    members.push_back({"lines", json::Value::array({})});
    members.push_back({"stations", json::Value::array({})});
    members.push_back({"biarcs", json::Value::array({})});
    members.push_back({"canvasObjects", json::Value::array(std::move(images))});
    return json::write(json::Value::object({{"schemaVersion", 2}, {"appVersion", "2608-3a"},
        {"document", json::Value::object(std::move(members))}, {"history", json::Value()}}));
}

bool anyDecoding(const ReferenceImageDecodeCache& cache)
{
    for (int i = 0; i < kImages; ++i) {
        if (cache.isDecoding("img" + std::to_string(i)))
            return true;
    }
    return false;
}

void BM_OpenAndPaintSixteenLargeImages(benchmark::State& s)
{
    const std::string text = mapText();
    AuthProvider auth;
    StraleApp root{nullptr};
    root.resize(1600, 1000);
    auto app = bench::makeOfflineApp(root, auth);
    root.show();
    QCoreApplication::processEvents();
    auto& page = *qobject_cast<EditorCoreState*>(root.page());
    bench::closeStartupSplash(root);

    ReferenceImageDecodeCache& cache = ReferenceImageDecodeCache::instance();
    const double startedMB = double(bench::residentBytes()) / 1e6;
    const double setUpPeakMB = double(bench::peakResidentBytes()) / 1e6;
    bench::resetPeakRss();
    int frames = 0;
    for (auto _ : s) {
        app->document().hydrateFromJsonString(text);
        // The whole 4 x 4 grid in view.
        page.canvasState().jumpToViewport({40, 40}, 0.55);
        do {
            page.canvas()->repaint();
            ++frames;
            painterEnvironment().uiTasks().drain();
            QCoreApplication::processEvents();
        } while (anyDecoding(cache) && frames < 200);
        page.canvas()->repaint();
        ++frames;
    }
    s.counters["mapKiB"] = double(text.size()) / 1024;
    s.counters["frames"] = frames;
    s.counters["imagesHeld"] = double(cache.size());
    s.counters["decodes"] = double(cache.revision());
    s.counters["cacheMB"] = double(cache.heldBytes()) / 1e6;
    // Resident before the open, the peak of everything before it, and the peak from the open on.
    s.counters["rssBeforeMB"] = startedMB;
    s.counters["setUpPeakMB"] = setUpPeakMB;
    s.counters["peakRssMB"] = double(bench::peakResidentBytes()) / 1e6;
    // Widgets go before the application does.
    app.reset();
}
BENCHMARK(BM_OpenAndPaintSixteenLargeImages)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) { return vel::bench::runEditorBenchmarks(argc, argv); }
