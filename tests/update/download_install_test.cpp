// The download lookup against a loopback release server (the manifest first, with the build's size from
// a HEAD request; else the latest release's assets; the notes), the size texts, and the dialog's states:
// checking, found, not found, unreachable, the notes section, a launch that fails and one that closes.

#include "update/download_install_dialog.h"

#include "core/debug_log.h"
#include "strale_ui/button.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/properties.h"
#include "strale_ui/strale_app.h"
#include "support/fake_backend.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QNetworkAccessManager>

namespace vel {
namespace {

using test::FakeBackend;
using test::ScriptedReply;
using test::settled;

// The same path serves twice below, as the key of a scripted answer and as the text looked for in
// the recorded request lines to prove that no such request was made.
const QString kLatest = QString::fromLatin1(DownloadInstallService::kLatestReleasePath);

// Whole bytes carry no decimals, KB and MB one, GB two. The unit changes at exact powers of 1024,
// so 1023 is still bytes and 1024 is 1.0 KB.
TEST(DownloadInstall, SizesAreWrittenInTheLargestUnitBelow1024)
{
    struct Case {
        std::int64_t bytes;
        const char* text;
    };
    // The unit is picked before rounding: 1048575 bytes is 1023.999 KB, which stays in KB and
    // rounds to 1024.0 instead of becoming 1.0 MB. The LL factors keep the product in 64 bits, as
    // 5 GB does not fit a 32-bit int.
    for (const Case c : {Case{0, "0 B"}, Case{1023, "1023 B"}, Case{1024, "1.0 KB"}, Case{1536, "1.5 KB"},
                         Case{1024 * 1024 - 1, "1024.0 KB"}, Case{1024 * 1024, "1.0 MB"},
                         Case{1024LL * 1024 * 1024, "1.00 GB"}, Case{5LL * 1024 * 1024 * 1024, "5.00 GB"}}) {
        EXPECT_EQ(formatDownloadSize(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
    }
}

// The parser is called directly on reply bodies, with no server. The platform's order of
// extensions outranks the order of the assets in the list, and an extension the platform does not
// take gives no asset even when it is the sole one.
TEST(DownloadInstall, TheLatestReleasesAssetByPreferredExtension)
{
    struct Case {
        const char* what;
        const char* body;
        DownloadPlatform platform;
        // No value means the reply was readable but names nothing usable, which is a normal answer
        // and not an error.
        std::optional<DownloadInstallAsset> asset;
    };
    // The first case also fixes the clean-up. The tag " 2608-4 " is trimmed and given its v, and
    // the extension matches without regard to case while the name keeps its spelling, y.ZIP. A tag
    // or size of the wrong type costs just that field, whereas an asset lacking its address is
    // passed over for the next one.
    const Case cases[] = {
        {"a zip anywhere beats an exe before it",
         R"({"tag_name":" 2608-4 ","assets":[{"name":"x.exe","browser_download_url":"https://r/x.exe","size":5},
             {"name":"y.ZIP","browser_download_url":"https://r/y.ZIP","size":7}]})",
         DownloadPlatform::windows, DownloadInstallAsset{"y.ZIP", "https://r/y.ZIP", "v2608-4", 7}},
        {"only an msi: nothing", R"({"tag_name":"v1","assets":[{"name":"a.msi","browser_download_url":"https://r/a"}]})",
         DownloadPlatform::windows, std::nullopt},
        {"no text tag, a size that is no integer",
         R"({"tag_name":3,"assets":[{"name":"a.exe","browser_download_url":"https://r/a.exe","size":"big"}]})",
         DownloadPlatform::windows, DownloadInstallAsset{"a.exe", "https://r/a.exe", std::nullopt, std::nullopt}},
        {"an asset without an address is skipped",
         R"({"assets":[{"name":"a.zip"},{"name":"b.zip","browser_download_url":"https://r/b.zip"}]})",
         DownloadPlatform::windows, DownloadInstallAsset{"b.zip", "https://r/b.zip", std::nullopt, std::nullopt}},
        {"linux prefers the tarball", R"({"assets":[{"name":"a.AppImage","browser_download_url":"u1"},
             {"name":"a.tar.gz","browser_download_url":"u2"}]})",
         DownloadPlatform::linuxDesktop, DownloadInstallAsset{"a.tar.gz", "u2", std::nullopt, std::nullopt}},
        {"not an object", "[]", DownloadPlatform::windows, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(assetFromLatestRelease(QByteArray(c.body), c.platform), c.asset);
    }
    // Text that is not JSON throws, unlike the well-formed "[]" above, which yields no asset. A
    // caller therefore has to catch; the service is expected below to turn this into a log line
    // and an empty result.
    EXPECT_THROW(assetFromLatestRelease("{nope", DownloadPlatform::windows), std::exception);
    // Notes made up of white space count as none, so the dialog can show its own text for that.
    // Other notes lose the white space at both ends.
    EXPECT_EQ(notesFromLatestRelease(R"({"body":"  \n "})"), std::nullopt);
    EXPECT_EQ(notesFromLatestRelease(R"({"body":" # New\n"})"), QString("# New"));
}

TEST(DownloadInstallService, TheManifestNamesTheBuildAndAHeadRequestItsSize)
{
    FakeBackend server;
    // The padded value shows two uses of one text: trimmed it is the version shown, v2608-4, and
    // without its v it goes into the file name, Velloria-windows-2608-4.zip.
    server.answer("GET", "/app-version.json", ScriptedReply::json(R"({"latest":" v2608-4 "})"));
    // The body matters for its length alone. The service asks with HEAD, so the expected 4096
    // comes from the reply's headers and not from a download of the build.
    server.answer("GET", "/Quorlin/Velloria/releases/download/latest/Velloria-windows-2608-4.zip",
                  ScriptedReply::text(QByteArray(4096, 'x'), "application/zip"));
    QNetworkAccessManager http;
    // Both origins are the one fake server, so its request list holds the manifest lookup, the
    // size lookup and any release lookup together.
    DownloadInstallService service(http, server.origin(), server.origin());
    const auto asset = settled(service.latestAssetFor(DownloadPlatform::windows));
    // The error is checked before the value, and the value before its fields: a settled lookup may
    // have failed, or have succeeded with nothing found.
    ASSERT_FALSE(asset.hasError());
    ASSERT_TRUE(asset.value());
    EXPECT_EQ(asset.value()->name, "Velloria-windows-2608-4.zip");
    EXPECT_EQ(asset.value()->browserDownloadUrl,
              server.origin() + "/Quorlin/Velloria/releases/download/latest/Velloria-windows-2608-4.zip");
    EXPECT_EQ(asset.value()->version, QString("v2608-4"));
    EXPECT_EQ(asset.value()->size, 4096);
    // The release server's REST API was not needed.
    EXPECT_FALSE(server.requestLines().join(",").contains(kLatest));
    // Being last in the list, the HEAD request also shows that nothing was asked for after the
    // size was known.
    EXPECT_EQ(server.requests().back().method, "HEAD");
}

// A manifest that is absent, unreadable or blank sends the lookup on to the latest release. If
// that has no usable reply either, the result is an empty value; the future fails when the server
// cannot be reached at all.
TEST(DownloadInstallService, WithoutAManifestTheLatestReleaseAnswersOrNothing)
{
    struct Case {
        const char* what;
        // Without a value no answer is registered for the path.
        std::optional<ScriptedReply> manifest;
        std::optional<ScriptedReply> release;
        bool found;
        const char* log;
    };
    // The tag has no v and the version differs from those in the other tests, so finding v2608-5
    // proves that the result came from the release and passed through the same tidying of the tag.
    const QByteArray release = R"({"tag_name":"2608-5","body":"Notes","assets":[{"name":"V.zip","browser_download_url":"https://r/V.zip","size":2048}]})";
    const Case cases[] = {
        {"no manifest", std::nullopt, ScriptedReply::json(release), true, ""},
        {"a manifest that is no JSON", ScriptedReply::json("{"), ScriptedReply::json(release), true,
         "download-install: couldn't parse manifest JSON: "},
        {"a blank latest version", ScriptedReply::json(R"({"latest":"  "})"), ScriptedReply::json(release),
         true, ""},
        {"a release reply that is no JSON", std::nullopt, ScriptedReply::text("<html>", "text/html"), false,
         "download-install: couldn't parse releases JSON: "},
        {"no release", std::nullopt, std::nullopt, false, ""},
    };
    // Log, server and service are made anew for each case, so neither an answer nor a log line of
    // one case can satisfy the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DebugLogCapture log;
        FakeBackend server;
        if (c.manifest)
            server.answer("GET", "/app-version.json", *c.manifest);
        if (c.release)
            server.answer("GET", kLatest, *c.release);
        QNetworkAccessManager http;
        DownloadInstallService service(http, server.origin(), server.origin());
        const auto asset = settled(service.latestAssetFor(DownloadPlatform::windows));
        // Even the cases that find nothing must settle without an error, since the dialog words
        // "no build" and "unreachable" differently.
        ASSERT_FALSE(asset.hasError());
        EXPECT_EQ(asset.value().has_value(), c.found);
        if (c.found) {
            EXPECT_EQ(asset.value()->name, "V.zip");
            EXPECT_EQ(asset.value()->version, QString("v2608-5"));
        }
        // This reads the first character of the expected text, which is zero when there is none.
        // Such a case leaves the log unchecked; it does not demand silence.
        if (*c.log) {
            EXPECT_TRUE(log.contains(c.log));
        }
    }
    // Nobody listening: the manifest failure is logged, the release request fails.
    DebugLogCapture log;
    QNetworkAccessManager http;
    DownloadInstallService service(http, "http://127.0.0.1:1", "http://127.0.0.1:1");
    // The manifest failure is survived and logged, but the release request is the last resort, so
    // its failure reaches the caller.
    EXPECT_TRUE(settled(service.latestAssetFor(DownloadPlatform::windows)).hasError());
    EXPECT_TRUE(log.contains("download-install: manifest fetch failed: "));
    // The notes are an extra, so the same dead server gives an empty value and a log line here
    // instead of a failed future.
    const auto notes = settled(service.latestReleaseNotes());
    ASSERT_FALSE(notes.hasError());
    EXPECT_EQ(notes.value(), std::nullopt);
    EXPECT_TRUE(log.contains("download-install: release notes fetch failed: "));
}

// ---- The dialog, with lookups answered by the test.

struct PaneFixture {
    StraleApp root{test::makeTheme()};
    QWidget* page = new QWidget;
    // The promises stay open until a test settles them, which lets it look at the pane before the
    // answer and choose between a value, no value and an error.
    UiPromise<std::optional<DownloadInstallAsset>> asset;
    UiPromise<std::optional<QString>> notes;
    std::vector<QString> opened;
    bool opens = true;
    int closes = 0;
    DownloadInstallPane* pane = nullptr;

    PaneFixture()
    {
        root.setPage(page);
        test::showWindow(root, {800, 700});
        // The callbacks capture this fixture by address, so it has to stay where it was built.
        // Closing is merely counted: the pane remains alive and can still be questioned after it
        // asked to be closed.
        pane = new DownloadInstallPane(
            {[this] { return asset.future(); }, [this] { return notes.future(); },
             [this](const QString& address) {
                 opened.push_back(address);
                 return opens;
             }},
            [this] { ++closes; }, page);
        // The page has no layout, so the pane is given its geometry by hand.
        pane->setGeometry(QRect(QPoint(10, 10), pane->sizeHint()));
        pane->show();
        test::settle();
    }
};

// Nothing runs between the answer and the reading of the texts, so the pane has to take in the
// result as the promise is settled.
TEST(DownloadInstallPane, ShowsTheLookupAsItAnswers)
{
    struct Case {
        const char* what;
        std::function<void(PaneFixture&)> answer;
        QString file, version, size, error;
        bool canDownload;
    };
    const DownloadInstallAsset build{"Velloria-windows-2608-4.zip", "https://r/b.zip", "v2608-4", 1536};
    // "No build" and "unreachable" leave the same dashes and the same unknown size, and the error
    // line alone tells them apart. The size 1536 comes out as 1.5 KB through the size text tested
    // above.
    const Case cases[] = {
        {"still checking", [](PaneFixture&) {}, "Checking...", "-", "Unknown", "", false},
        {"found", [&](PaneFixture& f) { f.asset.setValue(build); }, build.name, "v2608-4", "1.5 KB", "", true},
        {"no build", [](PaneFixture& f) { f.asset.setValue(std::nullopt); }, "-", "-", "Unknown",
         "Couldn't find a build for this platform in the latest release.", false},
        {"unreachable", [](PaneFixture& f) { f.asset.setError(std::make_exception_ptr(std::runtime_error("down"))); },
         "-", "-", "Unknown", "Couldn't reach the release server.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PaneFixture f;
        c.answer(f);
        EXPECT_EQ(f.pane->fileText(), c.file);
        EXPECT_EQ(f.pane->versionText(), c.version);
        EXPECT_EQ(f.pane->sizeText(), c.size);
        EXPECT_EQ(f.pane->errorText(), c.error);
        EXPECT_EQ(f.pane->downloadButton()->isActive(), c.canDownload);
    }
}

TEST(DownloadInstallPane, TheNotesSectionOpensOnItsHeader)
{
    PaneFixture f;
    EXPECT_TRUE(f.pane->notesCollapsed());
    EXPECT_EQ(f.pane->notesText(), "Loading...");
    f.notes.setValue(QString("# Changes\n\nFaster tiles."));
    EXPECT_TRUE(f.pane->notesText().contains("Faster tiles."));
    // Measured once the notes are in, so that the growth checked below comes from opening the
    // section and not from longer text.
    const int collapsedHeight = f.pane->sizeHint().height();
    PropertiesSection* section = f.pane->notesSection();
    test::click(*section, section->headerRect().center());
    EXPECT_FALSE(f.pane->notesCollapsed());
    EXPECT_GE(f.pane->sizeHint().height(), collapsedHeight + 200);

    // A second fixture is needed because the first one's notes are already answered.
    PaneFixture none;
    none.notes.setValue(std::nullopt);
    EXPECT_EQ(none.pane->notesText(), "No release notes.");
}

TEST(DownloadInstallPane, DownloadOpensTheAddressOnceAndClosesOrSaysItFailed)
{
    // The size is left out on purpose of the case: an unknown size must not stop a download.
    const DownloadInstallAsset build{"b.zip", "https://r/b.zip", "v1", std::nullopt};
    PaneFixture f;
    f.asset.setValue(build);
    f.pane->download();
    // The second call has to be ignored, or the browser would be sent to the address twice and the
    // dialog closed twice.
    f.pane->download();
    EXPECT_EQ(f.opened, std::vector<QString>{"https://r/b.zip"});
    EXPECT_EQ(f.closes, 1);

    PaneFixture failing;
    failing.opens = false;
    failing.asset.setValue(build);
    failing.pane->download();
    // A failed launch keeps the dialog open, ends the starting state and leaves the button active,
    // so the user can try again.
    EXPECT_EQ(failing.closes, 0);
    EXPECT_FALSE(failing.pane->isStarting());
    EXPECT_EQ(failing.pane->errorText(), "Unable to start the download.");
    EXPECT_TRUE(failing.pane->downloadButton()->isActive());
    // The hint is asked for again because the error line has been added since the pane was placed.
    failing.pane->resize(failing.pane->sizeHint());
    test::settle();
    // Saving an image does not create missing directories, so the directory is made first. The
    // picture is for looking at; no check depends on it.
    QDir().mkpath(QStringLiteral("/tmp/velloria-grabs"));
    test::grabImage(*failing.pane).save(QStringLiteral("/tmp/velloria-grabs/download_dialog_failed.png"));
}

} // namespace
} // namespace vel
