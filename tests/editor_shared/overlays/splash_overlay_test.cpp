// The splash card on an injected clock: the intro's end, notices shown and marked seen one by one, the
// keyed fade, the welcome screen's actions and lists, and closing by a tap beside the card.

#include "editor_shared/overlays/splash_overlay.h"

#include "core/debug_log.h"
#include "editor_shared/overlays/blocking_fade_switcher.h"
#include "platform/url_launcher.h"
#include "strale_ui/button.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/strale_app.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPointer>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

namespace vel {
namespace {

// Drives the splash overlay and its fade switcher on a clock that moves when a test advances it,
// so the waits and fades can be checked at chosen milliseconds. The overlay tests build settings,
// hand them to an overlay on the page, advance the clock or click, then compare the overlay's
// state with what the callbacks recorded here. The fixture plays the page passively: it counts
// closes and dismissals but changes no settings, so a test that wants the page to react edits its
// settings and passes them in again. The callbacks capture the fixture, so it must outlive the
// overlay.
struct SplashFixture {
    // Declared before root: members are destroyed in reverse order, so the clock is still there
    // while the widget tree goes down.
    FakeClock clock;
    StraleApp root{test::makeTheme()};
    QWidget* page = new QWidget;
    std::vector<std::string> seen;
    int closes = 0;
    int noticesDone = 0;
    std::vector<std::string> calls;

    SplashFixture()
    {
        root.resize(1280, 800);
        root.setPage(page);
        root.show();
        // EXPECT rather than ASSERT, because ASSERT returns from the function with a value-less
        // return and cannot be used in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&root));
    }

    SplashSettings settings()
    {
        SplashSettings s;
        s.onClose = [this] { ++closes; };
        s.onNewMap = [this] { calls.push_back("new"); };
        // The return value tells the overlay whether a file was chosen. openChosen is read when
        // the callback runs, so setting it any time before the click is enough.
        s.onOpenMap = [this] {
            calls.push_back("open");
            return openChosen;
        };
        s.onRecover = [this] { calls.push_back("recover"); };
        s.onOpenRecent = [this](const QString& path) { calls.push_back("recent " + path.toStdString()); };
        // Takes the part after the last slash, so "/maps/b.vel" becomes "b.vel", the label the
        // tests look the button up by.
        s.displayNameOf = [](const QString& path) { return path.section(QLatin1Char('/'), -1); };
        s.links = helpLinks(QStringLiteral("https://code.example"));
        s.onNoticeShown = [this](const std::string& hash) { seen.push_back(hash); };
        s.onNoticesDone = [this] { ++noticesDone; };
        return s;
    }

    // The same fake clock fills both clock parameters, so one advance moves everything the overlay
    // times. The overlay is stretched over the whole page, which is why a tap beside the card
    // still lands on it.
    SplashOverlay* make(SplashSettings s, bool compact = false)
    {
        auto* overlay = new SplashOverlay(std::move(s), compact, clock, clock, page);
        overlay->setGeometry(page->rect());
        QCoreApplication::processEvents();
        return overlay;
    }

    // Pending events run first so that freshly built buttons have a size before the centre is
    // computed. A failed ASSERT leaves this helper but not the calling test, so a missing button
    // is reported and the test goes on. QPoint(0, 0) counts as null and means the centre, so the
    // very corner cannot be clicked through here.
    void click(QWidget* w, QPoint at = {})
    {
        ASSERT_TRUE(w);
        QCoreApplication::processEvents();
        ASSERT_FALSE(w->rect().isEmpty());
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at.isNull() ? w->rect().center() : at);
    }

    bool openChosen = false;
};

TEST(SplashOverlay, TheIntroEndsAfter1500MsOrWhenTheNoticesAnswer)
{
    struct Case {
        const char* name;
        std::int64_t answerAt; // 0: no answer
        std::int64_t introEnds;
    };
    for (const Case c : {Case{"no answer", 0, 1500}, Case{"an answer at 300 ms", 300, 300}}) {
        SCOPED_TRACE(c.name);
        SplashFixture f;
        SplashOverlay* overlay = f.make(f.settings());
        EXPECT_EQ(overlay->screen(), "intro");
        EXPECT_EQ(overlay->fade(), 1.0); // shown at once, no fade-in
        // Zero takes the other branch, which checks both sides of the limit: still the intro at
        // 1499 ms, over at 1500 ms.
        if (c.answerAt) {
            f.clock.advance(c.answerAt);
            EXPECT_EQ(overlay->screen(), "intro");
            SplashSettings answered = f.settings();
            // An answer with an empty notice list: it ends the intro early and leads to the
            // welcome screen.
            answered.noticesLoaded = true;
            overlay->setSettings(answered);
        } else {
            f.clock.advance(c.introEnds - 1);
            EXPECT_EQ(overlay->screen(), "intro");
            f.clock.advance(1);
        }
        EXPECT_FALSE(overlay->showingIntro());
        // No time passes between the end of the intro and this check, so screen() names the new
        // screen before the fade has run. The buttons are looked up after the fade.
        EXPECT_EQ(overlay->screen(), "welcome-desktop");
        // The welcome screen fades in after the intro has faded out.
        f.clock.advance(400);
        EXPECT_TRUE(overlay->findButton("Empty Map"));
        EXPECT_EQ(f.closes, 0);
    }
}

TEST(SplashOverlay, NoticesAreMarkedSeenAsEachShowsAndTheLastOneIsDismissed)
{
    SplashFixture f;
    SplashSettings s = f.settings();
    SplashOverlay* overlay = f.make(s);
    f.clock.advance(1500);
    // Notices that arrive after the intro replace the welcome screen.
    s.notices = {{"h1", "# First\n\nOne"}, {"h2", "## Second\n\nTwo"}};
    s.noticesLoaded = true;
    overlay->setSettings(s);
    EXPECT_EQ(overlay->screen(), "notice");
    // The first notice is marked in the same call that brings it in, without waiting for the fade.
    EXPECT_EQ(f.seen, (std::vector<std::string>{"h1"}));
    f.clock.advance(400);
    EXPECT_TRUE(overlay->findButton("Next"));
    EXPECT_FALSE(overlay->findButton("Dismiss"));
    f.click(overlay->findButton("Next"));
    // The index and the seen mark move with the click itself; the button row follows after the
    // fade.
    EXPECT_EQ(overlay->noticeIndex(), 1u);
    EXPECT_EQ(f.seen, (std::vector<std::string>{"h1", "h2"}));
    f.clock.advance(400);
    EXPECT_FALSE(overlay->findButton("Next"));
    f.click(overlay->findButton("Dismiss"));
    // Dismissing is reported to the page and the list stays as it was until the page passes new
    // settings.
    EXPECT_EQ(f.noticesDone, 1);
    // The page empties its notices: the welcome screen fades in.
    s.notices.clear();
    overlay->setSettings(s);
    EXPECT_EQ(overlay->screen(), "welcome-desktop");
    f.clock.advance(400);
    EXPECT_TRUE(overlay->findButton("Open..."));
    // Still two: neither the dismissal nor the way back to the welcome screen marks a notice
    // again.
    EXPECT_EQ(f.seen.size(), 2u);
}

TEST(SplashOverlay, NoticesArrivingWhileTheCardIsClosedAreMarkedSeenAtOnce)
{
    SplashFixture f;
    SplashSettings s = f.settings();
    s.visible = false;
    SplashOverlay* overlay = f.make(s);
    EXPECT_FALSE(overlay->isVisible());
    s.notices = {{"h1", "one"}};
    overlay->setSettings(s);
    // Marking does not wait for the card to be visible.
    EXPECT_EQ(f.seen, (std::vector<std::string>{"h1"}));
    EXPECT_FALSE(overlay->isVisible());
    // Reopened from the editor's actions: no intro, straight to the notice.
    s.visible = true;
    s.showIntro = false;
    overlay->setSettings(s);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->screen(), "notice");
}

TEST(BlockingFadeSwitcher, ShowsOnlyTheLatestChildAfterAFullFadeOut)
{
    FakeClock clock;
    StraleApp root{test::makeTheme()};
    auto* switcher = new BlockingFadeSwitcher("a", new QWidget, 180, clock, clock);
    root.setPage(switcher);
    // The same key: replaced at once.
    QPointer<QWidget> a2 = new QWidget;
    // QPointer turns null when its widget is deleted, which lets this test watch when the switcher
    // disposes of its children.
    switcher->setChild("a", a2);
    EXPECT_EQ(switcher->shown(), a2.data());
    EXPECT_EQ(switcher->opacity(), 1.0);
    // Two other keys during one fade-out: only the latest comes in.
    QPointer<QWidget> b = new QWidget;
    QPointer<QWidget> c = new QWidget;
    switcher->setChild("b", b);
    // Halfway through the 180 ms fade-out, the old child is still the one shown.
    clock.advance(90);
    EXPECT_EQ(switcher->shownKey(), "a");
    EXPECT_LT(switcher->opacity(), 1.0);
    switcher->setChild("c", c);
    // The waiting child that was overtaken is deleted inside setChild, before any event loop turn.
    EXPECT_TRUE(b.isNull());
    // The fade-out ends on the first frame past 180 ms.
    clock.advance(110);
    // 90 + 110 = 200 ms since "b" was set. Setting "c" must not restart the fade-out, or just 110
    // of its 180 ms would have passed and "a" would still show.
    EXPECT_EQ(switcher->shownKey(), "c");
    EXPECT_TRUE(a2.isNull());
    clock.advance(200);
    EXPECT_EQ(switcher->shown(), c.data());
    EXPECT_EQ(switcher->opacity(), 1.0);
}

TEST(SplashOverlay, OpenClosesOnlyWhenAFileWasChosen)
{
    for (const bool chosen : {false, true}) {
        SCOPED_TRACE(chosen);
        SplashFixture f;
        f.openChosen = chosen;
        SplashOverlay* overlay = f.make(f.settings());
        // 1500 ms for the intro and 400 ms for the change to the welcome screen, after which its
        // buttons can be found.
        f.clock.advance(1500 + 400);
        f.click(overlay->findButton("Open..."));
        EXPECT_EQ(f.calls, (std::vector<std::string>{"open"}));
        // The closing fade starts 250 ms after the click, so at 249 ms the card is still fully
        // opaque in both cases.
        f.clock.advance(249);
        EXPECT_EQ(overlay->fade(), 1.0);
        f.clock.advance(1 + 100);
        // At 350 ms the fade is 100 ms in if a file was chosen; otherwise the card stays at 1.0.
        // onClose has to wait for the end of the fade.
        EXPECT_EQ(overlay->fade() < 1.0, chosen);
        EXPECT_EQ(f.closes, 0);
        // The 200 ms fade ends on the first frame past it.
        f.clock.advance(120);
        EXPECT_EQ(f.closes, chosen ? 1 : 0);
        EXPECT_EQ(overlay->screen(), chosen ? "" : "welcome-desktop");
    }
}

TEST(SplashOverlay, ActionsRunThenCloseAndLinksLeaveTheCardOpen)
{
    struct Case {
        const char* button;
        std::string call;
    };
    for (const Case& c : {Case{"Empty Map", "new"}, Case{"Recover Last Session", "recover"},
                          Case{"b.vel", "recent /maps/b.vel"}}) {
        SCOPED_TRACE(c.button);
        SplashFixture f;
        SplashSettings s = f.settings();
        s.recentFiles = {"/maps/a.vel", "/maps/b.vel"};
        SplashOverlay* overlay = f.make(s);
        f.clock.advance(1500 + 400);
        f.click(overlay->findButton(c.button));
        EXPECT_EQ(f.calls, (std::vector<std::string>{c.call}));
        // The spinner of the intro shows while the card closes.
        EXPECT_EQ(overlay->screen(), "intro");
        // 250 ms of waiting plus the 200 ms fade, with 20 ms to spare for the frame that ends it.
        f.clock.advance(250 + 220);
        EXPECT_EQ(f.closes, 1);
    }
    SplashFixture f;
    std::vector<QString> opened;
    // The launcher is global and this one refers to a local vector, so the previous one must be
    // put back before the test returns. Keep checks that can leave the test early out of the
    // stretch in between.
    const UrlLauncher previous = setUrlLauncher([&](const QString& url) {
        opened.push_back(url);
        return true;
    });
    SplashOverlay* overlay = f.make(f.settings());
    f.clock.advance(1500 + 400);
    for (const char* label : {"Issues & Suggestions", "Releases", "Terms of Service", "Privacy Policy"})
        f.click(overlay->findButton(label));
    const HelpLinks links = helpLinks(QStringLiteral("https://code.example"));
    EXPECT_EQ(opened, (std::vector<QString>{links.issues, links.releases, links.terms, links.privacy}));
    // Well past the 470 ms in which an action would have closed the card.
    f.clock.advance(1000);
    EXPECT_EQ(f.closes, 0);
    setUrlLauncher(previous);
}

TEST(SplashOverlay, AFailingRecoveryLeavesTheCardOpen)
{
    DebugLogCapture log;
    SplashFixture f;
    SplashSettings s = f.settings();
    // The exception has to be caught on the overlay's side of the click, since Qt does not support
    // exceptions passing through its event handling. The log check below shows that the message is
    // kept.
    s.onRecover = [] { throw std::runtime_error("the last session cannot be opened"); };
    SplashOverlay* overlay = f.make(s);
    f.clock.advance(1500 + 400);
    f.click(overlay->findButton("Recover Last Session"));
    f.clock.advance(1000);
    EXPECT_EQ(f.closes, 0);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_TRUE(log.contains("the last session cannot be opened"));
}

TEST(SplashOverlay, RecentFilesListTheFirstThreeOrSayThereAreNone)
{
    struct Case {
        std::vector<QString> files;
        std::vector<QString> shown;
    };
    for (const Case& c : {Case{{}, {}}, Case{{"/a/1.vel", "/a/2.vel", "/a/3.vel", "/a/4.vel", "/a/5.vel"},
                                              {"1.vel", "2.vel", "3.vel"}}}) {
        SplashFixture f;
        SplashSettings s = f.settings();
        s.recentFiles = c.files;
        SplashOverlay* overlay = f.make(s);
        f.clock.advance(1500 + 400);
        for (const QString& name : c.shown)
            EXPECT_TRUE(overlay->findButton(name)) << name.toStdString();
        EXPECT_FALSE(overlay->findButton("4.vel"));
        QWidget* none = overlay->findButton("No recent files");
        // The placeholder is present exactly when the list is empty. It is itself a Button, which
        // the cast below relies on, and must be inactive.
        EXPECT_EQ(none != nullptr, c.files.empty());
        if (none) {
            EXPECT_FALSE(static_cast<Button*>(none)->isActive());
        }
    }
}

TEST(SplashOverlay, ATapBesideTheCardClosesItOnEveryScreen)
{
    // 0 ms is the intro; 1900 ms is the welcome screen after its fade.
    for (const std::int64_t at : {std::int64_t{0}, std::int64_t{1900}}) {
        SCOPED_TRACE(at);
        SplashFixture f;
        SplashOverlay* overlay = f.make(f.settings());
        f.clock.advance(at);
        // A tap on the card does not close it; one beside it does.
        f.click(overlay, overlay->card()->geometry().center());
        EXPECT_EQ(f.closes, 0);
        f.click(overlay, QPoint(5, 5));
        // The tap reports the close at once, with no clock advance, unlike the actions, which wait
        // and fade first.
        EXPECT_EQ(f.closes, 1);
    }
    // Closed by the page, the card fades out and then takes no pointer events.
    SplashFixture f;
    SplashSettings s = f.settings();
    SplashOverlay* overlay = f.make(s);
    s.visible = false;
    overlay->setSettings(s);
    // Half of the 200 ms closing fade: the overlay is still visible. The next 120 ms take it past
    // the end.
    f.clock.advance(100);
    EXPECT_TRUE(overlay->isVisible());
    f.clock.advance(120);
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_EQ(overlay->screen(), "");
}

TEST(SplashOverlay, TheCardIsDrawnFadedAtItsScaleWhileItCloses)
{
    SplashFixture f;
    SplashSettings s = f.settings();
    SplashOverlay* overlay = f.make(s);
    QCoreApplication::processEvents();
    const QRect card = overlay->card()->geometry();
    const int y = card.center().y();
    const QImage atRest = overlay->grab().toImage();
    // Two pixels from the left edge, level with the card's centre: the reference colour for "not
    // card".
    const QColor beside = atRest.pixelColor(2, y);
    // The card's drawn extent on the row through its centre: where pixels differ from beside it.
    const auto extent = [&](const QImage& shot) {
        int first = -1;
        int last = -1;
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (std::abs(c.red() - beside.red()) + std::abs(c.green() - beside.green()) +
                    std::abs(c.blue() - beside.blue()) > 6) {
                if (first < 0)
                    first = x;
                last = x;
            }
        }
        return std::pair{first, last};
    };
    const auto [restLeft, restRight] = extent(atRest);
    // Checks the measuring method itself against the layout before the closing card is judged by
    // it.
    EXPECT_NEAR(restLeft, card.left(), 1);
    EXPECT_NEAR(restRight, card.right(), 1);

    s.visible = false;
    overlay->setSettings(s);
    f.clock.advance(170);
    const double scale = overlay->scale();
    // Makes sure the shrinking is large enough to measure: at 0.98 a card 500 pixels wide loses 5
    // on each side, more than the tolerance of 2 used below.
    ASSERT_LT(scale, 0.98);
    const QImage closing = overlay->grab().toImage();
    QDir().mkpath(QStringLiteral("/tmp/velloria-grabs"));
    closing.save(QStringLiteral("/tmp/velloria-grabs/splash_card_closing.png"));
    const auto [left, right] = extent(closing);
    // The card shrinks about its centre, so each edge moves in by half * (1 - scale). With edges
    // at 400 and 880 and a scale of 0.95, half is 240, the centre 640, and the edges are expected
    // at 412 and 868.
    const double half = (restRight - restLeft) / 2.0;
    const double centre = (restRight + restLeft) / 2.0;
    EXPECT_NEAR(left, centre - half * scale, 2);
    EXPECT_NEAR(right, centre + half * scale, 2);
    // Beside the shrunken card the page shows, not a leftover of the card's full box.
    EXPECT_EQ(closing.pixelColor(restLeft + 2, y), beside);
    EXPECT_EQ(closing.pixelColor(restRight - 2, y), beside);
}

TEST(SplashOverlay, NoticesAreMarkdownInTheKitsSizes)
{
    const auto doc = noticeDocument(QStringLiteral("# Title\n\n## Part\n\nSome **bold** text"), 0xFF112233u);
    std::vector<std::pair<QString, int>> blocks;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        blocks.emplace_back(b.text(), b.charFormat().property(QTextFormat::FontPixelSize).toInt());
    // Fatal, because the lines below index the blocks. The blank lines of the Markdown separate
    // paragraphs and make no blocks of their own.
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0], (std::pair<QString, int>{"Title", 18}));
    EXPECT_EQ(blocks[1], (std::pair<QString, int>{"Part", 15}));
    EXPECT_EQ(blocks[2].first, "Some bold text");
    QTextCursor bold(doc->begin().next().next());
    // A cursor reports the format of the character before it. "Some " is 5 characters, so 6 steps
    // put it just after the "b" of "bold"; 5 would read the plain space.
    bold.movePosition(QTextCursor::NextCharacter, QTextCursor::MoveAnchor, 6);
    EXPECT_EQ(bold.charFormat().fontWeight(), 700); // the emphasis survives the restyle
    EXPECT_EQ(bold.charFormat().property(QTextFormat::FontPixelSize).toInt(), 13);
    EXPECT_EQ(bold.charFormat().foreground().color().rgba(), 0xFF112233u);
}

} // namespace
} // namespace vel
