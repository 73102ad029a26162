#pragma once

#include "json/value.h"
#include "models/json_memo.h"

#include <memory>
#include <string>

namespace vel {

struct CollectionData;
using CollectionPtr = std::shared_ptr<const CollectionData>;

// A named group of the scene tree; membership lives in the document's parent maps.
struct CollectionData {
    std::string id;
    std::string name;

    static CollectionPtr fromJson(const json::Value& value);
    const json::Value& toJson() const;
    // The id is kept.
    CollectionPtr copyWith(std::string newName) const;

    friend bool operator==(const CollectionData&, const CollectionData&) = default;

    JsonMemo jsonMemo;
};

} // namespace vel
