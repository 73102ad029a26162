/*
 * Turns the token endpoint's reply into tokens, builds the JSON body of the request for them, and
 * reads the e-mail address out of an id token. A bad token reply throws AuthException and so ends
 * the sign-in, while an id token that cannot be read only costs the address.
 */
#include "backend/auth_replies.h"

#include "core/base64.h"
#include "core/debug_log.h"
#include "json/parse.h"
#include "json/value.h"
#include "json/write.h"

#include <vector>

namespace vel {

TokenReply parseTokenReply(int status, const QByteArray& body)
{
    if (status != 200)
        throw AuthException("token exchange failed (" + std::to_string(status) + "): " + body.toStdString());
    json::Value root;
    try {
        root = json::parse(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
    } catch (const std::exception&) {
        throw AuthException("token exchange response was not JSON");
    }
    if (!root.isObject())
        throw AuthException("token exchange response was not a JSON object");
    const json::Value* access = root.find("access_token");
    if (!access)
        throw AuthException("token exchange response had no access_token");
    // An empty token is refused as well, because AuthProvider takes any held value, even an empty
    // one, as signed in.
    if (!access->isString() || access->asString().empty())
        throw AuthException("token exchange response's access_token is not text");
    TokenReply reply;
    reply.accessToken = access->asString();
    // An id token that is missing or not text is left out without an error.
    if (const json::Value* id = root.find("id_token"); id && id->isString())
        reply.idToken = id->asString();
    return reply;
}

std::string tokenRequestBody(std::string_view code, std::string_view redirectUri, std::string_view verifier,
                             std::string_view clientId, std::string_view clientSecret)
{
    json::ObjectBuilder body;
    body.add("grant_type", json::Value("authorization_code"));
    body.add("code", json::Value(code));
    body.add("client_id", json::Value(clientId));
    body.add("client_secret", json::Value(clientSecret));
    body.add("redirect_uri", json::Value(redirectUri));
    body.add("code_verifier", json::Value(verifier));
    return json::write(body.build());
}

std::optional<std::string> emailFromIdToken(std::string_view idToken)
{
    // Splits at each dot and keeps empty parts, so "a..c" counts as three; the loop ends with the
    // part that has no dot after it.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = idToken.find('.', start);
        parts.push_back(idToken.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    if (parts.size() != 3)
        return std::nullopt;
    std::string payload(parts[1]);
    // Turns base64url into plain base64: two characters differ, and the padding it leaves out is
    // put back, so 10 characters get two equals signs to make 12.
    for (char& c : payload) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    while (payload.size() % 4 != 0)
        payload += '=';
    try {
        const std::optional<std::string> bytes = base64Decode(payload);
        if (!bytes)
            throw std::runtime_error("the payload is not base64url");
        // Strict: bad UTF-8 is a parse error as much as bad JSON.
        const json::Value claims = json::parse(*bytes);
        if (!claims.isObject())
            return std::nullopt;
        const json::Value* email = claims.find("email");
        // A missing claim is an ordinary case and returns quietly; one of the wrong type is thrown
        // to the catch below so that it is logged.
        if (!email)
            return std::nullopt;
        if (!email->isString())
            throw std::runtime_error("the email claim is not text");
        return email->asString();
    } catch (const std::exception& error) {
        debugLog(std::string("failed to decode id_token for email claim: ") + error.what());
        return std::nullopt;
    }
}

} // namespace vel
