#pragma once

// The ordered maps and sets the document is made of, named once for the store, the geometry state and
// the map file.

#include "core/insertion_ordered.h"
#include "models/junction_key.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vel {

using JunctionZIndexMap = InsertionOrderedMap<JunctionKey, std::int64_t, JunctionKeyHash>;
using StubZIndexMap = InsertionOrderedMap<StubKey, std::int64_t, StubKeyHash>;
using JunctionKeySet = InsertionOrderedSet<JunctionKey, JunctionKeyHash>;
using StubKeySet = InsertionOrderedSet<StubKey, StubKeyHash>;
using StringSet = InsertionOrderedSet<std::string>;
// Item id -> parent collection id; an entry holding nothing places the item at the root.
using ParentMap = InsertionOrderedMap<std::string, std::optional<std::string>>;

} // namespace vel
