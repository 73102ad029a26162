// The probe log's line and file handling, and what the page's switches hand the canvas.

#include "editor_shared/render_switches.h"

#include "core/debug_log.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace vel {
namespace {

// A file that cannot be opened reads as empty, so callers cannot tell it from an empty file.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(ProbeLog, AppendsATimeStampedLineToTheLogAndTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("probe.log");
    DebugLogCapture log;
    probeLog("MapPage.initState", path.toStdString());
    probeLog("MapPage.build first frame", path.toStdString());

    // The captured log holds the bare messages; the time stamp and the tag belong only to the
    // file.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"MapPage.initState", "MapPage.build first frame"}));
    const QStringList lines = QString::fromUtf8(readAll(path)).split('\n');
    // Two lines that each end in a newline split into three pieces, the last one empty. A missing
    // final newline would give two pieces.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[2].isEmpty());
    // Anchored at both ends, so nothing may stand before the time or after the message. The
    // message is the only captured group.
    const QRegularExpression form(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} \[render-probe\] (.*)$)");
    const auto first = form.match(lines[0]);
    const auto second = form.match(lines[1]);
    ASSERT_TRUE(first.hasMatch()) << lines[0].toStdString();
    ASSERT_TRUE(second.hasMatch()) << lines[1].toStdString();
    EXPECT_EQ(first.captured(1), "MapPage.initState");
    EXPECT_EQ(second.captured(1), "MapPage.build first frame");

    // Made readable by its owner only.
    struct stat info{};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &info), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the nine permission
    // bits.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ProbeLog, APlantedLinkOrAMissingFolderTakesNoWrite)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("victim.txt");
    {
        // The inner block closes the file, so its bytes are written out before the probe log is
        // pointed at it.
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep\n");
    }
    const QString link = dir.filePath("probe.log");
    ASSERT_TRUE(QFile::link(target, link));
    DebugLogCapture log;
    probeLog("through a link", link.toStdString());
    // The target keeps its bytes, so the line was neither appended through the link nor written
    // over them.
    EXPECT_EQ(readAll(target), QByteArray("keep\n"));

    // No folder: the debug log still gets the message and nothing is created.
    const QString missing = dir.filePath("no/such/folder/probe.log");
    probeLog("nowhere", missing.toStdString());
    EXPECT_FALSE(QFile::exists(missing));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"through a link", "nowhere"}));
}

TEST(RenderSwitches, TheCanvasGetsThePageValues)
{
    const RenderSwitches switches;
    struct Case {
        bool dark;
        bool watermark;
    };
    // The two values differ in both cases, so handing them over in the wrong order would fail.
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        const MapCanvasConfig config = canvasConfigFor(switches, c.dark, c.watermark);
        MapCanvasConfig expected;
        expected.canvasDarkMode = c.dark;
        expected.showWatermark = c.watermark;
        // The whole config is compared, so with default switches the fields not set above must
        // keep the canvas's own defaults.
        EXPECT_EQ(config, expected);
    }
    // The page's own watermark switch does not reach the canvas; the grid switch does.
    RenderSwitches changed;
    changed.showWatermark = false;
    changed.debugEnableGridRendering = false;
    changed.debugV2PassSelectionTop = false;
    changed.renderScale = 2.0;
    // The argument says true while the switch of the same name says false, which shows which of
    // the two wins.
    const MapCanvasConfig config = canvasConfigFor(changed, false, true);
    EXPECT_TRUE(config.showWatermark);
    EXPECT_FALSE(config.showGrid);
    EXPECT_FALSE(config.v2DrawSelectionPass);
    EXPECT_EQ(config.v2RenderScale, 2.0);
}

} // namespace
} // namespace vel
