#pragma once

// zlib on its own, one call each way: the yardstick the map file's compression is measured against; and
// libdeflate on its own: one call, one member, to compress; member after member on one thread to inflate.

#include <cstddef>
#include <string>
#include <string_view>

namespace vel::bench {

std::string zlibGzip(std::string_view text, int level = 6);
// Inflates every member into a buffer of the known size.
std::string zlibGunzip(std::string_view gz, std::size_t size);
// Inflates every member, one after another on the calling thread, into a buffer of the known size.
std::string libdeflateGunzip(std::string_view gz, std::size_t size);
std::string libdeflateGzip(std::string_view text, int level = 6);

} // namespace vel::bench
