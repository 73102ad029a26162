#pragma once

// Runs are deterministic: the same inputs give the same result. This runner keeps the results of another
// runner by every input a run reads (source, size, anchors, stored values, the lines and custom fonts as
// the script sees them, and the font registry's revision, which measureText depends on), so that moving
// an instance, stepping one parameter or rebuilding the inspector runs nothing it ran before. The least
// recently used results go first once they hold more than the capacity.

#include "scripting/prefab_script_runner.h"

#include <cstddef>
#include <functional>
#include <list>
#include <unordered_map>

namespace vel {

class MemoizingPrefabScriptRunner final : public PrefabScriptRunner {
public:
    static constexpr std::size_t kDefaultCapacityBytes = std::size_t{32} << 20;

    // `fontRevision` tells when registered fonts changed (measurements with them may differ).
    MemoizingPrefabScriptRunner(PrefabScriptRunner& inner, std::function<int()> fontRevision,
                                std::size_t capacityBytes = kDefaultCapacityBytes);
    ~MemoizingPrefabScriptRunner() override;

    LuaRunResult runPrefabScript(const std::vector<CustomFontPtr>& customFonts,
                                 const std::vector<MetroLinePtr>& lines, SizeF size, const std::string& source,
                                 double anchorX, double anchorY, const ParamValues& paramValues) override;

    std::size_t entries() const { return lru_.size(); }
    std::size_t bytes() const { return bytes_; }
    void clear();

private:
    struct Key;
    struct Entry;
    struct KeyHash {
        std::size_t operator()(const Key* key) const;
    };
    struct KeyEqual {
        bool operator()(const Key* a, const Key* b) const;
    };

    PrefabScriptRunner& inner_;
    std::function<int()> fontRevision_;
    std::size_t capacity_;
    std::size_t bytes_ = 0;
    std::list<Entry> lru_; // most recently used first
    std::unordered_map<const Key*, std::list<Entry>::iterator, KeyHash, KeyEqual> index_;
};

// The program's runner: the Lua runner behind the memo, with the process-wide font registry's revision.
PrefabScriptRunner& programPrefabScriptRunner();

} // namespace vel
