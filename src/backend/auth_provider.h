#pragma once

// The sign-in state of the whole run. Signing in runs OAuth 2's authorisation-code grant with PKCE through
// the system browser and a one-shot loopback receiver; the tokens go to the user's keyring (SecretStore)
// and the box "auth_session" keeps only which store holds them, so a sign-in survives restarts. Tokens,
// codes and verifiers are credentials: nothing here logs or shows them.

#include "backend/auth_replies.h"
#include "backend/endpoints.h"
#include "core/change_notifier.h"
#include "rendering/canvas/ui_tasks.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QNetworkAccessManager;
class QUrl;

namespace vel {

class Box;
class BoxStore;
struct HttpRequestHead;
class LoopbackReceiver;
class Scheduler;
class SecretStore;
class WindowHost;

inline constexpr const char* kOidcClientId = "client_Qm3Vx8LpTz2RbN7cWd4YhF6kJs9GaE1u";

// The client secret sent with the token request: the environment's VELLORIA_OIDC_CLIENT_SECRET, else
// empty (a desktop client is public; PKCE protects the exchange).
QString oidcClientSecretSetting();

// What the sign-in talks to; tests hand in fakes.
struct AuthServices {
    // Null: the process-wide store.
    BoxStore* boxes = nullptr;
    // Null: the keyring, or the file store where there is none (made by init).
    SecretStore* secrets = nullptr;
    // Null: Qt's timers.
    Scheduler* scheduler = nullptr;
    // Brought to the front after the browser's redirect; null: none.
    WindowHost* window = nullptr;
    // Null: one of its own.
    QNetworkAccessManager* http = nullptr;
    Endpoints endpoints = Endpoints::defaults();
    QString clientSecret = oidcClientSecretSetting();
    std::int64_t redirectTimeoutMs = 300'000;
};

class AuthProvider : public ChangeNotifier {
public:
    // Called once with nullptr after a sign-in that ended (signed in or rejected), or with its error.
    using SignInDone = std::function<void(std::exception_ptr error)>;

    static constexpr const char* kBoxName = "auth_session";

    // Signed out and unavailable until init.
    AuthProvider();
    explicit AuthProvider(AuthServices services);
    ~AuthProvider() override;
    AuthProvider(const AuthProvider&) = delete;
    AuthProvider& operator=(const AuthProvider&) = delete;

    // Opens the box and restores the stored session; runs once and never fails. Settles when the stored
    // tokens are read back (a later answer of the keyring still restores and notifies).
    UiDone init();
    bool initialized() const { return initialized_; }
    // Sign-in can be used: the box is open.
    bool available() const { return box_ != nullptr; }
    // A sign-in started by signIn is running.
    bool busy() const { return busy_; }
    bool isSignedIn() const { return accessToken_.has_value(); }
    std::optional<std::string> accessToken() const { return accessToken_; }
    // The signed-in user's e-mail address, when the id token carried one.
    const std::optional<std::string>& email() const { return email_; }

    // Runs the browser sign-in; busy() is set while it runs. done gets nullptr when the flow ended (also
    // when the redirect was rejected: the user is then still signed out), else the error, which is logged.
    void signIn(SignInDone done);
    // Forgets the stored and the held tokens.
    UiDone signOut();
    // Finishes a sign-in of a browser-hosted build from its callback address; true when now signed in.
    UiFuture<bool> completeWebSignIn(const QUrl& uri);

    // The authorisation request's address for a redirect to the loopback port.
    QString authorizeUri(const std::string& challenge, const std::string& state, int port) const;

    // Test seam: a session held in memory only, notified once (nullopt signs out).
    void setAccessToken(std::optional<std::string> token);
    void setSession(std::string token, std::optional<std::string> email);

private:
    struct SignInRun;

    Scheduler& scheduler() const;
    SecretStore& secrets();
    QNetworkAccessManager& http();
    void restore(const std::string& key, std::function<void(std::optional<std::string>)> then);
    void drop(const std::string& key, const std::string& reason);
    void desktopSignIn(std::function<void(std::exception_ptr)> finish);
    void onRedirect(const std::shared_ptr<SignInRun>& run, const UiFuture<HttpRequestHead>& redirect);
    UiDone exchangeCode(const std::string& code, const std::string& redirectUri, const std::string& verifier);
    UiDone store(const std::string& key, const std::string& value);
    void focusDesktopWindow();

    AuthServices services_;
    std::unique_ptr<SecretStore> ownSecrets_;
    std::unique_ptr<QNetworkAccessManager> ownHttp_;
    std::shared_ptr<Box> box_;
    bool initStarted_ = false;
    UiDone initDone_;
    bool initialized_ = false;
    bool busy_ = false;
    std::optional<std::string> accessToken_;
    std::optional<std::string> email_;
    LoopbackReceiver* receiver_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vel
