#include "rendering/stations/stations.h"

#include "models/fonts/custom_font_registry.h"
#include "models/functions/geometry.h"
#include "models/station_label_constants.h"
#include "provider/spatial_grid.h"
#include "rendering/canvas/picture.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"
#include "rendering/debug/render_probe.h"
#include "rendering/export/canvas_draw_target.h"
#include "rendering/glyph_decode_cache.h"
#include "rendering/lines/lines.h"
#include "rendering/painter_environment.h"
#include "rendering/painter_hooks.h"
#include "rendering/side_by_side.h"
#include "rendering/stations/icon_paths.h"
#include "rendering/stations/stations_internal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <unordered_map>
#include <utility>

namespace vel {

using namespace stations_detail;

namespace {

constexpr Color kHoverPadding{0xFFAADDFFu};
constexpr Color kDeleteHoverPadding{0xFFFF7777u};
constexpr double kDragAlpha = 0.58;
// The ordinary halo band of label glyphs, in world units.
constexpr double kGlyphHaloOuter = 1.25;

std::atomic<std::uint64_t>& labelLayoutCounter()
{
    static std::atomic<std::uint64_t> count{0};
    return count;
}

std::atomic<std::uint64_t>& labelRecordCounter()
{
    static std::atomic<std::uint64_t> count{0};
    return count;
}

// Every picture a station pass cache records, labels and layers alike: only recordings add kept bytes.
std::atomic<std::uint64_t>& pictureRecordCounter()
{
    static std::atomic<std::uint64_t> count{0};
    return count;
}

// Set while a thread draws station passes over rectangles prepared for side-by-side drawing: the passes
// read the cache as the preparation left it.
thread_local bool tPassesPrepared = false;

bool overlapsStrictly(const Rect& a, const Rect& b)
{
    return a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;
}

Rect shifted(const Rect& r, Point by)
{
    return {r.left + by.x, r.top + by.y, r.right + by.x, r.bottom + by.y};
}

bool isZero(Point p)
{
    return p.x == 0 && p.y == 0;
}


bool meets(const Rect& a, const Rect& b)
{
    return a.left <= b.right && a.right >= b.left && a.top <= b.bottom && a.bottom >= b.top;
}

// ---- The per-station cache ----

class StationPassCache;
void drawStation(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame,
                 StationPassCache& cache, int index, bool topLayer, bool underlayLayer);

class StationPassCache {
public:
    // The cache of the document's stations.
    static StationPassCache& instance()
    {
        static StationPassCache& cache = made("stationPassCache");
        return cache;
    }

    // The drag overlay paints its own short lists of the dragged records every frame: a cache of its own
    // keeps them from pushing the document's stations out of the other one, which the drop then finds warm.
    static StationPassCache& forPainter(const CanvasPainter& painter)
    {
        return painter.inputs().drawSelectionDragLinesInDynamic ? dragInstance() : instance();
    }

    template <class Visit>
    static void forEach(const Visit& visit)
    {
        visit(instance());
        visit(dragInstance());
    }

    // Follows the painter's lists; drops what they invalidate.
    // A null point index keeps the one held (callers that need no node degrees).
    void sync(const CanvasPainter& painter, const std::shared_ptr<const LineRenderCache>& pointIndex)
    {
        const CanvasPainterInputs& in = painter.inputs();
        // A new list of the same lines changes nothing drawn.
        if (in.metroLines.get() != lines_ && linesHeld_ && *linesHeld_ == *in.metroLines) {
            linesHeld_ = in.metroLines;
            lines_ = in.metroLines.get();
        }
        const bool linesChanged = in.metroLines.get() != lines_;
        const bool listsChanged = in.segments.get() != segments_ || linesChanged;
        // Where the symbols may have changed when not everywhere: the reach of the segments that left or
        // joined (the lines' widths and colours reach every station).
        std::optional<std::vector<Rect>> changedAreas;
        bool gainedIndex = false;
        if (!context_ || listsChanged || (pointIndex && pointIndex != pointIndex_)) {
            if (!context_)
                context_ = std::make_unique<StationGeometryContext>(*in.segments, *in.metroLines);
            else if (listsChanged)
                changedAreas = context_->follow(*in.segments, *in.metroLines);
            else if (!pointIndex_)
                changedAreas.emplace();
            // Kept alive so that the addresses compared above cannot be reused by new lists.
            segmentsHeld_ = in.segments;
            linesHeld_ = in.metroLines;
            segments_ = in.segments.get();
            lines_ = in.metroLines.get();
            // Shapes made without node degrees are made again once an index comes.
            gainedIndex = !pointIndex_ && pointIndex;
            // An index of older segments would give wrong node degrees: none is better.
            if (pointIndex || listsChanged)
                pointIndex_ = pointIndex;
            if (!changedAreas)
                ++geometryStamp_;
            // Bounds follow the line widths; the labels themselves depend on neither list.
            if (linesChanged)
                ++boundsStamp_;
        }
        const LabelKey labelKey{kStationLabelFontFamily, kStationLabelFontSize, kStationLabelSubtitleFontSize(),
                                CustomFontRegistry::instance().fontRevision(), GlyphDecodeCache::instance().revision()};
        // The glyphs by their records: a new list of the same glyphs lays out nothing again.
        const bool sameGlyphs = glyphsHeld_ == in.glyphs || (glyphsHeld_ && in.glyphs && *glyphsHeld_ == *in.glyphs);
        if (!(labelKey == labelKey_) || !sameGlyphs) {
            labelKey_ = labelKey;
            glyphsHeld_ = in.glyphs;
            ++labelStamp_;
            ++boundsStamp_;
        }
        if (in.stations.get() != stations_ || gridStamp_ != boundsStamp_) {
            stationsHeld_ = in.stations;
            stations_ = in.stations.get();
            if (gridStamp_ != boundsStamp_ || !followChangedRecords(*in.stations))
                rebuildIndex(*in.stations);
        }
        // With the grid and the entries following the current stations.
        if (changedAreas)
            staleNear(*changedAreas, gainedIndex);
    }

    // Whether sync() would follow other lists or another point index than those it followed last.
    bool lagsBehind(const CanvasPainter& painter, const std::shared_ptr<const LineRenderCache>& pointIndex) const
    {
        const CanvasPainterInputs& in = painter.inputs();
        return !context_ || in.segments.get() != segments_ || in.metroLines.get() != lines_
            || in.stations.get() != stations_ || (pointIndex && pointIndex != pointIndex_);
    }

    const StationGeometryContext& context() const { return *context_; }

    // The shape at the stored position.
    const StationShape& shape(const CanvasPainter& painter, int index)
    {
        Entry& e = entries_[static_cast<std::size_t>(index)];
        if (e.geometryStamp != geometryStamp_) {
            e.shape = shapeAt(painter, *context_, pointIndex_.get(), *e.station, e.station->position);
            e.shapeVersion = ++shapeVersions_;
            e.geometryStamp = geometryStamp_;
            e.shapeWithoutIndex = !pointIndex_;
        }
        return e.shape;
    }

    // Tells the shapes made for the station apart (after shape()): an image drawn from one is not another's.
    std::uint64_t shapeVersion(int index) const { return entries_[static_cast<std::size_t>(index)].shapeVersion; }

    // The layout alone, without the halo.
    const GlyphLabelLayoutPtr& labelLayout(int index)
    {
        Entry& e = entries_[static_cast<std::size_t>(index)];
        ensureLabel(e);
        return e.label.layout;
    }

    const StationLabelParts& label(int index)
    {
        Entry& e = entries_[static_cast<std::size_t>(index)];
        ensureLabel(e);
        // The halo is laid out when the label is first drawn, not for every station of the list.
        if (!e.label.haloOptions.laidOut)
            completeLabelParts(e.label, e.station->labelAnchor);
        return e.label;
    }

    // The station's underlay (layer 0) or top layer (layer 1) as drawn when it is neither dragged nor
    // hovered, recorded by draw on first use and kept with the shape and label it was drawn from.
    template <class Draw>
    const PicturePtr& plainLayer(int index, int layer, bool antiAlias, const Draw& draw)
    {
        Entry& e = entries_[static_cast<std::size_t>(index)];
        if (e.layersGeometryStamp != geometryStamp_ || e.layersLabelStamp != labelStamp_ || e.layersAntiAlias != antiAlias) {
            e.layers[0] = nullptr;
            e.layers[1] = nullptr;
            e.layersGeometryStamp = geometryStamp_;
            e.layersLabelStamp = labelStamp_;
            e.layersAntiAlias = antiAlias;
        }
        PicturePtr& kept = e.layers[layer];
        markUsed(e);
        if (!kept) {
            pictureRecordCounter().fetch_add(1, std::memory_order_relaxed);
            RecordingCanvas recording;
            CanvasDrawTarget target(recording);
            draw(target);
            kept = recording.endRecording();
        }
        return kept;
    }

    // The label as drawn at the transform, recorded by draw once and kept while the layout and the transform
    // stay: layers recorded again after an edit of the lines elsewhere reuse it instead of outlining and
    // stroking the text again.
    template <class Draw>
    const PicturePtr& labelPicture(int index, const LabelTransform& transform, double rotation, const Draw& draw)
    {
        Entry& e = entries_[static_cast<std::size_t>(index)];
        const GlyphLabelLayoutPtr& layout = label(index).layout;
        markUsed(e);
        if (!e.labelPicture || e.labelPictureLayout != layout || !(e.labelPictureTransform.worldAnchor == transform.worldAnchor)
            || !(e.labelPictureTransform.localAnchor == transform.localAnchor) || e.labelPictureRotation != rotation) {
            ++labelRecordCounter();
            pictureRecordCounter().fetch_add(1, std::memory_order_relaxed);
            RecordingCanvas recording;
            CanvasDrawTarget target(recording);
            draw(target);
            e.labelPicture = recording.endRecording();
            e.labelPictureLayout = layout;
            e.labelPictureTransform = transform;
            e.labelPictureRotation = rotation;
        }
        return e.labelPicture;
    }

    // Stored-position bounds.
    const Rect& bounds(int index)
    {
        Entry& e = entries_[static_cast<std::size_t>(index)];
        ensureLabel(e);
        return e.bounds;
    }

    // The stations the pass draws in the rectangle, in z order (ties by list position): not hidden, their
    // bounds at the displayed position overlapping the rectangle.
    void visible(const CanvasPainterInputs& in, const Rect& rect, std::vector<int>& out)
    {
        out.clear();
        // Per thread: passes over prepared rectangles ask side by side.
        thread_local std::vector<std::size_t> found;
        thread_local std::vector<std::pair<std::int64_t, int>> byZ;
        const std::vector<StationDataPtr>& stations = *in.stations;
        const bool dragging = !isZero(in.selectionDragPreviewOffset);
        const auto movedByDrag = [&](int i) { return dragging && in.selectedStations->contains(i); };
        const auto hidden = [&](int i) {
            return !in.hiddenStationIds->empty() && in.hiddenStationIds->contains(stations[static_cast<std::size_t>(i)]->id);
        };
        query(rect, found);
        if (!unindexed_.empty()) {
            // Replaced records are found wherever they are now; their old grid boxes only add candidates.
            found.insert(found.end(), unindexed_.begin(), unindexed_.end());
            std::sort(found.begin(), found.end());
            found.erase(std::unique(found.begin(), found.end()), found.end());
        }
        for (const std::size_t item : found) {
            const int i = static_cast<int>(item);
            if (!stations[item] || movedByDrag(i) || hidden(i) || !overlapsStrictly(rect, bounds(i)))
                continue;
            out.push_back(i);
        }
        if (dragging) {
            for (const int i : *in.selectedStations) {
                if (i < 0 || static_cast<std::size_t>(i) >= stations.size() || !stations[static_cast<std::size_t>(i)] || hidden(i))
                    continue;
                if (overlapsStrictly(rect, shifted(bounds(i), in.selectionDragPreviewOffset)))
                    out.push_back(i);
            }
        }
        // Each z read once; (z, index) pairs sort as z with ties in list order.
        byZ.clear();
        for (const int i : out)
            byZ.emplace_back(stations[static_cast<std::size_t>(i)]->zIndex, i);
        std::sort(byZ.begin(), byZ.end());
        for (std::size_t k = 0; k < byZ.size(); ++k)
            out[k] = byZ[k].second;
    }

    // How many stations are neither missing nor hidden; counted again only for other lists.
    std::int64_t shownCount(const CanvasPainterInputs& in)
    {
        if (countedStations_ != in.stations || countedHidden_ != in.hiddenStationIds) {
            countedStations_ = in.stations;
            countedHidden_ = in.hiddenStationIds;
            shownCount_ = 0;
            for (const StationDataPtr& station : *in.stations)
                shownCount_ += station && (in.hiddenStationIds->empty() || !in.hiddenStationIds->contains(station->id));
        }
        return shownCount_;
    }

    // Makes ahead what passes over the rectangles would make on first use (labels and bounds of the
    // stations the rectangles may hold, the shapes and kept layers of those they draw), so that the passes
    // then only read; on up to `threads` threads side by side.
    void prepare(const CanvasPainter& painter, const PaintFrame& frame, const std::vector<Rect>& rects,
                 bool underlay, bool top, int threads)
    {
        const CanvasPainterInputs& in = painter.inputs();
        std::vector<std::size_t> candidates;
        std::vector<std::size_t> found;
        for (const Rect& r : rects) {
            query(r, found);
            candidates.insert(candidates.end(), found.begin(), found.end());
        }
        candidates.insert(candidates.end(), unindexed_.begin(), unindexed_.end());
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
        std::erase_if(candidates, [&](std::size_t i) { return i >= entries_.size() || !entries_[i].station; });
        // The passes' probe counts then only read it.
        shownCount(in);
        // A label with glyphs resolves them through the decode cache, which only the frame's thread may ask.
        const int labelThreads = !glyphsHeld_ || glyphsHeld_->empty() ? threads : 1;
        forEachSideBySide(candidates.size(), labelThreads, [&](std::size_t k) { ensureLabel(entries_[candidates[k]]); });

        std::vector<int> drawn;
        std::vector<int> order;
        for (const Rect& r : rects) {
            visible(in, r, order);
            drawn.insert(drawn.end(), order.begin(), order.end());
        }
        std::sort(drawn.begin(), drawn.end());
        drawn.erase(std::unique(drawn.begin(), drawn.end()), drawn.end());
        const bool antiAlias = !in.disableAntiAliasing;
        forEachSideBySide(drawn.size(), labelThreads, [&](std::size_t k) {
            const int i = drawn[k];
            shape(painter, i);
            label(i);
            for (const int layer : {0, 1}) {
                if (layer == 0 ? underlay : top)
                    plainLayer(i, layer, antiAlias, [&](DrawTarget& t) { drawStation(painter, t, frame, *this, i, layer == 1, layer == 0); });
            }
        });
    }

    void clear()
    {
        *this = StationPassCache();
    }

    // At the start of a frame, with no pass running: while the kept pictures (mostly the labels' outlines)
    // hold more than the budget, those of the stations least recently drawn go, down to three quarters of
    // it; those the last frame drew stay. A station drawn again records them anew.
    void trim()
    {
        ++frame_;
        // With nothing recorded since the last count the total can only have shrunk: a pan of a still map
        // walks no station.
        const std::uint64_t recorded = pictureRecordCounter().load(std::memory_order_relaxed);
        if (recorded == countedAtRecording_ && keptBytes_ <= byteBudget_)
            return;
        countedAtRecording_ = recorded;
        std::size_t total = 0;
        for (const Entry& e : entries_)
            total += keptBytes(e);
        keptBytes_ = total;
        if (total <= byteBudget_)
            return;
        std::vector<std::pair<std::uint64_t, std::size_t>> byUse;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const Entry& e = entries_[i];
            if (e.lastUse + 1 < frame_ && keptBytes(e) > 0)
                byUse.emplace_back(e.lastUse, i);
        }
        std::sort(byUse.begin(), byUse.end());
        for (const auto& [use, i] : byUse) {
            if (total <= byteBudget_ / 4 * 3)
                break;
            Entry& e = entries_[i];
            total -= keptBytes(e);
            e.layers[0] = nullptr;
            e.layers[1] = nullptr;
            e.labelPicture = nullptr;
            e.labelPictureLayout = nullptr;
        }
        keptBytes_ = total;
    }

    void setByteBudget(std::size_t bytes) { byteBudget_ = bytes; }
    std::size_t keptBytesAtLastTrim() const { return keptBytes_; }

private:
    // The grid's items near the rectangle; all of them when it is not finite.
    void query(const Rect& rect, std::vector<std::size_t>& found) const
    {
        if (rect.isFinite())
            grid_.query(GridBox{rect.left, rect.top, rect.right, rect.bottom}, found);
        else
            grid_.all(found);
    }

    struct LabelKey {
        std::string family;
        double size = 0;
        double subtitleSize = 0;
        int fontRevision = -1;
        std::int64_t glyphRevision = -1;
        friend bool operator==(const LabelKey&, const LabelKey&) = default;
    };

    struct Entry {
        StationDataPtr station;
        std::uint64_t geometryStamp = 0;
        std::uint64_t labelStamp = 0;
        std::uint64_t boundsStamp = 0;
        std::uint64_t shapeVersion = 0;
        StationShape shape;
        StationLabelParts label;
        Rect bounds;
        PicturePtr layers[2];
        PicturePtr labelPicture;
        GlyphLabelLayoutPtr labelPictureLayout;
        LabelTransform labelPictureTransform;
        double labelPictureRotation = 0;
        std::uint64_t layersGeometryStamp = 0;
        std::uint64_t layersLabelStamp = 0;
        bool layersAntiAlias = true;
        bool shapeWithoutIndex = false;
        // The frame that last drew the kept pictures; passes side by side may stamp it at once.
        std::uint64_t lastUse = 0;
    };

    void markUsed(Entry& e) const { std::atomic_ref<std::uint64_t>(e.lastUse).store(frame_, std::memory_order_relaxed); }

    static std::size_t keptBytes(const Entry& e)
    {
        std::size_t bytes = 0;
        for (const PicturePtr& p : {e.layers[0], e.layers[1], e.labelPicture})
            bytes += p ? p->approxBytes() : 0;
        return bytes;
    }

    // The layout and the bounds; the layout is kept while the record and the label typography stay, the
    // bounds while the lines stay too.
    void ensureLabel(Entry& e)
    {
        const StationData& station = *e.station;
        if (e.labelStamp != labelStamp_) {
            ++preparedCounter();
            ++labelLayoutCounter();
            e.label = StationLabelParts();
            e.label.layout = _stationLabelLayout(glyphsHeld_ ? *glyphsHeld_ : noGlyphs(), station.labelAnchor,
                                                 stationLabelTitle(station), station.subtitle);
            e.labelStamp = labelStamp_;
            e.boundsStamp = 0;
        }
        if (e.boundsStamp != boundsStamp_) {
            e.bounds = ringAndLabelBounds(station, *lines_, e.label.layout->painter->width(),
                                          e.label.layout->painter->height());
            e.boundsStamp = boundsStamp_;
        }
    }

    static StationPassCache& dragInstance()
    {
        static StationPassCache& cache = made("stationPassDragCache");
        return cache;
    }

    static StationPassCache& made(const char* name)
    {
        auto* created = new StationPassCache();
        registerPainterStateReset(name, [created]() { created->clear(); });
        return *created;
    }

    // The station's shape and the layers drawn from it are made again when next asked for.
    void staleGeometry(std::size_t index)
    {
        if (index >= entries_.size())
            return;
        Entry& e = entries_[index];
        e.geometryStamp = 0;
        e.layersGeometryStamp = 0;
    }

    // A station's symbol depends on the segments within reach of it (the rotation, the foreign lines that
    // cross it, the node degrees at their ends): those of stations near the changed areas are made again.
    // A stretched station looks further (its capsule, tiles and colours follow the nearest segment however
    // far), so those are all made again; so are the records kept outside the grid.
    void staleNear(const std::vector<Rect>& areas, bool gainedIndex)
    {
        const double reach = context_->maxOwningReach() + 0.25 + kNodeReach;
        std::vector<std::size_t> found;
        for (const Rect& area : areas) {
            // The grid's box of a station holds its symbol; the grid's cells hold more.
            const Rect near = inflated(area, reach);
            query(near, found);
            for (const std::size_t i : found) {
                const StationData& station = *entries_[i].station;
                const Rect symbol = squareAround(station.position, 2 * getStationOuterRadius(station, *lines_));
                if (!near.isFinite() || meets(symbol, near))
                    staleGeometry(i);
            }
        }
        if (!areas.empty()) {
            for (const std::size_t i : unindexed_)
                staleGeometry(i);
            for (const std::size_t i : stretched_)
                staleGeometry(i);
        }
        if (gainedIndex) {
            for (std::size_t i = 0; i < entries_.size(); ++i) {
                if (entries_[i].shapeWithoutIndex)
                    staleGeometry(i);
            }
        }
    }

    void noteStretched(std::size_t index)
    {
        if (entries_[index].station && entries_[index].station->isStretched()
            && std::find(stretched_.begin(), stretched_.end(), index) == stretched_.end())
            stretched_.push_back(index);
    }

    static const std::vector<GlyphPtr>& noGlyphs()
    {
        static const std::vector<GlyphPtr> none;
        return none;
    }

    // A list of the same length in which a few records were replaced (a move, an edit) keeps every other
    // entry and the grid; the replaced ones are kept aside until there are too many. False: rebuild.
    bool followChangedRecords(const std::vector<StationDataPtr>& stations)
    {
        if (stations.size() != entries_.size())
            return false;
        std::vector<std::size_t> changed;
        for (std::size_t i = 0; i < stations.size(); ++i) {
            if (stations[i].get() == entries_[i].station.get())
                continue;
            if (!stations[i] || unindexed_.size() + changed.size() >= kMaxUnindexed)
                return false;
            changed.push_back(i);
        }
        for (const std::size_t i : changed) {
            Entry& e = entries_[i];
            e = Entry();
            e.station = stations[i];
            ensureLabel(e);
            unindexed_.push_back(i);
            noteStretched(i);
        }
        return true;
    }

    void rebuildIndex(const std::vector<StationDataPtr>& stations)
    {
        unindexed_.clear();
        // Entries follow their records: an unchanged record keeps what was prepared for it.
        std::unordered_map<const StationData*, Entry> previous;
        previous.reserve(entries_.size());
        for (Entry& e : entries_) {
            if (e.station)
                previous.emplace(e.station.get(), std::move(e));
        }
        entries_.clear();
        entries_.resize(stations.size());
        grid_ = SpatialGrid(kGridCell);
        stretched_.clear();
        for (std::size_t i = 0; i < stations.size(); ++i) {
            Entry& e = entries_[i];
            if (auto it = previous.find(stations[i].get()); it != previous.end())
                e = std::move(it->second);
            else
                e.station = stations[i];
            if (e.station && e.station->isStretched())
                stretched_.push_back(i);
        }
        // The grid holds a box around the bounds: a label is laid out when a query first meets it, not for
        // every station of the map. The ranges read only the records and the lines: a large map's are told
        // side by side.
        std::vector<std::optional<StationBoundsRange>> ranges(stations.size());
        const auto rangeSlice = [&](std::size_t, std::size_t first, std::size_t last) {
            for (std::size_t i = first; i < last; ++i) {
                const Entry& e = entries_[i];
                if (e.station && !(e.labelStamp == labelStamp_ && e.boundsStamp == boundsStamp_))
                    ranges[i] = _stationLabelAndRingBoundsRange(*e.station, *lines_);
            }
        };
        json::detail::runInSlices(stations.size(), std::max<std::size_t>(1, json::detail::sliceCount(stations.size())),
                                  rangeSlice);
        for (std::size_t i = 0; i < stations.size(); ++i) {
            Entry& e = entries_[i];
            if (!e.station) {
                // A missing record draws nothing; it stays out of the grid.
                continue;
            }
            Rect b;
            if (e.labelStamp == labelStamp_ && e.boundsStamp == boundsStamp_) {
                b = e.bounds;
            } else if (ranges[i]) {
                b = ranges[i]->upper;
            } else {
                ensureLabel(e);
                b = e.bounds;
            }
            grid_.insert(i, GridBox{b.left, b.top, b.right, b.bottom});
        }
        gridStamp_ = boundsStamp_;
    }

    static constexpr double kGridCell = 512.0;

    std::unique_ptr<StationGeometryContext> context_;
    std::shared_ptr<const std::vector<SegmentPtr>> segmentsHeld_;
    std::shared_ptr<const std::vector<MetroLinePtr>> linesHeld_;
    std::shared_ptr<const std::vector<GlyphPtr>> glyphsHeld_;
    std::shared_ptr<const std::vector<StationDataPtr>> stationsHeld_;
    const void* segments_ = nullptr;
    const std::vector<MetroLinePtr>* lines_ = nullptr;
    const void* stations_ = nullptr;
    std::shared_ptr<const LineRenderCache> pointIndex_;
    LabelKey labelKey_;
    std::uint64_t geometryStamp_ = 1;
    std::uint64_t labelStamp_ = 1;
    std::uint64_t boundsStamp_ = 1;
    std::uint64_t gridStamp_ = 0;
    inline static std::atomic<std::uint64_t> shapeVersions_{0};
    std::vector<Entry> entries_;
    SpatialGrid grid_{kGridCell};
    std::vector<std::size_t> unindexed_;
    static constexpr std::size_t kMaxUnindexed = 64;
    std::vector<std::size_t> stretched_;
    decltype(CanvasPainterInputs::stations) countedStations_;
    decltype(CanvasPainterInputs::hiddenStationIds) countedHidden_;
    std::int64_t shownCount_ = 0;
    std::uint64_t frame_ = 1;
    std::size_t byteBudget_ = kStationPassDefaultByteBudget;
    std::size_t keptBytes_ = 0;
    std::uint64_t countedAtRecording_ = ~std::uint64_t{0}; // the recordings counted when keptBytes_ was summed
};

StationPassCache& syncedCache(const CanvasPainter& painter, const std::shared_ptr<const LineRenderCache>& pointIndex)
{
    StationPassCache& cache = StationPassCache::forPainter(painter);
    cache.sync(painter, pointIndex);
    return cache;
}

// Whether a dragged station's shape is its stored one moved by the drag: every segment within reach of
// its stored and of its moved position has both ends moving with it (and a stretched one's nearest segment,
// which may lie anywhere, is among them). Otherwise the segments about the two places differ from the
// drag's preview of them, and the station is measured at its moved position.
bool dragKeepsShape(const CanvasPainter& painter, const StationGeometryContext& context, const StationData& station)
{
    const CanvasPainterInputs& in = painter.inputs();
    const Point moved = painter.previewStation(station.position, true);
    if (moved == station.position)
        return false;
    const double reach = context.maxOwningReach() + getStationOuterRadius(station, *in.metroLines) + 1
        + std::abs(station.stretchForward) + std::abs(station.stretchBackward) + std::abs(station.stretchTanForward)
        + std::abs(station.stretchTanBackward);
    const auto movesWholly = [&](int i) {
        const BaseSegment& s = *context.segments()[static_cast<std::size_t>(i)];
        return !(painter.previewNode(s.start()) == s.start()) && !(painter.previewNode(s.end()) == s.end());
    };
    thread_local std::vector<int> candidates;
    for (const Point at : {station.position, moved}) {
        candidates.clear();
        context.candidatesIn(Rect(at.x - reach, at.y - reach, at.x + reach, at.y + reach), candidates);
        if (!std::all_of(candidates.begin(), candidates.end(), movesWholly))
            return false;
    }
    if (station.isStretched()) {
        const std::optional<int> nearest = context.nearestSegment(station.position);
        return nearest && context.segmentDistance(station.position, static_cast<std::size_t>(*nearest)) <= reach;
    }
    return true;
}

// ---- Drawing one station ----

Rect rectOf(const RRect& r)
{
    return r.rect;
}

void drawPictogram(DrawTarget& target, Point centre, double stationSize, Color colour, bool antiAlias)
{
    const double k = stationSize * 0.6 / 24;
    target.save();
    target.translate(centre.x, centre.y);
    target.scale(k, k);
    target.translate(-12, -12);
    Paint fill = Paint::fill(colour);
    fill.antiAlias = antiAlias;
    target.drawPath(lucideAccessibilityIconPath(), fill);
    target.restore();
}

double overlapMargin(const CanvasPainter& painter, double paddingWidth)
{
    const std::vector<MetroLinePtr>& lines = *painter.inputs().metroLines;
    double largest = lines.empty() ? kDefaultLinePadding : -kInf;
    for (const MetroLinePtr& line : lines) {
        if (line)
            largest = std::max(largest, line->padding);
    }
    if (!std::isfinite(largest))
        largest = kDefaultLinePadding;
    return paddingWidth / 2 + largest + 4;
}

// The station's layers as drawn at the position with the shape.
void drawStationLayers(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame, StationPassCache& cache,
                       int index, bool topLayer, bool underlayLayer, const StationShape& shape, Point position, bool dragged)
{
    const CanvasPainterInputs& in = painter.inputs();
    const StationData& station = *(*in.stations)[static_cast<std::size_t>(index)];
    const bool antiAlias = !in.disableAntiAliasing;
    const double dragAlpha = dragged ? kDragAlpha : 1.0;
    const StateColours colours = stateColours(painter, station);
    PainterHooks& hooks = painterHooks();

    const double margin = overlapMargin(painter, shape.paddingWidth);
    const auto overlapsOf = [&](std::size_t blob) -> const std::vector<int>& {
        return shape.overlaps[shape.tileMode ? blob : 0];
    };
    const auto cutsOf = [&](std::size_t blob) -> const std::vector<OverlapCut>& {
        return shape.cuts[shape.tileMode ? blob : 0];
    };

    if (underlayLayer) {
        Paint padding = Paint::stroke(withAlpha(kWhite, dragAlpha), shape.paddingWidth);
        if (in.hoveredStation == index && !in.v2StrictOnly)
            padding.color = in.tool == MapTool::delete_ ? kDeleteHoverPadding : kHoverPadding;
        padding.antiAlias = antiAlias;
        for (std::size_t b = 0; b < shape.blobs.size(); ++b) {
            const StationBlob& blob = shape.blobs[b];
            const std::vector<int>& overlaps = overlapsOf(b);
            if (overlaps.empty()) {
                _drawStationRRectStrokeAligned(target, shape.blobRotation, padding, blob.rect);
                continue;
            }
            CanvasPainter::_saveLayerWithProbe(target, inflated(rectOf(blob.rect), margin), Paint(), "stations");
            _drawStationRRectStrokeAligned(target, shape.blobRotation, padding, blob.rect);
            drawOverlapCuts(target, cutsOf(b), antiAlias);
            target.restore();
        }
    }

    if (!topLayer)
        return;

    Paint fill = Paint::fill(withAlpha(colours.fill, dragAlpha));
    fill.antiAlias = antiAlias;
    const auto ringPaint = [&](Color colour) {
        Paint ring = Paint::stroke(withAlpha(colour, dragAlpha), shape.ring.strokeWidth);
        ring.antiAlias = antiAlias;
        return ring;
    };
    if (shape.tileMode) {
        for (std::size_t b = 0; b < shape.blobs.size(); ++b) {
            const StationBlob& blob = shape.blobs[b];
            const std::vector<int>& overlaps = overlapsOf(b);
            if (!overlaps.empty())
                CanvasPainter::_saveLayerWithProbe(target, inflated(rectOf(blob.rect), margin), Paint(), "stations");
            _drawStationRRectStrokeAligned(target, shape.blobRotation, fill, blob.rect);
            _drawStationRRectStrokeAligned(target, shape.blobRotation, ringPaint(blob.color), blob.rect);
            if (!overlaps.empty()) {
                drawOverlapCuts(target, cutsOf(b), antiAlias);
                target.restore();
            }
        }
    } else {
        const std::vector<int>& overlaps = shape.overlaps.front();
        const bool sameColours = colours.fill == colours.ring;
        const auto drawBlobRings = [&]() {
            for (const StationBlob& blob : shape.blobs)
                _drawStationRRectStrokeAligned(target, shape.blobRotation, ringPaint(blob.color), blob.rect);
        };
        if (sameColours || overlaps.empty())
            _drawStationRRectStrokeAligned(target, shape.blobRotation, fill, shape.mainRect);
        if (overlaps.empty()) {
            drawBlobRings();
        } else {
            CanvasPainter::_saveLayerWithProbe(target, inflated(rectOf(shape.mainRect), margin), Paint(), "stations");
            if (!sameColours)
                _drawStationRRectStrokeAligned(target, shape.blobRotation, fill, shape.mainRect);
            drawBlobRings();
            drawOverlapCuts(target, shape.cuts.front(), antiAlias);
            target.restore();
        }
    }

    if (station.stationState == StationState::stepFreeTrain || station.stationState == StationState::stepFreePlatform) {
        const Point centre = shape.stretched ? shape.capsule.center : position;
        const Color colour = station.stationState == StationState::stepFreeTrain ? kWhite : kStepFreeBlue;
        drawPictogram(target, centre, shape.stationSize, colour, antiAlias);
    }

    // The label, from the parts prepared for this record.
    const StationLabelParts& label = cache.label(index);
    const LabelTransform transform =
        getLabelTransform(position, station.labelAnchor, shape.blobGeom, station.labelAngle, 2 * shape.outerRadius,
                          label.layout->painter->width(), label.layout->painter->height());
    const auto drawLabel = [&](DrawTarget& labelTarget) {
        _paintAtLabelAnchor(labelTarget, transform,
            [&](DrawTarget& t, Point offset) {
                t.drawLabel(offset, label.haloSpan, label.haloOptions);
                t.drawLabel(offset, label.layout->span, label.textOptions);
            },
            station.labelRotation);
    };
    // A recording nests the label kept for this transform (the same operations, recorded from the same
    // untransformed start).
    auto* recording = dynamic_cast<RecordingCanvas*>(target.rawCanvas());
    if (recording && recording->totalMatrix().isIdentity())
        recording->drawPicture(cache.labelPicture(index, transform, station.labelRotation, drawLabel));
    else
        drawLabel(target);

    if (in.hoveredStation == index && !in.v2StrictOnly)
        hooks.drawStationLabelHighlight(painter, target, frame, index);
}

void drawStation(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame,
                 StationPassCache& cache, int index, bool topLayer, bool underlayLayer)
{
    const CanvasPainterInputs& in = painter.inputs();
    const StationData& station = *(*in.stations)[static_cast<std::size_t>(index)];
    const bool selected = in.selectedStations->contains(index);
    const bool dragged = selected && !isZero(in.selectionDragPreviewOffset);
    // A station dragged along with everything about it is drawn as kept, moved by the drag.
    const bool keptShape = dragged && in.hoveredStation != index && dragKeepsShape(painter, cache.context(), station);

    if (topLayer && dragged)
        painterHooks().drawStationDragGhost(painter, target, frame, index);

    if (!keptShape) {
        const Point position = painter.previewStation(station.position, selected);
        const StationShape shape = dragged ? shapeAt(painter, cache.context(), frame.lineCache.get(), station, position)
                                           : StationShape();
        drawStationLayers(painter, target, frame, cache, index, topLayer, underlayLayer,
                          dragged ? shape : cache.shape(painter, index), position, dragged);
        return;
    }
    // Its layers are the same picture at every place of the drag: on pixels they are kept as an image,
    // composited again while the drag moves it by whole pixels.
    target.save();
    target.translate(in.selectionDragPreviewOffset.x, in.selectionDragPreviewOffset.y);
    const StationShape& shape = cache.shape(painter, index);
    const auto draw = [&](DrawTarget& layer) {
        drawStationLayers(painter, layer, frame, cache, index, topLayer, underlayLayer, shape, station.position, true);
    };
    if (dynamic_cast<QPainterCanvas*>(target.rawCanvas())) {
        KeptLayerKey key;
        key.add(std::uint64_t{0x44524147}).add(std::shared_ptr<const void>((*in.stations)[static_cast<std::size_t>(index)]));
        key.add(std::shared_ptr<const void>(cache.labelLayout(index)));
        key.add(cache.shapeVersion(index));
        key.add(std::uint64_t{topLayer} | std::uint64_t{underlayLayer} << 1 | std::uint64_t{in.disableAntiAliasing} << 2);
        _drawStationKeptLayer(target, inflated(cache.bounds(index), 2), key, draw);
    } else {
        draw(target);
    }
    target.restore();
}


} // namespace

// ---- The pass ----

void _drawStationsPass(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame, const Rect& rect,
                       bool topLayer, bool underlayLayer, bool countInProbe)
{
    const CanvasPainterInputs& in = painter.inputs();
    StationPassCache& cache = tPassesPrepared ? StationPassCache::forPainter(painter) : syncedCache(painter, frame.lineCache);
    RenderDebugProbe& probe = RenderDebugProbe::instance();
    std::vector<int> order;
    cache.visible(in, rect, order);
    // Every station that is not hidden counts as drawn or culled.
    if (countInProbe && probe.enabled()) {
        const auto drawn = static_cast<std::int64_t>(order.size());
        probe.recordStations(drawn, cache.shownCount(in) - drawn);
    }
    // A display list takes each plainly drawn station's layers as recorded before: repeated frames and
    // tiles record one operation per station and layer, and a moved station records only itself again (the
    // probe counts the save layers of what is recorded anew).
    auto* recording = dynamic_cast<RecordingCanvas*>(target.rawCanvas());
    const bool dragging = !isZero(in.selectionDragPreviewOffset);
    const bool antiAlias = !in.disableAntiAliasing;
    for (const int i : order) {
        const bool plain = recording && in.hoveredStation != i && !(dragging && in.selectedStations->contains(i));
        if (!plain) {
            drawStation(painter, target, frame, cache, i, topLayer, underlayLayer);
            continue;
        }
        for (const int layer : {0, 1}) {
            if (!(layer == 0 ? underlayLayer : topLayer))
                continue;
            const PicturePtr& picture = cache.plainLayer(i, layer, antiAlias, [&](DrawTarget& t) {
                drawStation(painter, t, frame, cache, i, layer == 1, layer == 0);
            });
            // The station draws within its bounds (the pass culls by them too): a replay clipped elsewhere
            // skips it.
            if (!picture->empty())
                recording->drawPicture(picture, cache.bounds(i));
        }
    }
    if (topLayer && in.tool == MapTool::station && in.mousePos)
        painterHooks().drawStationToolCursorPreview(painter, target, frame);
}

void _drawStationsTop(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame, const Rect& rect)
{
    _drawStationsPass(painter, target, frame, rect, true, false, false);
}

void _drawStationsUnderlay(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame, const Rect& rect)
{
    _drawStationsPass(painter, target, frame, rect, false, true, true);
}

void _drawStations(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame, const Rect& rect)
{
    _drawStationsPass(painter, target, frame, rect, true, true, true);
}

bool _prepareStationPassesSideBySide(const CanvasPainter& painter, const PaintFrame& frame, const std::vector<Rect>& rects,
                                     bool underlay, bool top, int threads)
{
    const CanvasPainterInputs& in = painter.inputs();
    StationPassCache& cache = syncedCache(painter, frame.lineCache);
    // What is drawn otherwise than from the kept layers (a hovered or dragged station, the station tool's
    // preview) stays on the frame's thread.
    if (in.hoveredStation || !isZero(in.selectionDragPreviewOffset)
        || (in.tool == MapTool::station && in.mousePos))
        return false;
    cache.prepare(painter, frame, rects, underlay, top, threads);
    return true;
}

std::unique_ptr<json::detail::PartsInFlight> _followStationPassesAside(const CanvasPainter& painter,
                                                                      const std::shared_ptr<const LineRenderCache>& pointIndex)
{
    StationPassCache& cache = StationPassCache::forPainter(painter);
    if (!painter.inputs().glyphs->empty() || !cache.lagsBehind(painter, pointIndex)) {
        cache.trim();
        return nullptr;
    }
    return std::make_unique<json::detail::PartsInFlight>(1, [&painter, &cache, pointIndex](std::size_t) {
        cache.sync(painter, pointIndex);
        cache.trim();
    });
}

PreparedStationPasses::PreparedStationPasses() : outer_(tPassesPrepared)
{
    tPassesPrepared = true;
}

PreparedStationPasses::~PreparedStationPasses()
{
    tPassesPrepared = outer_;
}

// ---- Rotation and punch-outs ----

std::optional<double> _stationInnerBlobRotationAngle(const CanvasPainter& painter, const StationData& station, Point position)
{
    const StationPassCache& cache = syncedCache(painter, {});
    return rotationAt(cache.context(), station, position);
}

std::optional<double> _stationStoredRotationAngle(const CanvasPainter& painter, int stationIndex)
{
    return syncedCache(painter, {}).shape(painter, stationIndex).rotationCandidate;
}

bool _stationDragKeepsShape(const CanvasPainter& painter, int stationIndex)
{
    const CanvasPainterInputs& in = painter.inputs();
    if (isZero(in.selectionDragPreviewOffset) || !in.selectedStations->contains(stationIndex))
        return false;
    return dragKeepsShape(painter, syncedCache(painter, {}).context(), *(*in.stations)[static_cast<std::size_t>(stationIndex)]);
}

std::vector<int> _stationOverlapPunchoutLines(const CanvasPainter& painter, const LineRenderCache* pointIndex,
                                              Point centre, const StationData& station, double outerRadius,
                                              const std::vector<std::int64_t>* ownedOverride)
{
    const StationPassCache& cache = syncedCache(painter, {});
    return overlapLinesAt(cache.context(), pointIndex, centre, station, outerRadius, ownedOverride);
}

void _drawStationOverlapPunchouts(const CanvasPainter& painter, DrawTarget& target, const std::vector<int>& segments,
                                  bool antiAlias, Point centre)
{
    drawOverlapCuts(target, overlapCutsAt(painter, StationPassCache::forPainter(painter).context(), segments, centre), antiAlias);
}

// ---- Labels ----

std::vector<GlyphLabelLayoutPtr> _stationLabelLayouts(const CanvasPainter& painter, const std::vector<int>& stationIndices)
{
    StationPassCache& cache = syncedCache(painter, {});
    std::vector<GlyphLabelLayoutPtr> layouts;
    layouts.reserve(stationIndices.size());
    for (const int index : stationIndices)
        layouts.push_back(cache.labelLayout(index));
    return layouts;
}

// ---- Glyph halo bands ----

namespace {

// A station's label with glyph slots, and where it sits.
struct PlacedLabel {
    const StationLabelParts* parts = nullptr;
    LabelTransform transform;
    Rect bounds;
};

std::optional<PlacedLabel> placeLabel(const CanvasPainter& painter, StationPassCache& cache, int index, Point position)
{
    const StationData& station = *(*painter.inputs().stations)[static_cast<std::size_t>(index)];
    const StationLabelParts& parts = cache.label(index);
    if (parts.layout->placeholders.empty())
        return std::nullopt;
    const std::vector<MetroLinePtr>& lines = *painter.inputs().metroLines;
    const StationRingGeometry ring = getStationRingGeometry(station, lines);
    const double stationSize = ring.ringSize + getStationPaddingWidth(station, lines);
    std::optional<StationBlobGeom> blob;
    if (station.isStretched()) {
        StationData moved = station;
        moved.position = position;
        blob = stationStretchGeom(moved, cache.context(), stationSize);
    }
    const double w = parts.layout->painter->width();
    const double h = parts.layout->painter->height();
    PlacedLabel placed;
    placed.parts = &parts;
    placed.transform = getLabelTransform(position, station.labelAnchor, blob, station.labelAngle, stationSize, w, h);
    placed.bounds = getLabelBounds(position, station.labelAnchor, station.labelAngle, station.labelRotation, stationSize,
                                   w, h, blob);
    return placed;
}

bool drawableIndex(const CanvasPainterInputs& in, int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= in.stations->size())
        return false;
    const StationDataPtr& station = (*in.stations)[static_cast<std::size_t>(index)];
    return station && !in.hiddenStationIds->contains(station->id);
}

} // namespace

void _drawStationGlyphEffects(const CanvasPainter& painter, DrawTarget& target, const Rect& visible, Color color,
                              const std::vector<int>& stationIndices, double inner, double outer, double pixelScale,
                              std::optional<Point> positionOverride)
{
    const CanvasPainterInputs& in = painter.inputs();
    if (in.glyphs->empty() || !(inner < outer) || !(pixelScale > 0) || !std::isfinite(pixelScale))
        return;
    StationPassCache& cache = syncedCache(painter, {});
    for (const int index : stationIndices) {
        if (!drawableIndex(in, index))
            continue;
        const StationData& station = *(*in.stations)[static_cast<std::size_t>(index)];
        // Without glyphs in its label a station costs one lookup.
        if (cache.label(index).layout->placeholders.empty())
            continue;
        const Point position = positionOverride
            ? *positionOverride
            : painter.previewStation(station.position, in.selectedStations->contains(index));
        const auto placed = placeLabel(painter, cache, index, position);
        if (!placed || !overlapsStrictly(visible, inflated(placed->bounds, outer + 2)))
            continue;
        const std::vector<Rect>& boxes = placed->parts->layout->painter->placeholderBoxes();
        const std::vector<InlineImagePlaceholder>& records = placed->parts->layout->placeholders;
        if (boxes.empty())
            continue;
        target.save();
        target.translate(placed->transform.worldAnchor.x, placed->transform.worldAnchor.y);
        if (station.labelRotation != 0)
            target.rotate(station.labelRotation * std::numbers::pi / 180);
        const Point shift = placed->transform.localAnchor;
        for (std::size_t i = 0; i < std::min(boxes.size(), records.size()); ++i) {
            if (!records[i].effects)
                continue;
            const Rect box(boxes[i].left - shift.x, boxes[i].top - shift.y, boxes[i].right - shift.x,
                           boxes[i].bottom - shift.y);
            const QImage band = records[i].effects->resolveBand(box.height() * pixelScale, box.width() * pixelScale,
                                                              inner * pixelScale, outer * pixelScale);
            if (band.isNull())
                continue;
            target.drawGlyphEffect(color, inflated(box, outer + 2 / pixelScale), band,
                                   Rect(0, 0, band.width(), band.height()));
        }
        target.restore();
    }
}

UiFuture<GlyphBandPinsPtr> _prepareStationGlyphEffects(const CanvasPainter& painter, const Rect& visible,
                                                       const std::vector<int>& stationIndices, double pixelScale)
{
    auto pins = std::make_shared<GlyphBandPins>();
    const CanvasPainterInputs& in = painter.inputs();
    if (in.glyphs->empty() || !(pixelScale > 0) || !std::isfinite(pixelScale))
        return UiFuture<GlyphBandPinsPtr>::ready(pins);
    StationPassCache& cache = syncedCache(painter, {});
    struct Wanted {
        std::shared_ptr<GlyphEffectCache> effects;
        double height;
        double width;
    };
    std::vector<Wanted> wanted;
    for (const int index : stationIndices) {
        if (!drawableIndex(in, index) || cache.label(index).layout->placeholders.empty())
            continue;
        const StationData& station = *(*in.stations)[static_cast<std::size_t>(index)];
        const auto placed = placeLabel(painter, cache, index, station.position);
        if (!placed || !overlapsStrictly(visible, inflated(placed->bounds, kGlyphHaloOuter + 2)))
            continue;
        for (const InlineImagePlaceholder& slot : placed->parts->layout->placeholders) {
            if (!slot.effects)
                continue;
            const double h = slot.height * pixelScale;
            const double w = slot.width * pixelScale;
            pins->pin(slot.effects, GlyphEffectCache::bandKey(w, h, 0, kGlyphHaloOuter * pixelScale));
            wanted.push_back({slot.effects, h, w});
        }
    }
    // One band at a time; the first failure ends the preparation. Each step holds the chain.
    struct Chain : std::enable_shared_from_this<Chain> {
        std::vector<Wanted> wanted;
        GlyphBandPinsPtr pins;
        UiPromise<GlyphBandPinsPtr> done;
        double outer = 0;

        void step(std::size_t i)
        {
            if (i >= wanted.size()) {
                done.setValue(pins);
                return;
            }
            wanted[i].effects->ensureBand(wanted[i].height, wanted[i].width, 0, outer)
                .onSettled([self = shared_from_this(), i](const UiFuture<QImage>& band) {
                    if (band.hasError())
                        self->done.setError(band.error());
                    else
                        self->step(i + 1);
                });
        }
    };
    auto chain = std::make_shared<Chain>();
    chain->wanted = std::move(wanted);
    chain->pins = pins;
    chain->outer = kGlyphHaloOuter * pixelScale;
    const UiFuture<GlyphBandPinsPtr> result = chain->done.future();
    chain->step(0);
    return result;
}

std::uint64_t stationPassPreparedCount()
{
    return preparedCounter();
}

std::uint64_t stationPassLabelLayoutCount()
{
    return labelLayoutCounter();
}

std::uint64_t stationPassLabelRecordCount()
{
    return labelRecordCounter();
}

void setStationPassByteBudget(std::size_t bytes)
{
    StationPassCache::forEach([bytes](StationPassCache& cache) { cache.setByteBudget(bytes); });
}

std::size_t stationPassKeptBytes()
{
    std::size_t bytes = 0;
    StationPassCache::forEach([&bytes](StationPassCache& cache) { bytes += cache.keptBytesAtLastTrim(); });
    return bytes;
}

} // namespace vel


