// The shared map page over the loopback backend: loading, the summary card with its scatter of stations,
// the failure text for every kind of failed load, and a reply that comes after the page has gone.

#include "pages/shared/shared_view_page.h"

#include "core/debug_log.h"
#include "editor_shared/editor_page_fixture.h"
#include "json/write.h"
#include "storage/map_serialisation.h"
#include "support/fake_backend.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTest>

#include <cstdlib>
#include <ctime>

namespace vel {
namespace {

using test::FakeBackend;
using test::ScriptedReply;

// The page shows this one text for every failing case below; what tells the causes apart is in the
// log, not on screen.
const QString kFailure = QStringLiteral("Couldn't load this map \u2014 the link may have been revoked.");

// The reply of a share whose map has the stations and one line, updated at the time given.
QByteArray sharedReply(const std::vector<Point>& stations, const char* updatedAt = "2025-03-07T18:04:09.512Z",
                       std::int64_t schemaVersion = kMapSchemaVersion)
{
    MapDocumentParts parts;
    // The counter moves on between the two ids, so station_0 gets node_1, station_1 gets node_2,
    // and so on. Both stay unique within the map.
    int n = 0;
    for (const Point& p : stations) {
        auto station = std::make_shared<StationData>();
        station->id = "station_" + std::to_string(n++);
        station->nodeId = "node_" + std::to_string(n);
        station->position = p;
        parts.stations.push_back(station);
    }
    auto line = std::make_shared<MetroLine>();
    line->id = 1;
    line->name = "L1";
    parts.metroLines.push_back(line);
    std::string envelope = json::write(MapSerialisation::toJson(parts));
    // An older document is made by rewriting the written text, as toJson writes the current
    // version. The key must appear exactly as built here, with no space after the colon: if find
    // returns npos, replace throws std::out_of_range.
    if (schemaVersion != kMapSchemaVersion) {
        const std::string key = "\"schemaVersion\":" + std::to_string(kMapSchemaVersion);
        envelope.replace(envelope.find(key), key.size(), "\"schemaVersion\":" + std::to_string(schemaVersion));
    }
    // The envelope goes in as raw JSON, not as a quoted string. updatedAt is pasted in unescaped,
    // so it must hold no quotes or backslashes.
    return QByteArray::fromStdString(R"({"name":"Test","data":)" + envelope + R"(,"updated_at":")" + updatedAt +
                                     "\"}");
}

// Pages from open() talk to this fixture's backend, so the fixture has to outlive them. The tests
// declare it first, which destroys the page before it.
struct SharedFixture {
    // Times are shown in local time: the tests read them in UTC, and the zone goes back afterwards.
    SharedFixture()
    {
        // The value is copied into a string before setenv runs, because the pointer from getenv
        // may not stay valid once the environment changes.
        if (const char* zone = std::getenv("TZ"))
            previousZone = zone;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~SharedFixture()
    {
        // An unset TZ is not the same as an empty one, so a variable that was missing is removed
        // again.
        if (previousZone)
            setenv("TZ", previousZone->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::optional<std::string> previousZone;
    FakeBackend fake;

    std::unique_ptr<test::EditorPageFixture> open(const char* token = "tok")
    {
        auto page = std::make_unique<test::EditorPageFixture>(QSize{1000, 700}, nullptr, fake.endpoints());
        // The token goes into the route as given, so a caller with special characters passes it
        // already percent-encoded.
        page->app->router().go(QStringLiteral("/shared/") + QString::fromUtf8(token));
        page->root.show();
        return page;
    }
};

// Gives null when the router has put another kind of page in the root.
SharedViewPage* sharedPage(const test::EditorPageFixture& f) { return qobject_cast<SharedViewPage*>(f.root.page()); }

// Waits until the page shows a summary or a status without a spinner.
QWidget* settledContent(const test::EditorPageFixture& f)
{
    QWidget* content = nullptr;
    // The content is fetched again on each poll, since the page swaps its widget when the load
    // ends. Waiting runs the event loop, which lets the reply come in. A timeout after 10 seconds
    // records a failure but still returns the last content, possibly null or still spinning, so
    // callers check the type they get.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        SharedViewPage* page = sharedPage(f);
        content = page ? page->content() : nullptr;
        auto* status = qobject_cast<StatusMessage*>(content);
        return content && !(status && status->showsSpinner());
    }, 10000));
    return content;
}

// Dots are told from the near-black card by red alone. Background checks use the lower bound 0x30,
// so blended edge pixels between the two count as neither.
bool isDot(QRgb pixel) { return qRed(pixel) > 0x90; }

TEST(SharedViewPage, ShowsTheSummaryOfTheSharedMap)
{
    SharedFixture s;
    s.fake.answer("GET", "/api/v1/shared/tok",
                  [&] {
                      ScriptedReply reply = ScriptedReply::json(sharedReply({{0, 0}, {100, 0}, {100, 50}}));
                      // The delay holds the reply back long enough for the loading state to be
                      // checked first.
                      reply.delayMillis = 200;
                      return reply;
                  }());
    auto f = s.open();
    ASSERT_TRUE(sharedPage(*f));
    // Loading first, with the spinner.
    auto* loading = qobject_cast<StatusMessage*>(sharedPage(*f)->content());
    ASSERT_TRUE(loading);
    EXPECT_EQ(loading->message(), QStringLiteral("Loading\u2026"));
    EXPECT_TRUE(loading->showsSpinner());

    auto* summary = qobject_cast<SceneSummary*>(settledContent(*f));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->texts(),
              (QStringList{"Test", "Shared snapshot \u00B7 updated 2025-03-07 18:04:09.512",
                           "3 stations \u00B7 0 segments \u00B7 1 lines",
                           "Preview shows station layout only \u2014 full line rendering here is a follow-up."}));
    // The whole list is compared, so a second request for the same map would fail here.
    EXPECT_EQ(s.fake.requestLines(), QStringList{"GET /api/v1/shared/tok"});

    const QImage card = summary->scatter()->grab().toImage();
    ASSERT_EQ(card.size(), QSize(480, 320));
    // The smaller of the two scales wins, with 24 px kept free at the sides: 432 / 100 = 4.32
    // against 272 / 50 = 5.44. At 4.32 the height takes 216 px, centred from 52 to 268.
    for (const QPoint dot : {QPoint(24, 52), QPoint(456, 52), QPoint(456, 268)})
        EXPECT_TRUE(isDot(card.pixel(dot))) << dot.x() << "," << dot.y();
    // Off the dots the card is its own near-black; a dot is 3 px across its centre.
    for (const QPoint off : {QPoint(240, 160), QPoint(24, 58), QPoint(30, 52), QPoint(460, 268)})
        EXPECT_LT(qRed(card.pixel(off)), 0x30) << off.x() << "," << off.y();

    const QString dir = QStringLiteral("/work/notes/grabs");
    if (QDir().mkpath(dir))
        f->root.grab().save(dir + "/shared_page_stub.png");
}

TEST(SharedViewPage, PlacesTheStationsOnTheCard)
{
    struct Case {
        const char* name;
        std::vector<Point> stations;
        std::vector<QPoint> dots;
        const char* updatedAt;
        const char* subtitleTime;
    };
    // A lone point, or several at one place, lands in the centre whatever its coordinates. The
    // column scales by height: 272 / 100 = 2.72, so it runs from 24 to 296 at x = 240. The times
    // cover a missing fraction, shown as .000, six digits kept whole, and an offset: 19:04 at
    // +01:00 is 18:04 in UTC.
    const Case cases[] = {
        {"no stations", {}, {}, "2025-03-07T18:04:09.512Z", "2025-03-07 18:04:09.512"},
        {"one station", {{37, -5}}, {{240, 160}}, "2025-03-07T18:04:09Z", "2025-03-07 18:04:09.000"},
        {"all at one point", {{5, 5}, {5, 5}}, {{240, 160}}, "2025-03-07T18:04:09Z", "2025-03-07 18:04:09.000"},
        // A row has no height to fit: its width alone sets the scale.
        {"one row", {{0, 0}, {100, 0}}, {{24, 160}, {456, 160}}, "2025-03-07T18:04:09.512345Z",
         "2025-03-07 18:04:09.512345"},
        {"one column", {{0, 0}, {0, 100}}, {{240, 24}, {240, 296}}, "2025-03-07T19:04:09.5+01:00",
         "2025-03-07 18:04:09.500"},
    };
    SharedFixture s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.fake.answer("GET", "/api/v1/shared/tok", ScriptedReply::json(sharedReply(c.stations, c.updatedAt)));
        auto f = s.open();
        auto* summary = qobject_cast<SceneSummary*>(settledContent(*f));
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->texts()[1], QStringLiteral("Shared snapshot \u00B7 updated ") + c.subtitleTime);
        EXPECT_TRUE(summary->texts()[2].startsWith(QString::number(c.stations.size()) + " stations"));
        const QImage card = summary->scatter()->grab().toImage();
        int dotPixels = 0;
        // Inside the rounded border.
        for (int y = 12; y < card.height() - 12; ++y)
            for (int x = 12; x < card.width() - 12; ++x)
                dotPixels += isDot(card.pixel(x, y));
        // This ties the two together: no stations means not one bright pixel, and any station
        // means at least one. The exact places are checked next.
        EXPECT_EQ(dotPixels == 0, c.dots.empty());
        for (const QPoint dot : c.dots)
            EXPECT_TRUE(isDot(card.pixel(dot))) << dot.x() << "," << dot.y();
    }
}

TEST(SharedViewPage, AFailedLoadShowsTheFailureAndLogsWithoutTheToken)
{
    struct Case {
        const char* name;
        ScriptedReply reply;
        const char* logged;
    };
    // Where the detail of the error is not pinned down, the expected text is just the common
    // prefix. The older document relies on kMapSchemaVersion not being 1, or sharedReply would
    // leave it current.
    const Case cases[] = {
        {"unknown token", ScriptedReply::text("no such share", "text/plain", 404), "request failed (404): no such share"},
        {"unauthorised", ScriptedReply::json("{}", 401), "unauthorized"},
        {"not a record", ScriptedReply::json(R"({"name":"x"})"), "failed to load shared map: "},
        {"older document", ScriptedReply::json(sharedReply({{0, 0}}, "2025-03-07T18:04:09Z", 1)),
         "Unsupported schemaVersion: 1"},
        {"no answer", [] {
             ScriptedReply r;
             r.closeAbruptly = true;
             return r;
         }(), "failed to load shared map: "},
    };
    SharedFixture s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.fake.answer("GET", "/api/v1/shared/secret-token", c.reply);
        // Capturing starts before the page opens, so everything logged from the first request on
        // is searched for the token.
        DebugLogCapture log;
        auto f = s.open("secret-token");
        auto* status = qobject_cast<StatusMessage*>(settledContent(*f));
        ASSERT_TRUE(status);
        EXPECT_EQ(status->message(), kFailure);
        EXPECT_FALSE(status->showsSpinner());
        EXPECT_TRUE(sharedPage(*f)->failed());
        EXPECT_FALSE(sharedPage(*f)->loaded());
        EXPECT_TRUE(log.contains("failed to load shared map: "));
        EXPECT_TRUE(log.contains(c.logged));
        for (const std::string& line : log.lines())
            EXPECT_EQ(line.find("secret-token"), std::string::npos) << line;
    }
}

TEST(SharedViewPage, AReplyAfterThePageWentChangesNothing)
{
    SharedFixture s;
    ScriptedReply slow = ScriptedReply::json(sharedReply({{0, 0}}));
    slow.delayMillis = 300;
    s.fake.answer("GET", "/api/v1/shared/tok", slow);
    auto f = s.open();
    ASSERT_TRUE(sharedPage(*f));
    f->app->router().go(QStringLiteral("/ui-kit"));
    QWidget* after = f->root.page();
    // The capture starts only after leaving the page, so what it holds was logged after the
    // navigation.
    DebugLogCapture log;
    // The wait outlasts the 300 ms delay, so the reply falls due while another page is showing.
    // Queued UI tasks are then drained before anything is compared.
    QTest::qWait(800);
    drainUiTasks();
    EXPECT_EQ(f->root.page(), after);
    EXPECT_EQ(f->app->router().location(), QStringLiteral("/ui-kit"));
    EXPECT_FALSE(log.contains("shared map"));
}

// The link's token is one encoded path segment: the request carries it encoded once, not twice.
TEST(SharedViewPage, TheLinksEncodedTokenIsSentEncodedOnce)
{
    SharedFixture s;
    s.fake.answer("GET", "/api/v1/shared/a%2Fb", ScriptedReply::json(sharedReply({{0, 0}})));
    auto f = s.open("a%2Fb");
    ASSERT_TRUE(qobject_cast<SceneSummary*>(settledContent(*f)));
    // Decoding would give a/b, which is two segments, and encoding again would give a%252Fb.
    // Either one would differ from this line.
    EXPECT_EQ(s.fake.requestLines(), QStringList{"GET /api/v1/shared/a%2Fb"});
}

} // namespace
} // namespace vel
