// The browser sign-in end to end against the loopback fake: the authorise address, the token request,
// the page the browser ends on, the session kept in the store and restored by a new provider, sign-out;
// the redirects it rejects and the failures it reports; the stored values it drops instead of locking
// sign-in out; the e-mail claim; and the callback route's finishing step.

#include "backend/auth_provider.h"
#include "backend/pkce.h"
#include "core/debug_log.h"
#include "json/parse.h"
#include "json/write.h"
#include "platform/async_hook.h"
#include "platform/clock.h"
#include "support/sign_in_harness.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTcpServer>
#include <QTest>

namespace vel {
namespace {

using test::ScriptedReply;
using test::SignInHarness;

// Needs both fields, because an empty error alone can't tell "still running" from "ended without a
// failure". A rejected redirect ends the sign-in with no error at all, so ended has to be recorded
// separately.
struct Outcome {
    bool ended = false;
    std::string error;
};

// Starts a sign-in and waits for it to end.
Outcome signIn(AuthProvider& auth, int millis = 5000)
{
    // Shared with the callback instead of captured by reference: if the wait below times out and
    // this function returns, a late callback still writes to live memory.
    auto outcome = std::make_shared<Outcome>();
    auth.signIn([outcome](std::exception_ptr error) {
        outcome->ended = true;
        if (error)
            outcome->error = describeError(error);
    });
    // qWaitFor keeps the event loop turning, which the sockets on this thread need to make
    // progress. On a timeout the result has ended false and an empty error, so for callers that
    // look only at error this check is what reports the hang. It is an EXPECT because ASSERT can't
    // be used in a function that returns a value.
    EXPECT_TRUE(QTest::qWaitFor([&] { return outcome->ended; }, millis));
    return *outcome;
}

// Reads the raw file instead of asking the box for its keys, so a token left anywhere in the
// stored bytes is found. The box must already be open, since the result of openedBox is
// dereferenced unchecked.
QByteArray boxFileBytes(SignInHarness& h)
{
    // Flushed first, so the bytes read below include what was put up to now.
    h.boxes->openedBox(AuthProvider::kBoxName)->flush();
    QFile file(h.boxes->dataFilePath(AuthProvider::kBoxName));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// One continuous run whose steps build on each other: the port, challenge and state read from the
// opened address are used to check the token request, and the session it leaves behind is what the
// second provider restores and then signs out of.
TEST(AuthSignIn, SignsInThroughTheBrowserAndKeepsTheSessionInTheStore)
{
    SignInHarness h;
    h.init();
    ASSERT_TRUE(h.auth->available());
    EXPECT_FALSE(h.auth->isSignedIn());
    int notifications = 0;
    // Added after init, so the count below covers the sign-in alone.
    Subscription counting = h.auth->addListener([&] { ++notifications; });

    // Capturing starts before the sign-in, so the search for secrets further down covers the whole
    // exchange.
    DebugLogCapture log;
    const Outcome outcome = signIn(*h.auth);
    EXPECT_TRUE(outcome.error.empty()) << outcome.error;
    ASSERT_EQ(h.opened.size(), 1u);

    // The authorise address, exactly, with the port the receiver got.
    const QUrl opened(h.opened[0]);
    const QUrlQuery asked(opened.query());
    const QString port = QUrl(asked.queryItemValue("redirect_uri", QUrl::FullyDecoded)).port() > 0
        ? QString::number(QUrl(asked.queryItemValue("redirect_uri", QUrl::FullyDecoded)).port())
        : QString();
    ASSERT_FALSE(port.isEmpty());
    // The challenge and the state can't be written into the expected address beforehand, so they
    // are read back from it and spliced in. The comparison therefore proves nothing about these
    // two values, and their lengths are checked separately.
    const QString challenge = asked.queryItemValue("code_challenge");
    const QString state = asked.queryItemValue("state");
    EXPECT_EQ(h.opened[0], h.server.origin() +
                  "/auth-api/oauth/authorize?response_type=code&client_id=client_Qm3Vx8LpTz2RbN7cWd4YhF6kJs9GaE1u"
                  "&redirect_uri=http%3A%2F%2F127.0.0.1%3A" + port + "%2Fcallback&scope=openid+profile+email"
                  "&code_challenge=" + challenge + "&code_challenge_method=S256&state=" + state);
    // S256 makes a 32-byte SHA-256 hash, and 256 bits at 6 bits a character need 43 characters of
    // unpadded base64url.
    EXPECT_EQ(challenge.size(), 43);
    EXPECT_EQ(state.size(), 22);

    // The token request, exactly; its verifier is the one the challenge was made from.
    const auto tokens = h.tokenRequests();
    // Exactly one request, which also makes the tokens[0] lookups below valid.
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].header("Content-Type"), QByteArray("application/json"));
    const json::Value body = json::parse(tokens[0].body.toStdString());
    // A missing or non-text verifier becomes an empty string, which then fails the length check
    // below.
    const std::string verifier = body["code_verifier"].isString() ? body["code_verifier"].asString() : std::string();
    EXPECT_EQ(verifier.size(), 86u);
    // Ties the two halves of the exchange together: hashing the verifier sent to the token
    // endpoint must give the challenge that went through the browser earlier.
    EXPECT_EQ(pkceChallenge(verifier), challenge.toStdString());
    // Compared as text and not as parsed JSON, so the order of the keys and the absence of spaces
    // are part of what is checked.
    EXPECT_EQ(tokens[0].body.toStdString(),
              "{\"grant_type\":\"authorization_code\",\"code\":\"C1\",\"client_id\":\"client_Qm3Vx8LpTz2RbN7cWd4YhF6kJs9GaE1u\","
              "\"client_secret\":\"\",\"redirect_uri\":\"http://127.0.0.1:" + port.toStdString() +
                  "/callback\",\"code_verifier\":\"" + verifier + "\"}");

    // The browser hears the outcome once the exchange is done.
    ASSERT_TRUE(h.waitForPage());
    EXPECT_EQ(h.page->status, 200);
    EXPECT_EQ(h.page->contentType, "text/html; charset=utf-8");
    EXPECT_TRUE(h.page->body.contains("<title>Signed in</title>"));
    EXPECT_TRUE(h.page->body.contains("You can close this tab and return to Velloria."));

    EXPECT_EQ(h.auth->accessToken(), std::optional<std::string>("AT1"));
    EXPECT_EQ(h.auth->email(), std::optional<std::string>("u@example.com"));
    EXPECT_FALSE(h.auth->busy());
    // Busy, the session, not busy.
    EXPECT_EQ(notifications, 3);
    // After the redirect and after the exchange.
    EXPECT_EQ(std::count(h.window.calls.begin(), h.window.calls.end(), "focus"), 2);
    // Nothing secret in the log, the box or the receiver's port afterwards.
    for (const std::string& line : log.lines())
        for (const char* secret : {"AT1", "C1", verifier.c_str(), "code=", "eyJ"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    EXPECT_FALSE(boxFileBytes(h).contains("AT1"));
    EXPECT_FALSE(boxFileBytes(h).contains("eyJ"));
    // The tokens themselves are in the secret store, while the box file was just shown to contain
    // neither of them.
    EXPECT_EQ(h.secrets.entries.at("access_token"), "AT1");
    EXPECT_EQ(h.secrets.entries.at("id_token"), test::kTestIdToken.toStdString());
    // Connects to the port taken from the redirect address. A connection that succeeds would mean
    // the receiver is still listening after the sign-in ended.
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port.toInt()));
    EXPECT_FALSE(late.waitForConnected(500));

    // A new run restores both from the same box and store.
    h.auth = std::make_unique<AuthProvider>(h.services());
    // The harness still owns the same boxes and secrets, and only the provider was replaced. This
    // init has to follow the replacement, because it is the new provider that must do the
    // restoring.
    h.init();
    EXPECT_EQ(h.auth->accessToken(), std::optional<std::string>("AT1"));
    EXPECT_EQ(h.auth->email(), std::optional<std::string>("u@example.com"));

    // Sign-out hands back a future, so the stores are inspected only once it is ready. Both sides
    // have to be cleared: the secrets in the store and the matching keys in the box.
    const UiDone out = h.auth->signOut();
    ASSERT_TRUE(QTest::qWaitFor([&] { return out.isReady(); }, 2000));
    EXPECT_FALSE(h.auth->isSignedIn());
    EXPECT_FALSE(h.auth->email());
    EXPECT_TRUE(h.secrets.entries.empty());
    EXPECT_FALSE(h.boxes->openedBox(AuthProvider::kBoxName)->containsKey("access_token"));
    EXPECT_FALSE(h.boxes->openedBox(AuthProvider::kBoxName)->containsKey("id_token"));
}

// A redirect that is turned down is not reported as an error: the callback runs without an
// exception, and the caller sees only that nobody is signed in. The reason goes to the log, and
// the browser gets the failure page, still with status 200.
TEST(AuthSignIn, RejectedRedirectsEndSignedOutWithoutAnExchange)
{
    struct Case {
        const char* what;
        // Receives the query of the authorise address and returns the query of the redirect, so a
        // case can echo the real state or leave it out.
        std::function<QString(const QUrlQuery&)> redirect;
        const char* logLine;
    };
    // The first three cases each spoil one part of the code and state pair and share a log line.
    // The denied case echoes the right state, and its log line shows the description
    // percent-decoded: User%20said%20no becomes "User said no".
    const std::vector<Case> cases{
        {"wrong state", [](const QUrlQuery&) { return QStringLiteral("code=C1&state=forged"); },
         "desktop oauth callback rejected: missing code or state mismatch"},
        {"no code",
         [](const QUrlQuery& q) { return QStringLiteral("state=") + q.queryItemValue("state"); },
         "desktop oauth callback rejected: missing code or state mismatch"},
        {"no state", [](const QUrlQuery&) { return QStringLiteral("code=C1"); },
         "desktop oauth callback rejected: missing code or state mismatch"},
        {"denied",
         [](const QUrlQuery& q) {
             return QStringLiteral("error=access_denied&error_description=User%20said%20no&state=") +
                 q.queryItemValue("state");
         },
         "oauth authorize error: access_denied - User said no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SignInHarness h;
        h.redirectQuery = c.redirect;
        h.init();
        DebugLogCapture log;
        const Outcome outcome = signIn(*h.auth);
        EXPECT_TRUE(outcome.ended);
        EXPECT_TRUE(outcome.error.empty()) << outcome.error;
        EXPECT_FALSE(h.auth->isSignedIn());
        EXPECT_FALSE(h.auth->busy());
        // The decisive check: the code from a rejected redirect must never be sent to the token
        // endpoint.
        EXPECT_TRUE(h.tokenRequests().empty());
        EXPECT_TRUE(log.contains(c.logLine));
        ASSERT_TRUE(h.waitForPage());
        EXPECT_EQ(h.page->status, 200);
        EXPECT_TRUE(h.page->body.contains("<title>Sign-in failed</title>"));
        EXPECT_TRUE(h.page->body.contains("Sign-in failed. You can close this tab and try again."));
        EXPECT_FALSE(h.page->body.contains("Signed in"));
    }
}

// Each case breaks one step of the sign-in and expects the same text in the callback and, after
// "sign-in failed: ", in the log. Whichever step fails, the provider must end neither busy nor
// signed in.
TEST(AuthSignIn, FailuresAreReportedWithTheirText)
{
    struct Case {
        const char* what;
        std::function<void(SignInHarness&)> setUp;
        std::string error;
        // The browser's last page, when it got one from the receiver.
        bool failedPage;
    };
    // Errors the provider raises itself start with "AuthException: ". The store's refusal is
    // passed on with its own wording, so that case expects no prefix. It also fails latest, after
    // the token endpoint has already answered with a good token, and must still leave nobody
    // signed in.
    const std::vector<Case> cases{
        {"token endpoint refuses",
         [](SignInHarness& h) {
             h.server.answer("POST", "/auth-api/oauth/token", ScriptedReply::text("bad", "text/plain", 400));
         },
         "AuthException: token exchange failed (400): bad", true},
        {"no access token",
         [](SignInHarness& h) { h.server.answer("POST", "/auth-api/oauth/token", ScriptedReply::json("{}")); },
         "AuthException: token exchange response had no access_token", true},
        {"access token not text",
         [](SignInHarness& h) {
             h.server.answer("POST", "/auth-api/oauth/token", ScriptedReply::json("{\"access_token\":7}"));
         },
         "AuthException: token exchange response's access_token is not text", true},
        {"reply not JSON",
         [](SignInHarness& h) { h.server.answer("POST", "/auth-api/oauth/token", ScriptedReply::json("[1]")); },
         "AuthException: token exchange response was not a JSON object", true},
        {"store refuses",
         [](SignInHarness& h) { h.secrets.failure = "the keyring is locked"; },
         "the keyring is locked", true},
        {"no browser", [](SignInHarness& h) { h.launcherAnswers = false; },
         "AuthException: could not open the system browser for sign-in", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SignInHarness h;
        h.init();
        // Runs after init, so the broken part meets the sign-in and not the restoring of a stored
        // session.
        c.setUp(h);
        DebugLogCapture log;
        const Outcome outcome = signIn(*h.auth);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_FALSE(h.auth->busy());
        EXPECT_FALSE(h.auth->isSignedIn());
        EXPECT_TRUE(log.contains("sign-in failed: " + c.error));
        // When the browser could not be opened, nothing asks the receiver for a page, so waiting
        // for one would only time out.
        if (c.failedPage) {
            ASSERT_TRUE(h.waitForPage());
            EXPECT_TRUE(h.page->body.contains("<title>Sign-in failed</title>"));
        }
        // Matters most for the refusing store, where a real token had been received before the
        // failure was logged.
        for (const std::string& line : log.lines())
            EXPECT_EQ(line.find("AT1"), std::string::npos) << line;
    }
}

TEST(AuthSignIn, TheWaitForTheBrowserRunsOutAndClosesTheReceiver)
{
    // Declared before the harness, which is given a pointer to it, so that it is destroyed after
    // the harness.
    FakeClock clock;
    SignInHarness h(&clock);
    // The harness records the address it is asked to open but does not follow it, so no redirect
    // ever arrives.
    h.browse = false;
    AuthServices services = h.services();
    services.redirectTimeoutMs = 200;
    // The shortened timeout reaches the provider through its constructor, so the harness's
    // provider has to be rebuilt, and before init.
    h.auth = std::make_unique<AuthProvider>(services);
    h.init();
    std::optional<std::string> error;
    // The optional separates "not called yet" (no value) from "ended without an error" (an empty
    // string).
    h.auth->signIn([&](std::exception_ptr e) { error = e ? describeError(e) : std::string(); });
    EXPECT_TRUE(h.auth->busy());
    const QUrl redirect(QUrlQuery(QUrl(h.opened.at(0)).query()).queryItemValue("redirect_uri", QUrl::FullyDecoded));
    // Connects but sends nothing. An open connection alone must neither count as the redirect nor
    // hold off the timeout, and it has to be dropped when the receiver closes.
    QTcpSocket bare;
    bare.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(redirect.port()));
    ASSERT_TRUE(bare.waitForConnected(2000));
    // The limit is 200 ms: at 199 nothing may have happened, and one more millisecond must end the
    // sign-in. The callback runs inside advance, which is why the error is checked without turning
    // the event loop.
    clock.advance(199);
    EXPECT_FALSE(error);
    clock.advance(1);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "AuthException: no sign-in redirect arrived in time");
    EXPECT_FALSE(h.auth->busy());
    // Unlike the timeout, the disconnect travels over a real socket, so it needs the event loop
    // and real time.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bare.state() == QAbstractSocket::UnconnectedState; }, 2000));
}

// Two refusals that come before any browser is opened: one because this provider is already busy,
// the other because the configured port belongs to another listener.
TEST(AuthSignIn, ASecondSignInOrATakenPortFailsAtOnce)
{
    SignInHarness h;
    h.browse = false;
    h.init();
    // With browsing off this sign-in stays pending, and the empty callback shows that a caller may
    // pass none.
    h.auth->signIn({});
    ASSERT_TRUE(h.auth->busy());
    // The refusal belongs to the second call alone. The first sign-in must stay busy, and the
    // count of opened addresses must stay at one.
    EXPECT_EQ(signIn(*h.auth).error, "AuthException: sign-in already in progress");
    EXPECT_TRUE(h.auth->busy());
    EXPECT_EQ(h.opened.size(), 1u);

    // Port 0 lets the system pick a free port. The holder stays alive to the end of the test, so
    // the provider configured with that port can't bind it.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress(QHostAddress::LocalHost), 0));
    AuthServices services = h.services();
    services.endpoints.signInPort = holder.serverPort();
    // Lends only its boxes, so the second provider does not share a session box with the first. It
    // is declared before that provider and therefore outlives it.
    SignInHarness other;
    services.boxes = other.boxes.get();
    AuthProvider second(services);
    const UiDone ready = second.init();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.isReady(); }, 2000));
    const Outcome outcome = signIn(second);
    // Only the start is compared, because the text after the last colon is the reason for the
    // failed bind, which can differ between systems.
    EXPECT_TRUE(outcome.error.starts_with("AuthException: failed to bind desktop OAuth loopback server on port " +
                                          std::to_string(holder.serverPort()) + ": "))
        << outcome.error;
    EXPECT_FALSE(second.busy());
}

TEST(AuthSignIn, WithoutItsBoxSignInIsUnavailable)
{
    SignInHarness h;
    // A file where the box folder should be: the box cannot open.
    QFile blocker(h.folder.path() + "/boxes");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    DebugLogCapture log;
    h.init();
    // Init still finishes when storage fails. The provider counts as initialized but not
    // available, and sign-in then fails with a clear error before opening the browser.
    EXPECT_TRUE(h.auth->initialized());
    EXPECT_FALSE(h.auth->available());
    EXPECT_TRUE(log.contains("auth session storage unavailable: "));
    EXPECT_EQ(signIn(*h.auth).error, "AuthException: OIDC not configured or auth session storage is unavailable.");
    EXPECT_FALSE(h.auth->busy());
    EXPECT_TRUE(h.opened.empty());
}

// The box normally holds only a tag naming the store, and the token is in the store. Init has to
// bring each stored combination into that form or remove it, and the provider stays available in
// every case, so a bad value can't block a new sign-in.
TEST(AuthSession, StoredValuesAreRestoredMovedOrDropped)
{
    struct Case {
        const char* what;
        // What the box holds under "access_token" before init; without a value nothing is put
        // there.
        std::optional<BoxValue> access;
        std::map<std::string, std::string> secrets;
        std::optional<std::string> restored;
        // What the box holds afterwards under "access_token".
        std::optional<BoxValue> kept;
        // Null when the case makes no claim about the log.
        const char* logLine;
    };
    const BoxValue keyringTag(BoxValue::Map{{BoxValue("secret_store"), BoxValue("keyring")}});
    // In the second case the box holds the plain text AT0 and the store is empty. Afterwards the
    // provider reports AT0, the store holds AT0 and the box holds the keyring tag. In the fourth
    // case the store does have AT1, but the tag names "file", so the token is not used and the tag
    // is dropped.
    const std::vector<Case> cases{
        {"tagged", keyringTag, {{"access_token", "AT1"}}, "AT1", keyringTag, nullptr},
        {"an older plain token moves into the store", BoxValue("AT0"), {}, "AT0", keyringTag, nullptr},
        {"the keyring was reset", keyringTag, {}, std::nullopt, std::nullopt,
         "auth session: dropped the stored access_token: the store no longer holds it"},
        {"another store's tag", BoxValue(BoxValue::Map{{BoxValue("secret_store"), BoxValue("file")}}),
         {{"access_token", "AT1"}}, std::nullopt, std::nullopt, "auth session: dropped the stored access_token"},
        {"not text", BoxValue(std::int64_t{5}), {}, std::nullopt, std::nullopt,
         "auth session: dropped the stored access_token"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SignInHarness h;
        // The store and the box are both filled before init, because that is when the provider
        // reads them.
        h.secrets.entries = c.secrets;
        if (c.access)
            h.boxes->open(AuthProvider::kBoxName)->put("access_token", *c.access);
        DebugLogCapture log;
        h.init();
        EXPECT_TRUE(h.auth->available());
        EXPECT_EQ(h.auth->accessToken(), c.restored);
        // A dropped value must be gone from the box as well, in which case both sides are without
        // a value.
        EXPECT_EQ(h.boxes->openedBox(AuthProvider::kBoxName)->get("access_token"), c.kept);
        if (c.logLine) {
            EXPECT_TRUE(log.contains(c.logLine));
        }
        if (c.restored) {
            EXPECT_EQ(h.secrets.entries.at("access_token"), *c.restored);
        }
        // Aimed at the moved token: replacing it under its key is not enough, the old plain text
        // must also have left the file.
        EXPECT_FALSE(boxFileBytes(h).contains("AT0"));
    }
}

// The box opens at once, but the secret store answers later. Until it does, init stays pending and
// nobody is signed in, yet the provider already counts as available.
TEST(AuthSession, AKeyringThatAnswersLateStillRestoresAndNotifies)
{
    SignInHarness h;
    h.secrets.entries = {{"access_token", "AT1"}};
    h.boxes->open(AuthProvider::kBoxName)
        ->put("access_token", BoxValue(BoxValue::Map{{BoxValue("secret_store"), BoxValue("keyring")}}));
    // Set before init, so the store's answer is held back until release is called.
    h.secrets.hold = true;
    int notifications = 0;
    Subscription counting = h.auth->addListener([&] { ++notifications; });
    const UiDone done = h.auth->init();
    EXPECT_FALSE(done.isReady());
    EXPECT_TRUE(h.auth->available());
    EXPECT_FALSE(h.auth->isSignedIn());
    // The answer is handled within this call, so the checks below need no event loop.
    h.secrets.release();
    EXPECT_TRUE(done.isReady());
    EXPECT_TRUE(h.auth->initialized());
    EXPECT_EQ(h.auth->accessToken(), std::optional<std::string>("AT1"));
    // The listener was added before init, so this is the total: the whole restore is announced
    // once.
    EXPECT_EQ(notifications, 1);
    // A second init changes nothing and says nothing.
    h.auth->init();
    EXPECT_EQ(notifications, 1);
}

// Tells two kinds of missing e-mail apart: some tokens simply yield none and are passed over
// quietly, others count as failed decoding and are logged. Either way the result is empty and no
// exception escapes.
TEST(AuthSession, TheEmailClaimIsDecodedStrictly)
{
    struct Case {
        const char* token;
        std::optional<std::string> email;
        bool logged;
    };
    // The first three middle parts are 23, 24 and 26 characters long, which covers every remainder
    // unpadded base64url can have when divided by four: 3, 0 and 2. The fifth is the first with
    // one stray character added, and it must be refused, not trimmed. The fourth lacks the third
    // part and is ignored without a log line.
    for (const Case& c : {
             Case{"h.eyJlbWFpbCI6InhAeS56In0.s", "x@y.z", false},
             Case{"h.eyJlbWFpbCI6Inh4QHkueiJ9.s", "xx@y.z", false},
             Case{"h.eyJlbWFpbCI6Inh4eEB5LnoifQ.s", "xxx@y.z", false},
             Case{"h.eyJlbWFpbCI6InhAeS56In0", std::nullopt, false},
             Case{"h.eyJlbWFpbCI6InhAeS56In0a.s", std::nullopt, true},
             Case{"h.eyJlbWFpbCI6NX0.s", std::nullopt, true},
             Case{"h.WzFd.s", std::nullopt, false},
             Case{"h.eyJlbWFpbCI6Iv8ifQ.s", std::nullopt, true},
             Case{"h.e30.s", std::nullopt, false},
             Case{"h.!!!!.s", std::nullopt, true},
         }) {
        SCOPED_TRACE(c.token);
        DebugLogCapture log;
        EXPECT_EQ(emailFromIdToken(c.token), c.email);
        // Checked in both directions: the quiet cases fail if this line does appear.
        EXPECT_EQ(log.contains("failed to decode id_token for email claim: "), c.logged);
    }
}

// The second sign-in replaces the access token, but a reply without an id_token must not wipe the
// e-mail known from the first.
TEST(AuthSession, ATokenReplyWithoutAnIdTokenKeepsTheEmail)
{
    SignInHarness h;
    h.init();
    ASSERT_TRUE(signIn(*h.auth).error.empty());
    // Scripted only after the first sign-in, which needs the harness's usual reply to supply the
    // e-mail.
    h.server.answer("POST", "/auth-api/oauth/token", ScriptedReply::json("{\"access_token\":\"AT2\"}"));
    ASSERT_TRUE(signIn(*h.auth).error.empty());
    EXPECT_EQ(h.auth->accessToken(), std::optional<std::string>("AT2"));
    EXPECT_EQ(h.auth->email(), std::optional<std::string>("u@example.com"));
}

// Every case must come back with false, a logged reason and no token request, even where the
// stored values match the address.
TEST(AuthSession, TheCallbackRouteCannotFinishADesktopSignIn)
{
    struct Case {
        const char* what;
        QUrl address;
        // Whether the box gets state "S" and verifier "V" before the call, as if a web sign-in had
        // been started.
        bool withStored;
        const char* logLine;
    };
    // The authorisation error carries no state and is still reported as such, so it is looked at
    // before the state. In the third case S matches the stored S and the check passes, but a
    // relative address has no scheme or host, so the exchange stops there. In the last, T differs
    // from S.
    const std::vector<Case> cases{
        {"bare route", QUrl("/auth/callback"), false, "web oauth callback rejected: missing code or state/verifier mismatch"},
        {"authorisation error", QUrl("/auth/callback?error=access_denied&error_description=no"), true,
         "oauth authorize error: access_denied - no"},
        {"stored values but no origin", QUrl("/auth/callback?code=C1&state=S"), true,
         "web sign-in token exchange failed: the application's address has no origin"},
        {"state differs", QUrl("/auth/callback?code=C1&state=T"), true,
         "web oauth callback rejected: missing code or state/verifier mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SignInHarness h;
        h.init();
        const std::shared_ptr<Box> box = h.boxes->openedBox(AuthProvider::kBoxName);
        if (c.withStored) {
            box->put("pkce_state", BoxValue("S"));
            box->put("pkce_verifier", BoxValue("V"));
        }
        DebugLogCapture log;
        const UiFuture<bool> done = h.auth->completeWebSignIn(c.address);
        // The answer is ready on return, without the event loop running.
        ASSERT_TRUE(done.isReady());
        EXPECT_FALSE(done.value());
        EXPECT_TRUE(log.contains(c.logLine));
        EXPECT_FALSE(h.auth->isSignedIn());
        EXPECT_TRUE(h.tokenRequests().empty());
    }
    // Built without services and never initialised, so it has no box to read the state from. The
    // future must still be ready at once, because its value is taken straight away.
    AuthProvider unopened;
    DebugLogCapture log;
    EXPECT_FALSE(unopened.completeWebSignIn(QUrl("/auth/callback?code=C1&state=S")).value());
    EXPECT_TRUE(log.contains("web oauth callback rejected: auth session storage unavailable"));
}

} // namespace
} // namespace vel
