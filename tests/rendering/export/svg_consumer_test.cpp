// The exported SVG as another program shows it: rsvg-convert's picture of it against the PNG export's at
// one pixel per unit.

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

using testing::makeLine;
using testing::makeStation;
using testing::makeStraight;

template <typename T>
const T& waited(const UiFuture<T>& future)
{
    for (int i = 0; i < 100000 && !future.isReady(); ++i) {
        drainUiTasks();
        QCoreApplication::processEvents();
    }
    return future.value();
}

const char* kGlyphSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"20\" viewBox=\"0 0 20 20\">"
                        "<circle cx=\"10\" cy=\"10\" r=\"9\" fill=\"#1060c0\"/></svg>";

// Casings of road and double-track lines, a translucent line, lines crossing at different heights (the
// upper one punches its gap out of the lower), a box, a reference image and a station whose label is one
// SVG glyph; labelled adds station names.
ExportDocument fixture(bool labelled)
{
    ExportDocument d;
    d.canvasUnbounded = true;
    d.canvasWidth = 300;
    d.canvasHeight = 300;
    MetroLinePtr road = makeLine(1, 0xFFE32017u, 12);
    MetroLinePtr twin = makeLine(2, 0xFF0098D4u, 10);
    MetroLinePtr faint = makeLine(3, 0x8000A040u, 8);
    MetroLine::Changes roadStyle;
    roadStyle.style = LineStyle::road;
    MetroLine::Changes twinStyle;
    twinStyle.style = LineStyle::doubleTrack;
    d.metroLines = std::make_shared<const std::vector<MetroLinePtr>>(
        std::vector<MetroLinePtr>{road->copyWith(roadStyle), twin->copyWith(twinStyle), faint});
    d.segments = std::make_shared<const std::vector<SegmentPtr>>(std::vector<SegmentPtr>{
        makeStraight("a", {0, 0}, {240, 0}, 1, 0), makeStraight("b", {120, -80}, {120, 80}, 2, 1),
        makeStraight("c", {0, 60}, {240, 60}, 3, 0), makeStraight("d", {40, -80}, {40, 80}, 1, 2)});
    auto glyph = std::make_shared<GlyphData>();
    glyph->id = "g_dot";
    glyph->alias = "dot";
    glyph->format = "svg";
    glyph->bytes = EmbeddedBytes(kGlyphSvg);
    d.glyphs = std::make_shared<const std::vector<GlyphPtr>>(std::vector<GlyphPtr>{glyph});
    StationData::Changes dotted;
    dotted.title = labelled ? "Bank :dot:" : ":dot:";
    dotted.titleFollowsName = false;
    std::vector<StationDataPtr> stations{makeStation("s", {120, 0}, {1, 2})->copyWith(dotted)};
    if (labelled) {
        StationData::Changes named;
        named.title = "Moorgate";
        named.titleFollowsName = false;
        stations.push_back(makeStation("t", {200, 60}, {3})->copyWith(named));
    }
    d.stations = std::make_shared<const std::vector<StationDataPtr>>(std::move(stations));

    QImage picture(30, 20, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgba(x * 8, y * 12, 160, 255));
    auto image = export_test::placed<ReferenceImageObjectData>("img", Rect(150, -70, 210, -30));
    image->bytes = EmbeddedBytes(render_test::toStdString(render_test::encodeImage(picture, "png")));
    d.canvasObjects = std::make_shared<const std::vector<CanvasObjectPtr>>(
        std::vector<CanvasObjectPtr>{export_test::box("box", Rect(170, 20, 220, 45)), image});
    return d;
}

struct Comparison {
    int worst = 0;
    double mean = 0.0;
    double within48 = 0.0; // share of pixels whose every channel is within 48
};

Comparison compare(const QImage& a, const QImage& b)
{
    Comparison c;
    double sum = 0.0;
    long long close = 0;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    for (int row = 0; row < x.height(); ++row) {
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row);
            const QRgb q = y.pixel(col, row);
            const int d[] = {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q)),
                             std::abs(qAlpha(p) - qAlpha(q))};
            int most = 0;
            for (const int v : d) {
                most = std::max(most, v);
                sum += v;
            }
            c.worst = std::max(c.worst, most);
            close += most <= 48 ? 1 : 0;
        }
    }
    const double pixels = double(x.width()) * x.height();
    c.mean = sum / (pixels * 4);
    c.within48 = close / pixels;
    return c;
}

struct Pictures {
    QImage png;
    QImage svg;
};

// Both pictures of the document, the watermark off in both painters' inputs.
Pictures render(const ExportDocument& d, const QString& folder, const QProcessEnvironment& environment)
{
    // Stations and canvas objects are drawn by the program's hooks.
    ScopedPainterHooks program{std::make_shared<ProgramPainterHooks>()};
    for (const CanvasObjectPtr& object : *d.canvasObjects)
        if (object->kind() == CanvasObjectKind::image)
            waited(ReferenceImageDecodeCache::instance().ensureDecoded(static_cast<const ReferenceImageObjectData&>(*object)));
    for (const GlyphPtr& glyph : *d.glyphs)
        waited(GlyphDecodeCache::instance().ensureDecoded(*glyph));
    const std::vector<CanvasObjectPtr> objects = *d.canvasObjects;
    const Rect area = exportAreaOf(d, objects, std::nullopt);
    const QSize size(static_cast<int>(std::lround(area.width())), static_cast<int>(std::lround(area.height())));

    CanvasPainterInputs pngInputs = pngPainterInputs(d, objects, area, 1.0, false);
    pngInputs.showWatermark = false;
    const GlyphBandPinsPtr pngPins = waited(CanvasPainter(pngInputs).prepareGlyphEffectsForOutput(area, 1.0));
    Pictures out;
    out.png = QImage(size, QImage::Format_ARGB32_Premultiplied);
    out.png.fill(Qt::white);
    {
        QPainterCanvas canvas(out.png);
        CanvasPainter(pngInputs).paint(canvas, QSizeF(size));
    }

    CanvasPainterInputs svgInputs = exportPainterInputs(d, std::make_shared<const std::vector<CanvasObjectPtr>>(objects),
                                                        Point{-area.left, -area.top}, 1.0);
    svgInputs.showWatermark = false;
    const GlyphBandPinsPtr svgPins = waited(CanvasPainter(svgInputs).prepareGlyphEffectsForOutput(area, 1.0));
    SvgDrawTarget target;
    CanvasPainter(svgInputs)._paintCore(target, QSizeF(area.width(), area.height()));
    ExportFontSource fonts(QStringLiteral("http://127.0.0.1:1"), &WebFontLoader::instance());
    const std::string css = waited(buildSvgFontFaceCss({}, target.fontCollector().fonts(), fonts));
    const std::shared_ptr<const std::string> document =
        waited(target.build("white", css, Rect(0, 0, area.width(), area.height())));
    const QString svgPath = folder + "/map.svg";
    QFile file(svgPath);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(document->data(), static_cast<qint64>(document->size()));
    file.close();

    QProcess lint;
    lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), svgPath});
    EXPECT_TRUE(lint.waitForFinished(60000));
    EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();

    const QString pngPath = folder + "/rsvg.png";
    QProcess rsvg;
    rsvg.setProcessEnvironment(environment);
    rsvg.start(QStringLiteral("rsvg-convert"), {QStringLiteral("-w"), QString::number(size.width()), QStringLiteral("-h"),
                                                QString::number(size.height()), svgPath, QStringLiteral("-o"), pngPath});
    EXPECT_TRUE(rsvg.waitForFinished(60000));
    EXPECT_EQ(rsvg.exitCode(), 0) << rsvg.readAllStandardError().toStdString();
    out.svg = QImage(pngPath);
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
    std::cout << "no text: worst " << c.worst << ", mean " << c.mean << ", within 48 " << c.within48 * 100 << "% ("
              << dir.path().toStdString() << ")\n";
    EXPECT_LE(c.worst, 48);
    EXPECT_LE(c.mean, 0.5);
    if (HasFailure())
        dir.setAutoRemove(false);
}

TEST(SvgConsumerTest, WithLabelsNearlyEveryPixelAgrees)
{
    if (!consumersInstalled())
        GTEST_SKIP() << "rsvg-convert and xmllint come with scripts/setup";
    if (WebFontLoader::instance().sourceOf("Inter") != "bundled")
        GTEST_SKIP() << "the font packages are not installed";
    QTemporaryDir dir;
    // The viewer finds only the bundled fonts.
    const QString packages = QStringLiteral(VEL_SOURCE_DIR "/third_party/npm/node_modules/@expo-google-fonts");
    QFile conf(dir.filePath("fonts.conf"));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write(("<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig><dir>" + packages
                + "</dir><cachedir>" + dir.filePath("cache") + "</cachedir></fontconfig>")
                   .toUtf8());
    conf.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("FONTCONFIG_FILE"), dir.filePath("fonts.conf"));
    const Pictures pictures = render(fixture(true), dir.path(), environment);
    ASSERT_EQ(pictures.svg.size(), pictures.png.size());
    const Comparison c = compare(pictures.svg, pictures.png);
    std::cout << "labels: worst " << c.worst << ", mean " << c.mean << ", within 48 " << c.within48 * 100 << "% ("
              << dir.path().toStdString() << ")\n";
    EXPECT_GE(c.within48, 0.99);
    if (HasFailure())
        dir.setAutoRemove(false);
}

} // namespace
} // namespace vel
