#pragma once

// Cap heights per font family and weight, for aligning a text object's first line by the top of its
// capitals. Painting never waits: it takes 0.72 until a measurement (rendering an "H" at 256 px and
// finding where its ink starts) has settled the family; a measured ratio bumps the revision and notifies.

#include "core/change_notifier.h"
#include "models/canvas_objects/canvas_object_data.h"
#include "models/fonts/custom_font_registry.h"
#include "rendering/canvas/ui_tasks.h"

#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vel {

// Where the ink of a capital starts: the first row (from the top, each row from the left) holding a pixel
// of alpha 128 or more gives the cap height above the baseline; divided by the font size it is the ratio.
// None without such a pixel, or when the cap height is not above 0 or exceeds 1.5 × the font size.
std::optional<double> capHeightRatioFromInk(const QImage& raster, double baseline, double fontSize);

class CapHeightCache : public ChangeNotifier {
public:
    static constexpr double kDefaultRatio = 0.72;
    static constexpr double kSampleSize = 256.0;

    // The application's cache, created at first use (on the UI thread) and kept for the whole run.
    static CapHeightCache& instance();

    // Measurements run as UI tasks of tasks; registry tells document fonts apart.
    explicit CapHeightCache(UiTasks& tasks = uiTasks(), const CustomFontRegistry& registry = CustomFontRegistry::instance());
    ~CapHeightCache() override;

    // The ratio of cap height to font size; 0.72 while the family is not measured (a measurement is then
    // started, except for a document font that has not finished loading). Never waits.
    double ratioFor(std::string_view family, int weight);
    // Completes when every pair is settled (a document font still loading counts as settled).
    UiDone warmUp(const std::vector<std::pair<std::string, int>>& fonts);
    // warmUp of every text object's family at weight 400.
    UiDone warmCapHeightsForObjects(const std::vector<CanvasObjectPtr>& objects);

    // +1 after each measured ratio; read by the tile keys.
    std::int64_t revision() const { return revision_; }
    std::size_t measuringCount() const { return pending_.size(); }
    // Forgets every settled ratio (the painter's process reset).
    void clearSettled() { ratios_.clear(); }

protected:
    struct CapSample {
        QImage raster;
        double baseline = 0.0; // from the raster's top
    };
    // Renders "H" in the family's label style at kSampleSize, in white.
    virtual CapSample renderCapSample(const std::string& family, int weight);

private:
    struct Key {
        std::string family;
        int weight;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyView {
        std::string_view family;
        int weight;
    };
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(const Key& k) const { return (*this)(KeyView{k.family, k.weight}); }
        std::size_t operator()(const KeyView& k) const
        {
            return std::hash<std::string_view>()(k.family) * 31 + static_cast<std::size_t>(k.weight);
        }
    };
    struct KeyEqual {
        using is_transparent = void;
        static KeyView view(const Key& k) { return {k.family, k.weight}; }
        static KeyView view(const KeyView& k) { return k; }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const
        {
            return view(a).weight == view(b).weight && view(a).family == view(b).family;
        }
    };

    bool isLoadingDocumentFont(std::string_view family) const;
    // Starts the measurement unless one is in flight; waiter (if any) runs when it settles.
    void measure(const Key& key, std::function<void()> waiter);
    void runMeasurement(const Key& key);
    void settle(const Key& key, std::optional<double> measured);

    UiTasks& tasks_;
    const CustomFontRegistry& registry_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unordered_map<Key, double, KeyHash, KeyEqual> ratios_;
    std::unordered_map<Key, std::vector<std::function<void()>>, KeyHash, KeyEqual> pending_;
    std::int64_t revision_ = 0;
};

} // namespace vel
