#pragma once

#include "json/value.h"
#include "models/embedded_bytes.h"
#include "models/json_memo.h"

#include <memory>
#include <string>

namespace vel {

struct CustomFontData;
using CustomFontPtr = std::shared_ptr<const CustomFontData>;

// A font file embedded in the document; its id is also the family name it is registered under.
struct CustomFontData {
    std::string id;
    std::string name = "Custom Font";
    EmbeddedBytes bytes;
    std::string format = "ttf"; // "ttf" or "otf"

    static CustomFontPtr fromJson(const json::Value& value);
    const json::Value& toJson() const;
    // Id, bytes and format are kept.
    CustomFontPtr copyWith(std::string newName) const;

    friend bool operator==(const CustomFontData&, const CustomFontData&) = default;

    JsonMemo jsonMemo;
};

} // namespace vel
