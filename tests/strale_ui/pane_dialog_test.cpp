// The panes shown by showPaneDialog and showBlenderPaneDialog on a fake clock: their width per window, the
// backdrop pictured once per opening, the fade and scale, and the result delivered once when the pane
// goes, by each way of closing it.

#include "strale_ui/pane_dialog.h"

#include "strale_ui/button.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_label.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTest>

namespace vel {
namespace {

// Stands in for a pane's content with a fixed size hint of 200 by 100, so what the tests measure
// comes from the pane and not from its content.
struct Content : QWidget {
    explicit Content(QWidget* parent) : QWidget(parent) {}
    QSize sizeHint() const override { return {200, 100}; }
};

// Shows panes over a page in a real window and collects each delivered result in results. The
// clock is declared before root, so it is destroyed after the widgets that were given its address.
struct PaneFixture {
    FakeClock clock;
    std::shared_ptr<const ThemeData> theme = test::makeTheme();
    StraleApp root{theme};
    QWidget* page = new QWidget;
    std::vector<PaneRoute::Result> results;

    explicit PaneFixture(QSize size = {1000, 700})
    {
        root.setPage(page);
        test::showWindow(root, size);
    }
    // Opens a pane of either kind on the fake clock and returns it with its opening animation
    // already run to the end. A test that needs the first frames has to call showPaneDialog
    // itself.
    PaneRoute* show(bool titled, bool dismissible = true)
    {
        PaneDialogOptions options;
        options.dismissible = dismissible;
        options.clock = &clock;
        options.scheduler = &clock;
        const auto content = [](PaneRoute&, QWidget* parent) -> QWidget* { return new Content(parent); };
        const auto done = [this](const PaneRoute::Result& result) { results.push_back(result); };
        PaneRoute* route = titled ? showPaneDialog(page, QStringLiteral("Question"), content, done, options)
                                  : showBlenderPaneDialog(page, content, done, options);
        settle();
        return route;
    }
    // Advances 15 steps of 16 ms, 240 ms in all, which outlasts the 180 ms fade. Events are
    // processed after each step, so work posted by one step runs before the next.
    void settle()
    {
        for (int i = 0; i < 15; ++i) {
            clock.advance(16);
            QCoreApplication::processEvents();
        }
        test::settle();
    }
};

// The width is the window's less 24, held between 0 and the limit of the kind: 300 gives 276 for
// both, 2000 would give 1976 and is cut to 360 or 450, and 20 would give -4 and becomes 0.
TEST(PaneDialog, WidthIsTheWindowLess24UpToTheKindsLimit)
{
    struct Case {
        int window;
        int titled;
        int untitled;
    };
    for (const Case c : {Case{300, 276, 276}, Case{2000, 360, 450}, Case{20, 0, 0}}) {
        SCOPED_TRACE(c.window);
        PaneFixture f({c.window, 600});
        PaneRoute* titled = f.show(true);
        ASSERT_TRUE(titled);
        EXPECT_EQ(titled->paneWidth(), c.titled);
        // The titled pane is closed and faded out first, so the untitled one opens over the bare
        // page.
        titled->close();
        f.settle();
        PaneRoute* untitled = f.show(false);
        ASSERT_TRUE(untitled);
        EXPECT_EQ(untitled->paneWidth(), c.untitled);
        EXPECT_TRUE(qobject_cast<BlenderPaneShell*>(untitled->pane()));
    }
}

TEST(PaneDialog, FadesAndScalesInOverOneBlurredPicture)
{
    PaneFixture f;
    PaneDialogOptions options;
    options.clock = &f.clock;
    options.scheduler = &f.clock;
    // The empty braces are the result callback: this test never closes the pane, so it has no
    // result to collect.
    PaneRoute* route = showPaneDialog(f.page, QStringLiteral("Question"),
                                      [](PaneRoute&, QWidget* parent) -> QWidget* { return new Content(parent); }, {},
                                      options);
    ASSERT_TRUE(route);
    // The clock has not moved since the pane was opened, so these are the exact start values of
    // the animation.
    EXPECT_DOUBLE_EQ(route->fade(), 0.0);
    EXPECT_DOUBLE_EQ(route->scale(), 0.93);
    // Partway through, only the bounds are checked, so the easing curve can change without
    // breaking the test.
    f.clock.advance(90);
    EXPECT_GT(route->fade(), 0.0);
    EXPECT_LT(route->scale(), 1.0);
    EXPECT_GT(route->scale(), 0.93);
    f.settle();
    EXPECT_DOUBLE_EQ(route->fade(), 1.0);
    EXPECT_DOUBLE_EQ(route->scale(), 1.0);
    // Counted after all the animation frames, so a backdrop pictured again on each frame would
    // give more than one.
    EXPECT_EQ(route->backdropGrabs(), 1);
    auto* dialog = qobject_cast<PaneDialog*>(route->pane());
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->titleLabel()->text(), "Question");
}

// A table of ways to close the pane, each run on a fresh fixture. An empty result means closed
// without an answer, which is distinct from an answer of false.
TEST(PaneDialog, TheResultArrivesOnceWhenThePaneGoes)
{
    enum class Way { cross, backdrop, contentTrue, contentFalse };
    struct Case {
        const char* name;
        bool titled;
        bool dismissible;
        Way way;
        std::optional<bool> result;
        bool closes;
    };
    const Case cases[] = {
        {"titled cross", true, true, Way::cross, std::nullopt, true},
        {"titled backdrop", true, true, Way::backdrop, std::nullopt, true},
        {"titled content", true, true, Way::contentTrue, true, true},
        {"untitled cross", false, true, Way::cross, std::nullopt, true},
        {"untitled backdrop", false, true, Way::backdrop, std::nullopt, true},
        {"not dismissible: backdrop ignored", true, false, Way::backdrop, std::nullopt, false},
        {"not dismissible: content", true, false, Way::contentFalse, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaneFixture f;
        // The route deletes itself after its fade, so it is held in a QPointer, which turns null
        // at that moment and can be tested below.
        QPointer<PaneRoute> route = f.show(c.titled, c.dismissible);
        ASSERT_TRUE(route);
        QWidget* cross = nullptr;
        if (auto* dialog = qobject_cast<PaneDialog*>(route->pane()))
            cross = dialog->closeButton();
        else if (auto* shell = qobject_cast<BlenderPaneShell*>(route->pane()))
            cross = shell->closeButton();
        // Both kinds of pane have a close button exactly when they are dismissible.
        EXPECT_EQ(cross != nullptr, c.dismissible);
        switch (c.way) {
        case Way::cross:
            ASSERT_TRUE(cross);
            test::click(*cross, cross->rect().center());
            break;
        // The point lies in the corner of the 1000 by 700 route, well away from the pane, so the
        // backdrop takes the click.
        case Way::backdrop: test::click(*route, {5, 5}); break;
        case Way::contentTrue: route->close(QVariant(true)); break;
        case Way::contentFalse: route->close(QVariant(false)); break;
        }
        // An ignored click must leave the pane open with nothing delivered, even after enough time
        // for a fade to end.
        if (!c.closes) {
            f.settle();
            EXPECT_TRUE(f.results.empty());
            EXPECT_TRUE(route);
            continue;
        }
        // The fake clock has not advanced since the close, so the result must come at once and not
        // at the end of the fade.
        ASSERT_EQ(f.results.size(), 1u);
        EXPECT_EQ(f.results[0].has_value(), c.result.has_value());
        if (c.result && f.results[0]) {
            EXPECT_EQ(f.results[0]->toBool(), *c.result);
        }
        // A second close is ignored; the pane fades out over 180 ms and then goes.
        if (route)
            route->close(QVariant(true));
        EXPECT_EQ(f.results.size(), 1u);
        f.settle();
        // A deleteLater posted outside a running event loop can still be waiting after
        // processEvents, so the deletion is forced before the pointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(route);
    }
}

} // namespace
} // namespace vel
