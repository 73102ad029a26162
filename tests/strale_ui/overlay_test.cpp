/*
 * Opens dialogs over a white page in an application window and checks their results, input
 * blocking, transitions, theme and painting, then tests some content widgets and the join helpers
 * on their own. A test passes a builder to the fixture, which shows a route on the window's
 * overlay and collects what it delivers. Closing has two steps: the result arrives at once, while
 * the route stays on the overlay until its closing animation has run. Tests therefore read results
 * right after a press, and advance the clock before they expect the route to be gone.
 */
#include "strale_ui/kit_test_support.h"

#include "strale_ui/button.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/overlay.h"
#include "strale_ui/root_overlay.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/strale_theme.h"

#include <QMouseEvent>
#include <QShortcut>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace vel {
namespace {

using test::role;

// A white page that records the presses reaching it.
class WhitePage : public QWidget {
public:
    int presses = 0;
    WhitePage() { test::fillBackground(*this, Qt::white); }

protected:
    // The base class is not called, since it would ignore the event and let it go on to the
    // parent. Here the press stays accepted and ends at the page.
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// The clock is declared first and so destroyed last, after the window and the routes on its
// overlay that run on it.
struct App {
    FakeClock clock;
    std::shared_ptr<const ThemeData> theme;
    StraleApp app;
    WhitePage* page = new WhitePage;
    std::vector<DialogRoute::Result> results;

    explicit App(std::shared_ptr<const ThemeData> t = test::makeTheme(AppColorScheme::zinc, true)) : theme(t), app(t)
    {
        app.setPage(page);
        test::showWindow(app, {640, 400});
        // Shortcuts fire and focus moves only in the active window, so the keyboard tests depend
        // on this.
        app.activateWindow();
    }

    // The context is the widget from which the dialog is opened, by default the page; it decides
    // which theme the content gets. The one fake clock is passed for both timing arguments, so a
    // route opened here moves only when a test advances it.
    DialogRoute* open(const std::function<QWidget*(DialogRoute&)>& builder, bool dismissible = true,
                      QWidget* context = nullptr)
    {
        return showDialog(
            context ? context : page, builder, [this](DialogRoute::Result r) { results.push_back(std::move(r)); },
            {dismissible, &clock, &clock});
    }
    // The default of 200 ms is longer than an opening or closing. The clock goes first, so that
    // settling can handle what its timers have set off.
    void finish(int millis = 200)
    {
        clock.advance(millis);
        test::settle();
    }
};

// A fixed-size box standing for a dialog's content.
class Box : public QWidget {
public:
    // Red stands out from the white page, which lets a test measure the dialog by counting pixels.
    explicit Box(QSize size) : size_(size) { test::fillBackground(*this, Qt::red); }
    QSize sizeHint() const override { return size_; }

private:
    QSize size_;
};

TEST(ShowDialog, DeliversTheResultAndAPressOutsideDismisses)
{
    App a;
    // The button lives in the dialog's content and goes away with it, so a guarded pointer is
    // used. It is set anew for the second dialog.
    QPointer<Button> ok;
    DialogRoute* route = a.open([&ok](DialogRoute& r) {
        ok = new PrimaryButton(QStringLiteral("OK"), [&r] { r.close(QVariant(42)); });
        return ok.data();
    });
    ASSERT_NE(route, nullptr);
    EXPECT_TRUE(a.app.overlay()->contains(route));
    a.finish();
    // The page below gets nothing while the dialog is up.
    test::click(*a.page, {5, 5});
    EXPECT_EQ(a.page->presses, 0);
    ASSERT_EQ(a.results.size(), 1u);
    // Dismissal delivers a result without a value, which a caller can tell apart from a button
    // that closes with one, such as 42 below.
    EXPECT_FALSE(a.results[0].has_value());
    a.finish();
    EXPECT_FALSE(a.app.overlay()->contains(route));

    route = a.open([&ok](DialogRoute& r) {
        ok = new PrimaryButton(QStringLiteral("OK"), [&r] { r.close(QVariant(42)); });
        return ok.data();
    });
    a.finish();
    test::click(*ok, ok->rect().center());
    ASSERT_EQ(a.results.size(), 2u);
    EXPECT_EQ(a.results[1], QVariant(42));
    // A second close does nothing.
    route->close(QVariant(7));
    EXPECT_EQ(a.results.size(), 2u);
    a.finish();
    // With the route gone, the same press that was blocked before must reach the page.
    test::click(*a.page, {5, 5});
    EXPECT_EQ(a.page->presses, 1);
}

TEST(ShowDialog, NotDismissibleIgnoresPressesOutside)
{
    App a;
    DialogRoute* route = a.open([](DialogRoute&) { return new Box({100, 60}); }, false);
    a.finish();
    test::click(*a.page, {5, 5});
    EXPECT_TRUE(a.results.empty());
    EXPECT_FALSE(route->isClosing());
    // Inside the content is not outside, even for a dismissible one.
    DialogRoute* second = a.open([](DialogRoute&) { return new Box({100, 60}); });
    a.finish();
    test::click(*second->content(), {50, 30});
    EXPECT_FALSE(second->isClosing());
}

TEST(ShowDialog, TabLoopsInsideAndShortcutsOutsideDoNotFire)
{
    App a;
    int pageShortcut = 0;
    int dialogShortcut = 0;
    auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+K")), a.page);
    QObject::connect(shortcut, &QShortcut::activated, [&pageShortcut] { ++pageShortcut; });
    // Something focusable under the dialog: if Tab could leave the dialog, this button could turn
    // up among the visited widgets.
    auto* outsideButton = new OutlineButton(QStringLiteral("Below"), [] {}, nullptr, std::nullopt, std::nullopt, a.page);
    outsideButton->show();
    // Proves that the shortcut works before the dialog opens. The count staying at 1 later then
    // means that it was blocked, not that it was never set up.
    QTest::keyClick(a.app.windowHandle(), Qt::Key_K, Qt::ControlModifier);
    ASSERT_EQ(pageShortcut, 1);

    std::vector<Button*> buttons;
    a.open([&](DialogRoute&) {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        for (const char* label : {"One", "Two", "Three"}) {
            buttons.push_back(new OutlineButton(QString::fromLatin1(label), [] {}));
            column->addWidget(buttons.back());
        }
        auto* inner = new QShortcut(QKeySequence(QStringLiteral("Ctrl+J")), content);
        QObject::connect(inner, &QShortcut::activated, [&dialogShortcut] { ++dialogShortcut; });
        return content;
    });
    a.finish();
    // Keys are sent to the window and not to a widget, so that they take the usual way through
    // shortcuts and focus handling.
    const auto tab = [&a](bool back) {
        QTest::keyClick(a.app.windowHandle(), back ? Qt::Key_Backtab : Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
    };
    std::vector<QWidget*> visited;
    // Four steps over three buttons, so the last one must wrap from Three to One. The step back
    // after the loop wraps the other way, from One to Three.
    for (int i = 0; i < 4; ++i) {
        tab(false);
        visited.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(visited, (std::vector<QWidget*>{buttons[0], buttons[1], buttons[2], buttons[0]}));
    tab(true);
    EXPECT_EQ(QApplication::focusWidget(), buttons[2]);

    QTest::keyClick(a.app.windowHandle(), Qt::Key_K, Qt::ControlModifier);
    QTest::keyClick(a.app.windowHandle(), Qt::Key_J, Qt::ControlModifier);
    EXPECT_EQ(pageShortcut, 1);
    EXPECT_EQ(dialogShortcut, 1);
}

TEST(ShowDialog, ScalesAndFadesInAndOut)
{
    App a;
    // Opening starts at about 0.870; halfway a 300-px dialog is about 289 px wide; closing ends near 0.555.
    EXPECT_NEAR(DialogRoute::transitionScale(0.0, false), 0.870, 0.005);
    EXPECT_NEAR(DialogRoute::transitionScale(0.5, false) * 300, 289, 1.0);
    EXPECT_NEAR(DialogRoute::transitionScale(0.0, true), 0.555, 0.005);
    EXPECT_EQ(DialogRoute::transitionScale(1.0, true), 1.0);
    DialogRoute* route = a.open([](DialogRoute&) { return new Box({300, 100}); });
    // The clock has not moved yet, so these are the values of the very first frame: already at
    // 0.870 of full size, but fully transparent.
    EXPECT_NEAR(route->scale(), 0.870, 0.005);
    EXPECT_EQ(route->opacity(), 0.0);
    // 80 of 150 ms is just past the middle. The width is therefore compared with the halfway 289
    // px, with a tolerance of 4 where the pure function above is held to 1.
    a.clock.advance(80);
    test::settle();
    const double shown = route->scale() * 300;
    EXPECT_NEAR(shown, 289, 4);
    // The grab shows the page at that scale.
    QImage image = test::grabImage(a.app);
    // The dialog is centred, so the middle row of the window crosses it and the red pixels in that
    // row give its painted width.
    const int y = image.height() / 2;
    int red = 0;
    for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        // The box is still partly transparent over a white page, so its green and blue are not 0.
        // The limits accept such a blend but not white.
        if (c.red() > 200 && c.green() < 120 && c.blue() < 120)
            ++red;
    }
    EXPECT_NEAR(red, shown, 3);
    // 180 ms in all. The end values are compared exactly, so the animation must land on 1.0 and
    // not merely near it.
    a.clock.advance(100);
    EXPECT_EQ(route->scale(), 1.0);
    EXPECT_EQ(route->opacity(), 1.0);

    route->close();
    // 134 ms into the closing, 16 ms before its end: the scale is already close to its final
    // 0.555, but the route still exists to be asked.
    a.clock.advance(150 - 16);
    EXPECT_LT(route->scale(), 0.65);
    a.finish();
    EXPECT_FALSE(a.app.overlay()->contains(route));
}

// Closing the window while a route is still opening or closing: its frame timer, already due, must not
// reach the destroyed route.
TEST(ShowDialog, WindowDestroyedWhileARouteAnimates)
{
    for (const bool closing : {false, true}) {
        auto window = std::make_unique<StraleApp>(test::makeTheme(AppColorScheme::zinc, true));
        auto* page = new WhitePage;
        window->setPage(page);
        test::showWindow(*window, {640, 400});
        // No clock is passed, so the route runs on its defaults and the test has to wait in real
        // time.
        QPointer<DialogRoute> route = showDialog(page, [](DialogRoute&) { return new Box({300, 100}); });
        ASSERT_FALSE(route.isNull());
        // Well inside the 150 ms of the opening. When closing is tested, the next wait of 20 ms
        // leaves the route in the middle of its way out.
        QTest::qWait(40);
        if (closing)
            route->close();
        QTest::qWait(20);
        window.reset();
        EXPECT_TRUE(route.isNull());
        // Runs the event loop after the window is gone, which gives a leftover timer the chance to
        // fire within the test.
        QTest::qWait(100);
    }
}

TEST(ShowDialog, ContentKeepsTheThemeReadWhereItOpened)
{
    App a;
    const auto dark = test::makeTheme(AppColorScheme::zinc, false);
    // A second theme inside the page, different from the application's. The dialog is opened from
    // a widget below it.
    auto* nested = new StraleTheme(dark, a.page);
    auto* inside = new QWidget;
    nested->setChild(inside);
    nested->show();
    QPointer<QWidget> content;
    a.open(
        [&content](DialogRoute&) {
            content = new Box({50, 50});
            return content.data();
        },
        true, inside);
    ASSERT_TRUE(content);
    // The content sits on the overlay, outside the nested theme, and must still find that very
    // theme object. Changing the application's theme afterwards must not reach it either.
    EXPECT_EQ(StraleTheme::sharedOf(content), dark);
    a.app.setTheme(test::makeTheme(AppColorScheme::forest, true));
    EXPECT_EQ(StraleTheme::sharedOf(content), dark);
}

TEST(AlertDialog, DimsTheWindowAroundARoundedCutOut)
{
    App a;
    QPointer<AlertDialog> dialog;
    a.open([&dialog](DialogRoute& r) {
        dialog = new AlertDialog(QStringLiteral("Your changes will be lost."), QStringLiteral("Unsaved changes"),
                                 {new OutlineButton(QStringLiteral("Cancel"), [&r] { r.close(); }),
                                  new PrimaryButton(QStringLiteral("Discard"), [&r] { r.close(true); })},
                                 "triangle-alert");
        return dialog.data();
    });
    a.finish(150);
    const QImage image = test::grabImage(a.app);
    // The white page dimmed to a fifth: 255 × 0.2 = 51. Two opposite corners are sampled to show
    // that the dimming covers the whole window.
    EXPECT_TRUE(test::near(image.pixelColor(3, 3), QColor(51, 51, 51), 2));
    EXPECT_TRUE(test::near(image.pixelColor(a.app.width() - 3, a.app.height() - 3), QColor(51, 51, 51), 2));
    // Inside the cut-out: the popover fill, undimmed.
    const QRect box(dialog->mapTo(&a.app, QPoint(0, 0)), dialog->size());
    // 14 px from the left is past the corner radius of 12, so the sample lies on the fill and not
    // in the curve.
    EXPECT_TRUE(test::near(image.pixelColor(box.left() + 14, box.top() + 4), role(a.theme, ColourRole::popover), 2));
    // The corner of radius 12 is dimmed page, not popover.
    EXPECT_TRUE(test::near(image.pixelColor(box.left(), box.top()), QColor(51, 51, 51), 12));
    // Keeps the image for viewing when the variable is set; no check depends on it.
    if (qEnvironmentVariableIsSet("VEL_SAVE_GRABS"))
        image.save(QDir::tempPath() + QStringLiteral("/velloria-alert-dialog.png"));
}

TEST(AlertDialog, LayoutFollowsTheDensity)
{
    for (DensityMode mode : {DensityMode::compact, DensityMode::normal}) {
        App a(test::makeTheme(AppColorScheme::zinc, true, mode));
        QPointer<AlertDialog> full;
        QPointer<AlertDialog> bare;
        // Created outside the builder so that their positions can be measured after the layout has
        // run.
        std::vector<QWidget*> actions{new OutlineButton(QStringLiteral("No"), [] {}),
                                     new PrimaryButton(QStringLiteral("Yes"), [] {})};
        a.open([&](DialogRoute&) {
            auto* column = new QWidget;
            auto* layout = new QVBoxLayout(column);
            // The body must be the widest part. If the buttons filled the row, right-aligned and
            // left-aligned actions would look the same.
            full = new AlertDialog(QStringLiteral("A body text that is wider than both buttons together"),
                                   QStringLiteral("Title"), actions, "info");
            bare = new AlertDialog(QStringLiteral("Body"), QStringLiteral("Title"));
            layout->addWidget(full);
            layout->addWidget(bare);
            return column;
        });
        a.finish();
        const double p = mode == DensityMode::compact ? 16 : 20;
        const double g = mode == DensityMode::compact ? 8 : 10;
        // Children are found in order, the title first and then the body. At least two are asked
        // for and not exactly two, since the actions can hold labels of their own.
        const auto labels = full->findChildren<TextLabel*>();
        ASSERT_GE(labels.size(), 2);
        const TextStyle title = labels[0]->resolvedStyle();
        EXPECT_EQ(title.size, 12.0);
        EXPECT_EQ(title.weight, 600);
        const TextStyle body = labels[1]->resolvedStyle();
        EXPECT_EQ(body.size, 12.0);
        EXPECT_EQ(body.colour, a.theme->colourScheme()[ColourRole::mutedForeground]);
        auto* icon = full->findChild<IconLabel*>();
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->resolvedSize(), 24.0);
        EXPECT_EQ(icon->resolvedColour(), a.theme->colourScheme()[ColourRole::mutedForeground]);
        // The title starts 1.4 p right of the icon; the container's padding is (1.4 p, 1.2 p, 1.4 p, 0.6 p).
        const QPoint titleAt = labels[0]->mapTo(full, QPoint(0, 0));
        const QPoint iconAt = icon->mapTo(full, QPoint(0, 0));
        // The leading 1 is the outline. In compact mode this gives 1 + 22 = 23 across and 1 + 19 =
        // 20 down; in normal mode 29 and 25.
        EXPECT_EQ(iconAt.x(), 1 + std::lround(1.4 * p));
        EXPECT_EQ(iconAt.y(), 1 + std::lround(1.2 * p));
        EXPECT_EQ(titleAt.x() - (iconAt.x() + 24), std::lround(1.4 * p));
        // Actions sit at the right, g apart, and the row ends at the padding.
        EXPECT_EQ(actions[1]->mapTo(full, QPoint(0, 0)).x() - (actions[0]->mapTo(full, QPoint(0, 0)).x() + actions[0]->width()),
                  std::lround(g));
        EXPECT_EQ(full->width() - 1 - std::lround(1.4 * p), actions[1]->mapTo(full, QPoint(0, 0)).x() + actions[1]->width());
        // Measured from the bottom edge: the 1-px outline, then 10 px of padding in compact mode
        // (0.6 × 16 = 9.6) or 12 in normal mode.
        EXPECT_EQ(full->height() - 1 - std::lround(0.6 * p),
                  actions[1]->mapTo(full, QPoint(0, 0)).y() + actions[1]->height());
        // No actions: no row, and no gap for it.
        EXPECT_EQ(bare->actionRow(), nullptr);
        EXPECT_EQ(bare->findChild<IconLabel*>(), nullptr);
        const auto bareLabels = bare->findChildren<TextLabel*>();
        // The last label must end right at the bottom padding, so a leftover gap above the absent
        // row would fail here.
        EXPECT_EQ(bare->height() - 1 - std::lround(0.6 * p),
                  bareLabels.back()->mapTo(bare, QPoint(0, 0)).y() + bareLabels.back()->height());
        EXPECT_EQ(full->container()->currentFill(), a.theme->colourScheme()[ColourRole::popover]);
    }
}

TEST(Card, FillBorderAndPadding)
{
    StraleTheme root(test::makeTheme());
    const ColourScheme& c = root.data()->colourScheme();
    auto* plain = new Card(new Box({10, 10}), &root);
    // The fill colour counts only for a filled card. Until then the theme's card colour is used,
    // and a filled card without a colour of its own falls back to the border colour.
    plain->setFillColor(0xFF123456);
    EXPECT_EQ(plain->currentFill(), c[ColourRole::card]);
    plain->setFilled(true);
    EXPECT_EQ(plain->currentFill(), 0xFF123456u);
    plain->setFillColor(std::nullopt);
    EXPECT_EQ(plain->currentFill(), c[ColourRole::border]);
    // Padding 16 on each side and a 1-px outline around the child.
    EXPECT_EQ(plain->sizeHint(), QSize(10 + 32 + 2, 10 + 32 + 2));
    auto* text = new TextLabel(QStringLiteral("Card"));
    // The card is not kept in a variable because the root, as its parent, deletes it. The label
    // takes its colour from the card around it.
    new Card(text, &root);
    EXPECT_EQ(text->resolvedStyle().colour, c[ColourRole::cardForeground]);
}

TEST(Basic, GapsOnlyBetweenPartsThatAreThere)
{
    StraleTheme root(test::makeTheme());
    root.resize(300, 100);
    auto* iconOnly = new Basic(new Box({20, 20}), nullptr, nullptr, nullptr, &root);
    // With no text parts the 16 px between icon and text must go as well, leaving just the box.
    EXPECT_EQ(iconOnly->sizeHint(), QSize(20, 20));
    auto* full = new Basic(new Box({20, 20}), new TextLabel(QStringLiteral("Title")),
                           new TextLabel(QStringLiteral("Subtitle")), new TextLabel(QStringLiteral("Content")),
                           &root);
    const auto labels = full->findChildren<TextLabel*>();
    ASSERT_EQ(labels.size(), 3);
    EXPECT_EQ(labels[0]->resolvedStyle().size, 14.0);
    EXPECT_EQ(labels[0]->resolvedStyle().weight, 500);
    EXPECT_EQ(labels[1]->resolvedStyle().size, 12.0);
    EXPECT_EQ(labels[2]->resolvedStyle().size, 14.0);
    // Gaps of a quarter and a half of the spacing (8): 2 and 4.
    const int column = labels[0]->sizeHint().height() + 2 + labels[1]->sizeHint().height() + 4 +
                       labels[2]->sizeHint().height();
    EXPECT_EQ(full->sizeHint().height(), column);
    // The icon, a gap of twice the spacing, and the widest of the three labels.
    EXPECT_EQ(full->sizeHint().width(), 20 + 16 + std::max({labels[0]->sizeHint().width(), labels[1]->sizeHint().width(),
                                                           labels[2]->sizeHint().width()}));
}

TEST(Join, SeparatorsOnlyBetweenNeighbours)
{
    const std::vector<int> none;
    EXPECT_TRUE(join(none, 0).empty());
    EXPECT_EQ(join(std::vector<int>{1}, 0), std::vector<int>{1});
    EXPECT_EQ(join(std::vector<int>{1, 2, 3}, 0), (std::vector<int>{1, 0, 2, 0, 3}));
    int made = 0;
    // A widget can be in one place only, so separators come from a function that is called once
    // for each gap: two widgets, one call, three entries.
    const auto widgets = joinWidgets({new QWidget, new QWidget}, [&made] {
        ++made;
        return new QWidget;
    });
    EXPECT_EQ(widgets.size(), 3u);
    EXPECT_EQ(made, 1);
    // None of these widgets has a parent, so the test has to delete them, the separator included.
    for (QWidget* w : widgets)
        delete w;
}

} // namespace
} // namespace vel
