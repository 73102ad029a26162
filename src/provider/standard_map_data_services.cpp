/*
 * Connects the document store's service pointers to process-wide objects. Eviction requests go
 * through DecodeCacheHooks, which forwards the kept ids to whichever callback is installed at that
 * moment, and does nothing when the slot is empty. The mutex guards the two callback slots, not
 * the running of a callback.
 */
#include "provider/standard_map_data_services.h"

#include "models/fonts/custom_font_registry.h"
#include "scripting/memoizing_script_runner.h"
#include "scripting/prefab_generator.h"

namespace vel {

DecodeCacheHooks& DecodeCacheHooks::instance()
{
    static DecodeCacheHooks hooks;
    return hooks;
}

void DecodeCacheHooks::setGlyphEviction(Evict evict)
{
    std::lock_guard lock(mutex_);
    glyphs_ = std::move(evict);
}

void DecodeCacheHooks::setReferenceImageEviction(Evict evict)
{
    std::lock_guard lock(mutex_);
    referenceImages_ = std::move(evict);
}

// The slot arrives by reference and is copied only once the lock is held; reading it in the caller
// would race with a setter replacing it.
DecodeCacheHooks::Evict DecodeCacheHooks::take(const Evict& slot) const
{
    std::lock_guard lock(mutex_);
    return slot;
}

void DecodeCacheHooks::evictExcept(const std::vector<std::string>& glyphIds)
{
    // Called outside the lock, so a cache may install or remove itself from inside.
    if (const Evict evict = take(glyphs_))
        evict(glyphIds);
}

void DecodeCacheHooks::evictReferenceImagesExcept(const std::vector<std::string>& objectIds)
{
    if (const Evict evict = take(referenceImages_))
        evict(objectIds);
}

RegistryFontLoader& RegistryFontLoader::instance()
{
    static RegistryFontLoader loader;
    return loader;
}

void RegistryFontLoader::registerAll(const std::vector<CustomFontPtr>& fonts)
{
    CustomFontRegistry::instance().registerAll(fonts);
}

MapDataServices standardMapDataServices()
{
    MapDataServices services;
    services.fonts = &RegistryFontLoader::instance();
    // One hooks object serves both roles, through its two base classes.
    services.glyphs = &DecodeCacheHooks::instance();
    services.images = &DecodeCacheHooks::instance();
    services.scripts = &programPrefabScriptRunner();
    services.prefabs = &programPrefabGenerator();
    return services;
}

} // namespace vel
