/*
 * Runs the PNG export against a fake clock and compares the written file, read back through Qt and
 * libpng, with the same map painted as one whole image. The export paints and encodes in bands on
 * workers, so the tests advance the clock and drain the results brought back to the UI thread
 * until the future is ready. The remaining tests cover the size limit, extreme coordinates,
 * failures that must leave existing files alone, and the order of the progress stages, for which a
 * scheduler runs one posted callback at a time.
 */
#include "rendering/export/png_export.h"
#include "rendering/export/png_stream.h"

#include "core/debug_log.h"
#include "rendering/canvas/path_raster_cache.h"
#include "rendering/export/export_test_objects.h"
#include "rendering/painter_test_support.h"
#include "rendering/render_test_support.h"

#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>

namespace vel {
namespace {

using export_test::smallMap;

using testing::makeLine;
using testing::makeStation;
using testing::makeStraight;

// Runs the export to its end on the fake clock, with the workers' results brought in.
UiFuture<bool> runToEnd(const ExportDocument& d, PngExportOptions options, FakeClock& clock, PngBandOptions bands = {},
                        std::shared_ptr<ExportProgress> progress = std::make_shared<ExportProgress>())
{
    PngExportHooks hooks;
    hooks.bands = bands;
    UiFuture<bool> done = runPngExport(d, std::move(options), std::move(progress), clock, hooks);
    // Each round moves the clock by more than the 260 ms the export waits before its first work,
    // then delivers what the workers have finished. The bound keeps a stuck export from hanging
    // the test: the future then comes back not ready, which callers have to check before they use
    // its value.
    for (int i = 0; i < 100000 && !done.isReady(); ++i) {
        clock.advance(300);
        drainUiTasks();
    }
    return done;
}

// The defaults are values that a readable file cannot have, so a field that was never filled in
// fails its comparison.
struct PngInfo {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int colourType = -1;
    int bitDepth = -1;
    png_uint_32 xPerMetre = 0;
    png_uint_32 yPerMetre = 0;
    int unit = -1;
};

// Decodes the file with libpng itself, as a second opinion beside Qt's reader. A width of 0 in the
// result means that the file could not be opened or that libpng reported an error.
PngInfo readWithLibpng(const QString& path)
{
    PngInfo info;
    FILE* file = std::fopen(path.toLocal8Bit().constData(), "rb");
    if (!file)
        return info;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop pngInfo = png_create_info_struct(png);
    // libpng reports errors by jumping back to this point with a non-zero value, which leads into
    // the else branch. The jump target must therefore be set before the first read.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_info(png, pngInfo);
        info.width = png_get_image_width(png, pngInfo);
        info.height = png_get_image_height(png, pngInfo);
        info.colourType = png_get_color_type(png, pngInfo);
        info.bitDepth = png_get_bit_depth(png, pngInfo);
        png_get_pHYs(png, pngInfo, &info.xPerMetre, &info.yPerMetre, &info.unit);
        // Every row, so that a broken stream or checksum fails here.
        std::vector<png_byte> row(png_get_rowbytes(png, pngInfo));
        for (png_uint_32 y = 0; y < info.height; ++y)
            png_read_row(png, row.data(), nullptr);
        // Reads on to the closing chunk, so a file cut off after its last row is noticed too.
        png_read_end(png, nullptr);
    } else {
        // The width may already have been filled in when a later row failed, so it is cleared to
        // mark the failure.
        info.width = 0;
    }
    png_destroy_read_struct(&png, &pngInfo, nullptr);
    std::fclose(file);
    return info;
}

// The picture as one whole image, every path drawn in place as the bands draw them, unpremultiplied as the
// file keeps it.
QImage paintedWhole(const ExportDocument& d, const PngExportOptions& options)
{
    // Objects, area and raster size come from the export's own functions. A mistake in those would
    // appear in both pictures; what the comparison tests is the banding, the encoding and the
    // file.
    const std::vector<CanvasObjectPtr> objects = objectsToExport(d, options.includeReferenceImages);
    const Rect area = exportAreaOf(d, objects, options.renderTargetId);
    const PngRaster raster = pngRasterFor(area, options.resolution);
    QImage image(raster.size, QImage::Format_ARGB32_Premultiplied);
    // The grid is drawn by the painter over white, so here it differs from a white background in
    // nothing but the last argument below.
    image.fill(options.background == "transparent" ? Qt::transparent : Qt::white);
    {
        // The inner scope ends the painting before the image is converted.
        QPainterCanvas canvas(image);
        canvas.setKeepsFilledStrokeRasters(false);
        CanvasPainter(pngPainterInputs(d, objects, area, raster.pixelsPerUnit, options.background == "grid"))
            .paint(canvas, QSizeF(raster.size));
    }
    return image.convertToFormat(QImage::Format_RGBA8888);
}

// Empty when equal; else the sizes, or how many pixels differ and the first of them.
std::string differenceOf(const QImage& got, const QImage& want)
{
    if (got.size() != want.size() || got.format() != want.format())
        return "size or format differs";
    int count = 0;
    std::string first;
    for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x) {
            const QRgb a = reinterpret_cast<const QRgb*>(got.constScanLine(y))[x];
            const QRgb b = reinterpret_cast<const QRgb*>(want.constScanLine(y))[x];
            // The counter goes up only for a differing pixel, and the position is noted while it
            // is still zero.
            if (a != b && count++ == 0)
                first = "at " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(a) + " vs "
                        + std::to_string(b);
        }
    return count == 0 ? std::string() : std::to_string(count) + " pixels differ, first " + first;
}

// A side has length × resolution / 10 pixels: 200 at 150 gives 3000. Results below one pixel
// become 1, as in 3 × 2 at 1. If the longer side exceeds 16000, both shrink by the same factor:
// 3000 at 150 asks for 45000, and 45000 / 16000 = 2.8125. The strip asks for 40000 × 10, is
// divided by 2.5 and ends up 16000 × 4. A side that is not a number becomes 1 without affecting
// the other.
TEST(PngExportTest, RasterSizeKeepsEachSideWithinTheLimit)
{
    struct Case {
        const char* name;
        Rect area;
        int resolution;
        QSize size;
        std::optional<double> scaledDownBy;
    };
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {"200 × 100 at 150", {0, 0, 200, 100}, 150, {3000, 1500}, std::nullopt},
        {"3 × 2 at 1", {0, 0, 3, 2}, 1, {1, 1}, std::nullopt},
        {"3000 × 3000 at 150", {0, 0, 3000, 3000}, 150, {16000, 16000}, 2.8125},
        {"wide strip", {0, 0, 40000, 10}, 10, {16000, 4}, 2.5},
        {"empty render target", {5, 5, 5, 5}, 150, {1, 1}, std::nullopt},
        {"not a number", {0, 0, nan, 10}, 150, {1, 150}, std::nullopt},
        {"1e300", {0, 0, 1e300, 1e300}, 10000, {16000, 16000}, 1e300 * 1000 / 16000},
    };
    for (const Case& c : cases) {
        const PngRaster r = pngRasterFor(c.area, c.resolution);
        EXPECT_EQ(r.size, c.size) << c.name;
        EXPECT_EQ(r.scaledDownBy.has_value(), c.scaledDownBy.has_value()) << c.name;
        if (r.scaledDownBy && c.scaledDownBy) {
            // Compared as a ratio, because the last factor is about 6e298 and an absolute
            // tolerance would mean nothing at that size.
            EXPECT_NEAR(*r.scaledDownBy / *c.scaledDownBy, 1.0, 1e-12) << c.name;
        }
    }
}

TEST(PngExportTest, WritesAFileThatLibpngAndQtReadWithThePaintedPixels)
{
    QTemporaryDir dir;
    FakeClock clock;
    DebugLogCapture log;
    const ExportDocument d = smallMap();
    PngExportOptions options;
    options.resolution = 30;
    options.path = dir.filePath("map.png");
    const UiFuture<bool> done = runToEnd(d, options, clock);
    ASSERT_TRUE(done.isReady());
    ASSERT_FALSE(done.hasError());
    EXPECT_TRUE(done.value());
    // A normal export logs nothing under its name; the line about scaling down belongs to
    // oversized maps.
    EXPECT_FALSE(log.contains("exportMapAsPng"));

    const QImage expected = paintedWhole(d, options);
    const PngInfo info = readWithLibpng(options.path);
    EXPECT_EQ(info.width, png_uint_32(expected.width()));
    EXPECT_EQ(info.height, png_uint_32(expected.height()));
    EXPECT_EQ(info.colourType, PNG_COLOR_TYPE_RGB_ALPHA);
    EXPECT_EQ(info.bitDepth, 8);
    // 96 dots per inch are 96 / 0.0254 = 3779.5 dots per metre, rounded to 3780. PNG stores the
    // density per metre.
    EXPECT_EQ(info.xPerMetre, 3780u);
    EXPECT_EQ(info.yPerMetre, 3780u);
    EXPECT_EQ(info.unit, PNG_RESOLUTION_METER);

    QImageReader reader(options.path);
    const QImage decoded = reader.read();
    ASSERT_FALSE(decoded.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(decoded.dotsPerMeterX(), 3780);
    EXPECT_EQ(decoded.dotsPerMeterY(), 3780);
    // Pixel for pixel, with no tolerance: PNG is lossless, so any difference comes from the
    // painting or the conversion.
    EXPECT_EQ(differenceOf(decoded.convertToFormat(QImage::Format_RGBA8888), expected), "");
}

TEST(PngExportTest, BandsMeetWithoutSeams)
{
    QTemporaryDir dir;
    FakeClock clock;
    const ExportDocument d = smallMap();
    for (const std::string background : {"transparent", "grid"}) {
        PngExportOptions options;
        options.resolution = 25;
        options.background = background;
        options.path = dir.filePath(QString::fromStdString(background) + ".png");
        // Seven-row bands put many seams across the lines and the label; two in flight, one encoder.
        const UiFuture<bool> done = runToEnd(d, options, clock, PngBandOptions{7, 2, 1});
        ASSERT_TRUE(done.isReady() && !done.hasError()) << background;
        const QImage decoded = QImage(options.path).convertToFormat(QImage::Format_RGBA8888);
        // The reference is painted in one go, so a row shifted, doubled or antialiased differently
        // at a band edge shows up as a difference.
        EXPECT_EQ(differenceOf(decoded, paintedWhole(d, options)), "") << background;
    }
}

// A long line met again in every band is filled there in place, not copied from an image of its whole
// bounds: the bands meet exactly, and the screen's shared copies are neither pushed out nor added to.
TEST(PngExportTest, BandsFillLongLinesInPlaceAndLeaveTheScreensCopies)
{
    QTemporaryDir dir;
    FakeClock clock;
    ExportDocument d = smallMap();
    std::vector<SegmentPtr> zigzag;
    // Eighty segments go up and down between 0 and 40. At resolution 20 a unit is two pixels, so
    // each segment spans about 80 rows and crosses more than ten bands of seven rows.
    for (int i = 0; i < 80; ++i)
        zigzag.push_back(makeStraight("z" + std::to_string(i), {10.0 * i, 40.0 * (i % 2)}, {10.0 * (i + 1), 40.0 * ((i + 1) % 2)}, 1));
    // The map's lists are shared and constant, so the test puts new lists in their place instead
    // of changing the old ones. The empty station list leaves the lines to themselves.
    d.segments = std::make_shared<const std::vector<SegmentPtr>>(std::move(zigzag));
    d.stations = std::make_shared<const std::vector<StationDataPtr>>();
    PngExportOptions options;
    options.resolution = 20;
    options.path = dir.filePath("zigzag.png");
    // Taken before the export, so that the comparison afterwards sees both an added and an evicted
    // entry.
    const std::int64_t screens = pathRasterCacheBytes();
    const UiFuture<bool> done = runToEnd(d, options, clock, PngBandOptions{7, 2, 1});
    ASSERT_TRUE(done.isReady() && !done.hasError());
    EXPECT_EQ(pathRasterCacheBytes(), screens);
    const QImage decoded = QImage(options.path).convertToFormat(QImage::Format_RGBA8888);
    EXPECT_EQ(differenceOf(decoded, paintedWhole(d, options)), "");
}

TEST(PngExportTest, BackgroundsAndTheScaleDownLine)
{
    QTemporaryDir dir;
    FakeClock clock;
    ExportDocument d = smallMap();
    struct Case {
        const char* background;
        bool opaque;
    };
    std::vector<QImage> images;
    // The images are collected in this order, so index 1 is the white one and index 2 the grid.
    for (const Case& c : {Case{"transparent", false}, Case{"white", true}, Case{"grid", true}}) {
        PngExportOptions options;
        options.resolution = 20;
        options.background = c.background;
        options.path = dir.filePath(QString::fromLatin1(c.background) + ".png");
        ASSERT_TRUE(runToEnd(d, options, clock).isReady());
        const QImage image(options.path);
        ASSERT_FALSE(image.isNull()) << c.background;
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), c.opaque ? 255 : 0) << c.background;
        // For the opaque backgrounds each pixel must be opaque, while the transparent one needs at
        // least one that is not. A single corner pixel would not show a hole elsewhere.
        bool allOpaque = true;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                allOpaque = allOpaque && qAlpha(image.pixel(x, y)) == 255;
        EXPECT_EQ(allOpaque, c.opaque) << c.background;
        images.push_back(image.convertToFormat(QImage::Format_ARGB32));
    }
    // The grid draws over the white.
    ASSERT_EQ(images[1].size(), images[2].size());
    int differing = 0;
    for (int y = 0; y < images[1].height(); ++y)
        for (int x = 0; x < images[1].width(); ++x)
            differing += images[1].pixel(x, y) != images[2].pixel(x, y);
    // A loose lower bound: the grid has to be visible, but the test does not fix how many pixels
    // it covers.
    EXPECT_GT(differing, 50);

    // A bounded 300 × 300-cell canvas at 150 asks for 45000 pixels a side.
    d.canvasUnbounded = false;
    DebugLogCapture log;
    PngExportOptions big;
    big.path = dir.filePath("big.png");
    const UiFuture<bool> done = runToEnd(d, big, clock);
    ASSERT_TRUE(done.isReady() && !done.hasError());
    EXPECT_TRUE(log.contains("exportMapAsPng: requested resolution exceeded 16000px, scaled down by 2.81x to fit the whole map"));
    const QImageReader reader(big.path);
    // Asks the reader for the size alone, which avoids decoding 16000 × 16000 pixels.
    EXPECT_EQ(reader.size(), QSize(16000, 16000));
}

TEST(PngExportTest, UntrustedMapsAndPaths)
{
    QTemporaryDir dir;
    FakeClock clock;
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    ExportDocument strange = smallMap();
    // One station has no usable x and the other lies far beyond any real map, so the area computed
    // from them is extreme. The export must still succeed with both sides between 1 and 16000
    // pixels.
    strange.stations = std::make_shared<const std::vector<StationDataPtr>>(std::vector<StationDataPtr>{
        makeStation("n", {nan, 4}), makeStation("far", {1e300, -1e300})});
    PngExportOptions options;
    options.resolution = 10000;
    options.path = dir.filePath("strange.png");
    UiFuture<bool> done = runToEnd(strange, options, clock);
    ASSERT_TRUE(done.isReady());
    ASSERT_FALSE(done.hasError()) << render_test::failureOf(done);
    const QSize size = QImageReader(options.path).size();
    EXPECT_TRUE(size.width() >= 1 && size.width() <= 16000 && size.height() >= 1 && size.height() <= 16000);

    // A folder that is not there fails clearly and leaves nothing behind.
    options.resolution = 10;
    options.path = dir.filePath("missing/map.png");
    done = runToEnd(smallMap(), options, clock);
    ASSERT_TRUE(done.hasError());
    // The failure has to arrive through the future with a readable reason, not as an exception out
    // of the call.
    EXPECT_NE(render_test::failureOf(done).find("couldn't open"), std::string::npos) << render_test::failureOf(done);
    EXPECT_FALSE(QFileInfo::exists(options.path));
}

TEST(PngExportTest, AFailedExportKeepsTheFileThatWasThere)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("keep.png");
    {
        // The inner scope closes the old file, and so flushes its three bytes, before the export
        // file is opened on the same path.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    FakeClock clock;
    // Stands in for an export that breaks off midway. Opening must not touch the existing file;
    // its content may be replaced by a commit and by nothing earlier.
    auto file = BandedPngFile::open(path, 4, 4);
    // Never committed: dropped at the end of the scope.
    file.reset();
    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("old"));
}

// Posted callbacks run one at a time when asked; timers go to the fake clock.
class StepScheduler : public Scheduler {
public:
    // The clock is held by reference and has to outlive the scheduler.
    explicit StepScheduler(FakeClock& clock) : clock_(clock) {}
    std::unique_ptr<TimerHandle> schedule(std::int64_t delayMs, std::function<void()> callback) override
    {
        return clock_.schedule(delayMs, std::move(callback));
    }
    void post(std::function<void()> callback) override { posted_.push_back(std::move(callback)); }
    // Runs the oldest posted callback and returns false when none is waiting. Callbacks posted
    // while it runs go to the back of the queue and wait for a later call.
    bool runOne()
    {
        if (posted_.empty())
            return false;
        // Moved out and removed from the queue before it is called, because the callback may
        // itself post and so change the queue.
        std::function<void()> next = std::move(posted_.front());
        posted_.pop_front();
        // Counted before the call, so a progress change made inside a callback carries that
        // callback's own number. Two stages reported from one callback would get equal numbers,
        // which the stage test would notice.
        ++ran_;
        next();
        return true;
    }
    int ran() const { return ran_; }

private:
    FakeClock& clock_;
    std::deque<std::function<void()>> posted_;
    int ran_ = 0;
};

TEST(PngExportTest, StagesRunInOrderWithAYieldAfterEach)
{
    QTemporaryDir dir;
    FakeClock clock;
    StepScheduler scheduler(clock);
    auto progress = std::make_shared<ExportProgress>();
    struct Seen {
        double fraction;
        QString message;
        int turn; // posted callbacks run before it
    };
    std::vector<Seen> seen;
    const Subscription listening = progress->addListener([&] {
        // Notes the stage together with the number of callbacks run so far, which is how the test
        // later tells whether a yield lay between two stages.
        seen.push_back({progress->value().fraction, progress->value().message, scheduler.ran()});
    });
    PngExportOptions options;
    options.resolution = 10;
    options.path = dir.filePath("stages.png");
    UiFuture<bool> done = runPngExport(smallMap(), options, progress, scheduler, {});
    // The first stage is reported during the call itself, before any timer or posted callback has
    // run.
    EXPECT_EQ(progress->value(), (ExportProgressValue{0.05, "Preparing export"}));
    // Pins the first delay at exactly 260 ms: nothing happens at 259, and the next millisecond
    // starts the second stage from the timer.
    clock.advance(259);
    EXPECT_EQ(progress->value().message, "Preparing export");
    clock.advance(1);
    EXPECT_EQ(progress->value().message, "Preparing canvas");
    // Posted callbacks come first, one per round; results from the workers are fetched only when
    // none is waiting. The bound again stops a run that never finishes.
    for (int i = 0; i < 100000 && !done.isReady(); ++i)
        if (!scheduler.runOne())
            drainUiTasks();
    ASSERT_TRUE(done.isReady() && !done.hasError()) << render_test::failureOf(done);
    const std::vector<std::pair<double, QString>> expected = {
        {0.05, "Preparing export"}, {0.15, "Preparing canvas"}, {0.35, "Rendering map"},
        {0.65, "Encoding PNG"}, {0.85, "Saving file"}, {1.0, "Done"}};
    // An exact count, so a stage reported twice or an extra update in between fails as well.
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(seen[i].fraction, expected[i].first) << i;
        EXPECT_EQ(seen[i].message, expected[i].second) << i;
        // Each stage's work, and so the next stage, waits for a yield to the event loop (the first waits
        // for the 260 ms above).
        if (i > 1) {
            EXPECT_GT(seen[i].turn, seen[i - 1].turn) << i;
        }
    }
    // The run settles only after the yield that follows "Done".
    EXPECT_GT(scheduler.ran(), seen.back().turn);
}

} // namespace
} // namespace vel
