// The render tools and the capture under them: the framing of an area, the picture's size, what the
// capture leaves out as the canvas does, and the tools' answers.

#include "agent/tools/render_tools.h"
#include "agent/view_capture.h"
#include "tool_test_support.h"

#include "json/write.h"
#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/canvas_objects/prefab_instance_object_data.h"
#include "models/functions/join_radii.h"
#include "provider/map_data_state.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"
#include "rendering/export/export_painter_inputs.h"
#include "rendering/painter_hooks.h"
#include "rendering/program_painter_hooks.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

namespace vel {
namespace {

// Polls while running the event loop, so a capture that finishes through that loop can complete on
// the test's own thread. One still unready after 10 seconds is recorded as a failure.
std::optional<QByteArray> wait(UiFuture<std::optional<QByteArray>> future)
{
    EXPECT_TRUE(QTest::qWaitFor([&] { return future.isReady(); }, 10000));
    return future.value();
}

// Takes the size from the PNG header without decoding the pixels. QBuffer wants a non-const array,
// hence the cast; the reader opens the buffer read-only, so the caller's bytes stay as they were.
QSize pngSize(const QByteArray& png)
{
    QBuffer buffer(const_cast<QByteArray*>(&png));
    QImageReader reader(&buffer, "png");
    return reader.size();
}

// Turns a tool's image, a base64 data URL, back into pixels. The prefix is checked first because
// the rest of the text is decoded from exactly that length on.
QImage decoded(const std::string& dataUrl)
{
    const std::string prefix = "data:image/png;base64,";
    EXPECT_EQ(dataUrl.substr(0, prefix.size()), prefix);
    return QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(dataUrl.substr(prefix.size()))), "PNG");
}

// Pixels far from the capture's background.
int inkIn(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The three channel distances are added up, so pure red counts with 26 + 229 + 247 =
            // 502, while a pixel 20 off in each channel sums to 60 and does not. Faint blends at
            // the edge of a shape thus stay out of the count.
            if (std::abs(c.red() - 0xE5) + std::abs(c.green() - 0xE5) + std::abs(c.blue() - 0xF7) > 60)
                ++count;
        }
    return count;
}

TEST(AreaFraming, TheBoxIsClampedAndCentred)
{
    // The smaller of the two axis fits wins, after a margin factor of 1.3. The 1000 by 100 box
    // gives 900 / 1300 = 0.69 across and 700 / 130 = 5.38 down, so the width decides. A 10 unit
    // side is framed as 96 and a 20000 unit side as 8000.
    struct Case {
        Rect box;
        double scale;
    } cases[] = {
        {{0, 0, 10, 10}, 700.0 / (96 * 1.3)},
        {{-10000, -10000, 10000, 10000}, 700.0 / (8000 * 1.3)},
        {{0, 0, 1000, 100}, 900.0 / (1000 * 1.3)},
        {{0, 0, 1e6, 1e6}, 700.0 / (8000 * 1.3)},
    };
    for (const Case& c : cases) {
        const AreaFraming framing = framePanScaleForArea(c.box);
        EXPECT_NEAR(framing.scale, c.scale, 1e-12);
        // Scale is applied first and pan added after, so pan is in picture units. Clamping the
        // size must not move the middle: the centre of the box lands on the centre of the 900 by
        // 700 picture in each case.
        const Point centre = c.box.center() * framing.scale + framing.pan;
        EXPECT_NEAR(centre.x, 450, 1e-6);
        EXPECT_NEAR(centre.y, 350, 1e-6);
    }
    // The same formula as plain numbers, independent of the expressions in the table: 700 / 124.8
    // = 5.609 and 700 / 10400 = 0.0673.
    EXPECT_NEAR(framePanScaleForArea({0, 0, 10, 10}).scale, 5.609, 1e-3);
    EXPECT_NEAR(framePanScaleForArea({0, 0, 20000, 20000}).scale, 0.0673, 1e-4);
}

// The hooks are declared before the tool fixture, so they are in place when it is built and are
// taken down only after it is destroyed.
struct RenderTest : ::testing::Test {
    ScopedPainterHooks program{std::make_shared<ProgramPainterHooks>()};
    test::ToolFixture f;

    void SetUp() override
    {
        // One line, one level segment of 200 units and a station at its middle: enough for each
        // picture to have ink that can be counted and compared.
        f.hydrate({test::line(0, 0xFFD1495Bu)}, {test::straight("g", {0, 0}, {200, 0})},
                  {test::station("st", {100, 0})});
    }
    std::optional<QByteArray> capture(Point pan, QSizeF size, double zoom)
    {
        return wait(captureMapViewPng(f.document.canvas, f.document.geometry, f.document.map, pan, size, zoom));
    }
};

TEST_F(RenderTest, TheLongerSideIsBroughtDownTo1024)
{
    // The factor is 1024 / 1920 = 0.533, which takes 1080 to 576. For 3000 by 1 the height would
    // fall to 0.34 and is held at one pixel. A view already within the limit is not enlarged, and
    // 1024.4 ends at 1024.
    struct Case {
        QSizeF view;
        QSize png;
    } cases[] = {
        {{1920, 1080}, {1024, 576}}, {{3000, 1}, {1024, 1}}, {{800, 600}, {800, 600}}, {{1024.4, 10}, {1024, 10}},
    };
    for (const Case& c : cases) {
        const auto png = capture({0, 0}, c.view, 1);
        ASSERT_TRUE(png.has_value());
        EXPECT_EQ(pngSize(*png), c.png) << c.view.width();
    }
    // A view with a zero or negative side has no picture, and the capture answers with nothing
    // instead of an empty PNG.
    for (const QSizeF empty : {QSizeF(0, 100), QSizeF(100, 0), QSizeF(-5, 100)})
        EXPECT_EQ(capture({0, 0}, empty, 1), std::nullopt);
    // Scaled down, the view is painted at the scaled zoom and pan.
    const double a = 1024.0 / 1920.0;
    // With the factor 0.533, pan (100, 300) becomes (53.3, 160) and zoom 2 becomes 1.067. Both
    // calls must then paint the same pixels, which a picture painted large and shrunk afterwards
    // would not give.
    const auto big = capture({100, 300}, {1920, 1080}, 2);
    const auto same = capture(Point(100, 300) * a, {1024, 576}, 2 * a);
    ASSERT_TRUE(big && same);
    EXPECT_EQ(QImage::fromData(*big, "PNG"), QImage::fromData(*same, "PNG"));
    // Two blank pictures would be equal too, so the comparison above means something only if the
    // map was drawn.
    EXPECT_GT(inkIn(QImage::fromData(*big, "PNG")), 100);
}

TEST_F(RenderTest, RenderAreaTakesCornersInEitherOrder)
{
    RenderAreaTool tool;
    // Only the x pair is reversed here; y is in order in both calls. Each axis therefore has to be
    // sorted by itself.
    const AgentToolResult swapped = f.run(tool, R"({"minX":500,"minY":-100,"maxX":-100,"maxY":100})");
    const AgentToolResult ordered = f.run(tool, R"({"minX":-100,"minY":-100,"maxX":500,"maxY":100.0})");
    EXPECT_EQ(swapped.content, R"({"ok":true,"note":"Rendered area attached below."})");
    ASSERT_TRUE(swapped.image && ordered.image);
    // This compares the encoded text, so the two pictures must match down to the PNG bytes.
    EXPECT_EQ(*swapped.image, *ordered.image);
    const QImage image = decoded(*swapped.image);
    EXPECT_EQ(image.size(), QSize(900, 700));
    EXPECT_GT(inkIn(image), 100);

    // There are two ways to be refused: a missing or null corner is answered with an ok:false
    // result, while a wrong type or a number out of range throws. The expected text is the
    // result's content or the exception's message.
    struct Refused {
        const char* arguments;
        std::string outcome;
    } refused[] = {
        {R"({"minX":0,"minY":0,"maxX":10})", R"({"ok":false,"error":"minX, minY, maxX, maxY required"})"},
        {R"({"minX":0,"minY":null,"maxX":10,"maxY":10})", R"({"ok":false,"error":"minX, minY, maxX, maxY required"})"},
        {R"({"minX":"0","minY":0,"maxX":10,"maxY":10})", "minX: expected a number"},
        {R"({"minX":0,"minY":0,"maxX":2e9,"maxY":10})", "maxX: number out of range"},
        {R"({"minX":0,"minY":-1e300,"maxX":10,"maxY":10})", "minY: number out of range"},
    };
    for (const Refused& r : refused) {
        std::string outcome;
        // Folds both ways of refusing into one string, so a case that throws where it should
        // answer, or the reverse, shows up as a different text.
        try {
            outcome = f.run(tool, r.arguments).content;
        } catch (const std::exception& e) {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, r.outcome) << r.arguments;
    }
}

TEST_F(RenderTest, RenderViewAsksTheCanvasCapturer)
{
    RenderViewTool tool;
    struct Case {
        const char* what;
        std::function<void()> install;
        const char* content;
        bool image;
    } cases[] = {
        {"no canvas", [&] { f.capturer = nullptr; }, R"({"ok":false,"error":"render_view unavailable: no canvas attached"})", false},
        {"not laid out", [&] { f.capturer = [] { return UiFuture<std::optional<QByteArray>>::ready(std::nullopt); }; },
         R"({"ok":false,"error":"render_view failed to capture the view"})", false},
        {"a view", [&] { f.capturer = [&] { return captureMapViewPng(f.document.canvas, f.document.geometry, f.document.map, {50, 50}, {1600, 1000}, 1); }; },
         R"({"ok":true,"note":"Current view attached below."})", true},
    };
    // One tool instance serves all the cases while the capturer is replaced between runs, so the
    // tool has to ask for the capturer on each run and must not keep the first one.
    for (const Case& c : cases) {
        c.install();
        const AgentToolResult result = f.run(tool, R"({"ignored":true})");
        EXPECT_EQ(result.content, c.content) << c.what;
        EXPECT_EQ(result.image.has_value(), c.image) << c.what;
        if (result.image) {
            // The 1600 by 1000 view passes through the same limit on the longer side: 1024 / 1600
            // = 0.64, and 0.64 of 1000 is 640.
            EXPECT_EQ(decoded(*result.image).size(), QSize(1024, 640));
        }
    }
    // Here the context has no capture function at all, unlike the first case, where the fixture's
    // own capturer is null. The model gets the same answer for both.
    f.context.viewCapturer = nullptr;
    EXPECT_EQ(f.run(tool).content, R"({"ok":false,"error":"render_view unavailable: no canvas attached"})");
}

// Pictures taken one after another keep what they build from the last one (the corner radii, the line
// topology, the lists of an unchanged map): after an edit the picture is the one a capture building
// everything afresh takes.
TEST_F(RenderTest, APictureAfterAnEditShowsTheEdit)
{
    const Point pan(100, 250);
    const QSizeF size(600, 400);
    // The reference picture. Each list is copied into a new shared vector with the same elements,
    // so nothing kept for the earlier list can be matched by its pointer, and the corner radii are
    // computed again from the segments.
    auto afresh = [&] {
        ExportDocument d = snapshotForExport(f.document.canvas, f.document.geometry, f.document.map);
        d.segments = std::make_shared<const std::vector<SegmentPtr>>(*d.segments);
        d.metroLines = std::make_shared<const std::vector<MetroLinePtr>>(*d.metroLines);
        d.stations = std::make_shared<const std::vector<StationDataPtr>>(*d.stations);
        d.glyphs = std::make_shared<const std::vector<GlyphPtr>>(*d.glyphs);
        d.cornerRadii = std::make_shared<const CornerRadiusMap>(buildEffectiveCornerRadii(*d.segments));
        CanvasPainterInputs in = exportPainterInputs(d, shownCanvasObjects(d), pan, 1);
        in.showGrid = d.showGrid;
        // The capture draws no watermark, so the reference must not either, or the two would
        // differ for a reason unrelated to the edit.
        in.showWatermark = false;
        QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(0xFFE5E5F7u);
        QPainterCanvas canvas(image);
        canvas.setKeepsPathRasters(false);
        CanvasPainter(in).paint(canvas, size);
        // QImage equality also compares the pixel format, so both sides are brought to RGB32
        // before they meet.
        return image.convertToFormat(QImage::Format_RGB32);
    };
    auto captured = [&] {
        const auto png = capture(pan, size, 1);
        // A failed capture becomes a null image, which cannot equal the reference and so fails the
        // comparison.
        return png ? QImage::fromData(*png, "PNG").convertToFormat(QImage::Format_RGB32) : QImage();
    };
    // While a snapshot is held, the next one of an unchanged map shares its lists.
    {
        const ExportDocument first = snapshotForExport(f.document.canvas, f.document.geometry, f.document.map);
        const ExportDocument second = snapshotForExport(f.document.canvas, f.document.geometry, f.document.map);
        // Comparing shared pointers compares addresses: this holds only if both snapshots use one
        // and the same list, not two equal ones.
        EXPECT_EQ(first.stations, second.stations);
        EXPECT_EQ(first.segments, second.segments);
    }
    // The edits build on one another; the station is moved on a map that already has the added
    // segment.
    struct Edit {
        const char* what;
        std::function<void()> apply;
    } edits[] = {
        // A leg down from the end makes a corner there, with its fillet.
        {"a segment added", [&] { f.document.map.addSegment(test::straight("h", {200, 0}, {200, 120})); }},
        {"a station moved", [&] { f.document.map.updateStationAt(0, test::station("st", {60, 0})); }},
        {"a station renamed", [&] { f.document.map.renameStation(0, "Northgate Junction"); }},
    };
    QImage before = captured();
    EXPECT_EQ(before, afresh());
    for (const Edit& edit : edits) {
        // The picture before the edit holds on to its snapshot, as a painter still at work would.
        const ExportDocument held = snapshotForExport(f.document.canvas, f.document.geometry, f.document.map);
        edit.apply();
        const QImage after = captured();
        // Both checks are needed. Equality with the reference rules out a stale picture, and the
        // difference from the earlier one shows that the edit was visible at all.
        EXPECT_EQ(after, afresh()) << edit.what;
        EXPECT_NE(after, before) << edit.what;
        before = after;
    }
}

TEST(RenderVisibility, TheCaptureLeavesOutWhatTheCanvasHides)
{
    // Track and a red box in a collection nested in "outer"; a blue box generated by an instance.
    ScopedPainterHooks program{std::make_shared<ProgramPainterHooks>()};
    test::ToolFixture f;
    MapDocumentExtras extras;
    extras.collections = {test::collection("outer"), test::collection("inner")};
    extras.collectionParentOf.set("inner", "outer");
    auto red = std::make_shared<DecoratedBoxObjectData>();
    red->id = "box_red";
    red->position = {0, 300};
    red->width = 200;
    red->height = 100;
    red->fillColor = Color(0xFFFF0000u);
    // A copy of the red box, so width and height stay equal and only the id, place and colour
    // differ.
    auto blue = std::make_shared<DecoratedBoxObjectData>(*red);
    blue->id = "box_blue";
    blue->position = {300, 300};
    blue->fillColor = Color(0xFF0000FFu);
    auto holder = std::make_shared<PrefabInstanceObjectData>();
    holder->id = "inst";
    holder->position = {300, 300};
    holder->width = 10;
    holder->height = 10;
    // The blue box is tied to the instance only by this list. Hiding the instance has to reach the
    // box through it, since the box itself is never toggled.
    holder->generatedChildIds = {"box_blue"};
    extras.canvasObjects = {red, holder, blue};
    // The box, station and segment sit in "inner", while only "outer" is toggled below, so
    // visibility has to be followed up through the parent collection.
    extras.imageParentOf.set("box_red", "inner");
    extras.stationParentOf.set("st", "inner");
    extras.segmentParentOf.set("g", "inner");
    f.hydrate({test::line(0, 0xFF3FA16Bu)}, {test::straight("g", {0, 0}, {200, 0})}, {test::station("st", {100, 0})},
              std::move(extras));
    const auto area = [&] {
        const auto png = wait(captureMapAreaPng(f.document.canvas, f.document.geometry, f.document.map, {-50, -50, 550, 450}));
        return png ? QImage::fromData(*png, "PNG") : QImage();
    };
    const auto count = [](const QImage& image, QRgb colour) {
        int n = 0;
        // Alpha is masked off and the colour must match exactly, so blended edge pixels are not
        // counted as box.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
        return n;
    };
    // The ink must drop to exactly zero once the objects are hidden, so no grid may be in the
    // picture.
    f.document.canvas.setShowGrid(false);
    const QImage shown = area();
    ASSERT_GT(count(shown, 0xFFFF0000u), 1000);
    ASSERT_GT(count(shown, 0xFF0000FFu), 1000);
    // Ink beyond the two boxes can only come from the track and station, which proves that they
    // were visible before being hidden.
    ASSERT_GT(inkIn(shown), count(shown, 0xFFFF0000u) + count(shown, 0xFF0000FFu));

    f.document.geometry.toggleCollectionVisibility("outer");
    f.document.geometry.toggleImageVisibility("inst");
    const QImage hidden = area();
    EXPECT_EQ(inkIn(hidden), 0);

    // The watermark is never drawn, even when the canvas shows one.
    f.document.canvas.setShowWatermark(true);
    EXPECT_EQ(area(), hidden);
}

} // namespace
} // namespace vel
