#pragma once

// What the sign-in reads from the authorisation server: the token endpoint's reply and the e-mail claim
// of an id token, and what it sends there. Pure functions, so that any bytes give a result or a clean
// error.

#include <QByteArray>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vel {

// A failure of the sign-in; its text form is "AuthException: " + message.
class AuthException : public std::runtime_error {
public:
    explicit AuthException(const std::string& message) : std::runtime_error("AuthException: " + message), message_(message) {}
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

struct TokenReply {
    std::string accessToken;
    // Only when the reply's "id_token" is text.
    std::optional<std::string> idToken;
};

// The token endpoint's answer: status 200 with a JSON object whose "access_token" is text. Any other
// status throws AuthException "token exchange failed (status): body"; a 200 that does not fit throws an
// AuthException saying why.
TokenReply parseTokenReply(int status, const QByteArray& body);

// The JSON body of the authorisation-code exchange, members in the order the server expects.
std::string tokenRequestBody(std::string_view code, std::string_view redirectUri, std::string_view verifier,
                             std::string_view clientId, std::string_view clientSecret);

// The "email" claim of an id token's payload, read without checking its signature (it is shown, never
// trusted). None for a token that is not three parts or whose payload is no object; a payload that cannot
// be decoded, or a claim that is not text, is logged and gives none.
std::optional<std::string> emailFromIdToken(std::string_view idToken);

} // namespace vel
