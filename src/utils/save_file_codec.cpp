#include "utils/save_file_codec.h"

#include "json/slices.h"
#include "json/write.h"
#include "utils/gzip.h"
#include "utils/map_serialisation.h"

#include <algorithm>
#include <atomic>
#include <span>
#include <vector>

namespace vel {

std::string SaveFileCodec::encodeJson(const json::Value& given)
{
    const json::Value envelope = MapSerialisation::withDerivedLists(given);
    // The text is written in pieces, each compressed on a worker while the next is written; they are never
    // joined: growing one string by doubling would copy and fault in the pages of a big map several times.
    constexpr std::size_t kPieceSize = 1 << 20;
    GzipCompressor compressor;
    std::vector<std::string> pieces;
    const auto startAfresh = [](std::string& piece) {
        piece = std::string();
        piece.reserve(kPieceSize + kPieceSize / 4);
    };
    const auto toCompressor = [&](std::string& piece) {
        compressor.take(std::move(piece));
        startAfresh(piece);
    };
    const auto toPieces = [&](std::string& piece) {
        pieces.push_back(std::move(piece));
        startAfresh(piece);
    };
    std::string text;
    startAfresh(text);
    const std::span<const json::Member> members = envelope.isObject() ? envelope.members() : std::span<const json::Member>();
    if (members.empty() || members.back().key != "history") {
        json::writeInPieces(text, envelope, kPieceSize, toCompressor);
        compressor.take(std::move(text));
        return compressor.finish();
    }
    // The history goes last. Its entries name the same long lists again and again, farther apart than
    // deflate's window reaches, and compress slowly at the level members use: a long history is cut into
    // short members of its own, compressed side by side, instead of being the one member left to compress
    // once the text is written. The rest is written as it stands, without its closing brace.
    json::writeInPieces(text, json::Value::objectWithUniqueKeys({members.begin(), members.end() - 1}), kPieceSize,
                        toCompressor);
    text.pop_back();
    if (members.size() > 1)
        text += ',';
    compressor.take(std::move(text));
    text = "\"history\":";
    json::writeInPieces(text, members.back().value, kPieceSize, toPieces);
    text += '}';
    pieces.push_back(std::move(text));
    constexpr std::size_t kHistoryMemberBytes = std::size_t{256} << 10;
    std::size_t historyBytes = 0;
    for (const std::string& piece : pieces)
        historyBytes += piece.size();
    if (historyBytes >= 2 * kHistoryMemberBytes)
        compressor.startMembersOf(kHistoryMemberBytes);
    for (std::string& piece : pieces)
        compressor.take(std::move(piece));
    return compressor.finish();
}

std::string SaveFileCodec::decodeToJsonString(std::string_view bytes)
{
    std::string text = hasGzipMagic(bytes) ? gzipDecompress(bytes) : std::string(bytes);
    if (!isValidUtf8(text))
        throw SaveFileCodecError("Map file is not valid UTF-8");
    return text;
}

InflatedText SaveFileCodec::decodeToJsonText(std::string_view bytes)
{
    bool valid = false;
    InflatedText text;
    if (hasGzipMagic(bytes)) {
        text = gzipDecompressText(bytes, &valid);
    } else {
        text = InflatedText(std::string(bytes));
        valid = isValidUtf8(text.view());
    }
    if (!valid)
        throw SaveFileCodecError("Map file is not valid UTF-8");
    return text;
}

namespace {

bool isValidUtf8InOnePass(std::string_view text) noexcept;

// A big text is checked in slices side by side. A slice boundary is moved back past continuation bytes
// (at most three) so that no character is split; a longer run is malformed, and the slice it starts is
// then found so.
bool isValidUtf8InSlices(std::string_view text) noexcept
{
    constexpr std::size_t kSlices = 4;
    std::size_t cuts[kSlices + 1] = {0};
    cuts[kSlices] = text.size();
    for (std::size_t k = 1; k < kSlices; ++k) {
        std::size_t at = std::max(cuts[k - 1], text.size() / kSlices * k);
        for (int back = 0; back < 3 && at > cuts[k - 1] && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; ++back)
            --at;
        cuts[k] = at;
    }
    std::atomic<bool> good{true};
    try {
        json::detail::runInSlices(kSlices, kSlices, [&](std::size_t k, std::size_t, std::size_t) {
            if (good && !isValidUtf8InOnePass(text.substr(cuts[k], cuts[k + 1] - cuts[k])))
                good = false;
        });
    } catch (...) {
        return isValidUtf8InOnePass(text);
    }
    return good;
}

} // namespace

bool isValidUtf8(std::string_view text) noexcept
{
    constexpr std::size_t kSlicedFrom = std::size_t{4} << 20;
    return text.size() >= kSlicedFrom ? isValidUtf8InSlices(text) : isValidUtf8InOnePass(text);
}

namespace {

bool isValidUtf8InOnePass(std::string_view text) noexcept
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // ASCII runs are the common case.
        while (i + 8 <= n) {
            std::uint64_t chunk;
            __builtin_memcpy(&chunk, s + i, 8);
            if (chunk & 0x8080808080808080ull)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        const unsigned c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0; // overlong
            else if (c == 0xED)
                hi = 0x9F; // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F;
        } else {
            return false;
        }
        if (i + len > n)
            return false;
        if (s[i + 1] < lo || s[i + 1] > hi)
            return false;
        for (std::size_t k = 2; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += len;
    }
    return true;
}

} // namespace

} // namespace vel
