#include "backend/auth_provider.h"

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
    signInFlow_(*this, std::move(done));
}

void AuthProvider::setAccessToken(std::optional<std::string> token)
{
    if (token == accessToken_)
        return;
    accessToken_ = std::move(token);
    notifyListeners();
}

} // namespace vel
