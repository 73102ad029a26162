#pragma once

#include <string>
#include <string_view>

namespace vel {

// Short prefixed texts naming any item of the scene tree; keys of different kinds never collide.
class SceneKey {
public:
    static std::string forStation(std::string_view id) { return keyed("s:", id); }
    static std::string forSegment(std::string_view id) { return keyed("g:", id); }
    static std::string forCollection(std::string_view id) { return keyed("c:", id); }
    // Canvas objects of every kind, prefab instances included.
    static std::string forImage(std::string_view id) { return keyed("i:", id); }
    static std::string forScript(std::string_view id) { return keyed("x:", id); }
    static std::string forPrefab(std::string_view id) { return keyed("p:", id); }

private:
    static std::string keyed(std::string_view prefix, std::string_view id)
    {
        std::string key;
        key.reserve(prefix.size() + id.size());
        key.append(prefix).append(id);
        return key;
    }
};

} // namespace vel
