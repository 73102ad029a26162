#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vel {

class GzipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Far beyond any real map: more inflated data than this is treated as a gzip bomb.
inline constexpr std::size_t kDefaultMaxInflatedBytes = std::size_t{512} << 20;

bool hasGzipMagic(std::string_view bytes) noexcept;
// An RFC 1952 gzip stream.
std::string gzipCompress(std::string_view data, int level = 6);
// An RFC 1952 gzip stream fed in pieces; the bytes equal gzipCompress() of all the pieces joined.
class GzipCompressor {
public:
    explicit GzipCompressor(int level = 6);
    ~GzipCompressor();
    GzipCompressor(const GzipCompressor&) = delete;
    GzipCompressor& operator=(const GzipCompressor&) = delete;

    void add(std::string_view data);
    // The whole stream; the compressor is spent afterwards.
    std::string finish();

private:
    void run(std::string_view data, int flush);

    struct State;
    std::unique_ptr<State> state_;
};

// Decodes one or more concatenated gzip members; throws GzipError on a bad stream or when the output
// would exceed maxOutput bytes.
std::string gzipDecompress(std::string_view gz, std::size_t maxOutput = kDefaultMaxInflatedBytes);

std::uint32_t crc32(std::string_view data, std::uint32_t seed = 0) noexcept;

} // namespace vel
