#include "history/packed_json.h"

#include "core/gzip.h"
#include "core/utf8.h"
#include "json/parse.h"
#include "json/write.h"

namespace vel {

namespace {

// Fast compression: entries are packed while the user edits, and a few records' text shrinks well anyway.
constexpr int kPackLevel = 1;

} // namespace

std::optional<std::string> packJson(const json::Value& value)
{
    const std::string text = json::write(value);
    if (!isValidUtf8(text))
        return std::nullopt;
    std::string packed = gzipCompress(text, kPackLevel);
    packed.shrink_to_fit();
    return packed;
}

json::Value unpackJson(const std::string& packed) { return json::parse(gzipDecompress(packed)); }

} // namespace vel
