/*
 * Checks the check mark's geometry, the checkbox and the switch against a clock the tests move by
 * hand, so each animation can be stopped at a chosen millisecond. A page fixture lays the controls
 * out in a themed window: controls are added first, then the page is shown once. Both controls are
 * controlled: a tap or key reports the wanted state through a callback, and the drawn state moves
 * when the test sets it. Assertions read the control's animated values and, where paint matters,
 * pixels of a grabbed image.
 */
#include "strale_ui/kit_test_support.h"

#include "strale_ui/selection_controls.h"
#include "strale_ui/theme/strale_theme.h"

#include <QHBoxLayout>

#include <gtest/gtest.h>

namespace vel {
namespace {

using test::role;

// Members are destroyed in reverse order, so the clock, declared before the root widget, outlives
// it.
struct Page {
    FakeClock clock;
    std::shared_ptr<const ThemeData> theme;
    StraleTheme root;
    QWidget* body = new QWidget;
    QHBoxLayout* row = new QHBoxLayout(body);

    explicit Page(std::shared_ptr<const ThemeData> t = test::makeTheme()) : theme(t), root(t)
    {
        row->setContentsMargins(10, 10, 10, 10);
        root.setChild(body);
    }
    template <class W>
    W* add(W* widget)
    {
        // The alignment keeps a control at its own size; without it the layout could stretch the
        // control and the size checks would fail.
        row->addWidget(widget, 0, Qt::AlignTop | Qt::AlignLeft);
        return widget;
    }
    // Call once, after the last add: the stretch goes to the end of the row and takes the spare
    // width.
    void show()
    {
        row->addStretch();
        test::showWindow(root, {300, 80});
    }
};

TEST(AnimatedCheckPainter, LegsShareTheProgressBySquaredLengths)
{
    // The mark runs from (0, 3.25) to (3.15, 6.5) and on to (9, 0). The squared lengths are 3.15²
    // + 3.25² = 20.485 and 5.85² + 6.5² = 76.4725, so the first leg gets about 21% of the
    // progress. Plain lengths would give it about 34%.
    EXPECT_NEAR(AnimatedCheckPainter::firstLegShare(9, 6.5), 20.485 / (20.485 + 76.4725), 1e-12);
    EXPECT_NEAR(AnimatedCheckPainter::firstLegShare(9, 6.5), 0.2113, 5e-5);
    struct Case {
        double progress;
        std::size_t points;
        QPointF last;
    };
    const double a = AnimatedCheckPainter::firstLegShare(9, 6.5);
    // Progress outside 0 to 1 is cut to that range. At 0 there are no points, so nothing is
    // stroked. Up to and including the first leg's share there are two points, and past it the
    // corner stays as the middle of three.
    const Case cases[] = {
        {0.0, 0, {}},
        {-1.0, 0, {}},
        {a / 2, 2, {0.35 * 9 / 2, (3.25 + 6.5) / 2}},
        {a, 2, {0.35 * 9, 6.5}},
        {a + (1 - a) / 2, 3, {(0.35 * 9 + 9) / 2, 6.5 / 2}},
        {1.0, 3, {9, 0}},
        {2.0, 3, {9, 0}},
    };
    for (const Case& k : cases) {
        const auto points = AnimatedCheckPainter{k.progress, 0, 1}.points(9, 6.5);
        ASSERT_EQ(points.size(), k.points) << k.progress;
        if (!points.empty()) {
            // A started mark begins at the left end, half way down: 6.5 / 2 = 3.25.
            EXPECT_EQ(points.front(), QPointF(0, 3.25));
            EXPECT_NEAR(points.back().x(), k.last.x(), 1e-9);
            EXPECT_NEAR(points.back().y(), k.last.y(), 1e-9);
        }
    }
}

TEST(Checkbox, TapsOnlyAskTheOwner)
{
    Page page;
    std::vector<CheckboxState> asked;
    const auto ask = [&asked](CheckboxState s) { asked.push_back(s); };
    auto* checked = page.add(new Checkbox(CheckboxState::checked, ask, false, nullptr, page.clock, page.clock));
    auto* unchecked = page.add(new Checkbox(CheckboxState::unchecked, ask, false, nullptr, page.clock, page.clock));
    auto* mixed = page.add(new Checkbox(CheckboxState::indeterminate, ask, false, nullptr, page.clock, page.clock));
    auto* tri = page.add(new Checkbox(CheckboxState::unchecked, ask, true, nullptr, page.clock, page.clock));
    page.show();
    EXPECT_EQ(checked->size(), QSize(16, 16));

    for (Checkbox* box : {checked, unchecked, mixed})
        test::click(*box, {8, 8});
    // Without tristate, a tap on an indeterminate box asks for checked, just as on an unchecked
    // one.
    EXPECT_EQ(asked, (std::vector{CheckboxState::unchecked, CheckboxState::checked, CheckboxState::checked}));
    // Controlled: nothing changed by itself.
    EXPECT_EQ(checked->state(), CheckboxState::checked);

    // The tristate cycle: unchecked → checked → indeterminate → unchecked.
    asked.clear();
    for (int i = 0; i < 3; ++i) {
        test::click(*tri, {8, 8});
        // The test plays the owner and feeds the answer back. Without this the box would stay
        // unchecked and ask for checked three times.
        tri->setState(asked.back());
    }
    EXPECT_EQ(asked, (std::vector{CheckboxState::checked, CheckboxState::indeterminate, CheckboxState::unchecked}));
}

TEST(Checkbox, WithoutOnChangedOrEnabledItRefusesTaps)
{
    Page page;
    int asked = 0;
    // An empty callback alone is enough to make the box refuse taps; the second box has a callback
    // and is switched off by its flag.
    auto* bare = page.add(new Checkbox(CheckboxState::unchecked, {}, false, nullptr, page.clock, page.clock));
    auto* refused = page.add(
        new Checkbox(CheckboxState::unchecked, [&asked](CheckboxState) { ++asked; }, false, nullptr, page.clock, page.clock));
    refused->setEnabledFlag(false);
    page.show();
    // Longer than the 150-ms colour change, so the border has reached its final colour before it
    // is compared.
    page.clock.advance(200);
    for (Checkbox* box : {bare, refused}) {
        EXPECT_EQ(box->cursor().shape(), Qt::ForbiddenCursor);
        EXPECT_EQ(box->currentBorder(), page.theme->colourScheme()[ColourRole::muted]);
        test::click(*box, {8, 8});
    }
    EXPECT_EQ(asked, 0);
    // With no flag the callback decides again, and this box has one.
    refused->setEnabledFlag(std::nullopt);
    EXPECT_EQ(refused->cursor().shape(), Qt::PointingHandCursor);
    test::click(*refused, {8, 8});
    EXPECT_EQ(asked, 1);
}

TEST(Checkbox, TheMarkShowsAtOnceWhenFirstCheckedAndIsDrawnInAfterAChange)
{
    Page page(test::makeTheme(AppColorScheme::zinc, true));
    auto* box = page.add(new Checkbox(CheckboxState::checked, [](CheckboxState) {}, false, nullptr, page.clock, page.clock));
    page.show();
    const ColourScheme& c = page.theme->colourScheme();
    // No time has passed on the clock, so a box that starts out checked must not play its
    // drawing-in.
    EXPECT_EQ(box->checkProgress(), 1.0);
    EXPECT_EQ(box->currentFill(), c[ColourRole::primary]);
    EXPECT_EQ(box->currentBorder(), c[ColourRole::primary]);
    // The mark's corner at (3.5 + 0.35 × 9, 4.75 + 6.5) is stroked in the first frame.
    QImage image = test::grabImage(*box);
    // Picks the pixel least like the fill. The tolerance is wide because a thin stroke is blended
    // with the fill at its edges.
    EXPECT_TRUE(test::near(test::farthestFrom(image, role(page.theme, ColourRole::primary)),
                           role(page.theme, ColourRole::primaryForeground), 60));

    box->setState(CheckboxState::unchecked);
    page.clock.advance(75);
    // Fill and border halfway over 150 ms.
    EXPECT_NE(box->currentFill(), c[ColourRole::primary]);
    EXPECT_NE(box->currentFill(), c[ColourRole::secondary]);
    // 175 ms in all, past the end of the 150-ms change.
    page.clock.advance(100);
    EXPECT_EQ(box->currentFill(), c[ColourRole::secondary]);
    EXPECT_EQ(box->currentBorder(), c[ColourRole::controlBorder]);

    box->setState(CheckboxState::checked);
    // The stroke starts 175 ms after the change and takes 125 ms, so 5 ms before its start the
    // progress is still exactly 0.
    page.clock.advance(170);
    EXPECT_EQ(box->checkProgress(), 0.0);
    // Nothing drawn on the box's face yet.
    image = test::grabImage(*box).copy(3, 3, 10, 10);
    // If even the pixel farthest from the fill colour is close to it, the whole face is plain. The
    // crop leaves out the border and the rounded corners.
    EXPECT_TRUE(test::near(test::farthestFrom(image, role(page.theme, ColourRole::primary)),
                           role(page.theme, ColourRole::primary), 2));
    page.clock.advance(70); // 240 ms: half of the 125-ms stroke
    // (240 - 175) / 125 = 0.52. The tolerance is one 16-ms frame, since the value may be as old as
    // the last tick.
    EXPECT_NEAR(box->checkProgress(), (240.0 - 175.0) / 125.0, 16.0 / 125.0);
    // 340 ms, past the stroke's end at 300.
    page.clock.advance(100);
    EXPECT_EQ(box->checkProgress(), 1.0);
}

TEST(Checkbox, TheIndeterminateSquareGrowsAndShrinksOver100Ms)
{
    Page page;
    auto* box = page.add(new Checkbox(CheckboxState::unchecked, [](CheckboxState) {}, true, nullptr, page.clock, page.clock));
    page.show();
    EXPECT_EQ(box->squareSize(), 0.0);
    box->setState(CheckboxState::indeterminate);
    page.clock.advance(48);
    // At 48 of 100 ms a steady growth to 8 gives 3.84; the tolerance of 1.28 is one 16-ms frame's
    // worth.
    EXPECT_NEAR(box->squareSize(), 4.0, 8.0 * 16.0 / 100.0);
    // 120 ms in all, so the square has its full size of 8 and no rounding is left to allow for.
    page.clock.advance(72);
    EXPECT_EQ(box->squareSize(), 8.0);
    const QImage image = test::grabImage(*box);
    EXPECT_TRUE(test::near(image.pixelColor(8, 8), role(page.theme, ColourRole::primary), 2));
    box->setState(CheckboxState::unchecked);
    page.clock.advance(120);
    EXPECT_EQ(box->squareSize(), 0.0);
}

// The thumb is as high as the track less the padding on both sides: 16 in compact and 15 in normal
// density. The travel is 36 - 20 = 16 in both, so the thumb ends at the same padding from the
// right edge: 2 + 16 + 16 = 34 = 36 - 2.
TEST(Switch, TrackThumbAndTravel)
{
    for (DensityMode mode : {DensityMode::compact, DensityMode::normal}) {
        Page page(test::makeTheme(AppColorScheme::zinc, true, mode));
        std::vector<bool> asked;
        auto* off = page.add(new Switch(false, [&asked](bool v) { asked.push_back(v); }, nullptr, page.clock, page.clock));
        auto* on = page.add(new Switch(true, [&asked](bool v) { asked.push_back(v); }, nullptr, page.clock, page.clock));
        page.show();
        const double p = mode == DensityMode::compact ? 2.0 : 2.5;
        EXPECT_EQ(off->size(), QSize(36, 20));
        EXPECT_EQ(off->padding(), p);
        EXPECT_EQ(off->thumbRect(), QRectF(p, p, 20 - 2 * p, 20 - 2 * p));
        EXPECT_EQ(on->thumbRect(), QRectF(p + 16, p, 20 - 2 * p, 20 - 2 * p));
        EXPECT_EQ(off->currentTrack(), page.theme->colourScheme()[ColourRole::switchTrack]);
        EXPECT_EQ(on->currentTrack(), page.theme->colourScheme()[ColourRole::primary]);
        const QImage image = test::grabImage(*on);
        // With the thumb on the right, x = 5 shows the bare track and x = 27 falls inside the
        // thumb.
        EXPECT_TRUE(test::near(image.pixelColor(5, 10), role(page.theme, ColourRole::primary), 2));
        EXPECT_TRUE(test::near(image.pixelColor(27, 10), role(page.theme, ColourRole::background), 2));

        test::click(*off, {18, 10});
        EXPECT_EQ(asked, std::vector<bool>{true});
        // Space and Enter while focused act like a tap.
        on->setFocus(Qt::TabFocusReason);
        QTest::keyClick(page.root.windowHandle(), Qt::Key_Space);
        QTest::keyClick(page.root.windowHandle(), Qt::Key_Return);
        // Both keys ask for false, because the switch still holds true: nobody set the value after
        // the first request.
        EXPECT_EQ(asked, (std::vector<bool>{true, false, false}));

        // The thumb eases in and out over 100 ms: a quarter of the time is well under a quarter of the way.
        off->setValue(true);
        page.clock.advance(25);
        const double moved = off->thumbRect().x() - p;
        EXPECT_GT(moved, 0.0);
        // A steady slide would have covered exactly 4 of the 16 pixels after 25 of 100 ms, so less
        // than that shows the slow start.
        EXPECT_LT(moved, 16.0 * 0.25);
        page.clock.advance(100);
        EXPECT_EQ(off->thumbRect().x(), p + 16);
    }
}

} // namespace
} // namespace vel
