#pragma once

// Walks of the scene tree's parent map (scene key -> parent collection's scene key, or none).

#include "core/insertion_ordered.h"

#include <optional>
#include <string>
#include <vector>

namespace vel {

using SceneParentMap = InsertionOrderedMap<std::string, std::optional<std::string>>;

// The parents of key, nearest first, up to the root. A cycle in the map ends the walk at the first
// repeated key; key itself is never part of the result.
std::vector<std::string> ancestorChain(const std::string& key, const SceneParentMap& parentOf);

// Hidden itself, or under a hidden collection.
template <class KeySet>
bool isEffectivelyHidden(const KeySet& hiddenKeys, const std::string& key, bool ownHidden,
                         const SceneParentMap& parentOf)
{
    if (ownHidden)
        return true;
    for (const std::string& ancestor : ancestorChain(key, parentOf)) {
        if (hiddenKeys.contains(ancestor))
            return true;
    }
    return false;
}

// Whether putting child under newParent (none: the root) would make a cycle.
bool wouldCreateCycle(const std::optional<std::string>& newParent, const std::string& child,
                      const SceneParentMap& parentOf);

} // namespace vel
