// The update check against the loopback fake backend: the request made, the answers turned into results,
// the version texts, the update dialog's text and the download addresses that may be opened.

#include "core/debug_log.h"
#include "editor_shared/update_dialog.h"
#include "platform/url_launcher.h"
#include "support/fake_backend.h"
#include "update/update_check_service.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QTest>
#include <QUrl>

namespace vel {
namespace {

using test::FakeBackend;
using test::ScriptedReply;
using test::settled;


// A version is two numbers, an optional v before them and an optional channel mark after them.
TEST(AppVersion, ParsesAndOrdersVersionTexts)
{
    const auto parsed = AppVersion::tryParse(" v2608-12 ");
    ASSERT_TRUE(parsed);
    // Just the spaces are removed. The text keeps its v, so two versions can be equal in order and
    // still differ in text, as the last check of this test relies on.
    EXPECT_EQ(parsed->text, "v2608-12");
    EXPECT_EQ(parsed->major, 2608);
    EXPECT_EQ(parsed->minor, 12);
    EXPECT_EQ(parsed->channel, AppReleaseChannel::stable);
    struct Channel {
        const char* text;
        AppReleaseChannel channel;
    };
    // The mark for beta is the single b. The word "beta" is expected to read as alpha, so matching
    // whole words instead would change this result.
    for (const Channel c : {Channel{"2608-3a", AppReleaseChannel::alpha}, Channel{"2608-3b", AppReleaseChannel::beta},
                            Channel{"2608-3rc", AppReleaseChannel::rc}, Channel{"2608-3beta", AppReleaseChannel::alpha}})
        EXPECT_EQ(AppVersion::tryParse(c.text)->channel, c.channel) << c.text;
    // The first number takes exactly four digits, so three and five are both refused. The second
    // is required, the v and the marks are lower case, and a number too large for a signed 64-bit
    // integer is refused instead of wrapping round.
    for (const char* bad : {"208-3", "26080-3", "2608-", "2608-3A", "V2608-3", "2608-99999999999999999999"})
        EXPECT_FALSE(AppVersion::tryParse(bad)) << bad;
    // Listed from oldest to newest. With equal numbers the channels rank alpha, beta, rc, stable;
    // the numbers weigh more than the channel, so 2608-4a is newer than the stable 2608-3.
    const char* ordered[] = {"2608-3a", "2608-3b", "2608-3rc", "2608-3", "2608-4a", "2609-0a"};
    // Comparing neighbours is enough for a sorted list. The bound is written as i + 1 because the
    // body reads the element after i.
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i)
        EXPECT_LT(AppVersion::tryParse(ordered[i])->compareTo(*AppVersion::tryParse(ordered[i + 1])), 0) << ordered[i];
    EXPECT_EQ(AppVersion::tryParse("v2608-3")->compareTo(*AppVersion::tryParse("2608-3")), 0);
}

// The rule is tested on status and body alone, without a network. A status of 404, a body that is
// no object or an unreadable latest version gives unknown.
TEST(UpdateCheck, TheManifestDecidesTheStatus)
{
    struct Case {
        const char* current;
        int status;
        const char* body;
        UpdateStatus want;
    };
    // The minimum decides how pressing an update is. From 2608-3a with 2608-4 out, a minimum of
    // 2608-1 is met and the update is optional, while 2608-4a is not met and it is required.
    // Leaving the minimum out also makes it required, but one that is present and unreadable, such
    // as 7 or "soon", makes it optional.
    for (const Case& c : {
             Case{"2608-3a", 200, R"({"latest":"2608-4"})", UpdateStatus::updateRequired},
             Case{"2608-3a", 200, R"({"latest":"2608-4","minimum_supported":"2608-1"})", UpdateStatus::updateAvailable},
             Case{"2608-3a", 200, R"({"latest":"2608-4","minimum_supported":"2608-4a"})", UpdateStatus::updateRequired},
             Case{"2608-3a", 200, R"({"latest":"2608-4","minimum_supported":7})", UpdateStatus::updateAvailable},
             Case{"2608-3a", 200, R"({"latest":"2608-4","minimum_supported":"soon"})", UpdateStatus::updateAvailable},
             Case{"v2608-4", 200, R"({"latest":"2608-4","minimum_supported":null})", UpdateStatus::upToDate},
             Case{"2608-3a", 404, "missing", UpdateStatus::unknown},
             Case{"2608-3a", 200, R"(["2608-4"])", UpdateStatus::unknown},
             Case{"2608-3a", 200, R"({"latest":"later"})", UpdateStatus::unknown},
         }) {
        SCOPED_TRACE(c.body);
        const UpdateCheckResult result = updateResultFromManifest(*AppVersion::tryParse(c.current), c.status, c.body);
        EXPECT_EQ(result.status, c.want);
        // A known status comes with the latest version, and an unknown one without it.
        EXPECT_EQ(result.latest.has_value(), c.want != UpdateStatus::unknown);
    }
}

TEST(UpdateCheck, AsksForTheManifestWithoutCachesAndFailsOnAnErrorPage)
{
    FakeBackend server;
    server.answer("GET", "/app-version.json", ScriptedReply::json(R"({"latest":"2608-5"})"));
    QNetworkAccessManager http;
    // A fixed clock makes the query predictable: its milliseconds appear unchanged as
    // ts=1700000000123. As real time moves on the address changes, which keeps a cache from
    // answering with an old manifest.
    FakeClock clock(1'700'000'000'123);
    UpdateCheckService service(http, server.origin(), clock);
    const auto result = settled(service.check("2608-3a"));
    ASSERT_FALSE(result.hasError());
    EXPECT_EQ(result.value().status, UpdateStatus::updateRequired);
    EXPECT_EQ(result.value().latest->text, "2608-5");
    // The whole list is compared, so one check must cost exactly one request.
    EXPECT_EQ(server.requestLines(), QStringList{"GET /app-version.json?ts=1700000000123"});
    EXPECT_EQ(server.requests()[0].header("cache-control"), "no-cache");
    EXPECT_EQ(server.requests()[0].header("pragma"), "no-cache");

    // This replaces the answer for the same path. A body that is not JSON fails the future,
    // whereas JSON of the wrong shape was merely unknown in the test above.
    server.answer("GET", "/app-version.json", ScriptedReply::text("<html>oops</html>", "text/html"));
    EXPECT_TRUE(settled(service.check("2608-3a")).hasError());
    EXPECT_TRUE(settled(service.check("not a version")).hasError());
}

TEST(UpdateDialog, TextsForEachStatus)
{
    struct Case {
        UpdateStatus status;
        const char* latest;
        // No title means that no dialog is shown for the status.
        std::optional<QString> title;
        QStringList lines;
    };
    for (const Case& c : {
             Case{UpdateStatus::updateRequired, nullptr, "Update Required",
                  {"Your version (2608-3a) is no longer supported.", "", "Latest: unknown"}},
             Case{UpdateStatus::updateAvailable, "2608-4", "Update Available",
                  {"A newer version is available.", "", "Current: 2608-3a", "Latest: 2608-4"}},
             Case{UpdateStatus::upToDate, "2608-3a", std::nullopt, {}},
             Case{UpdateStatus::unknown, nullptr, std::nullopt, {}},
         }) {
        // The result is given just the status and the latest version. The 2608-3a in the expected
        // lines comes from the program, so those lines have to follow when its version changes.
        UpdateCheckResult result{c.status, c.latest ? AppVersion::tryParse(c.latest) : std::nullopt};
        const auto text = updateDialogText(result);
        EXPECT_EQ(text.has_value(), c.title.has_value());
        if (text) {
            EXPECT_EQ(text->title, c.title.value_or(QString()));
            EXPECT_EQ(text->lines, c.lines);
        }
    }
}

TEST(UpdateDialog, OnlySecureDownloadAddressesAreOpened)
{
    DebugLogCapture log;
    std::vector<QString> opened;
    // The launcher is shared by the whole process. This one records the address and reports
    // success, so a false result below can come only from a refusal.
    const UrlLauncher previous = setUrlLauncher([&](const QString& url) {
        opened.push_back(url);
        return true;
    });
    struct Case {
        const char* address;
        bool opens;
    };
    // https is accepted for a named host, http just for this machine. The other schemes are
    // refused, and so is an https address with an empty host.
    for (const Case c : {Case{"https://releases.example/Velloria-windows-2608-4.zip", true},
                         Case{"http://127.0.0.1:8080/build.zip", true}, Case{"http://localhost/build.zip", true},
                         Case{"http://releases.example/build.zip", false}, Case{"file:///tmp/build.zip", false},
                         Case{"javascript:alert(1)", false}, Case{"ftp://releases.example/build.zip", false},
                         Case{"https:///nohost", false}}) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(openDownloadAddress(c.address), c.opens);
    }
    // Three of the eight addresses are accepted, and the refused ones must not reach the launcher
    // at all.
    EXPECT_EQ(opened.size(), 3u);
    EXPECT_TRUE(log.contains("download-install: refused download address http://releases.example/build.zip"));
    // The launcher set above refers to local variables of this test, so it must be put back before
    // they go. The checks before it are EXPECTs, which do not return early and skip this line.
    setUrlLauncher(previous);
}

} // namespace
} // namespace vel
