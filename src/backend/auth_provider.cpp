#include "backend/auth_provider.h"

#include "core/debug_log.h"

#include <memory>
#include <stdexcept>

namespace vel {

void AuthProvider::init()
{
    if (initialized_)
        return;
    initialized_ = true;
    notifyListeners();
}

void AuthProvider::signIn(SignInDone done)
{
    if (!signInFlow_) {
        done(std::make_exception_ptr(std::runtime_error("Sign-in is unavailable")));
        return;
    }
    busy_ = true;
    notifyListeners();
    // The flow may answer at once or later, but only once counts.
    auto answered = std::make_shared<bool>(false);
    signInFlow_(*this, [this, answered, done = std::move(done)](std::exception_ptr error) {
        if (*answered)
            return;
        *answered = true;
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                debugLog(std::string("sign-in failed: ") + e.what());
            } catch (...) {
                debugLog("sign-in failed: unknown error");
            }
        }
        busy_ = false;
        notifyListeners();
        if (done)
            done(error);
    });
}

void AuthProvider::setSignInFlow(SignInFlow flow)
{
    const bool wasAvailable = available();
    signInFlow_ = std::move(flow);
    if (available() != wasAvailable)
        notifyListeners();
}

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

void AuthProvider::signOut()
{
    if (!accessToken_ && !email_)
        return;
    accessToken_.reset();
    email_.reset();
    notifyListeners();
}

} // namespace vel
