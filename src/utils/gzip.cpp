/*
 * Packs and unpacks gzip data held in memory through zlib, and computes checksums. Compression
 * runs in one call into a buffer sized beforehand; decompression goes chunk by chunk, since the
 * output size is not known, and checks the caller's limit as it grows. Once a zlib stream is set
 * up, it is ended before a GzipError is thrown.
 */
#include "utils/gzip.h"

#include <zlib.h>

namespace vel {

bool hasGzipMagic(std::string_view bytes) noexcept
{
    // char may be signed; without the casts the byte 0x8b could compare as a negative number.
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f && static_cast<unsigned char>(bytes[1]) == 0x8b;
}

std::string gzipCompress(std::string_view data, int level)
{
    z_stream zs{};
    // windowBits 15 + 16 selects the gzip wrapper.
    if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw GzipError("gzip: cannot initialise the compressor");
    std::string out;
    out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 32);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    // One call is enough only because the buffer holds the worst case. Running out of room would
    // return Z_OK, which counts as failure below.
    const int rc = deflate(&zs, Z_FINISH);
    const auto written = zs.total_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw GzipError("gzip: compression failed");
    out.resize(written);
    return out;
}

std::string gzipDecompress(std::string_view gz, std::size_t maxOutput)
{
    if (!hasGzipMagic(gz))
        throw GzipError("gzip: not a gzip stream");
    std::string out;
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 16) != Z_OK)
        throw GzipError("gzip: cannot initialise the decompressor");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    zs.avail_in = static_cast<uInt>(gz.size());
    char chunk[64 * 1024];
    for (;;) {
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = sizeof chunk;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        const std::size_t produced = sizeof chunk - zs.avail_out;
        // Checked before the append, so out never passes maxOutput, and against the total of all
        // members, not each one.
        if (out.size() + produced > maxOutput) {
            inflateEnd(&zs);
            throw GzipError("gzip: inflated data exceeds the size limit");
        }
        out.append(chunk, produced);
        if (rc == Z_STREAM_END) {
            // Concatenated members are allowed; anything else after the end is an error.
            if (zs.avail_in == 0)
                break;
            std::string_view rest(reinterpret_cast<const char*>(zs.next_in), zs.avail_in);
            if (!hasGzipMagic(rest)) {
                inflateEnd(&zs);
                throw GzipError("gzip: trailing data after the stream");
            }
            // Keeps the input position, so the next member is read from where this one ended and
            // its data is appended to out.
            inflateReset(&zs);
            continue;
        }
        // Z_BUF_ERROR without output means inflate could not go on: the input ran out before the
        // stream's end.
        if (rc != Z_OK && !(rc == Z_BUF_ERROR && produced > 0)) {
            inflateEnd(&zs);
            throw GzipError(rc == Z_BUF_ERROR ? "gzip: truncated stream" : std::string("gzip: ") + (zs.msg ? zs.msg : "corrupt stream"));
        }
        // Input can also run out with Z_OK: the two magic bytes alone are consumed without any
        // output.
        if (zs.avail_in == 0 && produced == 0) {
            inflateEnd(&zs);
            throw GzipError("gzip: truncated stream");
        }
    }
    inflateEnd(&zs);
    return out;
}

std::uint32_t crc32(std::string_view data, std::uint32_t seed) noexcept
{
    // Passing one call's result as the next call's seed continues the checksum over split data;
    // empty data returns the seed.
    uLong crc = seed;
    const auto* p = reinterpret_cast<const Bytef*>(data.data());
    std::size_t left = data.size();
    while (left > 0) {
        // zlib takes the length as a uInt, so long data goes in slices of 1 GiB: 2.5 GiB take
        // three calls.
        const uInt n = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
        crc = ::crc32(crc, p, n);
        p += n;
        left -= n;
    }
    return static_cast<std::uint32_t>(crc);
}

} // namespace vel
