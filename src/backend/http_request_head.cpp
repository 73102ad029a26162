/*
 * Reads the head of an HTTP/1.x request out of the bytes received so far. Until the blank line has
 * come it returns a default result, so the caller can try again with more bytes; otherwise the
 * answer is a complete head or a refusal with its reason. The request line is taken apart first,
 * then the header fields one by one, with the body's length worked out on the way. Both steps use
 * one line reader that moves through the same view of the head.
 */
#include "backend/http_request_head.h"

#include <algorithm>
#include <charconv>

namespace vel {

namespace {

// The characters HTTP allows in a field name. Blanks are not among them, so "Host : x" is refused
// and not read as "Host".
bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isVisible(char c) { return c > 0x20 && c < 0x7F; }

// Folds ASCII letters only and without the locale, so field names compare alike on every system.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::string_view trimBlanks(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Starts from a fresh result, so a refusal does not carry the fields parsed before it.
HttpRequestHeadParse refused(std::string why)
{
    HttpRequestHeadParse result;
    result.state = HttpRequestHeadParse::State::invalid;
    result.error = std::move(why);
    return result;
}

} // namespace

// With repeated fields the first one in the order received is returned.
std::optional<std::string> HttpRequestHead::header(std::string_view name) const
{
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name))
            return value;
    return std::nullopt;
}

HttpRequestHeadParse parseHttpRequestHead(std::string_view bytes)
{
    // Only the first kMaxRequestHeadBytes are ever looked at, so a longer prefix cannot change the answer
    // once the head has ended inside them.
    const std::string_view window = bytes.substr(0, kMaxRequestHeadBytes);
    const std::size_t end = window.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        if (bytes.size() >= kMaxRequestHeadBytes)
            return refused("request head larger than " + std::to_string(kMaxRequestHeadBytes) + " bytes");
        return {};
    }
    HttpRequestHeadParse result;
    HttpRequestHead& head = result.head;
    // The body starts at this offset. In "GET /a?b=1 HTTP/1.1", "Host: x" and the blank line, end
    // is 28 and headLength 32.
    head.headLength = end + 4;
    std::string_view rest = bytes.substr(0, end + 2); // every line with its CRLF

    // Needs rest to hold at least one whole line. That is why rest keeps the last line's CRLF:
    // find then succeeds for each line, and rest is empty exactly after the last.
    const auto nextLine = [&rest](std::string_view& line) {
        const std::size_t at = rest.find("\r\n");
        line = rest.substr(0, at);
        rest.remove_prefix(at + 2);
        // A lone CR or LF inside a line is no line break we accept.
        return line.find_first_of("\r\n") == std::string_view::npos;
    };

    std::string_view line;
    if (!nextLine(line))
        return refused("stray line break in the request line");
    const std::size_t firstSpace = line.find(' ');
    const std::size_t lastSpace = line.rfind(' ');
    // Equal positions mean a single space, so a part is missing. Further spaces fall into the
    // target, where the visible-character test refuses them.
    if (firstSpace == std::string_view::npos || firstSpace == lastSpace)
        return refused("malformed request line");
    const std::string_view method = line.substr(0, firstSpace);
    const std::string_view target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    const std::string_view version = line.substr(lastSpace + 1);
    if (method.empty() || method.size() > 16 ||
        !std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
        return refused("malformed method");
    if (target.empty() || target.front() != '/' || !std::all_of(target.begin(), target.end(), isVisible))
        return refused("malformed request target");
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return refused("unsupported HTTP version");
    head.method = method;
    head.target = target;
    const std::size_t question = target.find('?');
    // Without a question mark, the position is npos and substr gives the whole target. "/a?b=1"
    // gives path "/a" and query "b=1".
    head.path = target.substr(0, question);
    if (question != std::string_view::npos)
        head.query = target.substr(question + 1);
    head.version = version;

    std::optional<std::int64_t> length;
    while (!rest.empty()) {
        if (!nextLine(line))
            return refused("stray line break in a header field");
        // Tested before the field is added, so exactly kMaxRequestHeaderFields fields still pass.
        if (head.headers.size() >= kMaxRequestHeaderFields)
            return refused("more than " + std::to_string(kMaxRequestHeaderFields) + " header fields");
        // A folded continuation line is refused as well: it has no colon, or the name before its
        // colon starts with a blank.
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return refused("malformed header field");
        const std::string_view name = line.substr(0, colon);
        if (!std::all_of(name.begin(), name.end(), isTokenChar))
            return refused("malformed header field name");
        const std::string_view value = trimBlanks(line.substr(colon + 1));
        if (!std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }))
            return refused("control character in a header field");
        // The body's length is known from Content-Length alone, so this field is refused whatever
        // its value.
        if (equalsIgnoringCase(name, "transfer-encoding"))
            return refused("chunked request bodies are not supported");
        if (equalsIgnoringCase(name, "content-length")) {
            std::int64_t n = 0;
            const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            // from_chars stops at the first character that is no digit, so the end is compared
            // too: "5, 5" and "12x" fail, and a number too large sets ec. It does accept a minus,
            // and "-0" would pass as 0 without the sign test.
            if (value.empty() || ec != std::errc() || ptr != value.data() + value.size() || value.front() == '-' ||
                value.front() == '+')
                return refused("malformed Content-Length");
            // Repeating the same length is allowed; two different ones would leave it open where
            // the body ends.
            if (length && *length != n)
                return refused("conflicting Content-Length fields");
            if (n > kMaxRequestBodyBytes)
                return refused("request body larger than " + std::to_string(kMaxRequestBodyBytes) + " bytes");
            length = n;
        }
        head.headers.emplace_back(name, value);
    }
    // Without a Content-Length the request counts as having no body.
    head.contentLength = length.value_or(0);
    result.state = HttpRequestHeadParse::State::complete;
    return result;
}

} // namespace vel
