#pragma once

// What gzip(1) makes of a file: every member in turn through zlib. The tests compare our reader with it.

#include <zlib.h>

#include <optional>
#include <string>
#include <string_view>

namespace vel::test {

// The text of every member as zlib reads them one after another; nothing for a stream zlib refuses.
inline std::optional<std::string> zlibReads(std::string_view gz)
{
    std::string text;
    std::string out(1 << 16, '\0');
    while (!gz.empty()) {
        z_stream zs{};
        if (inflateInit2(&zs, 15 + 16) != Z_OK)
            return std::nullopt;
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
        zs.avail_in = static_cast<uInt>(gz.size());
        int rc = Z_OK;
        while (rc == Z_OK) {
            zs.next_out = reinterpret_cast<Bytef*>(out.data());
            zs.avail_out = static_cast<uInt>(out.size());
            rc = inflate(&zs, Z_NO_FLUSH);
            text.append(out.data(), out.size() - zs.avail_out);
        }
        gz.remove_prefix(gz.size() - zs.avail_in);
        inflateEnd(&zs);
        if (rc != Z_STREAM_END)
            return std::nullopt;
    }
    return text;
}

} // namespace vel::test
