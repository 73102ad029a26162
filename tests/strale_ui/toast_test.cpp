/*
 * Exercises two ways of showing a toast: a process-wide queue whose requests a CanvasToastLayer
 * draws as cards, and an OverlayToastHost that sits in the app's overlay stack. showAppToast
 * chooses between them, and the first tests check that choice and the queue alone. The later tests
 * build a real window through a fixture and hand one fake clock to the code as both clock and
 * scheduler, so toast time passes only when a test advances it. The queue outlives each test, so
 * leftover requests have to be cleared or they would show up in the next one.
 */
#include "strale_ui/kit_test_support.h"

#include "strale_ui/overlay_toast.h"
#include "strale_ui/root_overlay.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/theme/strale_theme.h"
#include "strale_ui/toast.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vel {
namespace {

using namespace std::chrono_literals;

// Qt holds back deleteLater deletions until control returns to a suitable event loop, which a test
// body does not do by itself. Sending the DeferredDelete events explicitly, with a null receiver
// for all objects, makes closed cards really go away before their absence is checked.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    test::settle();
}

// Empties the process-wide queue between tests.
void clearQueue()
{
    auto& queue = DesktopToastQueue::instance();
    // The front is read anew each round because remove changes the list being walked.
    while (!queue.requests().empty())
        queue.remove(queue.requests().front().key);
}

// Every call draws a fresh key, so requests with equal titles stay distinct. Tests keep the
// returned value to look its key up later with queued(). A null duration makes a toast without a
// timer.
ToastRequest request(QString title, ToastDuration duration = 5000ms, std::optional<QString> description = std::nullopt,
                     ToastSeverity severity = ToastSeverity::info)
{
    return {DesktopToastQueue::nextKey(), std::move(title), std::move(description), severity, duration};
}

bool queued(std::uint64_t key)
{
    const auto& r = DesktopToastQueue::instance().requests();
    return std::any_of(r.begin(), r.end(), [key](const ToastRequest& q) { return q.key == key; });
}

// A window with a canvas-like page holding the toast layer; the fake clock drives every animation.
struct DesktopFixture {
    // Declared before the app so that it is destroyed after it: the layer on the app's page is
    // built with this clock.
    FakeClock clock;
    StraleApp app;
    QWidget* page = new QWidget;
    // Stays null until mount() runs, so a fixture built with mountLayer false must not touch it
    // before then.
    CanvasToastLayer* layer = nullptr;

    explicit DesktopFixture(bool light = false, bool mountLayer = true)
        : app(test::makeTheme(AppColorScheme::zinc, light))
    {
        // Done before the layer exists, so a new layer does not start with cards for another
        // test's requests.
        clearQueue();
        test::fillBackground(*page, QColor(40, 90, 160));
        app.setPage(page);
        if (mountLayer)
            mount();
        test::showWindow(app, {1000, 700});
    }
    // The body runs before the members are destroyed, so the requests are removed while the app
    // and clock still exist.
    ~DesktopFixture() { clearQueue(); }

    // Can be called again to stand in for a page that is reopened. It overwrites the pointer, so
    // the earlier layer has to be deleted first.
    void mount()
    {
        layer = new CanvasToastLayer(page, clock, clock);
        layer->show();
    }
    // The last step is shortened so the steps add up to exactly the time asked for: 110 ms becomes
    // 27 steps of 4 ms and one of 2 ms.
    void advance(std::int64_t millis)
    {
        // In frame-sized steps, as the animations tick.
        for (std::int64_t t = 0; t < millis; t += 4)
            clock.advance(std::min<std::int64_t>(4, millis - t));
    }
};

TEST(DesktopToastQueue, RemoveNotifiesOnlyWhenSomethingLeft)
{
    clearQueue();
    auto& queue = DesktopToastQueue::instance();
    int notified = 0;
    // Declared after the counter, so it is destroyed before the variable its callback captures by
    // reference.
    const Subscription s = queue.addListener([&] { ++notified; });
    const ToastRequest r = request("Saved");
    queue.add(r);
    EXPECT_EQ(notified, 1);
    // The queue holds only r, so this key matches nothing and the count must stay at 1.
    queue.remove(r.key + 1000);
    EXPECT_EQ(notified, 1);
    queue.remove(r.key);
    EXPECT_EQ(notified, 2);
    EXPECT_TRUE(queue.requests().empty());
}

// The limit is inclusive: a width of 900 goes to the desktop queue and 899 to the overlay. An
// explicit isMobile wins over the width in both directions, so 600 with false is queued and 1200
// with true is hosted.
TEST(ShowAppToast, ChoosesThePresentationByWidthUnlessTold)
{
    struct Case {
        int width;
        std::optional<bool> isMobile;
        bool desktop;
    };
    const Case cases[] = {
        {900, std::nullopt, true}, {899, std::nullopt, false}, {600, false, true}, {1200, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        clearQueue();
        FakeClock clock;
        StraleApp app(test::makeTheme());
        app.setPage(new QWidget);
        test::showWindow(app, {c.width, 500});
        AppToastOptions options;
        options.isMobile = c.isMobile;
        options.clock = &clock;
        options.scheduler = &clock;
        showAppToast(app.page(), ToastSeverity::success, QString("Map written"), "Saved", options);
        // Together with the check of the overlay stack below, this shows that exactly one route
        // was taken: a queued toast creates no host, and a hosted one leaves the queue empty.
        EXPECT_EQ(DesktopToastQueue::instance().requests().size(), c.desktop ? 1u : 0u);
        const auto stack = app.overlay()->stack();
        const bool hosted = std::any_of(stack.begin(), stack.end(), [](QWidget* w) { return qobject_cast<OverlayToastHost*>(w); });
        EXPECT_EQ(hosted, !c.desktop);
        clearQueue();
    }
}

// The window is 1000 wide, so both toasts go to the queue, where their durations can be read
// directly. No layer is mounted, so nothing takes them out again.
TEST(ShowAppToast, DurationDefaultsToFiveSecondsAndNoneMeansNoTimer)
{
    clearQueue();
    StraleApp app(test::makeTheme());
    app.setPage(new QWidget);
    test::showWindow(app, {1000, 500});
    showAppToast(app.page(), ToastSeverity::info, std::nullopt, "Default");
    AppToastOptions none;
    // Setting the option to null differs from leaving it alone: untouched options give 5000 ms,
    // while null reaches the queue as no duration at all.
    none.showDuration = std::nullopt;
    showAppToast(app.page(), ToastSeverity::info, std::nullopt, "Sticky", none);
    const auto& r = DesktopToastQueue::instance().requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].showDuration, 5000ms);
    EXPECT_FALSE(r[1].showDuration);
    EXPECT_NE(r[0].key, r[1].key);
    clearQueue();
}

// The request leaves the queue when the exit animation ends, not when the duration does. At 5200
// ms the card is closing but still queued; by 5260 ms it is gone. The card widget itself
// disappears only once deferred deletions have run.
TEST(CanvasToastLayer, AToastLeavesAfterItsDurationAndItsExitAnimation)
{
    DesktopFixture f;
    const ToastRequest r = request("Saved");
    DesktopToastQueue::instance().add(r);
    ASSERT_EQ(f.layer->cards().size(), 1u);
    f.advance(5200);
    EXPECT_TRUE(queued(r.key));
    EXPECT_TRUE(f.layer->cards()[0]->isClosing());
    f.advance(60); // 5.26 s
    EXPECT_FALSE(queued(r.key));
    flushDeletes();
    EXPECT_TRUE(f.layer->cards().empty());
}

// Hovering pauses this timer rather than restarting it. After 3 of 5 seconds 2 are left, so
// leaving at 10 s makes the duration end at 12 s, and the exit animation carries the request past
// 12.2 s.
TEST(CanvasToastLayer, HoverFreezesTheDrainBarAndLeavingResumesIt)
{
    DesktopFixture f;
    const ToastRequest r = request("Saved");
    DesktopToastQueue::instance().add(r);
    DesktopToastCard* card = f.layer->cards()[0];
    f.advance(3000);
    test::moveTo(*card, {40, 20});
    const double frozen = card->remaining();
    // 3000 of 5000 ms are used up, so 2000 / 5000 = 0.4 of the bar remains.
    EXPECT_NEAR(frozen, 0.4, 0.01);
    f.advance(7000); // hovered until 10 s
    EXPECT_DOUBLE_EQ(card->remaining(), frozen);
    test::moveTo(*f.page, {100, 600});
    f.advance(2200); // 12.2 s
    EXPECT_TRUE(queued(r.key));
    f.advance(60);
    EXPECT_FALSE(queued(r.key));
}

TEST(CanvasToastLayer, CardsStackOldestFirstAndCloseIndependently)
{
    DesktopFixture f;
    const ToastRequest a = request("First", 5000ms);
    const ToastRequest b = request("Second", std::nullopt, QString("No timer"));
    const ToastRequest c = request("Third", 5000ms, QString("Described"), ToastSeverity::error);
    for (const auto& r : {a, b, c})
        DesktopToastQueue::instance().add(r);
    // Long enough for the entry animations to finish, so the positions read below are settled.
    f.advance(400);
    auto cards = f.layer->cards();
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[0]->request().key, a.key);
    EXPECT_LT(cards[0]->y(), cards[1]->y());
    EXPECT_LT(cards[1]->y(), cards[2]->y());
    // 320 wide, 8 from the top and right of the page.
    EXPECT_EQ(f.layer->geometry().topLeft(), QPoint(1000 - 8 - 320, 8));
    EXPECT_EQ(cards[0]->width(), 320);

    // The untimed card has no drain bar and stays; its close button removes it alone.
    const int untimedHeight = cards[1]->height();
    // The first card has a title only and a timer, the second a description but no timer, yet
    // their heights differ by just the 3 px of the bar.
    EXPECT_EQ(cards[0]->height() - untimedHeight, 3);
    test::click(*cards[1], cards[1]->closeButtonRect().center());
    f.advance(300);
    EXPECT_FALSE(queued(b.key));
    EXPECT_TRUE(queued(a.key));
    EXPECT_TRUE(queued(c.key));
    // The clock now stands at 5700 ms, past the duration and exit of the two timed cards, which
    // closing the middle one did not disturb.
    f.advance(5000);
    EXPECT_TRUE(DesktopToastQueue::instance().requests().empty());
}

// A request's time starts with its card, not when it is queued. Without a layer, 8 seconds pass
// and a 5-second toast is still waiting, then begins with a full bar when one is mounted.
TEST(CanvasToastLayer, RequestsWaitForALayerAndThenShowInFull)
{
    DesktopFixture f(false, false);
    const ToastRequest r = request("Waiting");
    DesktopToastQueue::instance().add(r);
    f.advance(8000);
    EXPECT_TRUE(queued(r.key));
    f.mount();
    ASSERT_EQ(f.layer->cards().size(), 1u);
    EXPECT_DOUBLE_EQ(f.layer->cards()[0]->remaining(), 1.0);
    EXPECT_LT(f.layer->cards()[0]->entry(), 0.01);
    // Taken down before its exit completes: it stays queued and shows again with a fresh start.
    f.advance(5100);
    // At 5100 ms the duration is over but the exit is still running, and only a finished exit
    // takes the request out of the queue. Deleting directly, not through deleteLater, removes the
    // layer before the clock moves on.
    delete f.layer;
    f.advance(1000);
    EXPECT_TRUE(queued(r.key));
    f.mount();
    EXPECT_DOUBLE_EQ(f.layer->cards()[0]->remaining(), 1.0);
}

// The horizontal offset is (1 - entry) * 24 px, rounded: 24 at the start, 6 when entry is 0.75,
// and 0 once it has finished.
TEST(CanvasToastLayer, EntrySlidesInFromTheRightWhileFadingIn)
{
    DesktopFixture f;
    DesktopToastQueue::instance().add(request("Saved"));
    DesktopToastCard* card = f.layer->cards()[0];
    EXPECT_EQ(card->x(), 24);
    f.advance(110);
    const double t = card->entry();
    EXPECT_GT(t, 0.5);
    EXPECT_LT(t, 1.0);
    EXPECT_EQ(card->x(), static_cast<int>(std::lround((1 - t) * 24)));
    f.advance(200);
    EXPECT_EQ(card->x(), 0);
}

TEST(CanvasToastGrab, AColumnOfDesktopToasts)
{
    for (const bool light : {false, true}) {
        DesktopFixture f(light);
        DesktopToastQueue::instance().add(request("Map saved", 5000ms, QString("Written to central.vel"), ToastSeverity::success));
        DesktopToastQueue::instance().add(request("Heads up", std::nullopt));
        DesktopToastQueue::instance().add(request("Could not export", 5000ms, QString("The folder is read-only"), ToastSeverity::error));
        // Half of the 5000 ms duration, so the drain bar fills about 160 of the card's 320 px. The
        // probes at 60 and 260 px lie well to either side of that edge.
        f.advance(2500);
        const QImage image = test::grabImage(f.app);
        image.save(light ? "/tmp/vel_toast_column_light.png" : "/tmp/vel_toast_column.png");
        const auto theme = f.app.theme();
        const auto cards = f.layer->cards();
        ASSERT_EQ(cards.size(), 3u);
        // The image covers the whole app, so the card's position has to be mapped into app
        // coordinates before pixels are sampled.
        const QRect first(cards[0]->mapTo(&f.app, QPoint()), cards[0]->size());
        // Card fill, and the severity glyph drawn in `foreground` inside its box.
        EXPECT_TRUE(test::near(image.pixelColor(first.left() + 200, first.top() + 4), test::role(theme, ColourRole::popover), 3));
        const QRect glyphBox(first.left() + 8 + 4, first.top() + 8 + 4, 24, 24);
        // The colour farthest from the card fill stands for the glyph. Smoothed edges can blend
        // the two, hence the wide tolerance in the next check.
        const QColor ink = test::farthestFrom(image.copy(glyphBox), test::role(theme, ColourRole::popover));
        EXPECT_TRUE(test::near(ink, test::role(theme, ColourRole::foreground), 60));
        // The drain bar: accent on the left part at half time, the track on the right.
        const int barY = first.bottom() - 1;
        // QRect::bottom() is the last row inside the rectangle, so one less is the middle row of
        // the 3-px bar.
        EXPECT_TRUE(test::near(image.pixelColor(first.left() + 60, barY), test::role(theme, ColourRole::green), 3));
        const QColor track = image.pixelColor(first.left() + 260, barY);
        EXPECT_FALSE(test::near(track, test::role(theme, ColourRole::green), 30));
    }
}

// ---- overlay host ----

struct OverlayFixture {
    FakeClock clock;
    StraleApp app{test::makeTheme()};
    QWidget* page = new QWidget;
    // Holds pointers to the clock above, so it must not be used after the fixture is gone.
    OverlayToastOptions options{&clock, &clock};

    OverlayFixture()
    {
        test::fillBackground(*page, test::role(app.theme(), ColourRole::background));
        app.setPage(page);
        test::showWindow(app, {700, 600});
    }
    // The builder captures the title by value, so it stays valid however late the content is
    // built.
    std::shared_ptr<AttachedToast> show(QString title, std::chrono::milliseconds duration = 5000ms)
    {
        return showToast(
            page, [title](const AttachedToast&) { return makeToastCardContent(title, QString("Details")); }, duration,
            options);
    }
    // Searches the stack on each call and returns null while no toast has created a host.
    OverlayToastHost* host() const
    {
        for (QWidget* w : app.overlay()->stack())
            if (auto* h = qobject_cast<OverlayToastHost*>(w))
                return h;
        return nullptr;
    }
    void advance(std::int64_t millis)
    {
        for (std::int64_t t = 0; t < millis; t += 4)
            clock.advance(std::min<std::int64_t>(4, millis - t));
    }
};

TEST(OverlayToastHost, OneHostPerOverlayInsertedOnceAndKept)
{
    OverlayFixture f;
    const auto a = f.show("One", 1000ms);
    OverlayToastHost* host = f.host();
    ASSERT_NE(host, nullptr);
    const auto b = f.show("Two", 1000ms);
    EXPECT_EQ(f.host(), host);
    EXPECT_EQ(a->controller, b->controller);
    // Covers the 1000-ms durations and the 500-ms exits, so both toasts are gone while their host
    // stays in the stack for later ones.
    f.advance(2000);
    EXPECT_TRUE(a->controller->toasts().empty());
    EXPECT_EQ(f.host(), host);
    const auto stack = f.app.overlay()->stack();
    EXPECT_EQ(std::count_if(stack.begin(), stack.end(), [](QWidget* w) { return qobject_cast<OverlayToastHost*>(w) != nullptr; }),
              1);
}

// Each newer toast in front multiplies the scale by 0.9 and adds 12 px of lift. With two in front,
// the oldest has 0.9 * 0.9 = 0.81 and 24 px. looks() lists them oldest first.
TEST(OverlayToastHost, StacksOlderToastsSmallerAndHigherAndPaintsTheNewestLast)
{
    OverlayFixture f;
    f.show("Oldest");
    f.show("Middle");
    f.show("Newest");
    f.advance(600);
    const auto looks = f.host()->looks();
    ASSERT_EQ(looks.size(), 3u);
    const double scales[] = {0.81, 0.9, 1.0};
    const double lifts[] = {24, 12, 0};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(looks[i].scale, scales[i], 1e-9);
        EXPECT_DOUBLE_EQ(looks[i].lift, lifts[i]);
        EXPECT_DOUBLE_EQ(looks[i].opacity, 1.0);
        // Scaled about the bottom centre: the centre line stays.
        EXPECT_NEAR(looks[i].shown().center().x(), looks[2].shown().center().x(), 1e-9);
    }
    // At the bottom right, 1.5 × the container padding (16) inside the overlay.
    EXPECT_DOUBLE_EQ(looks[2].shown().right(), 700 - 24);
    EXPECT_DOUBLE_EQ(looks[2].shown().bottom(), 600 - 24);

    const QImage image = test::grabImage(f.app);
    image.save("/tmp/vel_overlay_toast_stack.png");
    // The newest card is in front: its full-size box shows its own card fill at its top edge, below the
    // older cards' lifted tops.
    const QRectF newest = looks[2].shown();
    const QColor cardFill = test::role(f.app.theme(), ColourRole::card);
    EXPECT_TRUE(test::near(image.pixelColor(int(newest.center().x()), int(newest.top()) + 3), cardFill, 4));
    // Its title is drawn (not covered by an older card).
    const QColor ink = test::farthestFrom(image.copy(QRect(int(newest.left()) + 17, int(newest.top()) + 17, 80, 14)), cardFill);
    EXPECT_FALSE(test::near(ink, cardFill, 60));
}

TEST(OverlayToastHost, EntrySlidesUpOverHalfASecond)
{
    OverlayFixture f;
    f.show("Sliding");
    const auto start = f.host()->looks()[0];
    EXPECT_DOUBLE_EQ(start.opacity, 0.0);
    EXPECT_DOUBLE_EQ(start.shift.y(), start.box.height());
    f.advance(250);
    const auto mid = f.host()->looks()[0];
    // Half way through the 500 ms, ease-out cubic gives 1 - 0.5^3 = 0.875, which lies between the
    // two bounds.
    EXPECT_GT(mid.opacity, 0.7); // ease-out cubic
    EXPECT_LT(mid.opacity, 1.0);
    f.advance(300);
    EXPECT_DOUBLE_EQ(f.host()->looks()[0].opacity, 1.0);
    EXPECT_DOUBLE_EQ(f.host()->looks()[0].shift.y(), 0.0);
}

// Unlike the desktop cards, leaving starts the whole duration again. Only 500 ms were left before
// the hover, so a merely resumed timer would have removed the toast well before the check at 1900
// ms.
TEST(OverlayToastHost, HoverStopsTheTimerAndLeavingRestartsTheFullDuration)
{
    OverlayFixture f;
    const auto toast = f.show("Hover me", 2000ms);
    f.advance(1500);
    const QPointF centre = f.host()->looks()[0].shown().center();
    test::moveTo(*f.host(), centre.toPoint());
    EXPECT_FALSE(f.host()->isTimerRunning(toast.get()));
    f.advance(5000);
    EXPECT_EQ(toast->controller->toasts().size(), 1u);
    // This point is still inside the host but off the toast, so hover is judged by the toast's own
    // box and not by the host widget.
    test::moveTo(*f.host(), {10, 10});
    EXPECT_TRUE(f.host()->isTimerRunning(toast.get()));
    f.advance(1900);
    EXPECT_EQ(toast->controller->toasts().size(), 1u);
    f.advance(700); // 2 s, then the 500-ms exit
    EXPECT_TRUE(toast->controller->toasts().empty());
}

// The swipe has to go beyond 160 px, in either direction, to dismiss: exactly 160 snaps back and
// 161 does not. The timer is stopped while the toast is being dragged.
TEST(OverlayToastHost, ASwipeOfHalfTheWidthSnapsBackAndMoreDismisses)
{
    struct Case {
        int dx;
        bool dismissed;
    };
    for (const Case& c : {Case{160, false}, Case{-160, false}, Case{161, true}, Case{-170, true}}) {
        SCOPED_TRACE(c.dx);
        OverlayFixture f;
        const auto toast = f.show("Swipe", 3000ms);
        f.advance(600);
        OverlayToastHost* host = f.host();
        const QPoint from = host->looks()[0].shown().center().toPoint();
        test::press(*host, from);
        test::moveTo(*host, from + QPoint(c.dx / 2, 0));
        test::moveTo(*host, from + QPoint(c.dx, 0));
        EXPECT_FALSE(host->isTimerRunning(toast.get()));
        test::release(*host, from + QPoint(c.dx, 0));
        if (c.dismissed) {
            // The toast turns invisible on release, before the clock moves, but stays in the
            // controller's list until its removal time has passed.
            EXPECT_DOUBLE_EQ(host->looks()[0].opacity, 0.0);
            f.advance(600);
            EXPECT_TRUE(toast->controller->toasts().empty());
        } else {
            EXPECT_DOUBLE_EQ(host->looks()[0].shift.x(), 0.0);
            // Snapped back with its timer restarted in full.
            f.advance(2900);
            // 2900 ms is just short of the restarted 3000. Another 700 gives 3600, past the 3500
            // at which the exit ends.
            EXPECT_EQ(toast->controller->toasts().size(), 1u);
            f.advance(700);
            EXPECT_TRUE(toast->controller->toasts().empty());
        }
    }
}

// The overlay route replaces a missing duration with 24 * 60 * 60 * 1000 = 86,400,000 ms, whereas
// the desktop queue keeps it empty.
TEST(OverlayToastHost, AToastWithoutDurationStaysADay)
{
    OverlayFixture f;
    AppToastOptions options;
    options.isMobile = true;
    options.showDuration = std::nullopt;
    options.clock = &f.clock;
    options.scheduler = &f.clock;
    showAppToast(f.page, ToastSeverity::error, std::nullopt, "Sticky", options);
    ASSERT_NE(f.host(), nullptr);
    const auto& toasts = toastHostControllerOf(f.app.overlay())->toasts();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0]->data.showDuration, std::chrono::milliseconds(86'400'000));
}

TEST(OverlayToastHost, ContentKeepsTheThemeWhereItWasAsked)
{
    OverlayFixture f;
    auto* inner = new StraleTheme(test::makeTheme(AppColorScheme::zinc, true), f.page);
    auto* asker = new QWidget;
    inner->setChild(asker);
    const auto toast = showToast(
        asker, [](const AttachedToast&) { return makeToastCardContent("Light", std::nullopt); }, 5000ms, f.options);
    QWidget* content = f.host()->contentOf(toast.get());
    ASSERT_NE(content, nullptr);
    // The host lives in the app's overlay, outside the inner theme, so the content must carry the
    // asker's theme with it. Comparing pointers demands the same theme object, not an equal copy.
    EXPECT_EQ(StraleTheme::maybeOf(content), inner->data().get());
}

} // namespace
} // namespace vel
