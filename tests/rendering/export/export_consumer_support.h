/*
 * Provides an in-memory map and the means to judge how two renderings of it differ. A test builds
 * the document with fixture, runs decodeImagesOf so that its pictures are decoded before painting,
 * and passes the rendered images to compare. Decoding is awaited through waited, which pumps UI
 * tasks and Qt events on the calling thread.
 */
#pragma once

// What the consumer tests of the vector exports share: a fixture map, waiting on a future, and comparing
// another program's picture with the PNG export's.

#include "models/canvas_objects/reference_image_object_data.h"
#include "rendering/canvas/ui_tasks.h"
#include "rendering/export/export_test_objects.h"
#include "rendering/glyph_decode_cache.h"
#include "rendering/reference_image_decode_cache.h"
#include "rendering/render_test_support.h"

#include <QCoreApplication>
#include <QImage>

#include <algorithm>
#include <cstdlib>

namespace vel::export_test {

using vel::testing::makeLine;
using vel::testing::makeStation;
using vel::testing::makeStraight;

// Stops pumping after 100000 rounds, so a decode that never ends cannot keep the loop going;
// value() is then read as it stands. The result is a reference and not a copy, so it should be
// used while the future lives, as the push_back calls below do by copying the image at once.
template <typename T>
const T& waited(const UiFuture<T>& future)
{
    for (int i = 0; i < 100000 && !future.isReady(); ++i) {
        drainUiTasks();
        QCoreApplication::processEvents();
    }
    return future.value();
}

// Decodes the document's reference images, then its glyphs, as the exports do before painting.
inline std::vector<QImage> decodeImagesOf(const ExportDocument& d)
{
    std::vector<QImage> images;
    // Both lists are dereferenced without a check, so the document must have them set, as fixture
    // does. Testing the kind first is what makes the downcast valid.
    for (const CanvasObjectPtr& object : *d.canvasObjects)
        if (object->kind() == CanvasObjectKind::image)
            images.push_back(waited(ReferenceImageDecodeCache::instance().ensureDecoded(static_cast<const ReferenceImageObjectData&>(*object))));
    for (const GlyphPtr& glyph : *d.glyphs)
        images.push_back(waited(GlyphDecodeCache::instance().ensureDecoded(*glyph)));
    return images;
}

inline const char* kGlyphSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"20\" viewBox=\"0 0 20 20\">"
                        "<circle cx=\"10\" cy=\"10\" r=\"9\" fill=\"#1060c0\"/></svg>";

// Casings of road and double-track lines, a translucent line, lines crossing at different heights (the
// upper one punches its gap out of the lower), a box, a reference image and a station whose label is one
// SVG glyph; labelled adds station names.
inline ExportDocument fixture(bool labelled)
{
    ExportDocument d;
    d.canvasUnbounded = true;
    d.canvasWidth = 300;
    d.canvasHeight = 300;
    MetroLinePtr road = makeLine(1, 0xFFE32017u, 12);
    MetroLinePtr twin = makeLine(2, 0xFF0098D4u, 10);
    // Alpha 0x80 is 128 of 255, about half, so what lies under this line shows through.
    MetroLinePtr faint = makeLine(3, 0x8000A040u, 8);
    MetroLine::Changes roadStyle;
    roadStyle.style = LineStyle::road;
    MetroLine::Changes twinStyle;
    twinStyle.style = LineStyle::doubleTrack;
    d.metroLines = std::make_shared<const std::vector<MetroLinePtr>>(
        std::vector<MetroLinePtr>{road->copyWith(roadStyle), twin->copyWith(twinStyle), faint});
    // The last argument is the height. At (120, 0) b at height 1 passes over a at 0, and at (40,
    // 0) d at height 2 does the same; both also cross c at y = 60.
    d.segments = std::make_shared<const std::vector<SegmentPtr>>(std::vector<SegmentPtr>{
        makeStraight("a", {0, 0}, {240, 0}, 1, 0), makeStraight("b", {120, -80}, {120, 80}, 2, 1),
        makeStraight("c", {0, 60}, {240, 60}, 3, 0), makeStraight("d", {40, -80}, {40, 80}, 1, 2)});
    auto glyph = std::make_shared<GlyphData>();
    glyph->id = "g_dot";
    // Titles refer to the glyph by this alias, written between colons as in the station's title
    // below.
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
    // Red rises with x to 29 * 8 = 232 and green with y to 19 * 12 = 228, so neither overflows a
    // byte, and a flipped picture gives different pixels.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgba(x * 8, y * 12, 160, 255));
    // 60 by 40 is twice the picture's 30 by 20, so scaling keeps its proportions.
    auto image = export_test::placed<ReferenceImageObjectData>("img", Rect(150, -70, 210, -30));
    image->bytes = EmbeddedBytes(render_test::toStdString(render_test::encodeImage(picture, "png")));
    d.canvasObjects = std::make_shared<const std::vector<CanvasObjectPtr>>(
        std::vector<CanvasObjectPtr>{export_test::box("box", Rect(170, 20, 220, 45)), image});
    return d;
}

struct Comparison {
    int worst = 0;
    int worstX = 0, worstY = 0; // where the worst pixel is
    double mean = 0.0;
    double withinShare = 0.0; // share of pixels whose every channel is within the limit
};

// Loops over the size of a, so b must have the same size, and a must hold at least one pixel
// because the averages divide by the pixel count.
inline Comparison compare(const QImage& a, const QImage& b, int limit = 48)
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
            // With channel differences of 10, 0, 60 and 0 the pixel's largest is 60, over the
            // default limit of 48, so it is not close; the sum for the mean still takes all 70.
            const int d[] = {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q)),
                             std::abs(qAlpha(p) - qAlpha(q))};
            int most = 0;
            for (const int v : d) {
                most = std::max(most, v);
                sum += v;
            }
            // Strictly greater keeps the first pixel, in row order, among equally bad ones.
            if (most > c.worst) {
                c.worst = most;
                c.worstX = col;
                c.worstY = row;
            }
            close += most <= limit ? 1 : 0;
        }
    }
    const double pixels = double(x.width()) * x.height();
    c.mean = sum / (pixels * 4);
    c.withinShare = close / pixels;
    return c;
}

} // namespace vel::export_test
