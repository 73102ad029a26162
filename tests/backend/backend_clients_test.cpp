// The backend's clients against the loopback fake: the API client's reply decoding, its bearer token and
// the shared map's request and record, and the notices with their requests, log lines, skipped entries and refusals.

#include "backend/auth_provider.h"
#include "backend/backend_api_client.h"
#include "backend/notice_service.h"
#include "core/debug_log.h"
#include "json/parse.h"
#include "support/fake_backend.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>

namespace vel {
namespace {

using test::FakeBackend;
using test::ScriptedReply;
using test::settled;

// Turns the outcome of a callback into text that a test can compare. The BackendException handler
// comes first because the general handler below it would otherwise take such an error too. The
// flag is written only when something is thrown, so callers set it to false beforehand.
std::string errorText(const std::function<void()>& run, bool* backendError = nullptr)
{
    try {
        run();
    } catch (const BackendException& error) {
        if (backendError)
            *backendError = true;
        return error.what();
    } catch (const std::exception& error) {
        if (backendError)
            *backendError = false;
        return error.what();
    }
    return "no error";
}

TEST(BackendApiClient, RepliesDecodeToTheTokenOrTheirError)
{
    struct Case {
        int status;
        QByteArray body;
        // Null tells the loop that this reply must not give a token. The error field then decides
        // which kind of failure is expected.
        const char* token;  // null: fails
        const char* error;  // the text form, when it fails with a BackendException
    };
    // The rows sit on both sides of the success range: 299 still reads as a token, while 300 is an
    // error that quotes its body. A 401 has a fixed text and drops the body, so "whatever" appears
    // nowhere in it. The last four rows have a good status but a body without a usable token:
    // nothing at all, a number as token, an array and HTML.
    const Case cases[] = {
        {200, R"({"token":"LT"})", "LT", nullptr},
        {299, R"({"token":"LT"})", "LT", nullptr},
        {300, "x", nullptr, "BackendException(300): request failed (300): x"},
        {401, "whatever", nullptr, "BackendException(401): unauthorized \xE2\x80\x94 sign in again"},
        {404, "unknown token", nullptr, "BackendException(404): request failed (404): unknown token"},
        {204, "", nullptr, nullptr},
        {200, R"({"token":5})", nullptr, nullptr},
        {200, "[]", nullptr, nullptr},
        {200, "<html>", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        DebugLogCapture log;
        HttpReply reply;
        reply.status = c.status;
        reply.contentType = "application/json";
        reply.body = c.body;
        std::string token;
        bool backendError = false;
        // The two steps are chained as the client needs them: decoding judges the status and reads
        // the JSON, then the parser takes the token out. The token is assigned only if both
        // succeed, and the flag tells a refusal by status from one by content.
        const std::string error = errorText([&] { token = parseLiveStartReply(decodeBackendReply(reply)); }, &backendError);
        if (c.token) {
            EXPECT_EQ(error, "no error");
            EXPECT_EQ(token, c.token);
        } else if (c.error) {
            EXPECT_TRUE(backendError);
            EXPECT_EQ(error, c.error);
        } else {
            // The parser's own refusal, never a backend error.
            EXPECT_NE(error, "no error");
            EXPECT_FALSE(backendError) << error;
        }
        // Only the general status failure writes this log line. The rows with 300 and 404 must log
        // it, the row with 401 must not, and the 2xx rows stay silent even when their body cannot
        // be read.
        const bool logged = log.contains("request failed (");
        EXPECT_EQ(logged, c.status >= 300 && c.status != 401);
    }
}

TEST(BackendApiClient, StartsALiveSessionWithTheTokenOfTheMoment)
{
    FakeBackend fake;
    fake.answer("POST", "/api/v1/live/start", ScriptedReply::json(R"({"token":"LT"})"));
    QNetworkAccessManager http;
    AuthProvider auth;
    BackendApiClient client(auth, fake.origin(), &http);

    // The token is set after the client was built, so the header checked below shows that the
    // client asks the provider at the time of the call and keeps no copy from its construction.
    auth.setAccessToken("AT1");
    const auto signedIn = settled(client.startLiveSession());
    ASSERT_FALSE(signedIn.hasError());
    EXPECT_EQ(signedIn.value(), "LT");
    // The count is asserted, not just expected, because the lines below index into the list.
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0].line(), "POST /api/v1/live/start");
    EXPECT_EQ(fake.requests()[0].header("Authorization"), "Bearer AT1");
    EXPECT_EQ(fake.requests()[0].header("Content-Type"), "application/json");

    // Signing out does not stop the call. A second request still leaves, but without an
    // Authorization header, neither an empty one nor the old token. The result of the call does
    // not matter here, only that it has finished.
    auth.signOut();
    settled(client.startLiveSession());
    ASSERT_EQ(fake.requests().size(), 2u);
    EXPECT_EQ(fake.requests()[1].header("Authorization"), std::nullopt);

    // A bearer token never goes to an origin that could carry it in clear.
    auth.setAccessToken("AT1");
    BackendApiClient clear(auth, QStringLiteral("http://h.example"), &http);
    const auto refused = clear.startLiveSession();
    // No event loop has run since the call, so a future that is ready here shows that the origin
    // was refused before any network work began.
    ASSERT_TRUE(refused.isReady());
    EXPECT_EQ(errorText([&] { refused.value(); }), "insecure or malformed origin: http://h.example");
    EXPECT_EQ(fake.requests().size(), 2u);
}

TEST(BackendApiClient, SharedRepliesReadToARecordOrTheirError)
{
    // The fraction .512 is there to show that milliseconds survive the reading; the whole time is
    // compared below.
    const QByteArray good = R"({"name":"Test","data":{"schemaVersion":2},"updated_at":"2025-03-07T18:04:09.512Z"})";
    struct Case {
        int status;
        QByteArray body;
        bool reads;
        const char* error; // the text form, when it fails with a BackendException
    };
    // After the good reply and the two refusals by status, each row breaks one thing in a 200
    // reply: an empty body, an array in place of the object, a missing name, a number as name, an
    // array as data, a number as time and a text that is no date. None of these may pass as a
    // record with default values.
    const Case cases[] = {
        {200, good, true, nullptr},
        {404, "no such share", false, "BackendException(404): request failed (404): no such share"},
        {401, "", false, "BackendException(401): unauthorized \xE2\x80\x94 sign in again"},
        {200, "", false, nullptr},
        {200, "[]", false, nullptr},
        {200, R"({"data":{},"updated_at":"2025-03-07T18:04:09Z"})", false, nullptr},
        {200, R"({"name":1,"data":{},"updated_at":"2025-03-07T18:04:09Z"})", false, nullptr},
        {200, R"({"name":"n","data":[],"updated_at":"2025-03-07T18:04:09Z"})", false, nullptr},
        {200, R"({"name":"n","data":{},"updated_at":5})", false, nullptr},
        {200, R"({"name":"n","data":{},"updated_at":"yesterday"})", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        DebugLogCapture log;
        HttpReply reply;
        reply.status = c.status;
        reply.contentType = "application/json";
        reply.body = c.body;
        MapRecord record;
        bool backendError = false;
        // An exception leaves the record at its defaults, so its fields are checked only in the
        // branch where reading must succeed.
        const std::string error = errorText([&] { record = parseSharedReply(decodeBackendReply(reply)); }, &backendError);
        if (c.reads) {
            EXPECT_EQ(error, "no error");
            EXPECT_EQ(record.name, "Test");
            EXPECT_TRUE(record.data.isObject());
            EXPECT_EQ(record.updatedAt, QDateTime(QDate(2025, 3, 7), QTime(18, 4, 9, 512), Qt::UTC));
        } else if (c.error) {
            EXPECT_TRUE(backendError);
            EXPECT_EQ(error, c.error);
            // The log must hold the line for the 404 and must lack it for the 401, so a single
            // comparison covers both rows that end in a backend error.
            EXPECT_EQ(log.contains("request failed (404): no such share"), c.status == 404);
        } else {
            EXPECT_NE(error, "no error");
            EXPECT_FALSE(backendError) << error;
        }
    }
}

TEST(BackendApiClient, UpdateTimesReadAsIsoDatesWithEveryDigitOfTheFraction)
{
    struct Case {
        const char* text;
        // A row written with {} holds a default QDateTime, which is invalid. The loop takes that
        // as the mark of a text that must be refused.
        QDateTime utc; // invalid: refused
        // The microseconds left over after the whole milliseconds, which QDateTime cannot hold. A
        // fraction of .512345 splits into 512 ms in the time and 345 here.
        int micros;
    };
    const QDate day(2025, 3, 7);
    // Digits after the sixth are cut, not rounded: .5123456789 gives 512 ms and 345, not 346.
    // Offsets are subtracted to reach UTC, so 16:34:09-0130 becomes 18:04:09, and 18:03:09+23:59
    // on the 8th falls back to 18:04:09 on the 7th. The row for the year 9999 carries over into
    // the year 10000 in the same way. A date alone means midnight in local time, so its expected
    // value is computed with the time zone of the machine.
    const Case cases[] = {
        {"2025-03-07T18:04:09.512Z", QDateTime(day, QTime(18, 4, 9, 512), Qt::UTC), 0},
        {"2025-03-07T18:04:09.512345Z", QDateTime(day, QTime(18, 4, 9, 512), Qt::UTC), 345},
        {"2025-03-07T18:04:09.5123456789Z", QDateTime(day, QTime(18, 4, 9, 512), Qt::UTC), 345},
        {"2025-03-07 18:04:09.5Z", QDateTime(day, QTime(18, 4, 9, 500), Qt::UTC), 0},
        {"2025-03-07T19:04:09+01:00", QDateTime(day, QTime(18, 4, 9), Qt::UTC), 0},
        {"2025-03-07T16:34:09-0130", QDateTime(day, QTime(18, 4, 9), Qt::UTC), 0},
        {"2025-03-07T18:04Z", QDateTime(day, QTime(18, 4), Qt::UTC), 0},
        {"2025-03-07", QDateTime(day, QTime(0, 0), Qt::LocalTime).toUTC(), 0},
        // Offsets beyond any real zone still read.
        {"2025-03-08T18:03:09+23:59", QDateTime(day, QTime(18, 4, 9), Qt::UTC), 0},
        {"9999-12-31T23:59:59.999999-23:59", QDateTime(QDate(10000, 1, 1), QTime(23, 58, 59, 999), Qt::UTC), 999},
        {"0000-01-01T00:00:00Z", {}, 0},
        {"2025-02-30T00:00:00Z", {}, 0},
        {"2025-03-07T24:01:00Z", {}, 0},
        {"2025-03-07T18:04:09+01:75", {}, 0},
        {"2025-03-07T18:04:09.Z", {}, 0},
        {"07/03/2025", {}, 0},
        {"", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (!c.utc.isValid()) {
            EXPECT_THROW(parseIsoDateTime(c.text), std::invalid_argument);
            continue;
        }
        const auto [time, micros] = parseIsoDateTime(c.text);
        EXPECT_EQ(time, c.utc);
        // QDateTime compares moments, so an equal time in another zone would pass the check above.
        // The time spec is therefore checked by itself.
        EXPECT_EQ(time.timeSpec(), Qt::UTC);
        EXPECT_EQ(micros, c.micros);
    }
}

// The token is one path segment whatever it holds; a signed-in user's bearer token never goes along.
TEST(BackendApiClient, LoadsASharedMapByItsTokenAlone)
{
    FakeBackend fake;
    const QByteArray body = R"({"name":"Test","data":{"schemaVersion":2},"updated_at":"2025-03-07T18:04:09.512Z"})";
    fake.answer("GET", "/api/v1/shared/tok", ScriptedReply::json(body));
    // The answer is stored under the encoded path. If the client left the slashes or the question
    // mark as they are, the request would name another target and miss this answer.
    fake.answer("GET", "/api/v1/shared/a%2F..%2Fb%3Fx", ScriptedReply::json(body));
    QNetworkAccessManager http;
    AuthProvider auth;
    // The user is signed in on purpose. Without a token at hand, the missing Authorization header
    // below would prove nothing.
    auth.setAccessToken("AT1");
    BackendApiClient client(auth, fake.origin(), &http);

    for (const char* token : {"tok", "a/../b?x"}) {
        const auto shared = settled(client.getShared(QString::fromUtf8(token)));
        ASSERT_FALSE(shared.hasError()) << token;
        EXPECT_EQ(shared.value().name, "Test");
    }
    ASSERT_EQ(fake.requests().size(), 2u);
    EXPECT_EQ(fake.requestLines(), (QStringList{"GET /api/v1/shared/tok", "GET /api/v1/shared/a%2F..%2Fb%3Fx"}));
    for (const auto& request : fake.requests()) {
        EXPECT_EQ(request.header("Authorization"), std::nullopt);
        EXPECT_EQ(request.header("Content-Type"), "application/json");
    }

    // Encoding leaves these as they are, and they would name another path: no request at all.
    for (const char* token : {".", ".."}) {
        // The future must be ready without the event loop having run. The request count after this
        // loop confirms that neither token reached the fake.
        const auto refused = client.getShared(QString::fromUtf8(token));
        ASSERT_TRUE(refused.isReady()) << token;
        EXPECT_TRUE(refused.hasError());
    }
    EXPECT_EQ(fake.requests().size(), 2u);

    // No answer is stored for this token. The fake's 404 comes back through the same decoding as
    // other replies, so the error quotes its body, "not found".
    const auto unknown = settled(client.getShared(QStringLiteral("gone")));
    EXPECT_EQ(errorText([&] { unknown.value(); }), "BackendException(404): request failed (404): not found");
}

// Members are built in the order they are declared. The service takes the network manager and the
// fake's origin, so it has to stay last, and it is then also the first to be destroyed.
struct NoticeFixture {
    FakeBackend fake;
    QNetworkAccessManager http;
    NoticeService service{http, fake.origin()};

    // Sets the reply to the first request of a fetch, the list of hashes. Contents are scripted
    // apart from it, and a notice without a script shows how a failed content fetch is handled.
    void list(QByteArray body, int status = 200)
    {
        fake.answer("GET", "/api/v1/notices/hashes", ScriptedReply::json(std::move(body), status));
    }
};

TEST(NoticeService, FetchesTheUnseenNoticesOneAfterTheOther)
{
    NoticeFixture f;
    // Each notice takes another path: h1 is passed in as seen and must not be requested, h2 has no
    // answer for b.md and fails with 404, and h3 loads. The failure in the middle shows that the
    // fetch goes on to the next notice.
    f.list(R"({"notices":[{"hash":"h1","filename":"a.md"},{"hash":"h2","filename":"b.md"},{"hash":"h3","filename":"c.md"}]})");
    f.fake.answer("GET", "/api/v1/notices/c.md", ScriptedReply::text("Hello!", "text/markdown"));
    DebugLogCapture log;
    const auto notices = settled(f.service.fetchUnseenNotices({"h1"}));
    ASSERT_FALSE(notices.hasError());
    EXPECT_EQ(notices.value(), (std::vector<NoticeItem>{{"h3", "Hello!"}}));
    // The exact order shows the list first, then the unseen files in list order. The failed b.md
    // is requested once and not tried again.
    EXPECT_EQ(f.fake.requestLines(),
              (QStringList{"GET /api/v1/notices/hashes", "GET /api/v1/notices/b.md", "GET /api/v1/notices/c.md"}));
    for (const test::RecordedRequest& request : f.fake.requests())
        EXPECT_EQ(request.header("Authorization"), std::nullopt);
    // The whole log is compared, so an added, missing or reordered line fails the test. The counts
    // follow from the data: three notices listed, two left after h1 is taken out, and six
    // characters in "Hello!".
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[notices] fetching hashes from backend...",
                               "[notices] got 3 notice(s) from backend",
                               "[notices] seen hashes: {h1}",
                               "[notices] 2 unseen notice(s)",
                               "[notices] fetching content for b.md (h2)",
                               "[notices] content fetch failed for b.md (404)",
                               "[notices] fetching content for c.md (h3)",
                               "[notices] loaded c.md (6 chars)",
                           }));
}

TEST(NoticeService, FileNamesStayOneSegmentAndTextsFollowTheirCharset)
{
    NoticeFixture f;
    // The first name needs encoding to stay one segment. The names ".." and "." cannot be made
    // harmless by encoding and have to be skipped. The last two reach the decoding of texts.
    f.list(R"({"notices":[{"hash":"h1","filename":"a/b?c"},{"hash":"h2","filename":".."},{"hash":"h3","filename":"."},
        {"hash":"h4","filename":"plain.md"},{"hash":"h5","filename":"json.md"}]})");
    f.fake.answer("GET", "/api/v1/notices/a%2Fb%3Fc", ScriptedReply::text("slashed"));
    // The same two bytes C3 A9 come under two content types. Plain text without a charset is read
    // one character per byte and gives two characters, while JSON is read as UTF-8 and gives one
    // é.
    f.fake.answer("GET", "/api/v1/notices/plain.md", ScriptedReply::text("\xC3\xA9", "text/plain"));
    f.fake.answer("GET", "/api/v1/notices/json.md", ScriptedReply::text("\xC3\xA9\xF0\x9F\x9A\x87", "application/json"));
    DebugLogCapture log;
    const auto notices = settled(f.service.fetchUnseenNotices({}));
    ASSERT_FALSE(notices.hasError());
    EXPECT_EQ(notices.value(), (std::vector<NoticeItem>{{"h1", "slashed"},
                                                        {"h4", QString::fromUtf8("\xC3\x83\xC2\xA9")},
                                                        {"h5", QString::fromUtf8("\xC3\xA9\xF0\x9F\x9A\x87")}}));
    // The two unusable names are absent, so they are dropped before a request is made, and the
    // notices after them are still fetched in order.
    EXPECT_EQ(f.fake.requestLines(), (QStringList{"GET /api/v1/notices/hashes", "GET /api/v1/notices/a%2Fb%3Fc",
                                                  "GET /api/v1/notices/plain.md", "GET /api/v1/notices/json.md"}));
    EXPECT_TRUE(log.contains("[notices] skipped notice with unusable file name \"..\" (h2)"));
    EXPECT_TRUE(log.contains("[notices] skipped notice with unusable file name \".\" (h3)"));
    // Characters are UTF-16 units: é and a two-unit train.
    EXPECT_TRUE(log.contains("[notices] loaded json.md (3 chars)"));
}

TEST(NoticeService, AFailedListGivesNothingAndAMalformedOneFails)
{
    struct Case {
        const char* what;
        QByteArray body;
        int status;
        // Tells the two outcomes apart: a bad status ends in an empty result without an error,
        // while a 200 reply whose content is malformed makes the future fail.
        bool fails;
    };
    for (const Case& c : {Case{"a 503", "down for a while", 503, false}, Case{"notices an object", R"({"notices":{}})", 200, true},
                          Case{"a number as hash", R"({"notices":[{"hash":5,"filename":"a.md"}]})", 200, true},
                          Case{"a missing file name", R"({"notices":[{"hash":"h"}]})", 200, true},
                          Case{"no object", "[1,2]", 200, true}, Case{"no JSON", "<html>", 200, true}}) {
        SCOPED_TRACE(c.what);
        NoticeFixture f;
        f.list(c.body, c.status);
        DebugLogCapture log;
        const auto notices = settled(f.service.fetchUnseenNotices({}));
        EXPECT_EQ(notices.hasError(), c.fails);
        if (!c.fails) {
            EXPECT_TRUE(notices.value().empty());
            EXPECT_TRUE(log.contains("[notices] hashes fetch failed (503): down for a while"));
        }
        // The list is the only request in each row. Even the row whose notice names a.md must not
        // go on to fetch it, because the number as hash fails the whole list.
        EXPECT_EQ(f.fake.requests().size(), 1u);
    }
    // A list over its cap is a failed transfer, not a list.
    NoticeFixture big;
    // One byte more than the cap, the smallest body that must fail. It is all spaces, so the
    // message checked below has to come from its size and not from the JSON parser.
    big.list(QByteArray(NoticeService::kMaxListBytes + 1, ' '));
    const auto tooBig = settled(big.service.fetchUnseenNotices({}));
    ASSERT_TRUE(tooBig.hasError());
    EXPECT_NE(errorText([&] { tooBig.value(); }).find("reply larger than 1048576 bytes"), std::string::npos);
}

} // namespace
} // namespace vel
