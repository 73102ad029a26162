/*
 * Checks that a capture of the app's own frame holds the widgets as they are stacked and that
 * colours can be read back by global position. AppFrameCapture::capture takes no argument and
 * finds the mounted capture widget itself, giving an AppFrameSnapshot with premultiplied RGBA
 * bytes, a size and a global origin. colorAt works relative to that origin and gives the plain
 * colour, or nullopt outside the frame and on transparent pixels.
 */
#include "strale_ui/kit_test_support.h"

#include "core/debug_log.h"
#include "strale_ui/app_frame_capture.h"
#include "strale_ui/root_overlay.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

// Builds a snapshot from premultiplied pixels listed row by row. The height is the pixel count
// divided by width, so width must not be 0 and the last row must be full.
AppFrameSnapshot snapshotOf(std::initializer_list<std::array<unsigned char, 4>> rgba, int width, QPoint origin)
{
    AppFrameSnapshot s;
    for (const auto& p : rgba)
        s.pixels.append(reinterpret_cast<const char*>(p.data()), 4);
    s.width = width;
    s.height = static_cast<int>(rgba.size()) / width;
    s.origin = origin;
    return s;
}

TEST(AppFrameSnapshot, ColorAtFloorsAndUndoesThePremultiplication)
{
    // 2 x 2 at (100, 50): opaque red, transparent, half-transparent red 64 (128 unpremultiplied), white.
    const AppFrameSnapshot s = snapshotOf({{255, 0, 0, 255}, {0, 0, 0, 0}, {64, 32, 1, 128}, {255, 255, 255, 255}}, 2,
                                          {100, 50});
    struct Case {
        QPointF at;
        std::optional<QRgb> colour;
    };
    // Each point minus the origin is rounded down to a pixel: (101.0, 51.0) gives (1, 1), the
    // fourth one. Rounding towards zero would turn 99.9 - 100 = -0.1 into column 0 and find red.
    const Case cases[] = {
        {{100.0, 50.0}, qRgb(255, 0, 0)},
        {{100.99, 50.99}, qRgb(255, 0, 0)},
        {{101.2, 50.5}, std::nullopt},              // alpha 0
        {{100.5, 51.5}, qRgb(128, 64, 2)},          // round(64 * 255 / 128) = 128, round(1 * 255 / 128) = 2
        {{101.0, 51.0}, qRgb(255, 255, 255)},
        {{99.9, 50.0}, std::nullopt},               // floors to -1
        {{102.0, 50.0}, std::nullopt},              // x = width
        {{100.0, 52.0}, std::nullopt},              // y = height
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("%1,%2").arg(c.at.x()).arg(c.at.y()).toStdString());
        EXPECT_EQ(s.colorAt(c.at), c.colour);
    }
    // Channels whose premultiplied value exceeds alpha (never drawn so, but read from bytes) clamp to 255.
    EXPECT_EQ(snapshotOf({{200, 0, 0, 100}}, 1, {}).colorAt({0, 0}), qRgb(255, 0, 0));
}

TEST(AppFrameCapture, CapturesPagesRoutesAndOverlayEntries)
{
    QWidget window;
    auto* capture = new AppFrameCapture(&window);
    capture->setGeometry(10, 20, 120, 80);
    auto* overlay = new RootOverlay;
    capture->setChild(overlay);
    auto* page = new QWidget;
    test::fillBackground(*page, Qt::blue);
    overlay->setPages(page);
    // A route covers the overlay; its dialog covers the left half.
    auto* route = new QWidget;
    auto* dialog = new QWidget(route);
    test::fillBackground(*dialog, Qt::green);
    dialog->setGeometry(0, 0, 60, 80);
    // The route has no fill of its own, so the blue page must show to the right of the dialog, as
    // at (100, 5).
    overlay->pushRoute(route);
    auto* popup = new QWidget;
    test::fillBackground(*popup, Qt::red);
    overlay->insert(popup, RootOverlay::EntrySize::content);
    // The popup covers x 50 to 69 and the dialog x 0 to 59, so (55, 15) lies on both and must be
    // red.
    popup->setGeometry(50, 10, 20, 20);
    // Black is none of the expected colours, so window pixels in the capture would show.
    test::fillBackground(window, Qt::black);
    test::showWindow(window, {200, 150});

    const auto snapshot = AppFrameCapture::capture();
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->width, 120);
    EXPECT_EQ(snapshot->height, 80);
    EXPECT_EQ(snapshot->pixels.size(), 120 * 80 * 4);
    const QPoint origin = window.mapToGlobal(QPoint(10, 20));
    EXPECT_EQ(snapshot->origin, origin);
    struct Case {
        QPoint at; // in the capture
        QRgb colour;
    };
    for (const Case& c : {Case{{5, 5}, qRgb(0, 255, 0)}, Case{{100, 5}, qRgb(0, 0, 255)}, Case{{55, 15}, qRgb(255, 0, 0)},
                          Case{{119, 79}, qRgb(0, 0, 255)}}) {
        EXPECT_EQ(snapshot->colorAt(origin + c.at), c.colour) << c.at.x() << "," << c.at.y();
    }
    // The window around the capture is not in it.
    EXPECT_EQ(snapshot->colorAt(origin + QPoint(-1, 0)), std::nullopt);
}

TEST(AppFrameCapture, WithNothingMountedItLogsAndGivesNothing)
{
    DebugLogCapture log;
    // A missing capture widget gives neither an exception nor an empty snapshot, so callers have
    // to check for nullopt.
    EXPECT_EQ(AppFrameCapture::capture(), std::nullopt);
    EXPECT_TRUE(log.contains("AppFrameCapture.capture: no boundary mounted, is AppFrameCapture in the tree?"));
}

} // namespace
} // namespace vel
