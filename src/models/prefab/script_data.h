/*
 * Declares a script record shared through pointers to const, with JSON conversion and changed
 * copies.
 */
#pragma once

#include "json/value.h"
#include "models/json_memo.h"

#include <memory>
#include <optional>
#include <string>

namespace vel {

struct ScriptData;
using ScriptPtr = std::shared_ptr<const ScriptData>;

// A Lua script stored in the document.
struct ScriptData {
    std::string id;
    std::string name;
    std::string source;

    // An unset field means no change, so an empty string can still be set as a value.
    struct Changes {
        std::optional<std::string> name{};
        std::optional<std::string> source{};
    };

    static ScriptPtr fromJson(const json::Value& value);
    const json::Value& toJson() const;
    // The id is kept.
    ScriptPtr copyWith(const Changes& changes) const;

    friend bool operator==(const ScriptData&, const ScriptData&) = default;

    // toJson builds its value through this memo, so the fields must not change afterwards.
    JsonMemo jsonMemo;
};

} // namespace vel
