// The exported SVG as another program shows it: rsvg-convert's picture of it against the PNG export's at
// one pixel per unit.

#include "rendering/export/export_consumer_support.h"
#include "rendering/export/export_font_source.h"
#include "rendering/export/png_export.h"
#include "rendering/export/svg_draw_target.h"
#include "rendering/export/svg_fonts.h"

#include "models/canvas_objects/reference_image_object_data.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"
#include "rendering/glyph_decode_cache.h"
#include "rendering/export/export_test_objects.h"
#include "rendering/painter_test_support.h"
#include "rendering/program_painter_hooks.h"
#include "rendering/reference_image_decode_cache.h"
#include "rendering/render_test_support.h"
#include "rendering/text/web_font_loader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace vel {
namespace {

using export_test::compare;
using export_test::Comparison;
using export_test::fixture;
using export_test::waited;

// The svg picture stays null when rsvg-convert leaves no readable file, so the tests assert equal
// sizes before they compare pixels.
struct Pictures {
    QImage png;
    QImage svg;
};

// Both pictures of the document, the watermark off in both painters' inputs.
Pictures render(const ExportDocument& d, const QString& folder, const QProcessEnvironment& environment)
{
    // Stations and canvas objects are drawn by the program's hooks.
    ScopedPainterHooks program{std::make_shared<ProgramPainterHooks>()};
    export_test::decodeImagesOf(d);
    const std::vector<CanvasObjectPtr> objects = *d.canvasObjects;
    const Rect area = exportAreaOf(d, objects, std::nullopt);
    // Rounded, not truncated: an area 99.6 units wide gives 100 pixels. The same size makes the
    // raster image and goes to rsvg-convert as -w and -h, so the two pictures line up pixel for
    // pixel.
    const QSize size(static_cast<int>(std::lround(area.width())), static_cast<int>(std::lround(area.height())));

    CanvasPainterInputs pngInputs = pngPainterInputs(d, objects, area, 1.0, false);
    pngInputs.showWatermark = false;
    // The glyph effects are waited for before painting, and the pins stay in a local variable so
    // that they outlive the paint call below.
    const GlyphBandPinsPtr pngPins = waited(CanvasPainter(pngInputs).prepareGlyphEffectsForOutput(area, 1.0));
    Pictures out;
    out.png = QImage(size, QImage::Format_ARGB32_Premultiplied);
    // White here matches the "white" background given to the SVG's build; with another colour
    // every uncovered pixel would differ.
    out.png.fill(Qt::white);
    {
        QPainterCanvas canvas(out.png);
        CanvasPainter(pngInputs).paint(canvas, QSizeF(size));
    }

    // The origin is shifted by the area's top left corner. An area starting at (-50, 20) moves the
    // drawing by (50, -20), so it starts at (0, 0), where the view box passed to build starts.
    CanvasPainterInputs svgInputs = exportPainterInputs(d, std::make_shared<const std::vector<CanvasObjectPtr>>(objects),
                                                        Point{-area.left, -area.top}, 1.0);
    svgInputs.showWatermark = false;
    const GlyphBandPinsPtr svgPins = waited(CanvasPainter(svgInputs).prepareGlyphEffectsForOutput(area, 1.0));
    SvgDrawTarget target;
    CanvasPainter(svgInputs)._paintCore(target, QSizeF(area.width(), area.height()));
    ExportFontSource fonts(QStringLiteral("http://127.0.0.1:1"), &WebFontLoader::instance());
    // The target gathers the fonts in use while it is painted on, so the style sheet can only be
    // built after _paintCore, and has to be ready before build, which takes it as an argument.
    const std::string css = waited(buildSvgFontFaceCss({}, target.fontCollector().fonts(), fonts));
    const std::shared_ptr<const std::string> document =
        waited(target.build("white", css, Rect(0, 0, area.width(), area.height())));
    const QString svgPath = folder + "/map.svg";
    QFile file(svgPath);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(document->data(), static_cast<qint64>(document->size()));
    // Closed before the two programs start, so that buffered bytes are on disk when they read the
    // file.
    file.close();

    QProcess lint;
    // With --noout xmllint only parses and reports errors, so exit code 0 means that the document
    // is well-formed XML.
    lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), svgPath});
    EXPECT_TRUE(lint.waitForFinished(60000));
    EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();

    const QString pngPath = folder + "/rsvg.png";
    QProcess rsvg;
    // Only rsvg-convert gets this environment, which lets a caller choose the viewer's fonts
    // without changing those of the test process.
    rsvg.setProcessEnvironment(environment);
    rsvg.start(QStringLiteral("rsvg-convert"), {QStringLiteral("-w"), QString::number(size.width()), QStringLiteral("-h"),
                                                QString::number(size.height()), svgPath, QStringLiteral("-o"), pngPath});
    EXPECT_TRUE(rsvg.waitForFinished(60000));
    EXPECT_EQ(rsvg.exitCode(), 0) << rsvg.readAllStandardError().toStdString();
    out.svg = QImage(pngPath);
    // Saved beside map.svg and rsvg.png, so a folder kept after a failure holds both pictures and
    // their source.
    out.png.save(folder + "/canvas.png");
    return out;
}

bool consumersInstalled()
{
    return !QStandardPaths::findExecutable(QStringLiteral("rsvg-convert")).isEmpty()
           && !QStandardPaths::findExecutable(QStringLiteral("xmllint")).isEmpty();
}

TEST(SvgConsumerTest, WithoutTextRsvgDrawsWhatTheCanvasDraws)
{
    if (!consumersInstalled())
        GTEST_SKIP() << "rsvg-convert and xmllint come with scripts/setup";
    QTemporaryDir dir;
    const Pictures pictures = render(fixture(false), dir.path(), QProcessEnvironment::systemEnvironment());
    ASSERT_EQ(pictures.svg.size(), pictures.png.size());
    const Comparison c = compare(pictures.svg, pictures.png);
    std::cout << "no text: worst " << c.worst << ", mean " << c.mean << ", within 48 " << c.withinShare * 100 << "% ("
              << dir.path().toStdString() << ")\n";
    // Without text even the single worst pixel is bounded, since no glyph edges from a second text
    // renderer are involved.
    EXPECT_LE(c.worst, 48);
    EXPECT_LE(c.mean, 0.5);
    // The check also sees failed expectations inside render, such as a non-zero exit code, and
    // then keeps the folder that was printed above.
    if (HasFailure())
        dir.setAutoRemove(false);
}

TEST(SvgConsumerTest, WithLabelsNearlyEveryPixelAgrees)
{
    if (!consumersInstalled())
        GTEST_SKIP() << "rsvg-convert and xmllint come with scripts/setup";
    // The fontconfig file below lists only the font packages, so the comparison needs the canvas
    // to take Inter from the bundled fonts too.
    if (WebFontLoader::instance().sourceOf("Inter") != "bundled")
        GTEST_SKIP() << "the font packages are not installed";
    QTemporaryDir dir;
    // The viewer finds only the bundled fonts.
    const QString packages = QStringLiteral(VEL_SOURCE_DIR "/third_party/npm/node_modules/@expo-google-fonts");
    QFile conf(dir.filePath("fonts.conf"));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    // Naming a single font directory keeps system fonts out of the match, and the cache directory
    // inside the temporary folder keeps fontconfig's cache files there.
    conf.write(("<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig><dir>" + packages
                + "</dir><cachedir>" + dir.filePath("cache") + "</cachedir></fontconfig>")
                   .toUtf8());
    conf.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // FONTCONFIG_FILE replaces fontconfig's default configuration file instead of adding to it.
    environment.insert(QStringLiteral("FONTCONFIG_FILE"), dir.filePath("fonts.conf"));
    const Pictures pictures = render(fixture(true), dir.path(), environment);
    ASSERT_EQ(pictures.svg.size(), pictures.png.size());
    const Comparison c = compare(pictures.svg, pictures.png);
    std::cout << "labels: worst " << c.worst << ", mean " << c.mean << ", within 48 " << c.withinShare * 100 << "% ("
              << dir.path().toStdString() << ")\n";
    // Glyph edges may differ strongly between two text renderers, so the worst pixel is only
    // printed and the share is tested: at most one pixel in a hundred may fall outside the
    // tolerance.
    EXPECT_GE(c.withinShare, 0.99);
    if (HasFailure())
        dir.setAutoRemove(false);
}

} // namespace
} // namespace vel
