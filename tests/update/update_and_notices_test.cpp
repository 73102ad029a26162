// Notices and the update check against a loopback HTTP server on port 0: the requests made, the answers
// turned into notices and results, failures that stay quiet, the version texts, the update dialog's text
// and the download addresses that may be opened.

#include "backend/notice_service.h"
#include "core/debug_log.h"
#include "editor_shared/update_dialog.h"
#include "platform/url_launcher.h"
#include "update/loopback_server.h"
#include "update/update_check_service.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QTest>
#include <QUrl>

namespace vel {
namespace {

using test::LoopbackServer;
using test::settled;


TEST(NoticeService, FetchesTheUnseenNoticesInListOrder)
{
    LoopbackServer server;
    server.answers["/api/v1/notices/hashes"] = {200, R"({"notices":[{"hash":"a","filename":"a.md"},
        {"hash":"b","filename":"b.md"},{"hash":"c","filename":"c d.md"},{"hash":"gone","filename":"gone.md"},
        {"hash":"odd"}]})"};
    server.answers["/api/v1/notices/b.md"] = {200, "# B"};
    server.answers["/api/v1/notices/c%20d.md"] = {200, "C"};
    QNetworkAccessManager http;
    NoticeService service(http, server.origin() + QStringLiteral("/api"));
    const auto notices = settled(service.fetchUnseenNotices({"a"}));
    ASSERT_FALSE(notices.hasError());
    EXPECT_EQ(notices.value(), (std::vector<NoticeItem>{{"b", "# B"}, {"c", "C"}}));
    // The seen notice is not downloaded; the one that is gone is skipped.
    EXPECT_FALSE(server.requests.contains("/api/v1/notices/a.md"));
    EXPECT_TRUE(server.requests.contains("/api/v1/notices/gone.md"));
}

TEST(NoticeService, AFailedListGivesNothingOrAnError)
{
    struct Case {
        const char* name;
        std::optional<LoopbackServer::Answer> list; // none: nobody listens
        bool error;
    };
    for (const Case& c : {Case{"a 500", LoopbackServer::Answer{500, "down"}, false},
                          Case{"no object", LoopbackServer::Answer{200, "[1,2]"}, true},
                          Case{"no JSON", LoopbackServer::Answer{200, "<html>"}, true},
                          Case{"no server", std::nullopt, true}}) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        QString base = server.origin() + QStringLiteral("/api");
        if (c.list)
            server.answers["/api/v1/notices/hashes"] = *c.list;
        else
            server.server.close();
        QNetworkAccessManager http;
        NoticeService service(http, base);
        const auto notices = settled(service.fetchUnseenNotices({}));
        EXPECT_EQ(notices.hasError(), c.error);
        if (!c.error) {
            EXPECT_TRUE(notices.value().empty());
        }
    }
}

TEST(AppVersion, ParsesAndOrdersVersionTexts)
{
    const auto parsed = AppVersion::tryParse(" v2608-12 ");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->text, "v2608-12");
    EXPECT_EQ(parsed->major, 2608);
    EXPECT_EQ(parsed->minor, 12);
    EXPECT_EQ(parsed->channel, AppReleaseChannel::stable);
    struct Channel {
        const char* text;
        AppReleaseChannel channel;
    };
    for (const Channel c : {Channel{"2608-3a", AppReleaseChannel::alpha}, Channel{"2608-3b", AppReleaseChannel::beta},
                            Channel{"2608-3rc", AppReleaseChannel::rc}, Channel{"2608-3beta", AppReleaseChannel::alpha}})
        EXPECT_EQ(AppVersion::tryParse(c.text)->channel, c.channel) << c.text;
    for (const char* bad : {"208-3", "26080-3", "2608-", "2608-3A", "V2608-3", "2608-99999999999999999999"})
        EXPECT_FALSE(AppVersion::tryParse(bad)) << bad;
    const char* ordered[] = {"2608-3a", "2608-3b", "2608-3rc", "2608-3", "2608-4a", "2609-0a"};
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i)
        EXPECT_LT(AppVersion::tryParse(ordered[i])->compareTo(*AppVersion::tryParse(ordered[i + 1])), 0) << ordered[i];
    EXPECT_EQ(AppVersion::tryParse("v2608-3")->compareTo(*AppVersion::tryParse("2608-3")), 0);
}

TEST(UpdateCheck, TheManifestDecidesTheStatus)
{
    struct Case {
        const char* current;
        int status;
        const char* body;
        UpdateStatus want;
    };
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
        EXPECT_EQ(result.latest.has_value(), c.want != UpdateStatus::unknown);
    }
}

TEST(UpdateCheck, AsksForTheManifestWithoutCachesAndFailsOnAnErrorPage)
{
    LoopbackServer server;
    server.answers["/app-version.json"] = {200, R"({"latest":"2608-5"})"};
    QNetworkAccessManager http;
    FakeClock clock(1'700'000'000'123);
    UpdateCheckService service(http, server.origin(), clock);
    const auto result = settled(service.check("2608-3a"));
    ASSERT_FALSE(result.hasError());
    EXPECT_EQ(result.value().status, UpdateStatus::updateRequired);
    EXPECT_EQ(result.value().latest->text, "2608-5");
    EXPECT_EQ(server.requests, QStringList{"/app-version.json?ts=1700000000123"});
    const QByteArray head = server.heads.value(0).toLower();
    EXPECT_TRUE(head.contains("cache-control: no-cache"));
    EXPECT_TRUE(head.contains("pragma: no-cache"));

    server.answers["/app-version.json"] = {200, "<html>oops</html>"};
    EXPECT_TRUE(settled(service.check("2608-3a")).hasError());
    EXPECT_TRUE(settled(service.check("not a version")).hasError());
}

TEST(UpdateDialog, TextsForEachStatus)
{
    struct Case {
        UpdateStatus status;
        const char* latest;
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
    const UrlLauncher previous = setUrlLauncher([&](const QString& url) { opened.push_back(url); });
    struct Case {
        const char* address;
        bool opens;
    };
    for (const Case c : {Case{"https://releases.example/Velloria-windows-2608-4.zip", true},
                         Case{"http://127.0.0.1:8080/build.zip", true}, Case{"http://localhost/build.zip", true},
                         Case{"http://releases.example/build.zip", false}, Case{"file:///tmp/build.zip", false},
                         Case{"javascript:alert(1)", false}, Case{"ftp://releases.example/build.zip", false},
                         Case{"https:///nohost", false}}) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(openDownloadAddress(c.address), c.opens);
    }
    EXPECT_EQ(opened.size(), 3u);
    EXPECT_TRUE(log.contains("download-install: refused download address http://releases.example/build.zip"));
    setUrlLauncher(previous);
}

} // namespace
} // namespace vel
