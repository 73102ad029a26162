#pragma once

// The one place that hands the document's embedded fonts to Qt, each under its document font id as
// the family name, and remembers which ids are known, loading and ready.

#include "core/change_notifier.h"
#include "models/fonts/custom_font_data.h"
#include "platform/clock.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

class CustomFontRegistry : public ChangeNotifier {
public:
    static CustomFontRegistry& instance();

    // Loads run later on the scheduler's thread (the UI thread); tests pass a FakeClock.
    explicit CustomFontRegistry(Scheduler& scheduler);

    // Marks every non-empty id known and starts loading the fonts; returns before any has loaded.
    void registerAll(const std::vector<CustomFontPtr>& fonts);

    bool isKnown(std::string_view fontId) const;
    bool isRegistered(std::string_view fontId) const;
    // Number of successful loads; part of the tile cache's key.
    int fontRevision() const { return fontRevision_; }

private:
    void registerFont(const CustomFontPtr& font);
    void load(const CustomFontPtr& font);

    Scheduler& scheduler_;
    std::set<std::string, std::less<>> known_;
    std::set<std::string, std::less<>> registered_;
    std::set<std::string, std::less<>> loading_;
    int fontRevision_ = 0;
};

} // namespace vel
