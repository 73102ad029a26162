#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

namespace json {
class ListScan;
}

class GzipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Far beyond any real map: more inflated data than this is treated as a gzip bomb.
inline constexpr std::size_t kDefaultMaxInflatedBytes = std::size_t{512} << 20;

bool hasGzipMagic(std::string_view bytes) noexcept;
// Data longer than this is written as a series of gzip members (RFC 1952 allows any number), each of
// kGzipMemberBytes of the data but the last, compressed side by side on a few threads. The bytes depend
// only on the data and the level.
inline constexpr std::size_t kGzipSingleMemberMax = std::size_t{1} << 20;
inline constexpr std::size_t kGzipMemberBytes = std::size_t{512} << 10;

// An RFC 1952 gzip stream.
std::string gzipCompress(std::string_view data, int level = 6);
// The same bytes as gzipCompress() of the pieces joined, without joining them.
std::string gzipCompressPieces(const std::vector<std::string>& pieces, int level = 6);
// An RFC 1952 gzip stream fed in pieces; unless startMembersOf() is called, the bytes equal gzipCompress()
// of all the pieces joined.
class GzipCompressor {
public:
    explicit GzipCompressor(int level = 6);
    ~GzipCompressor();
    GzipCompressor(const GzipCompressor&) = delete;
    GzipCompressor& operator=(const GzipCompressor&) = delete;

    void add(std::string_view data);
    // The same, taking the text instead of copying it.
    void take(std::string&& data);
    // When the stream is cut into members at all (it is longer than kGzipSingleMemberMax), the text added
    // from now on is cut into members of this many bytes, the first starting here. Text whose repeats lie
    // farther apart than deflate's window loses nothing by it and is compressed sooner and wider. Once only.
    void startMembersOf(std::size_t bytes);
    // The whole stream; the compressor is spent afterwards.
    std::string finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Decodes one or more concatenated gzip members; throws GzipError on a bad stream or when the output
// would exceed maxOutput bytes.
std::string gzipDecompress(std::string_view gz, std::size_t maxOutput = kDefaultMaxInflatedBytes);

// Inflated text, held where the inflate wrote it.
class InflatedText {
public:
    InflatedText();
    explicit InflatedText(std::string text);
    ~InflatedText();
    InflatedText(InflatedText&&) noexcept;
    InflatedText& operator=(InflatedText&&) noexcept;

    std::string_view view() const noexcept;
    // The text's scan for long JSON lists, when it was made as the members were inflated.
    const json::ListScan* listScan() const noexcept { return listScan_.get(); }

private:
    friend InflatedText gzipDecompressText(std::string_view, bool*, std::size_t);
    std::string text_;
    // Room a std::string would fill with zeros first: for a big map's text that touches every page twice,
    // the first time on one thread.
    std::unique_ptr<char[]> raw_;
    std::size_t rawSize_ = 0;
    std::unique_ptr<json::ListScan> listScan_;
};

// gzipDecompress() into an InflatedText, for JSON text. `validUtf8`, when given, is set to whether the text
// is strict UTF-8 (isValidUtf8()). Members inflated side by side are checked as each is inflated, while in
// cache, and scanned for long JSON lists too.
InflatedText gzipDecompressText(std::string_view gz, bool* validUtf8 = nullptr,
                                std::size_t maxOutput = kDefaultMaxInflatedBytes);

// The header's extra field (RFC 1952, 2.3.1.1) holds subfields that readers skip; these add one to a
// stream without one and find one in the first bytes of a stream.
// The stream with the subfield added; nullopt when it is not a gzip stream or already has an extra
// field or a header checksum. The id is two bytes; data at most 65531 bytes.
std::optional<std::string> gzipWithExtraSubfield(std::string_view gz, char id1, char id2, std::string_view data);
// The data of the first subfield with that id; nullopt when absent or when the header is cut short.
std::optional<std::string> gzipExtraSubfield(std::string_view head, char id1, char id2);

std::uint32_t crc32(std::string_view data, std::uint32_t seed = 0) noexcept;

} // namespace vel
