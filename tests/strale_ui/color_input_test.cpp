/*
 * Checks the colour field and its popover end to end: conversion between ARGB and HSV, where the
 * popover opens, editing by text, wheel, slider and scrubbing, and picking a colour from the
 * window. Most tests build a fixture with one field on a page and open the panel by a click. Edits
 * then arrive in one list as they happen, and the final colour in another when the popover closes.
 * Picking adds a captured surface that is created as a separate step on the fake clock, so the
 * clock must be flushed before that surface exists.
 */
#include "strale_ui/kit_test_support.h"

#include "strale_ui/color_input.h"
#include "strale_ui/root_overlay.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/theme/strale_theme.h"

#include <QLineEdit>

#include <gtest/gtest.h>

#include <cmath>

namespace vel {
namespace {

using Channel = ColorInput::Channel;

// Objects given to deleteLater in the test's own loop level are not removed by merely processing
// events, so their delete events are sent explicitly, for all receivers, before settling.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    test::settle();
}

// Keeps the alpha byte, so expected values are written as 0xAARRGGBB.
QRgb rgbOf(const ColorDerivative& c)
{
    return c.toColor();
}

struct Fixture {
    // Declared first, so it outlives the app and the input that is given it.
    FakeClock clock;
    StraleApp app{test::makeTheme()};
    QWidget* page = new QWidget;
    ColorInput* input = nullptr;
    // Filled while an edit or a pick is going on; the list below it is filled when the popover
    // closes.
    std::vector<ColorDerivative> changing;
    std::vector<ColorDerivative> changed;

    explicit Fixture(Argb colour = 0xFF3A78D4, bool showAlpha = false, QPoint at = {20, 20}, QSize window = {800, 600})
    {
        test::fillBackground(*page, test::role(app.theme(), ColourRole::background));
        input = new ColorInput(
            ColorDerivative::fromColor(colour), [this](const ColorDerivative& c) { changed.push_back(c); },
            [this](const ColorDerivative& c) { changing.push_back(c); }, showAlpha, page, clock);
        input->move(at);
        // The page has no layout, so the field has to be given its size by hand.
        input->resize(input->sizeHint());
        app.setPage(page);
        test::showWindow(app, window);
        // Parks the pointer in the top right corner, so that no test starts with it resting over
        // the field.
        test::moveTo(*page, {window.width() - 3, 3});
    }
    ColorPickerPanel* openPanel()
    {
        // The result can be null if the popover did not open, so tests assert on it before use.
        test::click(*input, {10, 10});
        test::settle();
        return input->panel();
    }
    void tapOutside() { test::click(*page, {page->width() - 5, page->height() - 5}); }
};

// Greys have no hue or saturation of their own and must come out as 0 for both, and black as 0 for
// value too. Each colour must also survive the way back exactly.
TEST(ColorDerivative, ConvertsByTheHsvModel)
{
    struct Case {
        Argb colour;
        Hsv hsv;
    };
    const Case cases[] = {
        {0xFFFF0000, {1.0, 0.0, 1.0, 1.0}},
        {0xFF00FF00, {1.0, 120.0, 1.0, 1.0}},
        {0x800000FF, {128 / 255.0, 240.0, 1.0, 1.0}},
        {0xFF808080, {1.0, 0.0, 0.0, 128 / 255.0}},
        {0xFF000000, {1.0, 0.0, 0.0, 0.0}},
        {0xFFFF00FF, {1.0, 300.0, 1.0, 1.0}},
    };
    for (const Case& c : cases) {
        const ColorDerivative d = ColorDerivative::fromColor(c.colour);
        EXPECT_NEAR(d.hsv.alpha, c.hsv.alpha, 1e-9);
        EXPECT_NEAR(d.hsv.hue, c.hsv.hue, 1e-9);
        EXPECT_NEAR(d.hsv.saturation, c.hsv.saturation, 1e-9);
        EXPECT_NEAR(d.hsv.value, c.hsv.value, 1e-9);
        EXPECT_EQ(d.toColor(), c.colour) << std::hex << c.colour;
    }
    // HSV 90°, 0.9, 1.
    const ColorDerivative ninety{{1.0, 90.0, 0.9, 1.0}};
    // The lowest channel is 1 - 0.9 = 0.1, or 25.5, rounded to 26. Hue 90° is halfway between
    // yellow and green, so red lies midway between 0.1 and 1, at 0.55, which gives 140.
    EXPECT_EQ(ninety.toColor(), qRgb(140, 255, 26));
}

// The popover stays below when there is room enough, 428 px without the alpha row. It goes above
// only if below is too short and above is larger: with 427 px below and 550 above it flips, while
// with 177 below and 100 above it stays.
TEST(ColorPopoverPlacement, OpensAboveWhenBelowIsShortAndAboveIsRoomier)
{
    struct Case {
        const char* name;
        QSize overlay;
        QRect field;
        bool showAlpha;
        bool below;
        // The room from the field's near edge to the far side of the window, less 8 px: 800 - 20 -
        // 8 = 772. At the right edge it is counted leftward from the field's right side, 250 + 40
        // - 8 = 282.
        double maxWidth;
    };
    const Case cases[] = {
        {"room below", {800, 600}, {20, 20, 40, 23}, false, true, 772},
        {"427 below, more above", {800, 1000}, {20, 1000 - 427 - 23, 40, 23}, false, false, 772},
        {"428 below", {800, 900}, {20, 900 - 428 - 23, 40, 23}, false, true, 772},
        {"467 below with alpha, more above", {800, 1000}, {20, 1000 - 467 - 23, 40, 23}, true, false, 772},
        {"little below but less above", {800, 300}, {20, 100, 40, 23}, false, true, 772},
        {"at the right edge: grows leftward", {300, 600}, {250, 20, 40, 23}, false, true, 282},
    };
    for (const Case& c : cases) {
        const ColorPopoverPlacement p = colorPopoverPlacement(c.overlay, c.field, c.showAlpha);
        EXPECT_EQ(p.below, c.below) << c.name;
        EXPECT_DOUBLE_EQ(p.maxWidth, c.maxWidth) << c.name;
        EXPECT_EQ(p.offset, QPointF(0, c.below ? 6 : -6)) << c.name;
    }
    const ColorPopoverPlacement left = colorPopoverPlacement({300, 600}, {250, 20, 40, 23}, false);
    // Growing leftward means hanging by the right corners instead of the left ones.
    EXPECT_EQ(left.targetAnchor, Alignment::bottomRight());
    EXPECT_EQ(left.followerAnchor, Alignment::topRight());
}

TEST(ColorInput, TheFieldIsASwatchAndThePopoverReportsOnClose)
{
    Fixture f;
    // The field's height of 23 is used again below, where the panel starts 6 px under it.
    EXPECT_EQ(f.input->size(), QSize(40, 23));
    ColorPickerPanel* panel = f.openPanel();
    ASSERT_NE(panel, nullptr);
    // Width min(room, 200); the shadow is drawn beyond the panel's box.
    EXPECT_EQ(panel->box().width(), 200);
    EXPECT_EQ(panel->mapTo(&f.app, panel->box().topLeft()), f.input->mapTo(&f.app, QPoint(0, 23 + 6)));

    // An outside value is ignored while open.
    f.input->setValue(ColorDerivative::fromColor(0xFF000000));
    EXPECT_EQ(rgbOf(ColorDerivative{f.input->editing()}), 0xFF3A78D4u);

    f.tapOutside();
    EXPECT_FALSE(f.input->isOpen());
    ASSERT_EQ(f.changed.size(), 1u); // even unchanged
    EXPECT_EQ(rgbOf(f.changed[0]), 0xFF3A78D4u);
    // Opening and closing without an edit still reports the final colour, but no change along the
    // way.
    EXPECT_TRUE(f.changing.empty());
    f.input->setValue(ColorDerivative::fromColor(0xFF000000));
    EXPECT_EQ(rgbOf(ColorDerivative{f.input->editing()}), 0xFF000000u);
}

// Texts are fractions of the channel's full range and are shown with three decimals. Red at 0.5 is
// 127.5, stored as byte 128, and 128 / 255 reads back as 0.502, so the text shown is the stored
// value and not what was entered.
TEST(ColorInput, ChannelAndHexTextsApplyAsFractionsAndDigits)
{
    struct Case {
        const char* name;
        Channel channel;
        const char* text;
        // Receives the edited colour in both forms, since hue, saturation and value are checked in
        // HSV but red as a byte.
        std::function<void(const Hsv&, QRgb)> check;
        const char* shown;
    };
    const Case cases[] = {
        {"hue 0.5 is 180°", Channel::hue, "0.5", [](const Hsv& h, QRgb) { EXPECT_DOUBLE_EQ(h.hue, 180.0); }, "0.500"},
        {"1.7 clamps to 1", Channel::saturation, "1.7", [](const Hsv& h, QRgb) { EXPECT_DOUBLE_EQ(h.saturation, 1.0); }, "1.000"},
        {"red 0.5 is byte 128", Channel::red, "0.5", [](const Hsv&, QRgb c) { EXPECT_EQ(qRed(c), 128); }, "0.502"},
        {"not a number changes nothing", Channel::value, "abc",
         [](const Hsv& h, QRgb) { EXPECT_NEAR(h.value, 0xD4 / 255.0, 1e-9); }, "0.831"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.input->setChannelText(c.channel, c.text);
        c.check(f.input->editing(), ColorDerivative{f.input->editing()}.toColor());
        EXPECT_EQ(f.input->channelText(c.channel), c.shown);
    }

    Fixture f;
    f.input->setHexText("#ff0000");
    EXPECT_EQ(rgbOf(ColorDerivative{f.input->editing()}), 0xFFFF0000u);
    EXPECT_EQ(f.input->hexText(), "#FF0000");
    f.input->setHexText("#00FF0080"); // alpha off: the alpha digits still apply, the text shows six
    EXPECT_EQ(rgbOf(ColorDerivative{f.input->editing()}), 0x8000FF00u);
    EXPECT_EQ(f.input->hexText(), "#00FF00");
    const std::size_t edits = f.changing.size();
    // Five digits make no valid colour: neither the value changes nor is a change reported.
    f.input->setHexText("#12345");
    EXPECT_EQ(f.changing.size(), edits);
    EXPECT_EQ(rgbOf(ColorDerivative{f.input->editing()}), 0x8000FF00u);

    Fixture alpha(0x80FF0000, true);
    // In the text alpha comes last, while the constant has it first, so 0x80FF0000 reads
    // #FF000080.
    EXPECT_EQ(alpha.input->hexText(), "#FF000080");
}

TEST(ColorInput, TheHexFieldLetsOnlyHexDigitsThrough)
{
    Fixture f;
    ColorPickerPanel* panel = f.openPanel();
    ASSERT_NE(panel, nullptr);
    QLineEdit* hex = panel->hexEdit();
    hex->setFocus();
    hex->selectAll();
    // The z and g characters are dropped one by one as they arrive, and the digits that remain,
    // #00ff00, are applied while typing.
    QTest::keyClicks(hex, "#zz00ffgg00");
    EXPECT_EQ(hex->text(), "#00ff00");
    EXPECT_EQ(rgbOf(ColorDerivative{f.input->editing()}), 0xFF00FF00u);
}

TEST(ColorInput, AFieldBeingTypedInKeepsItsTextUntilEnter)
{
    Fixture f(0xFF3A78D4, true);
    ColorPickerPanel* panel = f.openPanel();
    ASSERT_NE(panel, nullptr);
    // A field can only take the keyboard focus in an active window.
    QApplication::setActiveWindow(&f.app);
    QLineEdit* value = panel->channelEdit(Channel::value);
    value->setFocus();
    test::settle();
    ASSERT_TRUE(value->hasFocus());
    value->selectAll();
    QTest::keyClicks(value, "0");
    EXPECT_EQ(value->text(), "0"); // not rewritten to 0.000 before the '.' can follow
    QTest::keyClicks(value, ".25");
    EXPECT_EQ(value->text(), "0.25");
    EXPECT_DOUBLE_EQ(f.input->editing().value, 0.25);
    // The other fields follow at once.
    EXPECT_EQ(panel->hexEdit()->text(), f.input->hexText());
    EXPECT_EQ(panel->channelEdit(Channel::hue)->text(), f.input->channelText(Channel::hue));
    // Enter ends the typing and rewrites the text in the usual three decimals.
    QTest::keyClick(value, Qt::Key_Return);
    EXPECT_EQ(value->text(), "0.250");

    // With alpha, six typed digits keep the alpha the colour had and the text as typed.
    QLineEdit* hex = panel->hexEdit();
    hex->setFocus();
    hex->selectAll();
    QTest::keyClicks(hex, "#102030");
    EXPECT_EQ(hex->text(), "#102030");
    // Losing the focus ends the typing as Enter does, and the text changes to the full form with
    // the alpha digits.
    hex->clearFocus();
    test::settle();
    EXPECT_EQ(hex->text(), f.input->hexText());
}

TEST(ColorInput, WheelAndSliderFollowThePointer)
{
    Fixture f;
    ColorPickerPanel* panel = f.openPanel();
    ASSERT_NE(panel, nullptr);
    QWidget* wheel = panel->wheel();
    const double r = std::min(wheel->width(), wheel->height()) / 2.0;
    const QPointF centre(wheel->width() / 2.0, wheel->height() / 2.0);
    // Below the centre at half the radius: hue 90°, saturation 0.5 (y grows downward).
    test::press(*wheel, (centre + QPointF(0, r / 2)).toPoint());
    // Rounding the press to whole pixels shifts the angle and the distance a little, hence the
    // tolerances.
    EXPECT_NEAR(f.input->editing().hue, 90.0, 1.0);
    EXPECT_NEAR(f.input->editing().saturation, 0.5, 0.02);
    // Twice the radius to the left is outside the wheel. The drag still follows the angle there,
    // while the saturation stops at 1.
    test::moveTo(*wheel, (centre + QPointF(-r * 2, 0)).toPoint());
    EXPECT_NEAR(f.input->editing().hue, 180.0, 1.0);
    EXPECT_DOUBLE_EQ(f.input->editing().saturation, 1.0);
    test::release(*wheel, (centre + QPointF(-r * 2, 0)).toPoint());

    f.input->setChannelText(Channel::value, "0.5");
    // Higher values sit further up: 0.5 puts the thumb at 75, and the click at y = 40 gives 0.75.
    EXPECT_DOUBLE_EQ(panel->valueThumbTop(), 75.0);
    test::click(*panel->slider(), {8, 40});
    EXPECT_NEAR(f.input->editing().value, 0.75, 1e-9);
    // At least one report each for the press, the drag, the typed value and the slider.
    EXPECT_GE(f.changing.size(), 4u);
}

TEST(ColorInput, ChannelRowsAreKitFieldsThatScrubThroughThePointerLock)
{
    // Stands in for the pointer lock and counts its calls; declared before the fixture, so it is
    // still there while the fields are destroyed.
    test::FakeLock lock;
    Fixture f(0xFF3A78D4, true);
    ColorPickerPanel* panel = f.openPanel();
    ASSERT_NE(panel, nullptr);
    f.input->setChannelText(Channel::saturation, "0.2");
    TextField* row = panel->channelField(Channel::saturation);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->isScrubMode());
    ASSERT_NE(row->scrubFeature(), nullptr);
    EXPECT_DOUBLE_EQ(row->scrubFeature()->step, 0.01);
    EXPECT_EQ(row->scrubFeature()->decimals, 3);

    FieldBox& box = *row->box();
    test::press(box, {30, 8});
    // These 10 px only turn the press into a scrub. They do not count towards the value, as the
    // next check shows.
    row->scrubPointerMove({40, 8});
    ASSERT_TRUE(row->isScrubbing());
    EXPECT_EQ(lock.fake->locks, 1);
    lock.fake->inject(20);
    // 0.2 plus 20 px at 0.01 each. The next 100 px would lead to 1.4, and the row holds it at 1.
    EXPECT_NEAR(f.input->editing().saturation, 0.4, 1e-9);
    lock.fake->inject(100);
    EXPECT_DOUBLE_EQ(f.input->editing().saturation, 1.0) << "the row clamps what the scrub writes";
    test::release(box, {40, 8});
    EXPECT_EQ(lock.fake->unlocks, 1);
    EXPECT_EQ(f.input->channelText(Channel::saturation), "1.000");
    EXPECT_EQ(panel->channelEdit(Channel::saturation)->text(), "1.000");

    // The rows of the mode shown, then alpha; the mode buttons swap the rows for the other mode's.
    for (Channel c : {Channel::hue, Channel::saturation, Channel::value, Channel::alpha})
        EXPECT_NE(panel->channelField(c), nullptr);
    // Rows of the mode that is not shown do not exist, so the lookup gives null.
    EXPECT_EQ(panel->channelField(Channel::red), nullptr);
    f.input->setShowHsv(false);
    test::settle();
    EXPECT_EQ(panel->channelField(Channel::hue), nullptr);
    ASSERT_NE(panel->channelField(Channel::red), nullptr);
    EXPECT_EQ(panel->channelEdit(Channel::red)->text(), f.input->channelText(Channel::red));
    EXPECT_EQ(panel->channelField(Channel::green)->y(),
              panel->channelField(Channel::red)->y() + panel->channelField(Channel::red)->height())
        << "the rows stand one under the other in their group";
}

TEST(ColorInput, APopoverTallerThanItsRoomScrolls)
{
    // The field near the bottom of a short window: the popover opens above with the room there.
    Fixture f(0xFF3A78D4, true, {20, 250}, {800, 300});
    ColorPickerPanel* panel = f.openPanel();
    ASSERT_NE(panel, nullptr);
    // The top of the field less the 6 px gap and an 8 px margin, 236 in all. Below the field there
    // are only 300 - 273 = 27 px, so above is chosen although it is too short as well.
    const int room = 250 - 6 - 8;
    EXPECT_EQ(panel->box().height(), room);
    EXPECT_GT(panel->contentHeight() + 16, room);
    // A negative delta of 120 is one notch towards the user, which moves the content down the
    // list.
    QWheelEvent wheel(QPointF(50, 50), panel->mapToGlobal(QPointF(50, 50)), {}, {0, -120}, Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(panel, &wheel);
    EXPECT_GT(panel->scrollOffset(), 0);
}

TEST(ColorInput, TheWheelShowsHueClockwiseFromTheRight)
{
    Fixture f;
    ColorPickerPanel* panel = f.openPanel();
    ASSERT_NE(panel, nullptr);
    test::settle();
    QWidget* wheel = panel->wheel();
    const QImage image = test::grabImage(f.app);
    image.save("/tmp/vel_color_popover_grab.png");
    const double r = std::min(wheel->width(), wheel->height()) / 2.0;
    const QPoint centre = wheel->mapTo(&f.app, QPoint(wheel->width() / 2, wheel->height() / 2));
    // At 0.9 of the radius the saturation is 0.9, so the lowest channel is 26 as in the conversion
    // test. The expected colours have a full channel of 255 although the edited colour's value is
    // only 0.831, so the wheel is painted at full value.
    const QPoint right = centre + QPoint(int(std::lround(0.9 * r)), 0);
    const QPoint below = centre + QPoint(0, int(std::lround(0.9 * r)));
    EXPECT_TRUE(test::near(image.pixelColor(right), QColor(255, 26, 26), 8)) << image.pixelColor(right).name().toStdString();
    EXPECT_TRUE(test::near(image.pixelColor(below), QColor(140, 255, 26), 8)) << image.pixelColor(below).name().toStdString();
}

// A plain block of colour in the page, away from the popover.
class Solid : public QWidget {
public:
    explicit Solid(QColor colour) { test::fillBackground(*this, colour); }
};

struct PickFixture : Fixture {
    Solid* solid = new Solid(QColor(10, 200, 30));
    ColorPickerPanel* panel = nullptr;
    PickFixture()
    {
        // Changing the parent hides a widget, and one added to a visible page stays hidden until
        // shown, so the explicit show is needed for the block to be captured.
        solid->setParent(page);
        solid->setGeometry(500, 400, 100, 100);
        solid->show();
        test::settle();
        panel = openPanel();
    }
    void startPick()
    {
        // The click starts the pick, and the surface appears only after the flush and the settling
        // that follow.
        test::click(*panel->eyedropperButton(), {5, 5});
        clock.flush(); // the capture runs as a step of its own
        test::settle();
    }
};

TEST(ColorInput, TheEyedropperPicksFromTheWindow)
{
    // The rest of the test needs the pick inside the window, which is what runs when there is no
    // native eyedropper.
    EXPECT_FALSE(nativeEyedropperAvailable());
    PickFixture f;
    ASSERT_NE(f.panel, nullptr);
    f.startPick();
    ASSERT_TRUE(f.input->isPicking());
    QWidget* surface = f.input->pickSurface();
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->cursor().shape(), Qt::CrossCursor);
    EXPECT_TRUE(surface->hasFocus());
    EXPECT_TRUE(f.panel->eyedropperIsPrimary());

    // The surface shares the window's coordinates, so this is the middle of the block at 500, 400.
    test::moveTo(*surface, {550, 450});
    ASSERT_FALSE(f.changing.empty());
    EXPECT_EQ(rgbOf(f.changing.back()), qRgb(10, 200, 30));
    // Outside the frame nothing is there: the colour stays.
    const std::size_t before = f.changing.size();
    f.input->previewPickAt(QPointF(-5000, -5000));
    EXPECT_EQ(f.changing.size(), before);

    test::click(*surface, {550, 450});
    EXPECT_FALSE(f.input->isPicking());
    // The surface is deleted later, not during the click, so the pointer to it becomes null only
    // after the pending deletes have run.
    flushDeletes();
    EXPECT_EQ(f.input->pickSurface(), nullptr);
    // Accepting a pick only ends the picking; the final report still waits for the popover to
    // close.
    f.tapOutside();
    ASSERT_EQ(f.changed.size(), 1u);
    EXPECT_EQ(rgbOf(f.changed[0]), qRgb(10, 200, 30));
}

TEST(ColorInput, EscapeRestoresTheColourFromBeforeThePick)
{
    PickFixture f;
    f.startPick();
    QWidget* surface = f.input->pickSurface();
    ASSERT_NE(surface, nullptr);
    test::moveTo(*surface, {550, 450});
    QTest::keyClick(surface, Qt::Key_Escape);
    EXPECT_FALSE(f.input->isPicking());
    ASSERT_FALSE(f.changing.empty());
    // Going back to the old colour is reported too, so a listener that followed the preview
    // returns with it.
    EXPECT_EQ(rgbOf(f.changing.back()), 0xFF3A78D4u);
    EXPECT_EQ(rgbOf(ColorDerivative{f.input->editing()}), 0xFF3A78D4u);
}

TEST(ColorInput, ACancelBeforeTheCaptureRunsShowsNoSurface)
{
    PickFixture f;
    test::click(*f.panel->eyedropperButton(), {5, 5});
    EXPECT_TRUE(f.input->isPicking());
    test::click(*f.panel->eyedropperButton(), {5, 5}); // cancel
    EXPECT_FALSE(f.input->isPicking());
    // The capture queued by the first click is still due here and has to find that the pick was
    // cancelled.
    f.clock.flush();
    test::settle();
    EXPECT_EQ(f.input->pickSurface(), nullptr);
    EXPECT_TRUE(f.changing.empty());
}

TEST(ColorInput, ClosingThePopoverMidPickCancelsFirst)
{
    PickFixture f;
    f.startPick();
    ASSERT_NE(f.input->pickSurface(), nullptr);
    // Takes a global position, unlike the pointer helpers, which use the widget's own coordinates.
    f.input->previewPickAt(f.solid->mapToGlobal(QPointF(50, 50)));
    EXPECT_EQ(rgbOf(ColorDerivative{f.input->editing()}), qRgb(10, 200, 30));
    f.input->close();
    EXPECT_FALSE(f.input->isPicking());
    ASSERT_EQ(f.changed.size(), 1u);
    // The pick is undone before the report goes out, so the one report carries the colour from
    // before the preview.
    EXPECT_EQ(rgbOf(f.changed[0]), 0xFF3A78D4u);
}

TEST(ColorInput, ThePopoverKeepsTheThemeReadWhereItOpened)
{
    FakeClock clock;
    StraleApp app(test::makeTheme());
    auto* page = new QWidget;
    auto* light = new StraleTheme(test::makeTheme(AppColorScheme::zinc, true), page);
    light->setGeometry(0, 0, 200, 100);
    auto* holder = new QWidget;
    light->setChild(holder);
    // Its parent lies inside the inner theme, while the app around it has another one.
    auto* input = new ColorInput(ColorDerivative::fromColor(0xFF000000), [](const ColorDerivative&) {}, {}, false, holder, clock);
    input->setGeometry(10, 10, 40, 23);
    app.setPage(page);
    test::showWindow(app, {800, 600});
    test::click(*input, {5, 5});
    ASSERT_NE(input->panel(), nullptr);
    // Compares addresses: the panel must resolve the very same theme object, not merely an equal
    // one.
    EXPECT_EQ(StraleTheme::maybeOf(input->panel()), light->data().get());
}

} // namespace
} // namespace vel
