/*
 * Signs the user in and out, holds the access token and e-mail address in memory and restores them
 * at the next start. init must run first, since it opens the box that sign-in and the stored
 * tokens depend on. A desktop sign-in goes from signIn through desktopSignIn, the browser and
 * onRedirect to exchangeCode, where the web callback ends too. Tokens go to the secret store, and
 * the box gets a tag naming that store. Much of the work continues in callbacks, which test a weak
 * pointer to alive_ before touching the object.
 */
#include "backend/auth_provider.h"

#include "backend/http_call.h"
#include "backend/http_request_head.h"
#include "backend/loopback_receiver.h"
#include "backend/pkce.h"
#include "core/debug_log.h"
#include "platform/async_hook.h"
#include "platform/clock.h"
#include "platform/secret_store.h"
#include "platform/url_launcher.h"
#include "platform/window_host.h"
#include "storage/box_store.h"

#include <QNetworkAccessManager>
#include <QUrl>
#include <QUrlQuery>

namespace vel {
namespace {

constexpr const char* kAccessTokenKey = "access_token";
constexpr const char* kIdTokenKey = "id_token";
// The box's value beside a secret: a map naming the store that holds it.
constexpr const char* kStoreTagKey = "secret_store";

// A value from the callback's query for a log line: one short line.
std::string loggable(const QString& text)
{
    std::string line = text.left(200).toStdString();
    // Control bytes become question marks, so a line break in the query cannot start a new log
    // line: an a, a newline and a b give "a?b". The cast matters where char is signed, as the
    // bytes of non-ASCII letters would then be negative and be replaced too.
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return line;
}

// A query component as forms write it: unreserved characters as they are, space as "+", the rest escaped.
QString formComponent(const std::string& value)
{
    // A percent sign in the value is itself escaped to %25, so the replacement meets only real
    // spaces: "openid profile email" gives "openid+profile+email", while a literal plus has
    // already become %2B.
    return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(value)).replace("%20", "+"));
}

// The page the browser shows once the sign-in has ended; it tries to close its own tab.
QByteArray signInPage(bool signedIn)
{
    const QByteArray title = signedIn ? "Signed in" : "Sign-in failed";
    const QByteArray text = signedIn ? "You can close this tab and return to Velloria."
                                     : "Sign-in failed. You can close this tab and try again.";
    const QByteArray mark = signedIn ? "&#10003;" : "!";
    return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<meta name=\"color-scheme\" content=\"dark\"><title>" + title + "</title><style>"
           ":root{--bg:#303030;--card:#3d3d3d;--border:#4c4c4c;--text:#e6e6e6;--muted:#999999;--primary:#4772b3;"
           "--ring:#71a8ff}"
           "html,body{height:100%;margin:0}"
           "body{display:flex;align-items:center;justify-content:center;background:var(--bg);color:var(--text);"
           "font:15px system-ui,-apple-system,'Segoe UI',sans-serif}"
           ".card{box-sizing:border-box;width:360px;max-width:calc(100vw - 32px);padding:28px 30px;"
           "background:var(--card);border:1px solid var(--border);border-radius:8px;"
           "box-shadow:0 8px 24px rgba(0,0,0,.35)}"
           ".mark{width:34px;height:34px;border-radius:8px;background:var(--primary);color:#fff;display:flex;"
           "align-items:center;justify-content:center;font-weight:700}"
           "h1{font-size:18px;font-weight:650;margin:16px 0 6px}p{margin:0;color:var(--muted)}"
           "</style></head><body><main class=\"card\"><div class=\"mark\">" + mark + "</div><h1>" + title +
           "</h1><p>" + text + "</p></main>"
           "<script>window.addEventListener('load',function(){window.open('','_self');window.close();});</script>"
           "</body></html>\n";
}

} // namespace

QString oidcClientSecretSetting() { return qEnvironmentVariable("VELLORIA_OIDC_CLIENT_SECRET"); }

// What one desktop sign-in must remember between opening the browser and the token exchange. The
// callbacks share it through a shared_ptr, so it lives until the last of them is gone.
struct AuthProvider::SignInRun {
    PkcePair pair;
    std::string state;
    std::string redirectUri;
    // Closes the receiver, then reports.
    std::function<void(std::exception_ptr)> finish;
};

AuthProvider::AuthProvider() = default;

AuthProvider::AuthProvider(AuthServices services) : services_(std::move(services)) {}

AuthProvider::~AuthProvider()
{
    *alive_ = false;
    // desktopSignIn releases the receiver from its unique_ptr, so one still waiting is deleted
    // here; after finish the pointer is null and this does nothing.
    delete receiver_;
}

Scheduler& AuthProvider::scheduler() const { return services_.scheduler ? *services_.scheduler : qtScheduler(); }

QNetworkAccessManager& AuthProvider::http()
{
    if (services_.http)
        return *services_.http;
    if (!ownHttp_)
        ownHttp_ = std::make_unique<QNetworkAccessManager>();
    return *ownHttp_;
}

SecretStore& AuthProvider::secrets()
{
    if (services_.secrets)
        return *services_.secrets;
    if (!ownSecrets_)
        ownSecrets_ = makePlatformSecretStore();
    return *ownSecrets_;
}

// Settles with a value even when storage fails. Without a box it still counts as initialised, but
// available() stays false and sign-in is refused.
UiDone AuthProvider::init()
{
    // A second call gets the same future, even while the first is still reading, so the tokens are
    // restored once.
    if (initStarted_)
        return initDone_;
    initStarted_ = true;
    UiPromise<std::monostate> done;
    initDone_ = done.future();
    try {
        BoxStore* boxes = services_.boxes ? services_.boxes : sharedBoxStore();
        if (!boxes)
            throw BoxError("no box store is open");
        box_ = boxes->open(kBoxName);
    } catch (const std::exception& error) {
        debugLog(std::string("auth session storage unavailable: ") + error.what());
        box_.reset();
        accessToken_.reset();
        email_.reset();
        initialized_ = true;
        notifyListeners();
        done.setValue({});
        return initDone_;
    }
    std::weak_ptr<bool> alive = alive_;
    // The two reads are chained so that both values are set together and listeners hear of the
    // session once. restore reports a failed read as nullopt, so a lost access token does not keep
    // the id token from being tried.
    restore(kAccessTokenKey, [this, alive, done](std::optional<std::string> token) {
        restore(kIdTokenKey, [this, alive, done, token](std::optional<std::string> idToken) {
            if (alive.expired())
                return;
            accessToken_ = token;
            email_ = idToken ? emailFromIdToken(*idToken) : std::nullopt;
            initialized_ = true;
            notifyListeners();
            done.setValue({});
        });
    });
    return initDone_;
}

// Looks up one key in the box and passes the token to then, or nullopt when there is none or it
// cannot be read. then may run before restore returns, as it does for a missing key, or later from
// the secret store's answer.
void AuthProvider::restore(const std::string& key, std::function<void(std::optional<std::string>)> then)
{
    std::optional<BoxValue> value;
    try {
        value = box_->get(key);
    } catch (const std::exception& error) {
        drop(key, error.what());
        return then(std::nullopt);
    }
    if (!value)
        return then(std::nullopt);
    SecretStore& store = secrets();
    if (value->isString()) {
        // A token an older version kept in clear: into the store, the box keeps only the tag.
        const std::string plain = value->asString();
        std::weak_ptr<bool> alive = alive_;
        // The local reference named store hides the method, hence this->. The method writes the
        // secret first and then puts the tag over the clear text in the box.
        this->store(key, plain).onSettled([this, alive, key, plain, then](const UiDone& moved) {
            if (alive.expired())
                return;
            try {
                moved.value();
                // The box only appends: the frame that held the token stays on disk until compacted.
                box_->compact();
            } catch (const std::exception& error) {
                debugLog("auth session: could not move the stored " + key + " out of the box: " + error.what());
            }
            // The token is passed on even when the move failed: the session works for this run,
            // and if the box still holds the text, the move is tried again at the next start.
            then(plain);
        });
        return;
    }
    const BoxValue* tag = value->isMap() ? value->find(kStoreTagKey) : nullptr;
    // The tag must name the store in use now. Another name means the token was put elsewhere, for
    // instance in the file store before a keyring was there, so this store is not asked for it.
    if (!tag || !tag->isString() || tag->asString() != store.name()) {
        drop(key, "it names no store of this desktop (" + store.name() + ")");
        return then(std::nullopt);
    }
    std::weak_ptr<bool> alive = alive_;
    store.read(key, [this, alive, key, then](std::optional<std::string> secret, std::exception_ptr error) {
        if (alive.expired())
            return;
        if (error || !secret) {
            drop(key, error ? describeError(error) : "the store no longer holds it");
            return then(std::nullopt);
        }
        then(std::move(secret));
    });
}

// Removes only the box's entry; a secret the store may still hold is left alone. A failed removal
// is logged and otherwise ignored, since the caller goes on without the token either way.
void AuthProvider::drop(const std::string& key, const std::string& reason)
{
    debugLog("auth session: dropped the stored " + key + ": " + reason);
    try {
        box_->remove(key);
    } catch (const std::exception& error) {
        debugLog("auth session: could not remove " + key + ": " + error.what());
    }
}

// Writes the secret and only then the tag, so the box does not point at a secret that was not
// saved. The future fails if either write does.
UiDone AuthProvider::store(const std::string& key, const std::string& value)
{
    UiPromise<std::monostate> done;
    std::weak_ptr<bool> alive = alive_;
    SecretStore& target = secrets();
    target.write(key, value, [this, alive, done, key, name = target.name()](std::exception_ptr error) {
        if (alive.expired())
            return;
        if (!error) {
            try {
                if (!box_)
                    throw AuthException("auth session storage unavailable");
                box_->put(key, BoxValue(BoxValue::Map{{BoxValue(kStoreTagKey), BoxValue(name)}}));
            } catch (...) {
                error = std::current_exception();
            }
        }
        error ? done.setError(error) : done.setValue({});
    });
    return done.future();
}

// Refuses to start without an open box or while another sign-in runs; both refusals call done at
// once and leave busy_ as it was. Otherwise desktopSignIn does the work and its callback ends the
// run.
void AuthProvider::signIn(SignInDone done)
{
    auto fail = [&done](const std::string& message) {
        debugLog(message);
        if (done)
            done(std::make_exception_ptr(AuthException(message)));
    };
    if (!available())
        return fail("OIDC not configured or auth session storage is unavailable.");
    if (busy_)
        return fail("sign-in already in progress");
    busy_ = true;
    notifyListeners();
    std::weak_ptr<bool> alive = alive_;
    desktopSignIn([this, alive, done = std::move(done)](std::exception_ptr error) {
        if (alive.expired())
            return;
        if (error)
            debugLog("sign-in failed: " + describeError(error));
        // Cleared before done is called, so done may start another sign-in without being refused
        // as busy.
        busy_ = false;
        notifyListeners();
        if (done)
            done(error);
    });
}

// Carries the S256 challenge, not the verifier. The port ends up inside the escaped redirect
// address: for 8123 the colon and digits read %3A8123. desktopSignIn builds the same address for
// the token request, so the two must be changed together.
QString AuthProvider::authorizeUri(const std::string& challenge, const std::string& state, int port) const
{
    const std::string redirect = "http://127.0.0.1:" + std::to_string(port) + "/callback";
    return services_.endpoints.authServer + QStringLiteral("/auth-api/oauth/authorize?response_type=code&client_id=") +
        formComponent(kOidcClientId) + QStringLiteral("&redirect_uri=") + formComponent(redirect) +
        QStringLiteral("&scope=") + formComponent("openid profile email") + QStringLiteral("&code_challenge=") +
        formComponent(challenge) + QStringLiteral("&code_challenge_method=S256&state=") + formComponent(state);
}

// Listens first and opens the browser second, so that a quick redirect finds the receiver ready.
// finish may be called before this method returns, as it is when the port or the browser fails.
void AuthProvider::desktopSignIn(std::function<void(std::exception_ptr)> finish)
{
    auto run = std::make_shared<SignInRun>();
    run->pair = generatePkcePair();
    run->state = generateOAuthState();
    const int port = services_.endpoints.signInPort;
    auto receiver = std::make_unique<LoopbackReceiver>(scheduler());
    try {
        // Checked before the cast, which would wrap silently: 70000 would become port 4464.
        // Throwing here gives a bad setting the same message as a failed bind.
        if (port < 0 || port > 65535)
            throw std::runtime_error("not a port");
        receiver->listen(static_cast<quint16>(port));
    } catch (const std::exception& error) {
        const std::string message =
            "failed to bind desktop OAuth loopback server on port " + std::to_string(port) + ": " + error.what();
        debugLog(message);
        return finish(std::make_exception_ptr(AuthException(message)));
    }
    receiver_ = receiver.release();
    const int bound = receiver_->port();
    run->redirectUri = "http://127.0.0.1:" + std::to_string(bound) + "/callback";
    std::weak_ptr<bool> alive = alive_;
    // Must not capture run, because run owns this function and the two would keep each other
    // alive.
    run->finish = [this, alive, finish = std::move(finish)](std::exception_ptr error) {
        if (alive.expired())
            return;
        // Closed on every way out; deleted later, since this may run inside its own signal.
        if (LoopbackReceiver* receiver = std::exchange(receiver_, nullptr)) {
            receiver->close();
            receiver->deleteLater();
        }
        finish(error);
    };
    if (!launchUrl(authorizeUri(run->pair.challenge, run->state, bound))) {
        debugLog("could not open the system browser for sign-in");
        return run->finish(std::make_exception_ptr(AuthException("could not open the system browser for sign-in")));
    }
    receiver_->firstRequest(services_.redirectTimeoutMs).onSettled([this, alive, run](const UiFuture<HttpRequestHead>& redirect) {
        if (!alive.expired())
            onRedirect(run, redirect);
    });
}

// Judges the redirect in order: a failed wait, an error reported by the server, then code and
// state. Where a page is sent, answer must come before finish, because finish closes the receiver
// and clears receiver_, after which answer does nothing.
void AuthProvider::onRedirect(const std::shared_ptr<SignInRun>& run, const UiFuture<HttpRequestHead>& redirect)
{
    if (redirect.hasError())
        return run->finish(std::make_exception_ptr(AuthException("no sign-in redirect arrived in time")));
    focusDesktopWindow();
    const QUrlQuery query(QString::fromStdString(redirect.value().query));
    // The browser learns the outcome only once it is known.
    auto answer = [this](bool signedIn) {
        if (receiver_)
            receiver_->answer("text/html; charset=utf-8", signInPage(signedIn));
    };
    if (query.hasQueryItem(QStringLiteral("error"))) {
        debugLog("oauth authorize error: " + loggable(query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded)) +
                 " - " + loggable(query.queryItemValue(QStringLiteral("error_description"), QUrl::FullyDecoded)));
        answer(false);
        // A refusal counts as an ended flow, not a failure, so done gets nullptr and has to ask
        // isSignedIn() for the outcome.
        return run->finish(nullptr);
    }
    const std::string code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded).toStdString();
    const bool hasState = query.hasQueryItem(QStringLiteral("state"));
    const std::string state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded).toStdString();
    // Without the comparison, a request caused by some other page could have its code accepted as
    // this sign-in's. A missing state is turned away on its own, before the values are compared.
    if (code.empty() || !hasState || state != run->state) {
        debugLog("desktop oauth callback rejected: missing code or state mismatch");
        answer(false);
        return run->finish(nullptr);
    }
    std::weak_ptr<bool> alive = alive_;
    exchangeCode(code, run->redirectUri, run->pair.verifier).onSettled([this, alive, run, answer](const UiDone& exchanged) {
        if (alive.expired())
            return;
        focusDesktopWindow();
        answer(!exchanged.hasError());
        run->finish(exchanged.error());
    });
}

// Trades the code for tokens, stores them and only then signs in. redirectUri and verifier must
// belong to the request that obtained the code, or the server refuses it.
UiDone AuthProvider::exchangeCode(const std::string& code, const std::string& redirectUri, const std::string& verifier)
{
    UiPromise<std::monostate> done;
    if (!box_) {
        debugLog("auth session storage unavailable");
        done.setError(std::make_exception_ptr(AuthException("auth session storage unavailable")));
        return done.future();
    }
    HttpRequest request;
    request.method = "POST";
    request.origin = services_.endpoints.authServer;
    request.target = QStringLiteral("/auth-api/oauth/token");
    request.headers = {{"Content-Type", "application/json"}};
    request.body = QByteArray::fromStdString(
        tokenRequestBody(code, redirectUri, verifier, kOidcClientId, services_.clientSecret.toStdString()));
    std::weak_ptr<bool> alive = alive_;
    HttpCall::send(http(), std::move(request)).onSettled([this, alive, done](const UiFuture<HttpReply>& reply) {
        if (alive.expired())
            return;
        TokenReply tokens;
        try {
            // value() sits inside the try so that a failed request ends in the second catch, while
            // a reply that was refused or malformed ends in the first and is logged.
            tokens = parseTokenReply(reply.value().status, reply.value().body);
        } catch (const AuthException& error) {
            debugLog(error.message());
            return done.setError(std::current_exception());
        } catch (...) {
            return done.setError(std::current_exception());
        }
        // Runs last, after the stores have succeeded, so a token that could not be saved does not
        // change the session in memory.
        auto signedIn = [this, done, tokens] {
            accessToken_ = tokens.accessToken;
            if (tokens.idToken)
                email_ = emailFromIdToken(*tokens.idToken);
            notifyListeners();
            done.setValue({});
        };
        store(kAccessTokenKey, tokens.accessToken).onSettled([this, alive, done, tokens, signedIn](const UiDone& stored) {
            if (alive.expired())
                return;
            if (stored.hasError())
                return done.setError(stored.error());
            if (!tokens.idToken)
                return signedIn();
            store(kIdTokenKey, *tokens.idToken).onSettled([done, signedIn](const UiDone& storedId) {
                storedId.hasError() ? done.setError(storedId.error()) : signedIn();
            });
        });
    });
    return done.future();
}

void AuthProvider::focusDesktopWindow()
{
    if (!services_.window)
        return;
    try {
        services_.window->show();
        services_.window->focus();
    } catch (const std::exception& error) {
        debugLog(std::string("failed to focus app window after sign-in callback: ") + error.what());
    }
}

// Forgets the stored access token, then the id token, then the copies in memory, so isSignedIn()
// stays true until both removals have been answered. Failed removals are logged and the sign-out
// goes on, so the future does not report them.
UiDone AuthProvider::signOut()
{
    UiPromise<std::monostate> done;
    std::weak_ptr<bool> alive = alive_;
    auto signedOut = [this, alive, done] {
        if (alive.expired())
            return;
        accessToken_.reset();
        email_.reset();
        notifyListeners();
        done.setValue({});
    };
    if (!box_) {
        signedOut();
        return done.future();
    }
    // Each key leaves the store before the box forgets where it was.
    auto forget = [this, alive](const std::string& key, std::function<void()> then) {
        secrets().remove(key, [this, alive, key, then](std::exception_ptr error) {
            if (alive.expired())
                return;
            if (error)
                debugLog("auth session: could not remove the stored " + key + ": " + describeError(error));
            try {
                box_->remove(key);
            } catch (const std::exception& e) {
                debugLog("auth session: could not remove " + key + ": " + e.what());
            }
            then();
        });
    };
    // The first callback holds its own copy of forget, since the local one is gone when a store
    // answers later.
    forget(kAccessTokenKey, [forget, signedOut] { forget(kIdTokenKey, signedOut); });
    return done.future();
}

UiFuture<bool> AuthProvider::completeWebSignIn(const QUrl& uri)
{
    if (!box_) {
        debugLog("web oauth callback rejected: auth session storage unavailable");
        return UiFuture<bool>::ready(false);
    }
    const QUrlQuery query(uri);
    if (query.hasQueryItem(QStringLiteral("error"))) {
        debugLog("oauth authorize error: " + loggable(query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded)) +
                 " - " + loggable(query.queryItemValue(QStringLiteral("error_description"), QUrl::FullyDecoded)));
        return UiFuture<bool>::ready(false);
    }
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    const std::optional<std::string> state =
        query.hasQueryItem(QStringLiteral("state"))
        ? std::optional<std::string>(query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded).toStdString())
        : std::nullopt;
    // Read once and forgotten whatever follows, so a redirect cannot be replayed.
    auto take = [this](const char* key) -> std::optional<std::string> {
        std::optional<std::string> text;
        try {
            if (const std::optional<BoxValue> value = box_->get(key); value && value->isString())
                text = value->asString();
            box_->remove(key);
        } catch (const std::exception& error) {
            debugLog(std::string("auth session: could not read ") + key + ": " + error.what());
        }
        return text;
    };
    const std::optional<std::string> storedState = take("pkce_state");
    const std::optional<std::string> storedVerifier = take("pkce_verifier");
    // An absent state is refused first; a missing storedState then differs from it and fails the
    // comparison.
    if (code.isEmpty() || !storedVerifier || !state || state != storedState) {
        debugLog("web oauth callback rejected: missing code or state/verifier mismatch");
        return UiFuture<bool>::ready(false);
    }
    const bool hasOrigin =
        (uri.scheme() == QLatin1String("https") || uri.scheme() == QLatin1String("http")) && !uri.host().isEmpty();
    // The stored state and verifier are already used up here, so after this rejection a new
    // sign-in has to be started.
    if (!hasOrigin) {
        debugLog("web sign-in token exchange failed: the application's address has no origin");
        return UiFuture<bool>::ready(false);
    }
    // Scheme, host and port remain; with the fixed path added, this has to equal the redirect
    // address sent when the sign-in began.
    const QString origin = uri.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                                        QUrl::RemoveUserInfo).toString(QUrl::FullyEncoded);
    UiPromise<bool> result;
    exchangeCode(code.toStdString(), (origin + QStringLiteral("/auth/callback")).toStdString(), *storedVerifier)
        .onSettled([result](const UiDone& exchanged) {
            if (exchanged.hasError())
                debugLog("web sign-in token exchange failed: " + describeError(exchanged.error()));
            result.setValue(!exchanged.hasError());
        });
    return result.future();
}

// An unchanged token returns without notifying. Passing nullopt also clears the e-mail address,
// while a new token keeps the one held.
void AuthProvider::setAccessToken(std::optional<std::string> token)
{
    if (token == accessToken_)
        return;
    accessToken_ = std::move(token);
    if (!accessToken_)
        email_.reset();
    notifyListeners();
}

void AuthProvider::setSession(std::string token, std::optional<std::string> email)
{
    accessToken_ = std::move(token);
    email_ = std::move(email);
    notifyListeners();
}

} // namespace vel
