#pragma once

// The services the document store calls, wired to the program's own: the process-wide custom font
// registry, and the decode caches of the painter, which hear through DecodeCacheHooks which glyphs and
// reference images the document still holds.

#include "provider/map_data_services.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vel {

// Where the painter's decode caches (glyphs, reference images) install their eviction. Until a cache is
// installed, an eviction reaches nobody: there is nothing decoded to drop.
class DecodeCacheHooks : public GlyphImageCache, public ReferenceImageCache {
public:
    using Evict = std::function<void(const std::vector<std::string>& keptIds)>;

    static DecodeCacheHooks& instance();

    void setGlyphEviction(Evict evict);
    void setReferenceImageEviction(Evict evict);

    // Drops the decoded glyphs whose ids are not given.
    void evictExcept(const std::vector<std::string>& glyphIds) override;
    // Drops the decoded reference images of the canvas objects whose ids are not given.
    void evictReferenceImagesExcept(const std::vector<std::string>& objectIds) override;

private:
    Evict take(const Evict& slot) const;

    mutable std::mutex mutex_;
    Evict glyphs_;
    Evict referenceImages_;
};

// Hands embedded fonts to CustomFontRegistry::instance().
class RegistryFontLoader : public DocumentFontLoader {
public:
    static RegistryFontLoader& instance();
    void registerAll(const std::vector<CustomFontPtr>& fonts) override;
};

// The program's services: the font registry, the decode-cache hooks (glyphs and reference images), the
// program's script runner (the Lua runner behind a memo of its results) and the prefab generator that runs
// scripts on it. main() installs them (setDefaultMapDataServices), and so do the tests of the running
// program.
MapDataServices standardMapDataServices();

} // namespace vel
