/*
 * Checks that drawing recorded into a Picture comes out the same when played back, whatever the
 * scale, pixel ratio or number of threads. One scene feeds most of the comparisons: it is drawn
 * straight onto an image, or recorded and replayed onto a fresh white one, and the two are
 * compared by their largest pixel difference. Smaller hand-made pictures check the recorded
 * operations, nesting, culling and save levels. The last tests turn pictures into images through
 * futures, which become ready only after the UI tasks have been drained.
 */
#include "rendering/canvas/picture.h"
#include "rendering/canvas/picture_raster.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas/text.h"

#include "rendering/pixel_support.h"

#include <gtest/gtest.h>

#include <QPainterPath>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <functional>
#include <latch>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

using namespace vel;
using vel::testing::maxImageDistance;
using vel::testing::whiteImage;

namespace {

Paint strokePaint(std::uint32_t argb, double width, StrokeJoin join = StrokeJoin::miter)
{
    Paint p = Paint::stroke(Color(argb), width);
    p.strokeJoin = join;
    return p;
}

QImage checkerImage()
{
    QImage image(4, 4, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            image.setPixel(x, y, (x + y) % 2 ? 0xFF2060C0u : 0xFFF0C020u);
    return image;
}

// A nested picture, recorded once and shared by both runs.
PicturePtr badge()
{
    // A static local, so each call returns the same pointer. The nesting test compares pointers
    // and would fail if this recorded a new picture per call.
    static const PicturePtr picture = [] {
        RecordingCanvas rec;
        rec.drawCircle(Point(0, 0), 6, Paint::fill(Color(0xFF00A060u)));
        rec.drawLine(Point(-6, 0), Point(6, 0), strokePaint(0xFFFFFFFFu, 1.5));
        return rec.endRecording();
    }();
    return picture;
}

// Exercises paths, paints, clips, transforms, layers (with Clear inside), images, text and nesting.
void drawScene(Canvas& canvas)
{
    QPainterPath zigzag;
    zigzag.moveTo(10, 70);
    zigzag.lineTo(25, 20);
    zigzag.lineTo(40, 70);
    zigzag.cubicTo(50, 10, 70, 90, 90, 20);
    canvas.drawPath(zigzag, strokePaint(0xFF3A78D4u, 4));

    QPainterPath triangle;
    triangle.moveTo(100, 10);
    triangle.lineTo(140, 60);
    triangle.lineTo(100, 60);
    triangle.closeSubpath();
    Paint fill = Paint::fill(Color(0xC0D1495Bu));
    canvas.drawPath(triangle, fill);

    canvas.save();
    // The circle below reaches 40 from the centre of this 60 by 50 shape, whose bounding corners
    // are about 39 away. It covers the clip entirely, so the visible outline is the clip's own.
    canvas.clipRRect(RRect::fromRectAndRadius(Rect(10, 80, 70, 130), Radius::circular(12)));
    canvas.drawCircle(Point(40, 105), 40, Paint::fill(Color(0xFFE08A2Eu)));
    canvas.restore();

    canvas.save();
    canvas.translate(110, 100);
    canvas.rotate(std::numbers::pi / 7);
    canvas.scale(1.5, 0.75);
    // The layer's paint applies its 0.6 alpha to the finished group. The clear circle erases only
    // what the layer holds, so the hole shows the image beneath.
    canvas.saveLayer(Rect(-20, -20, 20, 20), Paint::fill(withAlpha(Color(0xFF000000u), 0.6)));
    canvas.drawRect(Rect(-20, -20, 20, 20), Paint::fill(Color(0xFF7B5CB8u)));
    Paint clear = Paint::fill(Color(0xFF000000u));
    clear.blendMode = BlendMode::clear;
    canvas.drawCircle(Point(0, 0), 8, clear);
    // Two restores are needed: the first closes the layer, the second undoes the save that guards
    // the translate, rotate and scale.
    canvas.restore();
    canvas.restore();

    // Each of the 4 by 4 source pixels is enlarged eight times, from 4 to 32 units, so a
    // difference in how the image is sampled would show.
    canvas.drawImageRect(checkerImage(), Rect(0, 0, 4, 4), Rect(150, 10, 182, 42), Paint());
    std::vector<Point> dots{{150, 60}, {165, 60}, {180, 60}};
    Paint dot = Paint::stroke(Color(0xFF2FA7A0u), 6);
    dot.strokeCap = StrokeCap::round;
    canvas.drawPoints(PointMode::points, dots, dot);

    // This label gives the recorded scene its glyph runs, which a later test expects hasGlyphRuns
    // to report.
    TextSpan span;
    span.text = "Bank";
    span.style.size = 14;
    span.style.colour = 0xFF202020u;
    paintLabel(canvas, Point(140, 110), *layoutLabel(span), {});

    canvas.save();
    canvas.translate(170, 130);
    canvas.drawPicture(*badge());
    canvas.restore();
}

// The scene is laid out for 200 by 150 units, so size and scale have to grow together: 400 by 300
// goes with scale 2.
QImage drawDirect(QSize size, double scale)
{
    QImage image = whiteImage(size.width(), size.height());
    QPainterCanvas canvas(image);
    canvas.scale(scale, scale);
    drawScene(canvas);
    return image;
}

QImage replay(const Picture& picture, QSize size, double scale)
{
    QImage image = whiteImage(size.width(), size.height());
    QPainterCanvas canvas(image);
    canvas.scale(scale, scale);
    picture.playback(canvas);
    return image;
}

PicturePtr recordScene()
{
    RecordingCanvas rec;
    drawScene(rec);
    return rec.endRecording();
}

TEST(Picture, ReplayEqualsDirectDrawing)
{
    const PicturePtr picture = recordScene();
    struct Case {
        const char* name;
        QSize size;
        double scale;
    };
    for (const Case& c : {Case{"scale 1", {200, 150}, 1.0}, Case{"scale 2", {400, 300}, 2.0}}) {
        EXPECT_LE(maxImageDistance(drawDirect(c.size, c.scale), replay(*picture, c.size, c.scale)), 2) << c.name;
    }
}

// Threads replay one picture at once, as the tiles of a frame do. A path works out its bounds on their first
// use and Qt converts it to the form its paint engine draws on its first draw, both inside the path; the
// bounds are worked out when the picture is recorded, and Qt gets a copy of each thread's own. Each thread
// draws what one thread draws alone.
TEST(Picture, APictureReplayedOnSeveralThreadsAtOnceDrawsWhatItDrawsOnOne)
{
    const QSize size(400, 300);
    // Comes from a recording of its own, so drawing this reference does no first-use work on the
    // pictures the threads share.
    const QImage alone = replay(*recordScene(), size, 2.0);
    for (const int threads : {1, 2, 3, 8}) {
        // Recorded anew for each thread count. A picture already drawn in an earlier round would
        // have its first draw behind it, and that is the moment under test.
        const PicturePtr picture = recordScene();
        // Sized before the threads start, so each one writes its own element and the vector does
        // not reallocate under them. The images are read only after the joins.
        std::vector<QImage> images(static_cast<std::size_t>(threads));
        // Holds every thread until the last has arrived, so that the replays overlap instead of
        // running one after another.
        std::latch start(threads);
        std::vector<std::thread> running;
        for (std::size_t t = 0; t < images.size(); ++t) {
            // The index is captured by value because the loop changes it. The rest is captured by
            // reference and stays alive until the joins below.
            running.emplace_back([&, t] {
                start.arrive_and_wait();
                images[t] = replay(*picture, size, 2.0);
            });
        }
        for (std::thread& thread : running)
            thread.join();
        for (std::size_t t = 0; t < images.size(); ++t)
            EXPECT_EQ(maxImageDistance(alone, images[t]), 0) << threads << " threads, thread " << t;
    }
}

#if defined(__GLIBC__)
// A kept picture shares its paths with the recording's caller and keeps nothing more of them, even once Qt
// has drawn them: the form Qt converts a path to would double a large map's paths.
TEST(Picture, AKeptPictureHoldsNoSecondFormOfItsPaths)
{
    constexpr int kElements = 20000;
    QPainterPath zigzag;
    zigzag.moveTo(0, 0);
    for (int i = 1; i < kElements; ++i)
        zigzag.lineTo(i * 0.01, (i % 2) * 100.0);
    (void)zigzag.controlPointRect();
    // Adds the bytes in use in malloc's arenas to those in separately mapped blocks. Large
    // allocations can go to either, so one figure alone could miss them.
    const auto heap = [] {
        const struct mallinfo2 info = mallinfo2();
        return static_cast<long long>(info.uordblks + info.hblkhd);
    };
    // Read after the path is built and its bounds are worked out, so neither counts as memory kept
    // by the picture.
    const long long before = heap();
    RecordingCanvas rec;
    rec.drawPath(zigzag, strokePaint(0xFF3A78D4u, 0.5)); // thin: Qt strokes it
    const PicturePtr picture = rec.endRecording();
    const QImage drawn = replay(*picture, {200, 150}, 1.0);
    EXPECT_GT(maxImageDistance(drawn, whiteImage(200, 150)), 100); // something was drawn
    // The drawn image is still alive at this point, so its pixels are subtracted.
    const long long kept = heap() - before - static_cast<long long>(drawn.sizeInBytes());
    // The limit is 4 bytes an element, 80,000 in all, against about 400,000 for a second form of
    // the path. Small unrelated allocations fit under it.
    EXPECT_LT(kept, kElements * 4LL) << "Qt's form of the path would hold about " << kElements * 20 << " bytes";
}
#endif

TEST(Picture, ReplayAtScaleTwoIsCrispNotAScaledBitmap)
{
    const PicturePtr picture = recordScene();
    const QImage sharp = replay(*picture, {400, 300}, 2.0);
    const QImage bitmap = drawDirect({200, 150}, 1.0).scaled(400, 300, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Enlarging the small image blurs its edges, so a large difference shows that the replay drew
    // at the full resolution. The next check makes sure that the difference is not simply a wrong
    // drawing.
    EXPECT_GT(maxImageDistance(sharp, bitmap), 40);
    EXPECT_LE(maxImageDistance(sharp, drawDirect({400, 300}, 2.0)), 2);
}

TEST(Picture, ReplayOnADevicePixelRatioOfTwoMatchesScaleTwo)
{
    const PicturePtr picture = recordScene();
    QImage hiDpi = whiteImage(400, 300);
    // With a ratio of 2 the painter maps the scene's 200 by 150 units onto 400 by 300 pixels,
    // which is why no scale call follows.
    hiDpi.setDevicePixelRatio(2.0);
    {
        QPainterCanvas canvas(hiDpi);
        picture->playback(canvas);
    }
    // Set back so that both images carry the same ratio when they are compared.
    hiDpi.setDevicePixelRatio(1.0);
    EXPECT_LE(maxImageDistance(hiDpi, drawDirect({400, 300}, 2.0)), 2);
}

TEST(Picture, RecordsWhatItIsGivenAndBalancesSaves)
{
    RecordingCanvas rec;
    rec.save();
    rec.translate(3, 4);
    rec.saveLayer(Rect(0, 0, 1, 1), Paint());
    // The count starts at 1, and save and saveLayer each add one. The translate adds an operation
    // but no level.
    EXPECT_EQ(rec.saveCount(), 3);
    EXPECT_EQ(rec.totalMatrix(), QTransform::fromTranslate(3, 4));
    const PicturePtr picture = rec.endRecording();
    // Two restores were added for the two open levels.
    ASSERT_EQ(picture->ops().size(), 5u);
    // Save, translate and saveLayer take places 0 to 2, so the added restores stand at 3 and 4.
    EXPECT_TRUE(std::holds_alternative<picture_ops::Restore>(picture->ops()[3]));
    EXPECT_TRUE(std::holds_alternative<picture_ops::Restore>(picture->ops()[4]));
    // Ending the recording also resets the recorder: no operations remain and the count is back at
    // its base of 1.
    EXPECT_EQ(rec.opCount(), 0u);
    EXPECT_EQ(rec.saveCount(), 1);
    EXPECT_FALSE(picture->hasGlyphRuns());
    EXPECT_TRUE(recordScene()->hasGlyphRuns());
}

TEST(Picture, NestedPictureIsSharedNotCopied)
{
    RecordingCanvas rec;
    rec.drawPicture(*badge());
    const PicturePtr outer = rec.endRecording();
    ASSERT_EQ(outer->ops().size(), 1u);
    // Compares the pointers, so an equal copy of the badge would fail.
    EXPECT_EQ(std::get<picture_ops::DrawPicture>(outer->ops()[0]).picture, badge());
}

// A nested picture drawn with a cull rectangle is skipped where the clip lies elsewhere. The square here
// draws outside the rectangle it claims, so whether it was skipped shows in the pixels.
TEST(Picture, ReplaySkipsANestedPictureWhoseCullRectangleMissesTheClip)
{
    RecordingCanvas inner;
    inner.drawRect(Rect(0, 0, 20, 20), Paint::fill(Color(0xFFFF0000u)));
    const PicturePtr square = inner.endRecording();
    const struct {
        const char* name;
        std::optional<Rect> cull;
        Rect clip;
        bool drawn;
    } cases[] = {
        {"no cull rectangle", std::nullopt, Rect(0, 0, 10, 10), true},
        {"cull rectangle inside the clip", Rect(2, 2, 8, 8), Rect(0, 0, 10, 10), true},
        {"cull rectangle across the clip's edge", Rect(8, 8, 30, 30), Rect(0, 0, 10, 10), true},
        {"cull rectangle beyond the clip", Rect(40, 40, 60, 60), Rect(0, 0, 10, 10), false},
        {"cull rectangle beyond the clip, under a scale", Rect(12, 12, 14, 14), Rect(0, 0, 5, 5), false},
    };
    for (const auto& c : cases) {
        RecordingCanvas rec;
        rec.drawPicture(square, c.cull);
        const PicturePtr outer = rec.endRecording();
        // Replayed twice: onto the image, and through a copy made for another thread.
        for (const PicturePtr& replayed : {outer, outer->cloneForThread()}) {
            QImage image = whiteImage(100, 100);
            QPainterCanvas canvas(image);
            // Set before the clip, so the clip is in scaled units: 0 to 10 covers 20 pixels each
            // way.
            canvas.scale(2, 2);
            canvas.clipRect(c.clip, false);
            replayed->playback(canvas);
            // The centre of this pixel is at 2.25 in the picture's units, inside the square and
            // every clip. In the case across the clip's edge it lies outside the cull rectangle,
            // which starts at 8, and must still be red: the rectangle decides whether to skip the
            // picture and does not clip it.
            EXPECT_EQ(image.pixel(4, 4) == 0xFFFF0000u, c.drawn) << c.name;
        }
    }
}

TEST(Picture, RestoreInsideAPictureNeverPopsTheCallersSave)
{
    // A picture with a stray restore: replay must not undo the caller's translate.
    RecordingCanvas rec;
    rec.save();
    rec.restore();
    rec.drawRect(Rect(0, 0, 5, 5), Paint::fill(Color(0xFFFF0000u)));
    const PicturePtr picture = rec.endRecording();
    // The recorded list is balanced, so the unmatched restore is put in front of a copy, where no
    // save within the picture precedes it.
    std::vector<PictureOp> ops = picture->ops();
    ops.insert(ops.begin(), picture_ops::Restore{});
    const Picture stray(std::move(ops));

    QImage image = whiteImage(20, 20);
    {
        QPainterCanvas canvas(image);
        canvas.translate(10, 10);
        canvas.save();
        stray.playback(canvas);
        // The base level plus the caller's save. A stray restore passed on to the canvas would
        // leave 1.
        EXPECT_EQ(canvas.saveCount(), 2);
    }
    // The square lands at 10 to 15 under the caller's translate. Drawn without it, the square
    // would cover (2, 2), which the next check expects to be white.
    EXPECT_EQ(image.pixel(12, 12), 0xFFFF0000u);
    EXPECT_EQ(image.pixel(2, 2), 0xFFFFFFFFu);
}

TEST(PictureRaster, RasterisesLaterThroughTheUiTasks)
{
    RecordingCanvas rec;
    rec.drawRect(Rect(0, 0, 8, 8), Paint::fill(Color(0xFF3A78D4u)));
    rec.drawCircle(Point(12, 12), 4, Paint::fill(Color(0x80D1495Bu)));
    const PicturePtr shapes = rec.endRecording();
    const PicturePtr withText = recordScene();

    for (const PicturePtr& picture : {shapes, withText}) {
        const UiFuture<QImage> future = rasterizePicture(picture, QSize(200, 150));
        // The future must not be ready yet, even for a picture this small: callers get the result
        // in a later UI task, so the order they see does not depend on the picture.
        EXPECT_FALSE(future.isReady()); // never inside the call
        drainUiTasks();
        ASSERT_TRUE(future.isReady());
        ASSERT_FALSE(future.hasError());
        const QImage& image = future.value();
        EXPECT_EQ(image.size(), QSize(200, 150));
        EXPECT_EQ(maxImageDistance(image, rasterizePictureNow(*picture, QSize(200, 150))), 0);
    }
}

TEST(PictureRaster, ImplausibleSizesGiveANullImage)
{
    RecordingCanvas rec;
    rec.drawRect(Rect(0, 0, 1, 1), Paint());
    const PicturePtr picture = rec.endRecording();
    // A zero side, a negative side and one far too long. Each future still completes with a value,
    // so a caller has to test the image for null and cannot rely on an error.
    for (QSize size : {QSize(0, 10), QSize(-5, 5), QSize(100000, 10)}) {
        const UiFuture<QImage> future = rasterizePicture(picture, size);
        drainUiTasks();
        ASSERT_TRUE(future.isReady());
        EXPECT_TRUE(future.value().isNull()) << size.width() << "x" << size.height();
    }
}

} // namespace
