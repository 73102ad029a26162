#pragma once

// The one-time values of a browser sign-in with PKCE (S256): the verifier kept here, the challenge sent
// with the authorisation request, and the state that ties the redirect to the request. All are unpadded
// base64url text of bytes from the system's secure random source.

#include <cstddef>
#include <string>
#include <string_view>

namespace vel {

struct PkcePair {
    std::string verifier;  // 86 characters
    std::string challenge; // 43 characters
};

// `bytes` random bytes as unpadded base64url.
std::string randomBase64Url(std::size_t bytes);
// Unpadded base64url of the SHA-256 digest of the verifier's bytes.
std::string pkceChallenge(std::string_view verifier);
PkcePair generatePkcePair();
// 22 characters.
std::string generateOAuthState();

} // namespace vel
