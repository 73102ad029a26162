#pragma once

#include "json/value.h"
#include "models/json_memo.h"

#include <memory>
#include <optional>
#include <string>

namespace vel {

struct PrefabData;
using PrefabPtr = std::shared_ptr<const PrefabData>;

// Turns a collection into a reusable prefab: instances come from its script, or without one are stamped
// from the master collection.
struct PrefabData {
    std::string id;
    std::string name;
    std::string masterCollectionId;
    std::optional<std::string> scriptId;

    struct Changes {
        std::optional<std::string> name{};
        std::optional<std::string> scriptId{};
        bool clearScriptId = false; // wins over scriptId
    };

    static PrefabPtr fromJson(const json::Value& value);
    const json::Value& toJson() const;
    // The id and the master collection are kept.
    PrefabPtr copyWith(const Changes& changes) const;

    friend bool operator==(const PrefabData&, const PrefabData&) = default;

    JsonMemo jsonMemo;
};

} // namespace vel
