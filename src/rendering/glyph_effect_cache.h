#pragma once

// Halo bands of one glyph: images of a band that follows the glyph's outline at given distances, built at
// twice the device resolution from an exact distance field, kept per size and radii, and built in the
// background while painting draws the closest ready band.

#include "rendering/canvas/picture.h"
#include "rendering/canvas/ui_tasks.h"

#include <QImage>
#include <QRectF>
#include <QSizeF>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vel {

class GlyphEffectCache;

// What a band is built from: a raster glyph, or an SVG glyph's picture with its reported size and inked
// bounds.
struct GlyphBandSource {
    QImage image;
    PicturePtr picture;
    QSizeF sourceSize;
    std::optional<QRectF> visibleBounds;
};

// The band image for a glyph box of boxWidth × boxHeight band pixels with padding on every side: the glyph
// drawn into the box, its pixels of alpha above 16 as the mask, the band between the two distances (band
// pixels) around it. Pure: runs on a worker, with a picture cloned for that thread.
QImage buildGlyphBandImage(const GlyphBandSource& source, int boxWidth, int boxHeight, int padding,
                           double innerDistance, double outerDistance);

// What the bands of all glyphs of one decode cache share: the workers that build them, the listener told
// of every finished band, and a byte budget over every ready band (oldest first), on top of each glyph's
// own limit of bands.
class GlyphBandHost : public std::enable_shared_from_this<GlyphBandHost> {
public:
    // A few dozen glyphs at a high zoom on a dense screen stay ready; a single band near the largest size
    // allowed is about 128 MiB.
    static constexpr std::size_t kDefaultByteBudget = std::size_t(256) << 20;
    static constexpr int kConcurrentBuilds = 2;

    explicit GlyphBandHost(UiTasks& tasks, std::size_t byteBudget = kDefaultByteBudget);
    ~GlyphBandHost();
    GlyphBandHost(const GlyphBandHost&) = delete;
    GlyphBandHost& operator=(const GlyphBandHost&) = delete;

    // Told on the UI thread whenever a band has been stored.
    void setListener(std::function<void()> onBandReady) { listener_ = std::move(onBandReady); }
    UiTasks& tasks() const { return tasks_; }
    std::size_t readyBytes() const { return bytes_; }
    std::size_t buildsRunning() const { return running_; }
    std::size_t buildsWaiting() const { return waiting_.size(); }
    std::size_t byteBudget() const { return budget_; }

private:
    friend class GlyphEffectCache;
    struct Entry {
        std::weak_ptr<GlyphEffectCache> owner;
        std::string key;
        std::size_t bytes = 0;
    };
    // Counts a stored band and drops the oldest other bands while the total is over budget.
    std::uint64_t admit(const std::shared_ptr<GlyphEffectCache>& owner, const std::string& key, std::size_t bytes);
    void release(std::uint64_t ticket);
    void bandReady()
    {
        if (listener_)
            listener_();
    }
    // Starts the build now when fewer than kConcurrentBuilds run, else when one ends. A build calls done
    // once it has settled.
    using Build = std::function<void(std::function<void()> done)>;
    void schedule(Build build);
    void buildEnded();

    UiTasks& tasks_;
    std::size_t budget_;
    std::size_t bytes_ = 0;
    std::uint64_t nextTicket_ = 1;
    std::map<std::uint64_t, Entry> entries_; // by ticket: oldest first
    std::function<void()> listener_;
    std::size_t running_ = 0;
    std::deque<Build> waiting_;
};

// Keeps the named bands of glyphs from being dropped, by a glyph's limit of bands or by the host's byte
// budget, until it is destroyed: an output that prepared its bands then draws them, however many other
// bands were built in between. A band may be pinned before it is built.
class GlyphBandPins {
public:
    GlyphBandPins() = default;
    ~GlyphBandPins();
    GlyphBandPins(const GlyphBandPins&) = delete;
    GlyphBandPins& operator=(const GlyphBandPins&) = delete;

    void pin(const std::shared_ptr<GlyphEffectCache>& cache, const std::string& key);
    std::size_t size() const { return pins_.size(); }
    // The ready images of the pinned bands (an output that needs its images ahead of drawing).
    std::vector<QImage> readyBands() const;

private:
    std::vector<std::pair<std::weak_ptr<GlyphEffectCache>, std::string>> pins_;
};
using GlyphBandPinsPtr = std::shared_ptr<GlyphBandPins>;

class GlyphEffectCache : public std::enable_shared_from_this<GlyphEffectCache> {
public:
    // Pinned bands come on top of this.
    static constexpr std::size_t kMaxBands = 24;

    GlyphEffectCache(std::shared_ptr<GlyphBandHost> host, GlyphBandSource source);
    ~GlyphEffectCache();
    GlyphEffectCache(const GlyphEffectCache&) = delete;
    GlyphEffectCache& operator=(const GlyphEffectCache&) = delete;

    // The ready band of exactly this box (device pixels) and radii; else the closest ready one (or a null
    // image) while the exact one is built in the background. Never waits.
    QImage resolveBand(double height, double width, double inner, double outer);
    // The exact band; one build per key at a time. Fails for a box or radii out of range.
    UiFuture<QImage> ensureBand(double height, double width, double inner, double outer);
    // Releases every ready band; builds that finish afterwards store nothing.
    void dispose();

    // width:height:padding:inner:outer in band pixels and device-pixel radii, e.g. "21:16:10:0.00:3.50".
    static std::string bandKey(double width, double height, double inner, double outer);

    const GlyphBandSource& source() const { return source_; }
    std::size_t bandCount() const { return bands_.size(); }
    bool hasBand(const std::string& key) const { return findBand(key) != nullptr; }
    bool isBuilding(const std::string& key) const { return building_.find(key) != building_.end(); }
    bool isPinned(const std::string& key) const { return pinned_.find(key) != pinned_.end(); }

private:
    friend class GlyphBandHost;
    friend class GlyphBandPins;
    struct Request;
    struct Variant {
        int widthPx = 0;
        int heightPx = 0;
        int padPx = 0;
        double inner = 0;
        double outer = 0;
        QImage image;
        std::uint64_t ticket = 0;
    };

    const Variant* findBand(const std::string& key) const;
    const Variant* closestReadyBand(const Request& request) const;
    void store(const Request& request, QImage image);
    // Called by the host when the budget drops a band.
    void forgetBand(const std::string& key);
    void pinBand(const std::string& key) { ++pinned_[key]; }
    void unpinBand(const std::string& key);

    std::shared_ptr<GlyphBandHost> host_;
    GlyphBandSource source_;
    std::vector<std::pair<std::string, Variant>> bands_; // insertion order; few entries
    std::unordered_map<std::string, UiFuture<QImage>> building_;
    std::unordered_map<std::string, int> pinned_; // key: how many pins hold it
    bool disposed_ = false;
};

} // namespace vel
