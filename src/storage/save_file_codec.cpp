#include "storage/save_file_codec.h"

#include "core/gzip.h"
#include "json/slices.h"
#include "json/write.h"
#include "storage/map_serialisation.h"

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

} // namespace vel
