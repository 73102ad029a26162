#pragma once

// The sign-in state. Until sign-in is built there is nothing to restore at start and the interactive
// sign-in reports that it is unavailable; a sign-in flow can be handed in (the sign-in's own flow, tests),
// which makes sign-in available. Tokens are credentials: nothing here logs or shows them.

#include "core/change_notifier.h"

#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace vel {

class AuthProvider : public ChangeNotifier {
public:
    // Called once with nullptr after a sign-in that completed, or with its error.
    using SignInDone = std::function<void(std::exception_ptr error)>;
    using SignInFlow = std::function<void(AuthProvider& auth, SignInDone done)>;

    // Restores a stored session; there is none to restore yet.
    void init();
    bool initialized() const { return initialized_; }
    // Sign-in can be used (a flow is there).
    bool available() const { return static_cast<bool>(signInFlow_); }
    // A sign-in started by signIn is running.
    bool busy() const { return busy_; }
    bool isSignedIn() const { return accessToken_.has_value(); }
    std::optional<std::string> accessToken() const { return accessToken_; }
    // The signed-in user's e-mail address, when the sign-in carried one.
    const std::optional<std::string>& email() const { return email_; }

    // Runs the interactive sign-in; without a flow it fails with "Sign-in is unavailable". busy() is set
    // while it runs; a failure is logged (its text only) and handed to done.
    void signIn(SignInDone done);
    // Notifies when sign-in becomes available or unavailable.
    void setSignInFlow(SignInFlow flow);
    // The token of a completed sign-in; nullopt signs out.
    void setAccessToken(std::optional<std::string> token);
    // A completed sign-in: the token and the e-mail it carried, notified once.
    void setSession(std::string token, std::optional<std::string> email);
    // Forgets the token and the e-mail.
    void signOut();

private:
    bool initialized_ = false;
    bool busy_ = false;
    std::optional<std::string> accessToken_;
    std::optional<std::string> email_;
    SignInFlow signInFlow_;
};

} // namespace vel
