/*
 * Checks the button family from its look to its input: the colours and padding computed for each
 * variant, the sizes that come out of layout, pointer and keyboard activation, the focus ring,
 * toggles and joined groups. Pure look functions are compared against tables, while the other
 * tests place real widgets in a themed window, send them events and read back states, geometry or
 * grabbed pixels. Widgets must be added before the page is shown, since showing closes the row and
 * runs the first layout. Time-based parts run on a fake clock that the test advances by hand.
 */
#include "strale_ui/kit_test_support.h"

#include "strale_ui/button.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/strale_theme.h"

#include <QHBoxLayout>
#include <QMouseEvent>

#include <gtest/gtest.h>

namespace vel {
namespace {

using test::role;

// A page holding widgets in a row at their own sizes, under a theme.
struct Page {
    // Kept beside the root so that tests can look up the expected colours in the same theme the
    // widgets resolve.
    std::shared_ptr<const ThemeData> theme;
    StraleTheme root;
    QWidget* body = new QWidget;
    QHBoxLayout* row = new QHBoxLayout(body);

    explicit Page(std::shared_ptr<const ThemeData> t = test::makeTheme()) : theme(t), root(t)
    {
        // The margin of 10 px leaves room to the left of the first button for the focus ring and
        // for the background pixels that the ring test samples.
        row->setContentsMargins(10, 10, 10, 10);
        row->setSpacing(10);
        root.setChild(body);
    }
    template <class W>
    W* add(W* widget)
    {
        // The alignment keeps each widget at its size hint. Without it the layout would stretch
        // widgets to the height of the row, and the height checks would measure the window
        // instead.
        row->addWidget(widget, 0, Qt::AlignTop | Qt::AlignLeft);
        return widget;
    }
    void show(QSize size = {420, 120})
    {
        // The stretch takes the width left over and has to come after the widgets, so that they
        // stay packed at the left.
        row->addStretch();
        test::showWindow(root, size);
    }
};

// Each row gives a variant and a set of states with the four colours they must produce; radius,
// font and icon size are the same for all rows and are checked in the loop.
TEST(ButtonLooks, FillOutlineAndLabelFollowTheStates)
{
    const auto theme = test::makeTheme();
    const ColourScheme& c = theme->colourScheme();
    const WidgetStates idle;
    const WidgetStates hovered{.hovered = true};
    const WidgetStates disabled{.disabled = true};
    const WidgetStates disabledHovered{.hovered = true, .disabled = true};
    const WidgetStates pressedFocusedSelected{.pressed = true, .focused = true, .selected = true};
    struct Case {
        ButtonVariance variance;
        WidgetStates states;
        Argb fill;
        // Empty for looks without an outline, which here are ghost and destructive.
        std::optional<Argb> border;
        Argb label;
        Argb icon;
    };
    // An invisible ghost fill is the muted colour scaled to zero alpha, made by the same call as
    // the hovered fill with 0.8, so the expected value is compared as that exact number.
    const Argb none = scaleAlpha(c[ColourRole::muted], 0.0);
    const Case cases[] = {
        {ButtonVariance::primary, idle, c[ColourRole::primary], c[ColourRole::controlBorder],
         c[ColourRole::primaryForeground], c[ColourRole::primaryForeground]},
        {ButtonVariance::primary, hovered, c[ColourRole::primaryHovered], c[ColourRole::controlBorder],
         c[ColourRole::primaryForeground], c[ColourRole::primaryForeground]},
        {ButtonVariance::primary, disabledHovered, c[ColourRole::mutedForeground], c[ColourRole::controlBorder],
         c[ColourRole::primaryForeground], c[ColourRole::primaryForeground]},
        {ButtonVariance::secondary, hovered, c[ColourRole::secondaryHovered], c[ColourRole::controlBorder],
         c[ColourRole::secondaryForeground], c[ColourRole::secondaryForeground]},
        // The secondary fill does not know the disabled state.
        {ButtonVariance::secondary, disabledHovered, c[ColourRole::secondaryHovered], c[ColourRole::controlBorder],
         c[ColourRole::mutedForeground], c[ColourRole::mutedForeground]},
        {ButtonVariance::secondary, disabled, c[ColourRole::secondary], c[ColourRole::controlBorder],
         c[ColourRole::mutedForeground], c[ColourRole::mutedForeground]},
        {ButtonVariance::outline, idle, c[ColourRole::input], c[ColourRole::controlBorder], c[ColourRole::foreground],
         c[ColourRole::mutedForeground]},
        {ButtonVariance::outline, hovered, c[ColourRole::inputHovered], c[ColourRole::controlBorder],
         c[ColourRole::foreground], c[ColourRole::mutedForeground]},
        {ButtonVariance::outline, disabledHovered, c[ColourRole::input], c[ColourRole::controlBorder],
         c[ColourRole::mutedForeground], c[ColourRole::mutedForeground]},
        {ButtonVariance::ghost, idle, none, std::nullopt, c[ColourRole::foreground], c[ColourRole::foreground]},
        {ButtonVariance::ghost, hovered, scaleAlpha(c[ColourRole::muted], 0.8), std::nullopt,
         c[ColourRole::foreground], c[ColourRole::foreground]},
        {ButtonVariance::ghost, disabledHovered, none, std::nullopt, c[ColourRole::mutedForeground],
         c[ColourRole::mutedForeground]},
        {ButtonVariance::destructive, idle, scaleAlpha(c[ColourRole::destructive], 0.5), std::nullopt, 0xFFFFFFFF,
         0xFFFFFFFF},
        {ButtonVariance::destructive, hovered, scaleAlpha(c[ColourRole::destructive], 0.8), std::nullopt, 0xFFFFFFFF,
         0xFFFFFFFF},
        {ButtonVariance::destructive, disabledHovered, c[ColourRole::primaryForeground], std::nullopt,
         c[ColourRole::mutedForeground], c[ColourRole::mutedForeground]},
        // Pressed, focused and selected change nothing.
        {ButtonVariance::primary, pressedFocusedSelected, c[ColourRole::primary], c[ColourRole::controlBorder],
         c[ColourRole::primaryForeground], c[ColourRole::primaryForeground]},
        {ButtonVariance::outline, pressedFocusedSelected, c[ColourRole::input], c[ColourRole::controlBorder],
         c[ColourRole::foreground], c[ColourRole::mutedForeground]},
    };
    for (const Case& k : cases) {
        // The trace prints only the number of the variant, which several rows share; the fill in
        // the failure message tells them apart.
        SCOPED_TRACE(static_cast<int>(k.variance));
        const BoxDecoration d = buttonDecoration(k.variance, *theme, k.states);
        EXPECT_EQ(d.fill, k.fill);
        EXPECT_EQ(d.border, k.border);
        EXPECT_EQ(d.radius, BorderRadius::circular(6.0));
        const TextStyle text = buttonTextStyle(k.variance, *theme, k.states);
        EXPECT_EQ(text.colour, k.label);
        EXPECT_EQ(text.weight, 500);
        EXPECT_EQ(text.size, 10.0);
        EXPECT_EQ(text.height, 1.1);
        const IconStyle icon = buttonIconTheme(k.variance, *theme, k.states);
        EXPECT_EQ(icon.colour, k.icon);
        EXPECT_EQ(icon.size, 11.0);
        // The cursor depends on the disabled flag alone, not on the variant.
        EXPECT_EQ(buttonMouseCursor(k.states), k.states.disabled ? Qt::ArrowCursor : Qt::PointingHandCursor);
    }
}

// Three ways to be disabled: an empty handler, a handler left out, and a handler that is present
// but overruled by the enabled flag.
TEST(ButtonLooks, WithoutOnPressedOrEnabledAButtonIsDisabled)
{
    Page page;
    auto* outline = page.add(new OutlineButton(QStringLiteral("Outline"), {}));
    auto* destructive = page.add(new Button(QStringLiteral("Delete"), {ButtonVariance::destructive}));
    int calls = 0;
    auto* refused = page.add(new PrimaryButton(QStringLiteral("No"), [&calls] { ++calls; }));
    refused->setEnabledFlag(false);
    page.show();

    // The list type is spelled out because the three pointers have different static types, from
    // which a bare braced list could not deduce one.
    for (Button* b : std::initializer_list<Button*>{outline, destructive, refused}) {
        EXPECT_FALSE(b->isActive());
        EXPECT_TRUE(b->states().disabled);
        EXPECT_EQ(b->cursor().shape(), Qt::ArrowCursor);
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
    }
    const QImage image = test::grabImage(*outline);
    // At x = 3 and half the height the sample lies past the 1 px outline and before the label,
    // which starts about 10 px in, so it reads pure fill.
    EXPECT_TRUE(test::near(image.pixelColor(3, outline->height() / 2), role(page.theme, ColourRole::input)));
    // The cast is unchecked and holds because the button was made from a string and so has a text
    // label as its child.
    auto* label = static_cast<TextLabel*>(outline->child());
    EXPECT_EQ(label->resolvedStyle().colour, page.theme->colourScheme()[ColourRole::mutedForeground]);
    const QImage filled = test::grabImage(*destructive);
    EXPECT_TRUE(test::near(filled.pixelColor(3, destructive->height() / 2),
                           role(page.theme, ColourRole::primaryForeground)));

    // Both ways in are tried, the pointer and a direct activate call, since either could reach the
    // handler by a path of its own.
    test::click(*refused, refused->rect().center());
    refused->activate();
    EXPECT_EQ(calls, 0);
    // Given back its handler's say, it works.
    refused->setEnabledFlag(std::nullopt);
    test::click(*refused, refused->rect().center());
    EXPECT_EQ(calls, 1);
}

// The expected values follow one rule. Start from 10 by 6 for compact or 12 by 8 for normal, use
// the vertical value on all sides when square, multiply by the scale, take off 1 px for an outline
// and stop at zero. Compact, square and bordered at 0.75 gives 6 * 0.75 - 1 = 3.5; at 0.1 it gives
// 0.6 - 1, which is clamped to 0.
TEST(ButtonPadding, ResolvedByDensityBorderSquareAndScale)
{
    const auto compact = test::makeTheme();
    const auto normal = test::makeTheme(AppColorScheme::zinc, false, DensityMode::normal);
    struct Case {
        const ThemeData* theme;
        // Empty means that the theme's density applies.
        std::optional<ButtonDensity> density;
        bool bordered;
        bool square;
        double scale;
        EdgeInsets expected;
    };
    const ButtonDensity c = ButtonDensity::compactDensity();
    const ButtonDensity n = ButtonDensity::normalDensity();
    const Case cases[] = {
        {compact.get(), std::nullopt, true, false, 1.0, {9, 5, 9, 5}},
        {compact.get(), std::nullopt, false, false, 1.0, {10, 6, 10, 6}},
        {normal.get(), std::nullopt, true, false, 1.0, {11, 7, 11, 7}},
        {normal.get(), std::nullopt, false, false, 1.0, {12, 8, 12, 8}},
        // A button's own density wins over the theme's.
        {normal.get(), c, true, false, 1.0, {9, 5, 9, 5}},
        {compact.get(), n, false, false, 1.0, {12, 8, 12, 8}},
        {compact.get(), c, true, true, 1.0, {5, 5, 5, 5}},
        {compact.get(), c, false, true, 1.0, {6, 6, 6, 6}},
        {normal.get(), n, true, true, 1.0, {7, 7, 7, 7}},
        {normal.get(), n, false, true, 1.0, {8, 8, 8, 8}},
        // Scale first, then less the outline.
        {compact.get(), c, false, true, 0.5, {3, 3, 3, 3}},
        {compact.get(), c, true, true, 0.75, {3.5, 3.5, 3.5, 3.5}},
        {compact.get(), c, true, true, 0.1, {0, 0, 0, 0}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(resolveControlPadding(*k.theme, k.density, k.bordered, k.square, k.scale), k.expected);

    // The same rule seen through real widgets: icon buttons are square, so the ghost gets 6 * 0.5
    // = 3 and the outlined one 6 * 0.75 - 1 = 3.5. Padding given explicitly is used as it stands,
    // with neither density nor scale applied.
    Page page;
    auto* ghostIcon = page.add(new IconButton("x", [] {}, {ButtonVariance::ghost, 0.5, c}));
    auto* outlineIcon = page.add(new IconButton("plus", [] {}, {ButtonVariance::outline, 0.75, c}));
    auto* explicitPadding = page.add(new Button(QStringLiteral("P"), {ButtonVariance::ghost, 1.0, {}, false,
                                                                      EdgeInsets{1, 2, 3, 4}}));
    page.show();
    EXPECT_EQ(ghostIcon->currentPadding(), (EdgeInsets{3, 3, 3, 3}));
    EXPECT_EQ(outlineIcon->currentPadding(), (EdgeInsets{3.5, 3.5, 3.5, 3.5}));
    EXPECT_EQ(explicitPadding->currentPadding(), (EdgeInsets{1, 2, 3, 4}));
    // The icon takes the look's size times the scale.
    EXPECT_EQ(ghostIcon->findChild<IconLabel*>()->resolvedSize(), 5.5);
}

TEST(ButtonPadding, OutlineAndGhostButtonsAreOneControlHigh)
{
    for (DensityMode mode : {DensityMode::compact, DensityMode::normal}) {
        Page page(test::makeTheme(AppColorScheme::zinc, true, mode));
        auto* outline = page.add(new OutlineButton(QStringLiteral("Outline"), [] {}));
        auto* ghost = page.add(new GhostButton(QStringLiteral("Ghost"), [] {}));
        auto* primary = page.add(new PrimaryButton(QStringLiteral("Primary"), [] {}));
        auto* small = page.add(new Button(QStringLiteral("Small"), {ButtonVariance::ghost, 0.5}, [] {}));
        page.show();
        // The label is 10 * 1.1 = 11 px high. Compact outline adds 2 * 5 of padding and 2 * 1 of
        // border, ghost adds 2 * 6 of padding, and both come to 23. Normal density gives 11 + 14 +
        // 2 or 11 + 16, which is 27. Taking the border off the padding is what keeps the two
        // variants level.
        const int expected = mode == DensityMode::compact ? 23 : 27;
        EXPECT_EQ(outline->sizeHint().height(), expected);
        EXPECT_EQ(ghost->sizeHint().height(), expected);
        EXPECT_EQ(primary->height(), expected);
        // Scale also reaches the font: 10 * 0.5.
        EXPECT_EQ(static_cast<TextLabel*>(small->child())->resolvedStyle().size, 5.0);
    }
}

// Records the presses that reach it.
class PressRecorder : public QWidget {
public:
    std::vector<Qt::MouseButton> presses;

protected:
    // Does not call the base class, which would ignore the event and let it travel on to the next
    // parent.
    void mousePressEvent(QMouseEvent* event) override { presses.push_back(event->button()); }
};

TEST(ButtonInput, PrimaryTapsActivateOtherPressesReachTheParent)
{
    Page page;
    auto* holder = page.add(new PressRecorder);
    int calls = 0;
    // The button is a child of the recorder and not part of the row, so that a press it does not
    // take goes to the recorder next.
    auto* button = new GhostButton(QStringLiteral("Tap"), [&calls] { ++calls; }, nullptr, std::nullopt, std::nullopt, holder);
    // The recorder has no layout and so no size hint of its own; the minimum keeps the row from
    // collapsing it.
    holder->setMinimumSize(100, 40);
    page.show();
    // Showing the window may have focused the first focusable widget.
    button->clearFocus();
    const QPoint centre = button->rect().center();
    test::click(*button, centre);
    EXPECT_EQ(calls, 1);
    // A click does not focus it.
    EXPECT_FALSE(button->hasFocus());
    // Sent to the native window in window coordinates, so that Qt itself finds the widget under
    // the point and passes an ignored press up to the parent.
    QTest::mouseClick(button->window()->windowHandle(), Qt::RightButton, {}, test::inWindow(*button, centre));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(holder->presses, std::vector<Qt::MouseButton>{Qt::RightButton});
    // Released outside: no tap.
    test::press(*button, centre);
    // The point is 30 px beyond the right edge. Qt keeps sending the mouse to the pressed widget
    // until release, so the button still sees this event and must clear its pressed state without
    // activating.
    test::release(*button, QPoint(button->width() + 30, 5));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(button->states().pressed);
}

TEST(ButtonInput, TabFocusesEnterAndSpaceActivateAndTheRingFadesIn)
{
    // Declared before the page, so it is destroyed after the buttons that are given it.
    FakeClock clock;
    Page page;
    int calls = 0;
    auto* first = page.add(new OutlineButton(QStringLiteral("First"), [&calls] { ++calls; }));
    // Adds 10 where the first adds 1, so the total shows which button was activated: two keys on
    // the first and one on the second make 12.
    auto* second = page.add(new OutlineButton(QStringLiteral("Second"), [&calls] { calls += 10; }));
    for (Button* b : {first, second})
        b->setAnimationClock(clock, clock);
    page.show();
    page.root.activateWindow();
    const QRect before = first->geometry();
    // Focus given when the window was activated shows no ring.
    EXPECT_FALSE(first->states().focused);
    // Setting focus on a widget that already has it sends no focus event, and then the Tab reason
    // would go unnoticed. Both are cleared so that the test does not depend on which one the
    // window chose.
    first->clearFocus();
    second->clearFocus();

    first->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(first->hasFocus());
    EXPECT_TRUE(first->states().focused);
    // The state changes at once, but the ring only starts to appear when the clock moves.
    EXPECT_EQ(first->focusRingProgress(), 0.0);
    clock.advance(75);
    // Half of the 150 ms fade, with a tolerance of one 16 ms frame, about 0.107.
    EXPECT_NEAR(first->focusRingProgress(), 0.5, 16.0 / 150.0);
    // 175 ms in total is past the end of the fade, so the progress must stop at exactly 1.
    clock.advance(100);
    EXPECT_EQ(first->focusRingProgress(), 1.0);
    // The ring sits outside the box, 3 px wide, in `ring` at half opacity; the box keeps its size.
    EXPECT_EQ(first->geometry(), before);
    const QImage image = test::grabImage(page.root);
    // The first button starts at x = 10 and its 3 px ring covers x = 7 to 9. The samples are at x
    // = 2 for the background, 8 for the ring and, further down, 5 to show that the ring ends where
    // it should.
    const QColor bg = image.pixelColor(before.left() - 8, before.center().y());
    const QColor ring = image.pixelColor(before.left() - 2, before.center().y());
    QColor expected = role(page.theme, ColourRole::ring);
    // Ordinary blending over the background: each channel is ring * a + background * (1 - a),
    // where a is half the ring colour's own alpha.
    const double a = expected.alphaF() * 0.5;
    expected = QColor::fromRgbF(expected.redF() * a + bg.redF() * (1 - a), expected.greenF() * a + bg.greenF() * (1 - a),
                                expected.blueF() * a + bg.blueF() * (1 - a));
    EXPECT_TRUE(test::near(ring, expected, 3)) << ring.name().toStdString() << " vs " << expected.name().toStdString();
    EXPECT_TRUE(test::near(image.pixelColor(before.left() - 5, before.center().y()), bg, 1));

    // Keys go to the window rather than to a button, so they land on whichever widget holds the
    // focus.
    QTest::keyClick(page.root.windowHandle(), Qt::Key_Return);
    QTest::keyClick(page.root.windowHandle(), Qt::Key_Space);
    EXPECT_EQ(calls, 2);
    QTest::keyClick(page.root.windowHandle(), Qt::Key_Tab);
    EXPECT_TRUE(second->hasFocus());
    EXPECT_FALSE(first->states().focused);
    QTest::keyClick(page.root.windowHandle(), Qt::Key_Enter);
    EXPECT_EQ(calls, 12);
    // The ring fades out as well, so progress reaches 0 only once the 150 ms have passed.
    clock.advance(200);
    EXPECT_EQ(first->focusRingProgress(), 0.0);

    // Focus that does not come from the keyboard shows no ring.
    first->setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(first->states().focused);
}

// Asks its button for a state change from inside the button's layout pass.
class ReentrantChild : public QWidget {
public:
    // Null until the test sets it, so the layout passes of the first show do nothing here.
    QPointer<Button> button;
    // Whether the change was already visible inside the layout pass; it has to stay false.
    bool applied = false;
    // With 10 px of ghost padding on either side the button is 40 px wide at first.
    QSize sizeHint() const override { return {20, 11}; }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        if (!button)
            return;
        button->updateState(WidgetState::pressed, true);
        applied = button->states().pressed;
    }
};

TEST(ButtonInput, StateChangesDuringLayoutAreAppliedAfterIt)
{
    Page page;
    auto* child = new ReentrantChild;
    auto* button = page.add(new Button(child, {ButtonVariance::ghost}, [] {}));
    page.show();
    child->button = button;
    // Resizing a visible widget lays it out before the call returns, so the child's resize handler
    // runs inside this line. The button goes from 40 to 47 px and the child from 20 to 27.
    button->resize(button->width() + 7, button->height());
    EXPECT_EQ(child->width(), 27);
    EXPECT_FALSE(child->applied);
    EXPECT_FALSE(button->states().pressed);
    // The postponed change is applied by the event loop, so it needs this turn of the loop to
    // show.
    QCoreApplication::processEvents();
    EXPECT_TRUE(button->states().pressed);

    // Deleted before the deferred change runs: nothing is touched.
    button->updateState(WidgetState::pressed, false);
    child->button = button;
    button->resize(button->width() + 5, button->height());
    delete button;
    QCoreApplication::processEvents();
}

TEST(Toggle, OnIsSecondaryOffMutesItsLabelWhileHoveredAndAPressAsksForTheOpposite)
{
    Page page;
    std::vector<bool> asked;
    auto* off = page.add(new Toggle(new TextLabel(QStringLiteral("Off")), false, [&asked](bool v) { asked.push_back(v); },
                                    ButtonStyle{ButtonVariance::ghost}));
    auto* on = page.add(new Toggle(new TextLabel(QStringLiteral("On")), true, [&asked](bool v) { asked.push_back(v); },
                                   ButtonStyle{ButtonVariance::ghost, 1.0, ButtonDensity::normalDensity()}));
    page.show();
    const ColourScheme& c = page.theme->colourScheme();
    EXPECT_EQ(on->currentDecoration().fill, c[ColourRole::secondary]);
    EXPECT_TRUE(on->states().selected);
    // The style's density stays.
    EXPECT_EQ(on->currentPadding(), (EdgeInsets{11, 7, 11, 7}));
    auto* offLabel = static_cast<TextLabel*>(off->child());
    EXPECT_EQ(offLabel->resolvedStyle().colour, c[ColourRole::foreground]);
    // The pointer has to be over the toggle before the next checks, since only hovering mutes the
    // label of one that is off.
    test::moveTo(*off, off->rect().center());
    ASSERT_TRUE(off->states().hovered);
    EXPECT_EQ(offLabel->resolvedStyle().colour, c[ColourRole::mutedForeground]);
    EXPECT_EQ(off->currentDecoration().fill, scaleAlpha(c[ColourRole::muted], 0.8));

    test::click(*off, off->rect().center());
    test::click(*on, on->rect().center());
    // The callback receives the value asked for, the opposite of the current one: true from the
    // toggle that is off, then false from the one that is on.
    EXPECT_EQ(asked, (std::vector<bool>{true, false}));
    off->setValue(true);
    EXPECT_EQ(off->currentDecoration().fill, c[ColourRole::secondary]);
}

TEST(ButtonGroup, ThreeOutlineButtonsShowOuterCornersAndSingleSeams)
{
    Page page(test::makeTheme(AppColorScheme::zinc, true));
    // White behind the group lets the rounded outer corners show a colour clearly different from
    // the border.
    test::fillBackground(page.root, Qt::white);
    std::vector<Button*> buttons;
    for (const char* label : {"One", "Two", "Three"})
        buttons.push_back(new OutlineButton(QString::fromLatin1(label), [] {}));
    auto* group = page.add(new ButtonGroup({buttons[0], buttons[1], buttons[2]}));
    auto* single = new OutlineButton(QStringLiteral("Alone"), [] {});
    auto* alone = page.add(new ButtonGroup({single}));
    page.show();

    // Radii run clockwise from the top left, so {6, 0, 0, 6} rounds the two left corners.
    EXPECT_EQ(buttons[0]->currentDecoration().radius, (BorderRadius{6, 0, 0, 6}));
    EXPECT_EQ(buttons[1]->currentDecoration().radius, (BorderRadius{0, 0, 0, 0}));
    EXPECT_EQ(buttons[2]->currentDecoration().radius, (BorderRadius{0, 6, 6, 0}));
    EXPECT_TRUE(buttons[0]->currentDecoration().sides.left);
    // Every button after the first leaves out its left side; the right border of its neighbour
    // serves as the seam, which would otherwise be 2 px wide.
    EXPECT_FALSE(buttons[1]->currentDecoration().sides.left);
    // A lone child is first and last at once and keeps the full look of an ungrouped button.
    EXPECT_EQ(single->currentDecoration(), buttonDecoration(ButtonVariance::outline, *page.theme, single->states()));
    EXPECT_EQ(group->height(), 23);
    EXPECT_EQ(alone->size(), single->sizeHint());

    const QImage image = test::grabImage(*group);
    const QColor border = role(page.theme, ColourRole::controlBorder);
    const QColor fill = role(page.theme, ColourRole::input);
    const int y = group->height() / 2;
    // Each seam is exactly one border-coloured column between two fills.
    for (Button* b : {buttons[1], buttons[2]}) {
        // The last column of the previous button, in coordinates of the group, which is also what
        // was grabbed.
        const int seam = b->x() - 1;
        EXPECT_TRUE(test::near(image.pixelColor(seam, y), border, 2)) << seam;
        EXPECT_TRUE(test::near(image.pixelColor(seam - 1, y), fill, 2)) << seam;
        EXPECT_TRUE(test::near(image.pixelColor(seam + 1, y), fill, 2)) << seam;
    }
    // Inner corners are square, outer ones round: the corner pixel shows the border, or the page.
    const auto corner = [&image](int x, int yy) { return image.pixelColor(x, yy); };
    const int right = group->width() - 1;
    const int bottom = group->height() - 1;
    EXPECT_TRUE(test::near(corner(buttons[1]->x(), 0), border, 2));
    EXPECT_TRUE(test::near(corner(buttons[1]->x() - 1, bottom), border, 2));
    // The wide tolerance of 40 makes this check stricter, because it asserts a difference: even a
    // colour roughly like the border would fail.
    EXPECT_FALSE(test::near(corner(0, 0), border, 40));
    EXPECT_FALSE(test::near(corner(right, bottom), border, 40));
}

TEST(ButtonGroup, ThicknessIsTheLargestChildsUnlessExpanded)
{
    Page page;
    // Normal density puts 7 px instead of 5 above and below the content, so this child is taller
    // than its compact neighbour and sets the thickness of the group.
    auto* tall = new IconButton("x", [] {}, {ButtonVariance::outline, 1.0, ButtonDensity::normalDensity()});
    auto* group = page.add(new ButtonGroup({new OutlineButton(QStringLiteral("A"), [] {}), tall}));
    auto* expanded = new ButtonGroup({new OutlineButton(QStringLiteral("B"), [] {}),
                                      new OutlineButton(QStringLiteral("C"), [] {})},
                                     Qt::Horizontal, true);
    // Added without the alignment that the page's own add uses, and fixed at 60 px, so the group
    // is higher than its children ask for and expanding has something to fill.
    page.row->addWidget(expanded);
    expanded->setFixedHeight(60);
    page.show();
    EXPECT_EQ(group->height(), tall->sizeHint().height());
    for (QWidget* child : {group->children()[0].data(), group->children()[1].data()})
        EXPECT_EQ(child->height(), tall->sizeHint().height());
    EXPECT_EQ(expanded->children()[0]->height(), 60);

    // A vertical group rounds the top of the first and the bottom of the last.
    auto* top = new OutlineButton(QStringLiteral("Top"), [] {});
    auto* bottom = new OutlineButton(QStringLiteral("Bottom"), [] {});
    page.row->insertWidget(0, new ButtonGroup({top, bottom}, Qt::Vertical));
    // The group joins a window that is already showing, so the layout has to run before its sizes
    // are read.
    test::settle();
    EXPECT_EQ(top->currentDecoration().radius, (BorderRadius{6, 6, 0, 0}));
    EXPECT_EQ(bottom->currentDecoration().radius, (BorderRadius{0, 0, 6, 6}));
    EXPECT_FALSE(bottom->currentDecoration().sides.top);
    // In a vertical group the thickness is the width: the shorter label's button is widened to
    // match the longer one's.
    EXPECT_EQ(top->width(), bottom->width());
}

} // namespace
} // namespace vel
