// The frameless window: its 6-px resize edges (none while maximised), the pointer-driven move and
// resize that stand in where the window manager offers none (the offscreen platform offers none), and
// the caption operations that go through the host.

#include "platform/ui/frameless_window_host.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <vector>

namespace vel {
namespace {

// Member order matters: the host is built on the widget's address, and the listener writes into
// events. Destruction runs in reverse, so the subscription goes before the vector it fills and the
// host before its widget.
struct Window {
    QWidget widget;
    FramelessWindowHost host{&widget};
    std::vector<WindowEvent> events;
    Subscription listening = host.addListener([this](WindowEvent e) { events.push_back(e); });

    // The points in the tests below assume this 800 x 600 size. Waiting for exposure gives them a
    // shown native window to send pointer events to.
    Window()
    {
        widget.setGeometry(200, 150, 800, 600);
        widget.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
    }
    // Null until the widget has a native window, so it is used after the constructor's show().
    // Events sent to the QWindow enter above the widget, which lets the host take a press before
    // the widget sees it.
    QWindow* handle() { return widget.windowHandle(); }
};

TEST(FramelessWindowHost, EdgeZonesAreSixPixelsWideAndGoneWhileMaximised)
{
    Window w;
    EXPECT_TRUE(w.widget.windowFlags().testFlag(Qt::FramelessWindowHint));
    // The zones are half-open: left is [0, 6) and right is [794, 800), as 800 - 6 = 794. So 5.5 is
    // an edge and 6 is not, 793.9 is inside, and -1 and 800 lie outside the window. Where two
    // zones overlap, both edges are returned.
    const struct {
        QPointF at;
        Qt::Edges edges;
    } cases[] = {
        {{0, 300}, Qt::LeftEdge},
        {{5.5, 300}, Qt::LeftEdge},
        {{6, 300}, {}},
        {{400, 300}, {}},
        {{794, 300}, Qt::RightEdge},
        {{793.9, 300}, {}},
        {{400, 2}, Qt::TopEdge},
        {{400, 599}, Qt::BottomEdge},
        {{1, 1}, Qt::LeftEdge | Qt::TopEdge},
        {{799, 599}, Qt::RightEdge | Qt::BottomEdge},
        {{799, 0}, Qt::RightEdge | Qt::TopEdge},
        {{-1, 300}, {}},
        {{800, 300}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(w.host.resizeEdgesAt(c.at), c.edges) << c.at.x() << "," << c.at.y();

    w.host.maximize();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.host.resizeEdgesAt({0, 300}), Qt::Edges());
    w.host.unmaximize();
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.host.isMaximized());
    EXPECT_EQ(w.host.resizeEdgesAt({0, 300}), Qt::LeftEdge);
}

TEST(FramelessWindowHost, APressOnAnEdgeResizesTheWindowWithThePointerAndTheInsideGetsNothing)
{
    Window w;
    int pressesInside = 0;
    // Returning false passes the event on, so counting does not disturb delivery.
    struct Counter : QObject {
        int& n;
        explicit Counter(int& count) : n(count) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::MouseButtonPress)
                ++n;
            return false;
        }
    } counter(pressesInside);
    w.widget.installEventFilter(&counter);

    const QRect before = w.widget.geometry();
    // 798 and 598 lie in the right and the bottom zone, so this grabs the corner. The move to
    // (838, 618) then adds 40 to the width and 20 to the height, with the top-left corner fixed.
    QTest::mousePress(w.handle(), Qt::LeftButton, {}, QPoint(798, 598));
    EXPECT_TRUE(w.host.followingPointer());
    EXPECT_EQ(pressesInside, 0);
    QTest::mouseMove(w.handle(), QPoint(838, 618));
    EXPECT_EQ(w.widget.geometry(), before.adjusted(0, 0, 40, 20));
    // Past the smallest size the edge stops.
    QTest::mouseMove(w.handle(), QPoint(-2000, -2000));
    // Unclamped, the width would be 800 + (-2000 - 798) = -1998. It stops at 320 x 200 instead,
    // and the top-left corner must not be pushed along.
    EXPECT_EQ(w.widget.size(), QSize(320, 200));
    EXPECT_EQ(w.widget.geometry().topLeft(), before.topLeft());
    QTest::mouseRelease(w.handle(), Qt::LeftButton, {}, QPoint(-2000, -2000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.host.followingPointer());

    // The left edge moves the window's left side; an inside press reaches the widget.
    w.widget.setGeometry(before);
    // From x = 2 to -28 is -30: the left side moves out by 30 and the right side stays, so the
    // width becomes 830.
    QTest::mousePress(w.handle(), Qt::LeftButton, {}, QPoint(2, 300));
    QTest::mouseMove(w.handle(), QPoint(-28, 300));
    EXPECT_EQ(w.widget.geometry(), before.adjusted(-30, 0, 0, 0));
    QTest::mouseRelease(w.handle(), Qt::LeftButton, {}, QPoint(-28, 300));
    QTest::mouseClick(w.handle(), Qt::LeftButton, {}, QPoint(400, 300));
    // The count runs over the whole test, so 1 also shows that the second edge press never reached
    // the widget.
    EXPECT_EQ(pressesInside, 1);
    w.widget.removeEventFilter(&counter);
}

TEST(FramelessWindowHost, WithoutASystemMoveTheWindowFollowsThePointerUntilRelease)
{
    Window w;
    const QPoint start = w.widget.pos();
    // y = 20 is below the 6-px top zone, so the press alone starts no resize; startMove() begins
    // the following while the button is down.
    QTest::mousePress(w.handle(), Qt::LeftButton, {}, QPoint(300, 20));
    w.host.startMove();
    ASSERT_TRUE(w.host.followingPointer());
    QTest::mouseMove(w.handle(), QPoint(350, 45));
    EXPECT_EQ(w.widget.pos(), start + QPoint(50, 25));
    // The window has moved by (50, 25), so its local (300, 20) is the same screen point as the
    // last move's (350, 45), and the release shifts nothing.
    QTest::mouseRelease(w.handle(), Qt::LeftButton, {}, QPoint(300, 20));
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.host.followingPointer());
    const QPoint dropped = w.widget.pos();
    QTest::mouseMove(w.handle(), QPoint(100, 100));
    EXPECT_EQ(w.widget.pos(), dropped);
}

TEST(FramelessWindowHost, CloseRequestsGoThroughTheInterceptionAndStateChangesAreHeard)
{
    Window w;
    w.host.setCloseIntercepted(true);
    w.host.requestClose();
    EXPECT_TRUE(w.widget.isVisible());
    EXPECT_EQ(w.events.back(), WindowEvent::CloseRequested);

    // Heard as they are set (the platform may confirm each again later).
    w.events.clear();
    w.host.maximize();
    w.host.unmaximize();
    w.host.minimize();
    const std::vector<WindowEvent> expected{WindowEvent::Maximized, WindowEvent::Unmaximized, WindowEvent::Minimized};
    // Compared before events are processed, so the three must be sent from within the calls
    // themselves, in call order.
    EXPECT_EQ(w.events, expected);
    QCoreApplication::processEvents();

    w.host.setCloseIntercepted(false);
    w.host.requestClose();
    // Qt counts a minimised window as visible, so this false comes from the close and not from the
    // minimise() above.
    EXPECT_FALSE(w.widget.isVisible());
}

TEST(FramelessWindowHost, AWindowThatKeepsItsFrameHasNoEdgeZones)
{
    QWidget widget;
    widget.resize(400, 300);
    // With false as the third argument the host leaves the frame on, and a press at x = 1 starts
    // no resize.
    FramelessWindowHost host(&widget, qtScheduler(), false);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    EXPECT_FALSE(widget.windowFlags().testFlag(Qt::FramelessWindowHint));
    QTest::mousePress(widget.windowHandle(), Qt::LeftButton, {}, QPoint(1, 150));
    EXPECT_FALSE(host.followingPointer());
    QTest::mouseRelease(widget.windowHandle(), Qt::LeftButton, {}, QPoint(1, 150));
}

} // namespace
} // namespace vel
