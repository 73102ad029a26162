/*
 * Runs the SVG export end to end on a small map and inspects the file it writes. The export is
 * asynchronous, so each test repeatedly advances a fake clock, drains the UI tasks and handles Qt
 * events until the returned future is ready, then looks at the future before the file. One test
 * follows the progress steps and the markup; the other covers the transparent background and a
 * path that cannot be opened.
 */
#include "rendering/export/svg_export.h"

#include "core/debug_log.h"
#include "rendering/export/export_test_objects.h"
#include "rendering/painter_test_support.h"
#include "rendering/program_painter_hooks.h"
#include "rendering/render_test_support.h"
#include "rendering/text/web_font_loader.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vel {
namespace {

// The small map, its station named, with a render target of 612.4 × 300.6 units.
ExportDocument smallMap()
{
    // Both lists sit behind shared pointers to const vectors, so they are replaced whole rather
    // than edited in place.
    ExportDocument d = export_test::smallMap();
    StationData::Changes titled;
    titled.title = "Bank";
    titled.titleFollowsName = false;
    d.stations = std::make_shared<const std::vector<StationDataPtr>>(std::vector<StationDataPtr>{d.stations->front()->copyWith(titled)});
    // The four numbers are edges, not a position and size: 602.2 + 10.2 = 612.4 wide and 220.3 +
    // 80.3 = 300.6 high, which the viewBox check relies on.
    d.canvasObjects = std::make_shared<const std::vector<CanvasObjectPtr>>(
        std::vector<CanvasObjectPtr>{export_test::renderTarget("rt", Rect(-10.2, -80.3, 602.2, 220.3))});
    return d;
}

// A file that cannot be opened reads as an empty string, so checks for text that must be present
// fail on it.
std::string readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// An origin nothing listens on: the run relies on the bundled fonts.
SvgExportHooks offlineHooks()
{
    SvgExportHooks hooks;
    hooks.fontServiceOrigin = QStringLiteral("http://127.0.0.1:1");
    hooks.bundledFonts = &WebFontLoader::instance();
    return hooks;
}

TEST(SvgExportTest, StagesRunInOrderAndTheAreaIsTheViewBox)
{
    // Stations and canvas objects are drawn by the program's hooks.
    ScopedPainterHooks program{std::make_shared<ProgramPainterHooks>()};
    QTemporaryDir dir;
    FakeClock clock;
    auto progress = std::make_shared<ExportProgress>();
    std::vector<std::pair<double, QString>> seen;
    const Subscription listening = progress->addListener([&] {
        // Records the state at each notification, so a repeated or extra step shows up in the
        // comparison below.
        seen.emplace_back(progress->value().fraction, progress->value().message);
    });
    SvgExportOptions options;
    options.renderTargetId = "rt";
    options.path = dir.filePath("map.svg");
    UiFuture<bool> done = runSvgExport(smallMap(), options, progress, clock, offlineHooks());
    // The bound turns an export that gets stuck into a failed assertion instead of a test that
    // hangs.
    for (int i = 0; i < 100000 && !done.isReady(); ++i) {
        clock.advance(300);
        drainUiTasks();
        QCoreApplication::processEvents();
    }
    // Must stay fatal: the value below can be read only from a future that finished without an
    // error.
    ASSERT_TRUE(done.isReady() && !done.hasError()) << render_test::failureOf(done);
    EXPECT_TRUE(done.value());
    const std::vector<std::pair<double, QString>> expected = {
        {0.05, "Preparing export"}, {0.15, "Rendering map"}, {0.55, "Embedding fonts"},
        {0.75, "Finalising SVG"}, {0.9, "Saving file"}, {1.0, "Done"}};
    EXPECT_EQ(seen, expected);

    const std::string svg = readAll(options.path);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 612.4 300.6\">", 0), 0u) << svg.substr(0, 200);
    EXPECT_NE(svg.find("<rect x=\"0\" y=\"0\" width=\"612.4\" height=\"300.6\" fill=\"white\"/>"), std::string::npos);
    EXPECT_EQ(svg.find('\n'), std::string::npos);
    EXPECT_NE(svg.find("<text "), std::string::npos);
    // The embedded faces are predictable only when Inter comes from the bundled files, so the
    // check depends on the source.
    if (WebFontLoader::instance().sourceOf("Inter") == "bundled") {
        // The station's name and the watermark's lines, from the bundled files.
        EXPECT_NE(svg.find("@font-face{font-family:'Inter';"), std::string::npos);
        EXPECT_NE(svg.find("@font-face{font-family:'Space Grotesk';"), std::string::npos);
    }

    // Kept last because skipping leaves the test at once; the checks above have run by then.
    if (QStandardPaths::findExecutable("xmllint").isEmpty())
        GTEST_SKIP() << "xmllint is not installed (scripts/setup)";
    QProcess lint;
    lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), options.path});
    ASSERT_TRUE(lint.waitForFinished(30000));
    EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();
}

TEST(SvgExportTest, TransparentBackgroundAndAFailedWrite)
{
    QTemporaryDir dir;
    FakeClock clock;
    // Takes the options by value, so the caller can still use its own path after the run.
    const auto run = [&](SvgExportOptions options) {
        UiFuture<bool> done = runSvgExport(smallMap(), std::move(options), std::make_shared<ExportProgress>(), clock,
                                           offlineHooks());
        for (int i = 0; i < 100000 && !done.isReady(); ++i) {
            clock.advance(300);
            drainUiTasks();
            QCoreApplication::processEvents();
        }
        return done;
    };
    SvgExportOptions transparent;
    transparent.background = "transparent";
    transparent.path = dir.filePath("clear.svg");
    ASSERT_FALSE(run(transparent).hasError());
    // The white background rectangle ends in exactly this text, as the test above shows, so its
    // absence means no such rectangle was written.
    EXPECT_EQ(readAll(transparent.path).find("fill=\"white\"/>"), std::string::npos);

    SvgExportOptions nowhere;
    // The folders in between are not created, so the file cannot be opened for writing.
    nowhere.path = dir.filePath("missing/folder/map.svg");
    const UiFuture<bool> failed = run(nowhere);
    ASSERT_TRUE(failed.isReady());
    EXPECT_TRUE(failed.hasError());
}

} // namespace
} // namespace vel
