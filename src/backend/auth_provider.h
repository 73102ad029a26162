#pragma once

// The sign-in state. Until sign-in is built it is the signed-out state only: nothing to restore at
// start, no account, no token.

#include "utils/change_notifier.h"

#include <optional>
#include <string>

namespace vel {

class AuthProvider : public ChangeNotifier {
public:
    // Restores a stored session; there is none to restore yet.
    void init() {}
    bool isSignedIn() const { return false; }
    std::optional<std::string> accessToken() const { return std::nullopt; }
};

} // namespace vel
