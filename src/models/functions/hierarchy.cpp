/*
 * Walks the parent map upwards to list ancestors, and uses that walk to tell whether a new parent
 * already lies below the child.
 */
#include "models/functions/hierarchy.h"

#include <algorithm>
#include <unordered_set>

namespace vel {

std::vector<std::string> ancestorChain(const std::string& key, const SceneParentMap& parentOf)
{
    std::vector<std::string> chain;
    std::unordered_set<std::string> visited{key};
    const std::string* current = &key;
    while (true) {
        const std::optional<std::string>* parent = parentOf.find(*current);
        if (!parent || !*parent)
            break;
        if (!visited.insert(**parent).second)
            break;
        chain.push_back(**parent);
        // The next push_back may move the strings, so current is set anew after each one and not
        // read in between.
        current = &chain.back();
    }
    return chain;
}

bool wouldCreateCycle(const std::optional<std::string>& newParent, const std::string& child,
                      const SceneParentMap& parentOf)
{
    if (!newParent)
        return false;
    if (*newParent == child)
        return true;
    const auto chain = ancestorChain(*newParent, parentOf);
    return std::find(chain.begin(), chain.end(), child) != chain.end();
}

} // namespace vel
