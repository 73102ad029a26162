#pragma once

// A browser sign-in against the loopback fake: the fake is the authorisation server (its authorise
// address redirects to the loopback receiver with a code and the request's state, its token endpoint
// answers tokens), the URL launcher is a recorder that can play the browser (GET the address, follow
// the redirect, keep the page it ends on), the keyring is in memory and the box lives in a temporary
// folder.

#include "backend/auth_provider.h"
#include "platform/fake_secret_store.h"
#include "platform/fake_window_host.h"
#include "platform/url_launcher.h"
#include "storage/box_store.h"
#include "support/fake_backend.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>

namespace vel::test {

inline const QByteArray kTestIdToken = "h.eyJlbWFpbCI6InVAZXhhbXBsZS5jb20ifQ.s"; // {"email":"u@example.com"}

struct BrowserPage {
    int status = 0;
    QByteArray contentType;
    QByteArray body;
};

class SignInHarness {
public:
    // Without a scheduler, Qt's timers.
    explicit SignInHarness(Scheduler* scheduler = nullptr);
    ~SignInHarness();

    // The services of a provider over this harness's box, store and window (a second provider over them
    // reads what the first stored).
    AuthServices services();
    // Opens the box and waits for the stored session.
    void init();

    // The query the authorisation server sends back, from the authorise request's; default: code "C1" and
    // the request's state.
    std::function<QString(const QUrlQuery& authorize)> redirectQuery;
    // The launcher's answer; with `browse` it also plays the browser.
    bool launcherAnswers = true;
    bool browse = true;
    // What the launcher was handed, in order.
    std::vector<QString> opened;
    // The page the browser ended on (once it has).
    std::optional<BrowserPage> page;
    // GETs the address as a browser would, following redirects, and keeps the last page.
    void visit(const QString& address);
    bool waitForPage(int millis = 5000);
    // The token endpoint's requests.
    std::vector<RecordedRequest> tokenRequests() const;

    QTemporaryDir folder;
    std::unique_ptr<BoxStore> boxes;
    FakeSecretStore secrets{"keyring"};
    FakeWindowHost window;
    FakeBackend server;
    Scheduler* scheduler = nullptr;
    QNetworkAccessManager browser;
    std::unique_ptr<AuthProvider> auth;

private:
    UrlLauncher previous_;
};

} // namespace vel::test
