/*
 * Compresses and inflates gzip text held wholly in memory by calling zlib and libdeflate directly.
 * Output goes into one buffer, sized by the library's bound when compressing and by the caller's
 * known size when inflating, and is then cut to the bytes produced.
 */
#include "support/zlib_anchor.h"

#include <libdeflate.h>
#include <zlib.h>

#include <memory>

namespace vel::bench {

std::string zlibGzip(std::string_view text, int level)
{
    z_stream zs{};
    // 15 is the largest window, and adding 16 asks for a gzip header and trailer instead of
    // zlib's.
    deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // The bound depends on the settings made by deflateInit2, so it comes after; with that much
    // room a single Z_FINISH call can complete the stream.
    std::string out(deflateBound(&zs, static_cast<uLong>(text.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

std::string zlibGunzip(std::string_view gz, std::size_t size)
{
    z_stream zs{};
    inflateInit2(&zs, 15 + 16);
    std::string out(size, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    zs.avail_in = static_cast<uInt>(gz.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    // Every member of the stream, as gzip(1) reads them.
    std::size_t total = 0;
    // Input left after a stream end means another member follows. inflateReset zeroes total_out
    // but leaves the buffer pointers, so the count is added first: members of 100 and 50 bytes
    // leave total at 100 and end at 150.
    while (inflate(&zs, Z_FINISH) == Z_STREAM_END && zs.avail_in > 0) {
        total += zs.total_out;
        inflateReset(&zs);
    }
    out.resize(total + zs.total_out);
    inflateEnd(&zs);
    return out;
}

std::string libdeflateGunzip(std::string_view gz, std::size_t size)
{
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    std::string out(size, '\0');
    // Member after member on this thread, each straight into its place.
    std::size_t used = 0;
    while (!gz.empty()) {
        std::size_t in = 0;
        std::size_t produced = 0;
        if (libdeflate_gzip_decompress_ex(decompressor, gz.data(), gz.size(), out.data() + used, out.size() - used, &in,
                                          &produced)
            != LIBDEFLATE_SUCCESS)
            break;
        used += produced;
        // Drops the compressed bytes this member took, so the next round starts at the next
        // header.
        gz.remove_prefix(in);
    }
    libdeflate_free_decompressor(decompressor);
    // A member that fails ends the loop, and the text of those before it is kept.
    out.resize(used);
    return out;
}

std::string libdeflateGzip(std::string_view text, int level)
{
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    const std::size_t bound = libdeflate_gzip_compress_bound(compressor, text.size());
    // Left uninitialised, as the program's own buffer is: only the pages written are touched.
    const std::unique_ptr<char[]> buffer(new char[bound]);
    const std::size_t written = libdeflate_gzip_compress(compressor, text.data(), text.size(), buffer.get(), bound);
    libdeflate_free_compressor(compressor);
    return std::string(buffer.get(), written);
}

} // namespace vel::bench
