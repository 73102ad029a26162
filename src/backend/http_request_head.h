#pragma once

// The head of an HTTP/1.x request as a loopback receiver reads it off a socket: the request line, the
// header fields and where the head ends. Bytes arrive in pieces, so the result for any prefix of a
// request is "incomplete" until the blank line that ends the head has arrived, and from then on the same
// as for the whole request.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vel {

struct HttpRequestHead {
    std::string method;
    // As sent, percent-encoding kept; path and query split at the first "?".
    std::string target;
    std::string path;
    std::string query;
    std::string version;
    // Names as sent, values without surrounding blanks, in order.
    std::vector<std::pair<std::string, std::string>> headers;
    // The bytes of the head, the blank line included; the body follows.
    std::size_t headLength = 0;
    // Zero without a Content-Length field.
    std::int64_t contentLength = 0;

    // The first field of that name (case-insensitive), or none.
    std::optional<std::string> header(std::string_view name) const;
};

struct HttpRequestHeadParse {
    enum class State { incomplete, complete, invalid };
    State state = State::incomplete;
    HttpRequestHead head;
    // Why the request is refused (invalid only).
    std::string error;
};

inline constexpr std::size_t kMaxRequestHeadBytes = 16 * 1024;
inline constexpr std::size_t kMaxRequestHeaderFields = 100;
inline constexpr std::int64_t kMaxRequestBodyBytes = 8 * 1024 * 1024;

// Reads the head at the start of the bytes. A head longer than kMaxRequestHeadBytes, more fields than
// kMaxRequestHeaderFields, a body announced above kMaxRequestBodyBytes, a chunked body, conflicting
// lengths or anything off the grammar make the request invalid.
HttpRequestHeadParse parseHttpRequestHead(std::string_view bytes);

} // namespace vel
