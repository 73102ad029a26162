#pragma once

#include "core/gzip.h"
#include "core/utf8.h"
#include "json/value.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace vel {

class SaveFileCodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bytes of a map file: compact UTF-8 JSON in one gzip stream. Plain JSON text is read too.
class SaveFileCodec {
public:
    // A map envelope whose document lacks the derived lists gets them (MapSerialisation::withDerivedLists).
    // Throws json::WriteError for a value that JSON cannot hold (a non-finite number).
    static std::string encodeJson(const json::Value& envelope);
    // Gunzips when the bytes start with the gzip magic, then checks UTF-8 strictly. Throws GzipError for a
    // bad or oversized stream and SaveFileCodecError for malformed UTF-8.
    static std::string decodeToJsonString(std::string_view bytes);
    // The same, the text held where it was inflated (plain text is copied).
    static InflatedText decodeToJsonText(std::string_view bytes);
};

} // namespace vel
