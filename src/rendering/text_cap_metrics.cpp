/*
 * Finds how tall a font's capitals are relative to its size by painting an "H" and scanning for
 * its topmost ink. ratioFor answers at once, with the settled ratio or the default, and queues a
 * measurement if one is due. The queued task stores its result, then raises the revision and
 * notifies listeners so that they can ask again. pending_ holds the waiters of each key in flight,
 * while ratios_ holds what is settled, including failures pinned to the default.
 */
#include "rendering/text_cap_metrics.h"

#include "core/debug_log.h"
#include "models/canvas_objects/text_label_object_data.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas/text.h"
#include "rendering/painter_environment.h"
#include "rendering/text/label_fonts.h"
#include "rendering/text/web_font_loader.h"


#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vel {
namespace {

constexpr int kLargestSample = 2048;
constexpr const char* kDefaultRatioText = "0.72";

std::string describe(std::string_view family, int weight)
{
    std::string text(1, '\'');
    text.append(family);
    text += "' @";
    text += std::to_string(weight);
    return text;
}

UiDone settledDone() { return UiDone::ready(std::monostate{}); }

} // namespace

// With the baseline at 250, the first inked row at 106 and a size of 200, the result is 144 / 200
// = 0.72.
std::optional<double> capHeightRatioFromInk(const QImage& raster, double baseline, double fontSize)
{
    if (raster.isNull() || !(fontSize > 0))
        return std::nullopt;
    // Both accepted formats hold 32-bit pixels with the same alpha, so the rows below can be read
    // as QRgb.
    const QImage image = raster.format() == QImage::Format_ARGB32 || raster.format() == QImage::Format_ARGB32_Premultiplied
        ? raster
        : raster.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Skips pixels less than about half opaque, so a faint antialiased edge doesn't count
            // as the top of the letter.
            if (qAlpha(row[x]) < 128)
                continue;
            const double cap = baseline - y;
            // Ink at or below the baseline, or more than 1.5 sizes above it, can't be a capital's
            // top.
            if (!(cap > 0) || cap > 1.5 * fontSize)
                return std::nullopt;
            return cap / fontSize;
        }
    }
    return std::nullopt;
}

CapHeightCache& CapHeightCache::instance()
{
    // Never deleted, so the pointer captured by the reset callback stays valid until the process
    // ends.
    static auto* cache = [] {
        auto* created = new CapHeightCache(uiTasks(), CustomFontRegistry::instance());
        registerPainterStateReset("CapHeightCache", [created]() { created->clearSettled(); });
        return created;
    }();
    return *cache;
}

CapHeightCache::CapHeightCache(UiTasks& tasks, const CustomFontRegistry& registry) : tasks_(tasks), registry_(registry)
{
}

// Queued tasks hold their own copy of alive_; one that runs after this sees false and leaves the
// destroyed cache alone.
CapHeightCache::~CapHeightCache() { *alive_ = false; }

bool CapHeightCache::isLoadingDocumentFont(std::string_view family) const
{
    return registry_.isKnown(family) && !registry_.isRegistered(family);
}

double CapHeightCache::ratioFor(std::string_view family, int weight)
{
    const auto it = ratios_.find(KeyView{family, weight});
    if (it != ratios_.end())
        return it->second;
    // A document font still loading would be measured in a stand-in font; its first ratioFor after it
    // loads measures it.
    if (isLoadingDocumentFont(family))
        return kDefaultRatio;
    measure(Key{std::string(family), weight}, nullptr);
    return kDefaultRatio;
}

void CapHeightCache::measure(const Key& key, std::function<void()> waiter)
{
    auto it = pending_.find(key);
    if (it == pending_.end()) {
        it = pending_.emplace(key, std::vector<std::function<void()>>{}).first;
        // Posted once per key, however many callers ask. The task must not run inside post: it
        // would erase the entry that the waiter is added to below.
        tasks_.post([this, alive = alive_, key] {
            if (*alive)
                runMeasurement(key);
        });
    }
    if (waiter)
        it->second.push_back(std::move(waiter));
}

UiDone CapHeightCache::warmUp(const std::vector<std::pair<std::string, int>>& fonts)
{
    std::vector<Key> wanted;
    for (const auto& [family, weight] : fonts) {
        if (ratios_.count(KeyView{family, weight}) || isLoadingDocumentFont(family))
            continue;
        Key key{family, weight};
        // Duplicates are dropped so that the countdown matches the distinct keys: two equal fonts
        // and one already settled leave a count of 1.
        if (std::find(wanted.begin(), wanted.end(), key) == wanted.end())
            wanted.push_back(std::move(key));
    }
    if (wanted.empty())
        return settledDone();
    UiPromise<std::monostate> promise;
    auto remaining = std::make_shared<std::size_t>(wanted.size());
    for (const Key& key : wanted) {
        measure(key, [promise, remaining] {
            if (--*remaining == 0)
                promise.setValue(std::monostate{});
        });
    }
    return promise.future();
}

UiDone CapHeightCache::warmCapHeightsForObjects(const std::vector<CanvasObjectPtr>& objects)
{
    std::vector<std::pair<std::string, int>> fonts;
    for (const CanvasObjectPtr& object : objects) {
        if (object && object->kind() == CanvasObjectKind::text)
            fonts.emplace_back(static_cast<const TextLabelObjectData&>(*object).fontFamily, 400);
    }
    return warmUp(fonts);
}

void CapHeightCache::runMeasurement(const Key& key)
{
    // The font may have been handed to the registry since; until it has loaded nothing is settled.
    if (isLoadingDocumentFont(key.family)) {
        // Waiters are released although nothing is stored, so a warmUp doesn't hang on a loading
        // font. The entry is erased before they run, which lets a waiter queue the key again.
        auto waiters = std::move(pending_[key]);
        pending_.erase(key);
        for (auto& waiter : waiters)
            waiter();
        return;
    }
    std::optional<double> ratio;
    try {
        const CapSample sample = renderCapSample(key.family, key.weight);
        ratio = capHeightRatioFromInk(sample.raster, sample.baseline, kSampleSize);
    } catch (const std::exception& error) {
        debugLogError("CapHeightCache: failed measuring " + describe(key.family, key.weight) + ", falling back to "
                          + kDefaultRatioText + ": ",
                      error);
        // Pinning the default stops later calls from retrying. Callers were already given this
        // value, so no listener is notified.
        settle(key, kDefaultRatio);
        return;
    }
    if (!ratio) {
        debugLog("CapHeightCache: found no cap ink measuring " + describe(key.family, key.weight) + ", pinning "
                 + kDefaultRatioText);
        settle(key, kDefaultRatio);
        return;
    }
    // Stored before the notification, so a listener that calls ratioFor again gets the new ratio.
    settle(key, *ratio);
    ++revision_;
    notifyListeners();
}

void CapHeightCache::settle(const Key& key, std::optional<double> ratio)
{
    auto waiters = std::move(pending_[key]);
    pending_.erase(key);
    // Stored before the waiters run, so they can already read it.
    ratios_[key] = ratio.value_or(kDefaultRatio);
    for (auto& waiter : waiters)
        waiter();
}

CapHeightCache::CapSample CapHeightCache::renderCapSample(const std::string& family, int weight)
{
    TextSpan capital;
    capital.text = "H";
    capital.style = googleFontStyleForFamily(family, std::clamp(weight, 1, 1000), registry_);
    capital.style.size = kSampleSize;
    capital.style.colour = 0xFFFFFFFFu;
    WebFontLoader::instance().pendingFontLoads().waitForFinished();
    const LabelLayoutPtr layout = layoutLabel(capital);
    // At least 1, so an empty layout still gives a valid image, and capped to bound the
    // allocation.
    const int width = std::clamp(static_cast<int>(std::ceil(layout->width())), 1, kLargestSample);
    const int height = std::clamp(static_cast<int>(std::ceil(layout->height())), 1, kLargestSample);
    CapSample sample;
    sample.raster = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    if (sample.raster.isNull())
        throw std::runtime_error("could not allocate a " + std::to_string(width) + "x" + std::to_string(height) + " raster");
    // A new QImage is uninitialised, and leftover alpha would be taken for ink.
    sample.raster.fill(Qt::transparent);
    {
        QPainterCanvas canvas(sample.raster);
        paintLabel(canvas, Point{0, 0}, *layout, {});
    }
    // The label is painted at the origin, so this baseline counts from the raster's top row, as
    // capHeightRatioFromInk needs.
    sample.baseline = layout->paragraph->firstBaseline();
    return sample;
}

} // namespace vel
