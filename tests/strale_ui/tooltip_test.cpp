/*
 * Checks tooltips, hover cards, key labels and progress indicators, mostly in a real window driven
 * by a fake clock. A test places its controls on the fixture's page, shows the window, then moves
 * the pointer and advances the clock to see what appears, where, and when it goes. The progress
 * tests use the same fixture but follow the animated values over time. Pure calculations, such as
 * the indeterminate segments, are called directly without a window.
 */
#include "strale_ui/kit_test_support.h"

#include "strale_ui/progress.h"
#include "strale_ui/root_overlay.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_label.h"
#include "strale_ui/tooltip.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vel {
namespace {

// Deletions asked for with deleteLater wait for an event loop that a test body does not return to,
// so they are sent by hand.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    test::settle();
}

class Box : public QWidget {
public:
    QSize sizeHint() const override { return {60, 24}; }
};

struct Fixture {
    // Comes before the app so that it outlives the app and the controls on its page, which are
    // built with this clock.
    FakeClock clock;
    StraleApp app{test::makeTheme()};
    QWidget* page = new QWidget;
    Fixture()
    {
        test::fillBackground(*page, test::role(app.theme(), ColourRole::background));
        app.setPage(page);
    }
    // With the default alignments the tooltip's top centre meets the control's bottom centre, so
    // it hangs below. The builder copies the text because it can run long after this call has
    // returned.
    Tooltip* tooltip(QString text, QRect at, Alignment alignment = Alignment::topCenter(),
                     Alignment anchor = Alignment::bottomCenter())
    {
        auto* t = new Tooltip(
            new Box, [text] { return new TooltipContainer(new TextLabel(text)); }, alignment, anchor, page, clock, clock);
        t->setGeometry(at);
        return t;
    }
    void show()
    {
        test::showWindow(app, {600, 400});
        // The pointer may still be where an earlier test left it: start from a corner no control uses.
        test::moveTo(*page, {597, 3});
    }
};

// The wait is 500 ms: nothing at 480, shown by 520. Hiding needs no clock step, and a pointer that
// leaves after 300 ms cancels the wait, so a further second shows nothing.
TEST(Tooltip, ShowsAfterHalfASecondOfRestAndHidesAtOnce)
{
    Fixture f;
    Tooltip* t = f.tooltip("Undo", {100, 100, 60, 24});
    f.show();
    test::moveTo(*t, {10, 10});
    f.clock.advance(480);
    EXPECT_EQ(t->shown(), nullptr);
    f.clock.advance(40);
    ASSERT_NE(t->shown(), nullptr);
    // Lets mouse events pass through, so the floating tooltip cannot take the hover away from the
    // control beneath it.
    EXPECT_TRUE(t->shown()->testAttribute(Qt::WA_TransparentForMouseEvents));
    test::settle();
    // Below the control, centred on it.
    const QRect floating = t->shown()->geometry();
    EXPECT_EQ(floating.top(), 124);
    // The control spans x 100 to 160, so its centre is 130. One pixel of slack covers the integer
    // rounding of QRect::center().
    EXPECT_NEAR(floating.center().x(), 130, 1);
    test::moveTo(*f.page, {400, 300});
    EXPECT_EQ(t->shown(), nullptr);

    // Leaving before the wait is over cancels it.
    test::moveTo(*t, {10, 10});
    f.clock.advance(300);
    test::moveTo(*f.page, {400, 300});
    f.clock.advance(1000);
    EXPECT_EQ(t->shown(), nullptr);
}

// A visible tooltip gives its neighbour no head start. The two controls touch at x = 160, yet
// moving across hides the first at once and the second still has nothing to show after 499 ms.
TEST(Tooltip, EachControlOfARowWaitsItsOwnHalfSecond)
{
    Fixture f;
    Tooltip* a = f.tooltip("Undo", {100, 100, 60, 24});
    Tooltip* b = f.tooltip("Redo", {160, 100, 60, 24});
    f.show();
    test::moveTo(*a, {10, 10});
    f.clock.advance(600);
    ASSERT_NE(a->shown(), nullptr);
    test::moveTo(*b, {10, 10});
    EXPECT_EQ(a->shown(), nullptr);
    EXPECT_EQ(b->shown(), nullptr);
    f.clock.advance(499);
    EXPECT_EQ(b->shown(), nullptr);
    f.clock.advance(20);
    EXPECT_NE(b->shown(), nullptr);
}

// In the first case the control ends at 370 in a 400-high window, leaving 30 px below against 346
// above, so the tooltip flips. In the third only 4 px are free above. A flip negates the vertical
// part of both alignments.
TEST(Tooltip, FlipsWhenItsSideHasUnder48PxAndLessRoom)
{
    struct Case {
        const char* name;
        QRect control;
        Alignment anchor;
        bool flipped;
    };
    const Case cases[] = {
        {"below, 30 px above the bottom", {100, 346, 60, 24}, Alignment::bottomCenter(), true},
        {"below, with room", {100, 100, 60, 24}, Alignment::bottomCenter(), false},
        {"above, at the very top", {100, 4, 60, 24}, Alignment::topCenter(), true},
        {"above, with room", {100, 200, 60, 24}, Alignment::topCenter(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Mirrors the anchor vertically, so the edge of the tooltip that touches the control is
        // the one facing it.
        const Alignment alignment{c.anchor.x, -c.anchor.y};
        Tooltip* t = f.tooltip("Tip", c.control, alignment, c.anchor);
        f.show();
        test::moveTo(*t, {10, 10});
        f.clock.advance(600);
        ASSERT_NE(t->shown(), nullptr);
        EXPECT_EQ(t->shownAnchorAlignment().y, c.flipped ? -c.anchor.y : c.anchor.y);
        EXPECT_EQ(t->shownAlignment().y, c.flipped ? c.anchor.y : -c.anchor.y);
        test::settle();
        // A negative y means the tooltip sits above. QRect::bottom() is the last row inside, so 1
        // is added to get the touching edge: a control at 100 with height 24 has bottom() 123 and
        // its tooltip starts at 124.
        if (t->shownAnchorAlignment().y < 0)
            EXPECT_EQ(t->shown()->geometry().bottom() + 1, c.control.top());
        else
            EXPECT_EQ(t->shown()->geometry().top(), c.control.bottom() + 1);
    }
}

TEST(KeyboardDisplay, ShowsKeyLabelsAndAQuestionMarkForAnEmptyOne)
{
    KeyboardDisplay display({LogicalKey::fromQt(Qt::Key_V), LogicalKey{}, QString("Ctrl")});
    EXPECT_EQ(display.labels(), QStringList({"V", "?", "Ctrl"}));
}

// The card opens without any wait. Leaving the child starts a 60-ms delay that runs out even when
// the pointer has moved onto the card, while leaving the card itself hides it without a delay.
TEST(HoverCard, SitsAboveTheChildAndHidesShortlyAfterLeavingIt)
{
    Fixture f;
    auto* card = new HoverCard(new Box, [] { return new TooltipContainer(new TextLabel("Details")); }, f.page, f.clock);
    card->setGeometry(100, 200, 60, 24);
    f.show();
    test::moveTo(*card, {10, 10});
    ASSERT_NE(card->shown(), nullptr);
    test::settle();
    // The card's lower edge rests on the child's top at y = 200, and their left edges line up at x
    // = 100.
    EXPECT_EQ(card->shown()->geometry().bottomLeft() + QPoint(0, 1), QPoint(100, 200));

    // Onto the card: still hidden 60 ms after leaving the child.
    QWidget* shown = card->shown();
    test::moveTo(*shown, {5, shown->height() - 5});
    EXPECT_NE(card->shown(), nullptr);
    f.clock.advance(59);
    EXPECT_NE(card->shown(), nullptr);
    f.clock.advance(2);
    EXPECT_EQ(card->shown(), nullptr);
    // Clears away the closed card before a second one is opened.
    flushDeletes();

    // Leaving the card hides it at once.
    test::moveTo(*f.page, {400, 50});
    test::moveTo(*card, {10, 10});
    ASSERT_NE(card->shown(), nullptr);
    test::settle();
    shown = card->shown();
    test::moveTo(*shown, {5, shown->height() - 5});
    test::moveTo(*f.page, {400, 50});
    EXPECT_EQ(card->shown(), nullptr);
}

TEST(TooltipGrab, ATooltipBelowItsControl)
{
    Fixture f;
    Tooltip* t = f.tooltip("Undo", {100, 100, 60, 24});
    f.show();
    test::moveTo(*t, {10, 10});
    f.clock.advance(600);
    ASSERT_NE(t->shown(), nullptr);
    test::settle();
    const QImage image = test::grabImage(f.app);
    image.save("/tmp/vel_tooltip_grab.png");
    const QRect box = t->shown()->geometry();
    const auto theme = f.app.theme();
    // Inside the 6-px margin: the `tooltip` fill, and text drawn in it.
    EXPECT_TRUE(test::near(image.pixelColor(box.left() + 8, box.center().y()), test::role(theme, ColourRole::tooltip), 3));
    // Insetting by 8 px drops the 6-px margin and the box's edge, so the colour farthest from the
    // fill can only come from the text.
    const QColor ink = test::farthestFrom(image.copy(box.adjusted(8, 8, -8, -8)), test::role(theme, ColourRole::tooltip));
    EXPECT_FALSE(test::near(ink, test::role(theme, ColourRole::tooltip), 40));
}

// ---- progress ----

TEST(CircularProgressIndicator, LoopsEvery900MsOnlyWhileShown)
{
    Fixture f;
    auto* spinner = new CircularProgressIndicator(std::nullopt, 4, 18, f.page, f.clock, f.clock);
    // An explicitly hidden child stays hidden when its window is shown, so the next 100 ms must
    // pass without ticking.
    spinner->hide();
    f.show();
    f.clock.advance(100);
    EXPECT_FALSE(spinner->isTicking());
    spinner->show();
    EXPECT_TRUE(spinner->isTicking());
    f.clock.advance(448);
    // 448 of 900 ms is 0.498 of a loop. A further 900 ms returns to the same phase, with more
    // tolerance because frames need not line up with the loop's length.
    EXPECT_NEAR(spinner->progress(), 0.5, 0.02);
    f.clock.advance(900);
    EXPECT_NEAR(spinner->progress(), 0.5, 0.04);
    spinner->hide();
    EXPECT_FALSE(spinner->isTicking());
    // The angle starts at the top and gains a quarter turn over the first quarter of the loop,
    // from -π/2 to 0.
    EXPECT_DOUBLE_EQ(CircularProgressIndicator::startAngle(0.0), -M_PI / 2);
    EXPECT_DOUBLE_EQ(CircularProgressIndicator::startAngle(0.25), 0.0);
}

TEST(LinearProgressIndicator, AnimatesToItsValueAndLoopsWithoutOne)
{
    Fixture f;
    auto* bar = new LinearProgressIndicator(0.3, 6, 4, f.page, f.clock, f.clock);
    bar->setGeometry(10, 10, 200, 6);
    f.show();
    f.clock.advance(200);
    EXPECT_DOUBLE_EQ(bar->displayedValue(), 0.3);
    bar->setValue(0.8);
    // Ease-in-out is symmetric: half way through (75 ms) the bar shows 0.55; frames come every 16 ms.
    EXPECT_NEAR(curves::easeInOut.transform(0.5), 0.5, 1e-9);
    f.clock.advance(80);
    // 80 ms is five frames of 16 ms in a 150-ms animation. The bar goes from 0.3 towards 0.8, so
    // the eased fraction is multiplied by the difference of 0.5.
    EXPECT_NEAR(bar->displayedValue(), 0.3 + 0.5 * curves::easeInOut.transform(80.0 / 150.0), 1e-9);
    f.clock.advance(100);
    EXPECT_DOUBLE_EQ(bar->segments().b1, 0.8);
    EXPECT_FALSE(bar->segments().a2);
    bar->setValue(1.4);
    f.clock.advance(200);
    // A value of 1.4 is limited to 1.0, so the fill cannot run past the track.
    EXPECT_DOUBLE_EQ(bar->segments().b1, 1.0);

    EXPECT_FALSE(bar->isLooping());
    bar->setValue(std::nullopt);
    EXPECT_TRUE(bar->isLooping());
    bar->setValue(0.5);
    EXPECT_FALSE(bar->isLooping());
    bar->setValue(std::nullopt);
    bar->hide();
    // Hiding stops the loop although the value is still unset.
    EXPECT_FALSE(bar->isLooping());
}

// The two moving segments are given as fractions of the width. At a quarter of the loop the first
// covers about 0.042 to 0.624, while the second still has zero length at the left.
TEST(LinearProgressIndicator, IndeterminateSegments)
{
    const auto start = LinearProgressIndicator::indeterminateAt(0.0);
    EXPECT_DOUBLE_EQ(start.a1, 0.0);
    EXPECT_DOUBLE_EQ(start.b1, 0.0);
    EXPECT_DOUBLE_EQ(*start.a2, 0.0);
    EXPECT_DOUBLE_EQ(*start.b2, 0.0);
    const auto quarter = LinearProgressIndicator::indeterminateAt(0.25);
    EXPECT_NEAR(quarter.a1, 0.042, 0.001);
    EXPECT_NEAR(quarter.b1, 0.624, 0.001);
    EXPECT_DOUBLE_EQ(*quarter.a2, 0.0);
    EXPECT_DOUBLE_EQ(*quarter.b2, 0.0);
}

TEST(ProgressGrab, TheBarsTrackAndFill)
{
    Fixture f;
    auto* bar = new LinearProgressIndicator(0.5, 6, 4, f.page, f.clock, f.clock);
    bar->setGeometry(10, 10, 200, 6);
    f.show();
    f.clock.advance(200);
    const QImage image = test::grabImage(f.app);
    image.copy(QRect(0, 0, 220, 26)).save("/tmp/vel_progress_grab.png");
    const QPoint at = bar->mapTo(&f.app, QPoint());
    const auto theme = f.app.theme();
    // At 0.5 the fill ends at 100 of 200 px, so x = 50 lies in the fill and x = 150 on the track.
    // y = 3 is mid-height of the 6-px bar.
    EXPECT_TRUE(test::near(image.pixelColor(at + QPoint(50, 3)), test::role(theme, ColourRole::primary), 2));
    const QColor background = test::role(theme, ColourRole::background);
    const QColor primary = test::role(theme, ColourRole::primary);
    // The expected track is the primary colour at 20 % over the background, worked out per
    // channel: 0 behind 200 would give 40.
    const QColor track(int(std::lround(background.red() * 0.8 + primary.red() * 0.2)),
                       int(std::lround(background.green() * 0.8 + primary.green() * 0.2)),
                       int(std::lround(background.blue() * 0.8 + primary.blue() * 0.2)));
    EXPECT_TRUE(test::near(image.pixelColor(at + QPoint(150, 3)), track, 3));
}

} // namespace
} // namespace vel
