/*
 * Plays the sign-in's outside parts so that the provider runs unchanged. The provider hands an
 * address to the launcher, which records it and may pass it to visit(); the fake server redirects
 * that request to the receiver, and the answer ends up in page. The steps finish on the event
 * loop, so tests wait for them.
 */
#include "support/sign_in_harness.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTest>

namespace vel::test {

SignInHarness::SignInHarness(Scheduler* scheduler_) : scheduler(scheduler_)
{
    boxes = std::make_unique<BoxStore>(folder.path() + QStringLiteral("/boxes"));
    server.handler = [this](const RecordedRequest& request) -> std::optional<ScriptedReply> {
        if (request.path != QLatin1String("/auth-api/oauth/authorize"))
            return std::nullopt;
        const QUrlQuery query(request.query);
        // The state goes back still encoded because it lands in a query again, while the redirect
        // address is decoded to be used as an address: "%3A%2F%2F" becomes "://".
        const QString back = redirectQuery
            ? redirectQuery(query)
            : QStringLiteral("code=C1&state=") + query.queryItemValue(QStringLiteral("state"), QUrl::FullyEncoded);
        return ScriptedReply::redirect(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded) +
                                       QLatin1Char('?') + back);
    };
    server.answer("POST", QStringLiteral("/auth-api/oauth/token"),
                  ScriptedReply::json("{\"access_token\":\"AT1\",\"id_token\":\"" + kTestIdToken + "\"}"));
    previous_ = setUrlLauncher([this](const QString& address) {
        opened.push_back(address);
        // Only starts the request; the launcher returns before any page has arrived.
        if (launcherAnswers && browse)
            visit(address);
        return launcherAnswers;
    });
    auth = std::make_unique<AuthProvider>(services());
}

SignInHarness::~SignInHarness()
{
    // The provider goes first, while the services it was given still exist; then the earlier
    // launcher is put back for later tests.
    auth.reset();
    setUrlLauncher(std::move(previous_));
}

AuthServices SignInHarness::services()
{
    AuthServices services;
    services.boxes = boxes.get();
    services.secrets = &secrets;
    services.scheduler = scheduler;
    services.window = &window;
    services.endpoints = server.endpoints();
    return services;
}

void SignInHarness::init()
{
    const UiDone done = auth->init();
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.isReady(); }, 5000));
}

void SignInHarness::visit(const QString& address)
{
    // Forgets the earlier page, so waitForPage() cannot succeed on it.
    page.reset();
    QNetworkRequest request{QUrl(address)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = browser.get(request);
    // Fires once, after the last redirect.
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
        reply->deleteLater();
        BrowserPage shown;
        // Stays 0 when no HTTP answer came, for instance on a refused connection.
        shown.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        shown.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        shown.body = reply->readAll();
        page = shown;
    });
}

bool SignInHarness::waitForPage(int millis)
{
    return QTest::qWaitFor([&] { return page.has_value(); }, millis);
}

std::vector<RecordedRequest> SignInHarness::tokenRequests() const
{
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& request : server.requests())
        if (request.path == QLatin1String("/auth-api/oauth/token"))
            found.push_back(request);
    return found;
}

} // namespace vel::test
