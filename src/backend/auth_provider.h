#pragma once

// The sign-in state. Until sign-in is built there is nothing to restore at start and the interactive
// sign-in reports that it is unavailable; a token can be handed in (the sign-in flow's result, tests).

#include "utils/change_notifier.h"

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
    bool isSignedIn() const { return accessToken_.has_value(); }
    std::optional<std::string> accessToken() const { return accessToken_; }

    // Runs the interactive sign-in; without a flow it fails with "Sign-in is unavailable".
    void signIn(SignInDone done);
    void setSignInFlow(SignInFlow flow) { signInFlow_ = std::move(flow); }
    // The token of a completed sign-in; nullopt signs out.
    void setAccessToken(std::optional<std::string> token);

private:
    bool initialized_ = false;
    std::optional<std::string> accessToken_;
    SignInFlow signInFlow_;
};

} // namespace vel
