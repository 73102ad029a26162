// The 512-unit grid: the tiles a rectangle touches, content bounds, occupied tiles, per-tile indices and
// the pictures a change of the scene keys drops.

#include "json/slices.h"
#include "models/functions/canvas_object_geometry.h"
#include "rendering/canvas_painter.h"
#include "rendering/lines/segment_view_index.h"
#include "rendering/painter_environment.h"
#include "rendering/painter_hooks.h"
#include "rendering/tiles/qt_tiles_internal.h"
#include "rendering/tiles/qt_tiles_state.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <unordered_set>

namespace vel {

using namespace qt_tiles_detail;

namespace {

template <typename Ptr>
std::uint64_t recordsKey(const std::vector<Ptr>& records)
{
    std::uint64_t seed = mix(0x452821E638D01377ull, records.size());
    for (const Ptr& record : records)
        seed = mix(seed, reinterpret_cast<std::uintptr_t>(record.get()));
    return seed;
}

using StationRest = QtTileCache::State::StationRest;

StationRest exactStationRest(const CanvasPainter& painter, const StationData& station)
{
    const Rect r = stationRestBounds(painter, station);
    return {r, r, true};
}

// The range the label-and-ring bounds lie in, told from the label's characters where it can be: laying out
// every label of a large map costs more than the rest of its first frame.
StationRest stationRestRange(const CanvasPainter& painter, const StationData& station)
{
    if (auto range = painterHooks().stationLabelAndRingBoundsRange(station, *painter.inputs().metroLines))
        return {range->first, range->second, false};
    return exactStationRest(painter, station);
}

// Whether the two rectangles, grown by the margin, reach the same tiles: then so does any rectangle between
// them.
bool sameTiles(const Rect& a, const Rect& b, double margin)
{
    const auto span = [margin](const Rect& r) {
        return std::array<double, 4>{std::floor((r.left - margin) / kV2TileSize), std::ceil((r.right + margin) / kV2TileSize),
                                     std::floor((r.top - margin) / kV2TileSize), std::ceil((r.bottom + margin) / kV2TileSize)};
    };
    return a.isFinite() && b.isFinite() && span(a) == span(b);
}

} // namespace

// ---- The grid ----

std::string QtTileKey::text() const
{
    return std::to_string(level) + "/" + std::to_string(x) + "," + std::to_string(y);
}

namespace {

// The same, for the loops over every record of a map: the call is inlined.
template <class Fn>
void eachTileKey(const Rect& rect, Fn&& fn)
{
    if (!rect.isFinite() || !(rect.left < rect.right) || !(rect.top < rect.bottom))
        return;
    const double x0 = std::floor(rect.left / kV2TileSize), x1 = std::ceil(rect.right / kV2TileSize);
    const double y0 = std::floor(rect.top / kV2TileSize), y1 = std::ceil(rect.bottom / kV2TileSize);
    // Tile numbers beyond an int cannot be keyed.
    constexpr double limit = 1 << 30;
    if (std::abs(x0) > limit || std::abs(x1) > limit || std::abs(y0) > limit || std::abs(y1) > limit)
        return;
    for (int y = static_cast<int>(y0); y < static_cast<int>(y1); ++y) {
        for (int x = static_cast<int>(x0); x < static_cast<int>(x1); ++x)
            fn(V2TileKey{x, y});
    }
}

} // namespace

void forEachTileKey(const Rect& rect, const std::function<void(V2TileKey)>& fn)
{
    eachTileKey(rect, fn);
}

std::vector<V2TileKey> _tileKeysForRect(const Rect& rect)
{
    std::vector<V2TileKey> out;
    eachTileKey(rect, [&](V2TileKey k) { out.push_back(k); });
    return out;
}

Rect v2TileRect(V2TileKey key)
{
    return Rect(key.x * kV2TileSize, key.y * kV2TileSize, key.x * kV2TileSize + kV2TileSize,
                key.y * kV2TileSize + kV2TileSize);
}

TileMargins tileMarginsFor(const std::vector<MetroLinePtr>& lines)
{
    TileMargins m;
    bool any = false;
    double maxW = 0, maxP = 0;
    for (const MetroLinePtr& line : lines) {
        if (!line)
            continue;
        maxW = any ? std::max(maxW, line->width) : line->width;
        maxP = any ? std::max(maxP, line->padding) : line->padding;
        any = true;
    }
    if (any) {
        m.maxW = maxW;
        m.maxP = maxP;
    }
    m.tile = m.maxP + m.maxW + 4;
    m.index = 6 + m.maxW + m.tile;
    m.hideEvict = 2 * m.maxW + 26;
    return m;
}

// ---- Bounds, occupied tiles and indices ----

Rect _v2SegmentWorldBounds(const CanvasPainter& painter, const BaseSegment& segment, double inflate)
{
    Rect r = segmentDrawnBounds(segment);
    const Point offset = painter.inputs().selectionDragPreviewOffset;
    if ((offset.x != 0 || offset.y != 0)
        && (painter.previewNode(segment.start()) != segment.start() || painter.previewNode(segment.end()) != segment.end())) {
        // A dragged end moves the whole drawn shape with it: its bounds cover both places.
        const Rect moved = translated(r, offset);
        r = Rect(std::min(r.left, moved.left), std::min(r.top, moved.top), std::max(r.right, moved.right),
                 std::max(r.bottom, moved.bottom));
    }
    return grownBy(r, inflate);
}

namespace {

// The rest bounds of each record of the list, by position and by record. A list as long as the one before is
// walked by position: only the records replaced there are looked up, measured and keyed anew, and their
// positions are returned; none when the list was taken anew. A fresh list is measured in slices side by side
// when the measure may run so.
template <typename Ptr, typename Bounds, typename Measure>
std::optional<std::vector<std::size_t>> followRestBounds(const std::vector<Ptr>& list, std::vector<Ptr>& owners,
    std::vector<Bounds>& byPosition, std::unordered_map<const typename Ptr::element_type*, Bounds>& byRecord,
    Measure&& measure, bool sideBySide = false)
{
    const auto boundsOf = [&](const Ptr& record) {
        if (!record)
            return Bounds();
        const auto known = byRecord.find(record.get());
        return known != byRecord.end() ? known->second : measure(*record);
    };
    if (owners.size() == list.size() && byPosition.size() == list.size()) {
        std::vector<std::pair<std::size_t, Bounds>> changed;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (owners[i] != list[i])
                changed.emplace_back(i, boundsOf(list[i]));
        }
        // Unkeyed first, then keyed: a record that only changed places keeps its entry.
        for (const auto& [i, bounds] : changed) {
            if (owners[i])
                byRecord.erase(owners[i].get());
        }
        std::vector<std::size_t> positions;
        positions.reserve(changed.size());
        for (const auto& [i, bounds] : changed) {
            if (list[i])
                byRecord.insert_or_assign(list[i].get(), bounds);
            byPosition[i] = bounds;
            owners[i] = list[i];
            positions.push_back(i);
        }
        return positions;
    }
    std::unordered_map<const typename Ptr::element_type*, Bounds> next;
    next.reserve(list.size());
    byPosition.assign(list.size(), Bounds());
    // Only reads here: the records and the map of the bounds known before.
    const auto measureSlice = [&](std::size_t, std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i)
            byPosition[i] = boundsOf(list[i]);
    };
    if (sideBySide)
        json::detail::runInSlices(list.size(), std::max<std::size_t>(1, json::detail::sliceCount(list.size())), measureSlice);
    else
        measureSlice(0, 0, list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i])
            next.emplace(list[i].get(), byPosition[i]);
    }
    byRecord = std::move(next);
    owners.assign(list.begin(), list.end());
    return std::nullopt;
}

void ensureContentBounds(const CanvasPainter& painter, QtTileCache::State& s, std::uint64_t lineKey,
                         std::uint64_t stationKey, std::uint64_t objectKey, const TileMargins& m)
{
    const CanvasPainterInputs& in = painter.inputs();
    // The stations' upper bounds stand in for their exact ones only where they reach the same tiles at
    // this margin.
    const std::uint64_t key = combine({lineKey, stationKey, objectKey, in.drawStations ? 1u : 0u, hashValue(m.tile)});
    const std::size_t stationsExpected = in.drawStations ? in.stations->size() : 0;
    if (key == s.contentBoundsKey && s.segmentBounds.size() == in.segments->size()
        && s.stationBounds.size() == stationsExpected && s.objectBounds.size() == in.canvasObjects->size())
        return;
    s.contentBoundsKey = key;
    ++s.counters.contentBoundsBuilds;

    // Segment bounds at rest are kept per record, so an edit measures only what it replaced.
    const std::optional<std::vector<std::size_t>> segmentsChanged = followRestBounds(*in.segments, s.restBoundsOwners,
        s.restBoundsByPosition, s.restBounds, [](const BaseSegment& segment) { return segmentDrawnBounds(segment); }, true);
    const Point offset = in.selectionDragPreviewOffset;
    const bool dragging = offset.x != 0 || offset.y != 0;
    if (!dragging && s.segmentBoundsAtRest && segmentsChanged && s.segmentBounds.size() == in.segments->size()) {
        // At rest the bounds are the rest bounds: only the replaced records' change.
        for (const std::size_t i : *segmentsChanged)
            s.segmentBounds[i] = s.restBoundsByPosition[i];
    } else {
        s.segmentBounds.assign(s.restBoundsByPosition.begin(), s.restBoundsByPosition.end());
        if (dragging) {
            for (std::size_t i = 0; i < in.segments->size(); ++i) {
                if (const SegmentPtr& segment = (*in.segments)[i])
                    s.segmentBounds[i] = _v2SegmentWorldBounds(painter, *segment, 0);
            }
        }
    }
    s.segmentBoundsAtRest = !dragging;

    if (in.drawStations) {
        // By the records, not the lists: the canvas makes new lists of the same lines and glyphs at every
        // revision, and an edit of a segment must not lay out every label again.
        const std::uint64_t layoutKey = combine({recordsKey(*in.metroLines), recordsKey(*in.glyphs),
            static_cast<std::uint64_t>(painterHooks().glyphDecodeRevision()),
            hashValue(in.stationLabelFontSize), hashValue(in.stationLabelSubtitleFontSize),
            hashValue(in.stationLabelSubtitleFontScale), hashValue(in.stationLabelSubtitleScalesWithLabel),
            hashValue(in.stationLabelFontFamily)});
        if (layoutKey != s.stationRestKey) {
            s.stationRestBounds.clear();
            s.stationRestByPosition.clear();
        }
        s.stationRestKey = layoutKey;
        // A label with glyphs resolves them through the decode cache, which only the frame's thread may ask;
        // other labels are laid out and measured side by side.
        const bool sideBySide = in.glyphs->empty();
        const std::optional<std::vector<std::size_t>> stationsChanged = followRestBounds(*in.stations,
            s.stationRestOwners, s.stationRestByPosition, s.stationRestBounds,
            [&](const StationData& station) { return stationRestRange(painter, station); }, sideBySide);
        const std::size_t n = in.stations->size();
        // True when the rest bounds were laid out anew, for the caller to key them by record: the map is
        // written on one thread only.
        const auto place = [&](std::size_t i) {
            const StationDataPtr& station = (*in.stations)[i];
            if (!station) {
                s.stationBounds[i] = Rect();
                s.stationBoundsExact[i] = 1;
                s.stationBoundsShift[i] = Point();
                return false;
            }
            StationRest& rest = s.stationRestByPosition[i];
            const Point shifted = painter.previewStation(station->position, in.selectedStations->contains(static_cast<int>(i)));
            const Point shift = shifted - station->position;
            bool laidOut = false;
            if (!rest.exact && !sameTiles(translated(rest.lower, shift), translated(rest.upper, shift), m.tile)) {
                rest = exactStationRest(painter, *station);
                laidOut = true;
            }
            s.stationBounds[i] = translated(rest.upper, shift);
            s.stationBoundsExact[i] = rest.exact ? 1 : 0;
            s.stationBoundsShift[i] = shift;
            return laidOut;
        };
        const auto keep = [&](std::size_t i) {
            s.stationRestBounds.insert_or_assign((*in.stations)[i].get(), s.stationRestByPosition[i]);
        };
        // At rest a station's bounds follow from its rest bounds and the margin alone: those of the records
        // kept stay.
        if (!dragging && s.stationBoundsAtRest && stationsChanged && s.stationBounds.size() == n
            && s.stationBoundsExact.size() == n && s.stationBoundsShift.size() == n && s.stationBoundsTile == m.tile) {
            for (const std::size_t i : *stationsChanged) {
                if (place(i))
                    keep(i);
            }
        } else {
            s.stationBounds.assign(n, Rect());
            s.stationBoundsExact.assign(n, 1);
            s.stationBoundsShift.assign(n, Point());
            std::vector<char> laidOut(n, 0);
            const auto placeSlice = [&](std::size_t, std::size_t first, std::size_t last) {
                for (std::size_t i = first; i < last; ++i)
                    laidOut[i] = place(i) ? 1 : 0;
            };
            if (sideBySide)
                json::detail::runInSlices(n, std::max<std::size_t>(1, json::detail::sliceCount(n)), placeSlice);
            else
                placeSlice(0, 0, n);
            for (std::size_t i = 0; i < n; ++i) {
                if (laidOut[i])
                    keep(i);
            }
        }
        s.stationBoundsAtRest = !dragging;
        s.stationBoundsTile = m.tile;
    } else {
        s.stationBounds.clear();
        s.stationBoundsExact.clear();
        s.stationBoundsShift.clear();
    }
    s.objectBounds.clear();
    s.objectBounds.reserve(in.canvasObjects->size());
    for (const CanvasObjectPtr& object : *in.canvasObjects)
        s.objectBounds.push_back(object ? canvasObjectBoundingBox(*object) : Rect());
}

bool isHiddenSegment(const CanvasPainterInputs& in, const BaseSegment& segment)
{
    return !in.hiddenSegmentIds->empty() && in.hiddenSegmentIds->contains(segment.id());
}

bool indexesLines(const CanvasPainterInputs& in)
{
    return in.v2DrawLinesPass || in.v2DrawStationUnderlayPass;
}

bool inLineIndex(const CanvasPainterInputs& in, const BaseSegment* segment)
{
    if (!segment || isHiddenSegment(in, *segment))
        return false;
    return !((segment->isArc() && !in.drawArcSegments) || (segment->isStraight() && !in.drawStraightSegments));
}

QtTileCache::State::LineIndexBasis lineIndexBasisOf(const CanvasPainterInputs& in, const QtTileCache::State& s,
                                                     double margin)
{
    QtTileCache::State::LineIndexBasis basis;
    basis.segments = in.segments;
    basis.bounds = s.segmentBounds;
    basis.margin = margin;
    basis.arcs = in.drawArcSegments;
    basis.straights = in.drawStraightSegments;
    basis.hiddenFingerprint = in.hiddenSegmentIdsFingerprint;
    basis.hidden = in.hiddenSegmentIds;
    return basis;
}

void buildLineIndex(const CanvasPainterInputs& in, QtTileCache::State& s, double margin)
{
    s.lineIndices.clear();
    s.lineIndexLists.clear();
    s.lineIndexBasis.reset();
    if (!indexesLines(in))
        return;
    std::size_t entries = 0;
    for (std::size_t i = 0; i < s.segmentBounds.size(); ++i) {
        if (inLineIndex(in, (*in.segments)[i].get()))
            eachTileKey(grownBy(s.segmentBounds[i], margin), [&](V2TileKey k) {
                s.lineIndexLists[k].push_back(static_cast<int>(i));
                ++entries;
            });
    }
    // Each tile's groups stand alone (they only read the records): a large map's are made in slices side by
    // side.
    std::vector<std::pair<V2TileKey, const std::vector<int>*>> tiles;
    tiles.reserve(s.lineIndexLists.size());
    for (const auto& [k, list] : s.lineIndexLists)
        tiles.emplace_back(k, &list);
    std::vector<SegmentsByLineZ> groups(tiles.size());
    const std::size_t slices = std::clamp<std::size_t>(json::detail::sliceCount(entries), 1, std::max<std::size_t>(1, tiles.size()));
    json::detail::runInSlices(tiles.size(), slices, [&](std::size_t, std::size_t first, std::size_t last) {
        for (std::size_t t = first; t < last; ++t)
            groups[t] = groupSegmentsByLineZ(*in.segments, *tiles[t].second, nullptr);
    });
    s.lineIndices.reserve(tiles.size());
    for (std::size_t t = 0; t < tiles.size(); ++t)
        s.lineIndices.emplace(tiles[t].first, std::move(groups[t]));
    s.lineIndexBasis = lineIndexBasisOf(in, s, margin);
}

// Moves the numbers of the segments whose record or bounds changed since the basis; false when the change
// is more than that (another length, margin, filter or hidden set, or many segments).
bool updateLineIndex(const CanvasPainterInputs& in, QtTileCache::State& s, double margin)
{
    if (!s.lineIndexBasis || !indexesLines(in))
        return false;
    QtTileCache::State::LineIndexBasis& basis = *s.lineIndexBasis;
    const std::vector<SegmentPtr>& before = *basis.segments;
    const std::vector<SegmentPtr>& after = *in.segments;
    if (before.size() != after.size() || basis.bounds.size() != s.segmentBounds.size() || basis.margin != margin
        || basis.arcs != in.drawArcSegments || basis.straights != in.drawStraightSegments
        || (basis.hidden != in.hiddenSegmentIds && basis.hiddenFingerprint != in.hiddenSegmentIdsFingerprint))
        return false;
    const std::size_t limit = std::max<std::size_t>(64, after.size() / 16);
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (before[i] != after[i] || !(basis.bounds[i] == s.segmentBounds[i])) {
            changed.push_back(i);
            if (changed.size() > limit)
                return false;
        }
    }
    std::unordered_set<V2TileKey, V2TileKey::Hash> touched;
    for (const std::size_t i : changed) {
        const int n = static_cast<int>(i);
        if (inLineIndex(in, before[i].get())) {
            eachTileKey(grownBy(basis.bounds[i], margin), [&](V2TileKey k) {
                std::vector<int>& list = s.lineIndexLists[k];
                const auto at = std::lower_bound(list.begin(), list.end(), n);
                if (at != list.end() && *at == n)
                    list.erase(at);
                touched.insert(k);
            });
        }
        if (inLineIndex(in, after[i].get())) {
            eachTileKey(grownBy(s.segmentBounds[i], margin), [&](V2TileKey k) {
                std::vector<int>& list = s.lineIndexLists[k];
                const auto at = std::lower_bound(list.begin(), list.end(), n);
                if (at == list.end() || *at != n)
                    list.insert(at, n);
                touched.insert(k);
            });
        }
        basis.bounds[i] = s.segmentBounds[i];
    }
    for (const V2TileKey& k : touched) {
        const auto list = s.lineIndexLists.find(k);
        if (list->second.empty()) {
            s.lineIndexLists.erase(list);
            s.lineIndices.erase(k);
        } else {
            s.lineIndices.insert_or_assign(k, groupSegmentsByLineZ(after, list->second, nullptr));
        }
    }
    basis.segments = in.segments;
    basis.hidden = in.hiddenSegmentIds;
    basis.hiddenFingerprint = in.hiddenSegmentIdsFingerprint;
    return true;
}

bool reachesTiles(const Rect& r)
{
    return r.isFinite() && r.left < r.right && r.top < r.bottom;
}

const Rect kNoTiles(std::numeric_limits<double>::quiet_NaN(), 0, 0, 0);

// Calls move(i, before, after) for each item whose rectangle reaches other tiles than in the basis, then
// takes the new rectangles as the basis; false (nothing moved) when the lengths differ or many changed.
template <typename Move>
bool followChangedRects(std::vector<Rect>& basis, const std::vector<Rect>& now, Move&& move)
{
    if (basis.size() != now.size())
        return false;
    const std::size_t limit = std::max<std::size_t>(64, now.size() / 16);
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (!(basis[i] == now[i]) && (reachesTiles(basis[i]) || reachesTiles(now[i]))) {
            changed.push_back(i);
            if (changed.size() > limit)
                return false;
        }
    }
    for (const std::size_t i : changed) {
        move(i, basis[i], now[i]);
        basis[i] = now[i];
    }
    return true;
}

// What each item adds to the occupied tiles: segments (hidden ones nothing), stations, objects.
std::vector<Rect> occupiedRects(const CanvasPainterInputs& in, const QtTileCache::State& s, const TileMargins& m)
{
    std::vector<Rect> rects;
    rects.reserve(s.segmentBounds.size() + s.stationBounds.size() + s.objectBounds.size());
    for (std::size_t i = 0; i < s.segmentBounds.size(); ++i) {
        const SegmentPtr& segment = (*in.segments)[i];
        rects.push_back(segment && !isHiddenSegment(in, *segment) ? grownBy(s.segmentBounds[i], m.maxW + m.tile)
                                                                  : kNoTiles);
    }
    for (const Rect& r : s.stationBounds)
        rects.push_back(grownBy(r, m.tile));
    for (const Rect& r : s.objectBounds)
        rects.push_back(grownBy(r, m.tile));
    return rects;
}

void refreshOccupied(const CanvasPainterInputs& in, QtTileCache::State& s, const TileMargins& m)
{
    std::vector<Rect> rects = occupiedRects(in, s, m);
    const std::array<std::size_t, 3> sizes{s.segmentBounds.size(), s.stationBounds.size(), s.objectBounds.size()};
    const auto add = [&](V2TileKey k) { ++s.occupied[k]; };
    const auto remove = [&](V2TileKey k) {
        const auto it = s.occupied.find(k);
        if (it != s.occupied.end() && --it->second <= 0)
            s.occupied.erase(it);
    };
    if (!s.occupied.empty() && sizes == s.occupiedBasisSizes
        && followChangedRects(s.occupiedBasis, rects, [&](std::size_t, const Rect& before, const Rect& after) {
               eachTileKey(before, remove);
               eachTileKey(after, add);
           })) {
        ++s.counters.occupiedUpdates;
        return;
    }
    s.occupied.clear();
    for (const Rect& r : rects)
        eachTileKey(r, add);
    s.occupiedBasis = std::move(rects);
    s.occupiedBasisSizes = sizes;
}

void refreshStationIndex(const CanvasPainterInputs& in, QtTileCache::State& s, const TileMargins& m)
{
    std::vector<Rect> rects;
    if (in.drawStations && (in.v2DrawStationUnderlayPass || in.v2DrawStationTopPass)) {
        rects.reserve(s.stationBounds.size());
        for (const Rect& r : s.stationBounds)
            rects.push_back(grownBy(r, m.tile));
    }
    if (!s.stationIndices.empty()
        && followChangedRects(s.stationIndexBasis, rects, [&](std::size_t i, const Rect& before, const Rect& after) {
               const int n = static_cast<int>(i);
               eachTileKey(before, [&](V2TileKey k) {
                   const auto list = s.stationIndices.find(k);
                   if (list == s.stationIndices.end())
                       return;
                   const auto at = std::lower_bound(list->second.begin(), list->second.end(), n);
                   if (at != list->second.end() && *at == n)
                       list->second.erase(at);
                   if (list->second.empty())
                       s.stationIndices.erase(list);
               });
               eachTileKey(after, [&](V2TileKey k) {
                   std::vector<int>& list = s.stationIndices[k];
                   const auto at = std::lower_bound(list.begin(), list.end(), n);
                   if (at == list.end() || *at != n)
                       list.insert(at, n);
               });
           })) {
        ++s.counters.stationIndexUpdates;
        return;
    }
    s.stationIndices.clear();
    for (std::size_t i = 0; i < rects.size(); ++i)
        eachTileKey(rects[i], [&](V2TileKey k) { s.stationIndices[k].push_back(static_cast<int>(i)); });
    s.stationIndexBasis = std::move(rects);
}

// Every tile a rectangle meets (overlaps with some area or, a rectangle of no width or height, touches inside),
// each once; none when the rectangles are not finite or meet more than `most` tiles.
std::optional<std::vector<V2TileKey>> tilesMeeting(const std::vector<Rect>& rects, std::size_t most)
{
    // Tile x meets [left, right) along an axis when x · size < right and left < (x + 1) · size.
    constexpr double limit = 1 << 30;
    std::size_t count = 0;
    for (const Rect& r : rects) {
        if (!r.isFinite())
            return std::nullopt;
        const double x0 = std::floor(r.left / kV2TileSize), x1 = std::ceil(r.right / kV2TileSize);
        const double y0 = std::floor(r.top / kV2TileSize), y1 = std::ceil(r.bottom / kV2TileSize);
        if (std::abs(x0) > limit || std::abs(x1) > limit || std::abs(y0) > limit || std::abs(y1) > limit)
            return std::nullopt;
        if (x1 > x0 && y1 > y0)
            count += static_cast<std::size_t>((x1 - x0) * (y1 - y0));
        if (count > most)
            return std::nullopt;
    }
    std::unordered_set<V2TileKey, V2TileKey::Hash> seen;
    std::vector<V2TileKey> out;
    for (const Rect& r : rects) {
        const int x0 = static_cast<int>(std::floor(r.left / kV2TileSize)), x1 = static_cast<int>(std::ceil(r.right / kV2TileSize));
        const int y0 = static_cast<int>(std::floor(r.top / kV2TileSize)), y1 = static_cast<int>(std::ceil(r.bottom / kV2TileSize));
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                if (seen.insert(V2TileKey{x, y}).second)
                    out.push_back(V2TileKey{x, y});
            }
        }
    }
    return out;
}

} // namespace

void _refreshV2TileStructures(const CanvasPainter& painter)
{
    QtTileCache::State& s = QtTileCache::instance().state();
    const CanvasPainterInputs& in = painter.inputs();
    const SceneKeyParts lineParts = _v2LineSceneKeyPartsNow(painter);
    const SceneKeyParts stationParts = _v2StationSceneKeyPartsNow(painter);
    const std::uint64_t lineKey = sceneKeyOf(lineParts);
    const std::uint64_t stationKey = sceneKeyOf(stationParts);
    const std::uint64_t objectKey = _v2CanvasObjectSceneKey(painter);

    // The picture invalidation.
    if (s.pendingHideEvictRects) {
        const std::vector<Rect> rects = std::move(*s.pendingHideEvictRects);
        s.pendingHideEvictRects.reset();
        std::size_t pictures = 0;
        for (const TilePictureMap& map : s.pictures)
            pictures += map.size();
        // The tiles the rectangles meet, unless listing them costs more than testing every picture against
        // every rectangle: then the pictures are walked instead.
        const std::optional<std::vector<V2TileKey>> met = tilesMeeting(rects, std::max(pictures, pictures * rects.size()));
        // Freeing a picture walks all its operations: the evicted ones are freed after the frame.
        auto evicted = std::make_shared<std::vector<PicturePtr>>();
        const auto evict = [&](TilePictureMap& map, V2TileKey key) {
            if (PicturePtr picture = map.erase(key))
                evicted->push_back(std::move(picture));
        };
        for (TilePictureSlice slice : {TilePictureSlice::lines, TilePictureSlice::underlay, TilePictureSlice::top,
                 TilePictureSlice::beforeLines, TilePictureSlice::mid, TilePictureSlice::foreground}) {
            TilePictureMap& map = s.map(slice);
            if (met) {
                for (const V2TileKey& key : *met)
                    evict(map, key);
                continue;
            }
            std::vector<V2TileKey> doomed;
            for (const V2TileKey& key : map.keys()) {
                const Rect t = v2TileRect(key);
                for (const Rect& r : rects) {
                    if (meets(t, r)) {
                        doomed.push_back(key);
                        break;
                    }
                }
            }
            for (const V2TileKey& key : doomed)
                evict(map, key);
        }
        if (!evicted->empty())
            painterEnvironment().uiTasks().post([evicted] {});
        s.lineTilesKey = lineKey;
        s.lineSceneKeyParts = lineParts;
        s.stationUnderlayTilesKey = stationKey;
        s.stationTopTilesKey = stationKey;
        s.stationSceneKeyParts = stationParts;
        s.canvasObjectTilesKey = objectKey;
    } else {
        if (lineKey != s.lineTilesKey) {
            s.lineTilesKey = lineKey;
            s.lineSceneKeyParts = lineParts;
            s.map(TilePictureSlice::lines).clear();
        }
        if (stationKey != s.stationUnderlayTilesKey) {
            s.stationUnderlayTilesKey = stationKey;
            s.stationSceneKeyParts = stationParts;
            s.map(TilePictureSlice::underlay).clear();
        }
        if (stationKey != s.stationTopTilesKey) {
            s.stationTopTilesKey = stationKey;
            s.map(TilePictureSlice::top).clear();
        }
    }
    if (objectKey != s.canvasObjectTilesKey) {
        s.canvasObjectTilesKey = objectKey;
        s.map(TilePictureSlice::beforeLines).clear();
        s.map(TilePictureSlice::mid).clear();
        s.map(TilePictureSlice::foreground).clear();
    }

    const TileMargins m = tileMarginsFor(*in.metroLines);
    ensureContentBounds(painter, s, lineKey, stationKey, objectKey, m);

    // The occupied tiles and the three indices each read the bounds and write only their own structure (and
    // counter): a large map's are made side by side.
    const std::uint64_t occupiedKey = combine({lineKey, stationKey, objectKey, in.drawStations ? 1u : 0u});
    const auto occupied = [&] {
        if (occupiedKey != s.occupiedKey || s.occupied.empty()) {
            s.occupiedKey = occupiedKey;
            ++s.counters.occupiedBuilds;
            refreshOccupied(in, s, m);
        }
    };
    const std::uint64_t lineIndexKey = combine({lineKey, in.drawArcSegments ? 1u : 0u, in.drawStraightSegments ? 1u : 0u});
    const auto lineIndex = [&] {
        if (lineIndexKey != s.lineIndicesKey || s.lineIndices.empty()) {
            s.lineIndicesKey = lineIndexKey;
            ++s.counters.lineIndexBuilds;
            if (updateLineIndex(in, s, m.index))
                ++s.counters.lineIndexUpdates;
            else
                buildLineIndex(in, s, m.index);
        }
    };
    const std::uint64_t stationIndexKey = combine({stationKey, in.drawStations ? 1u : 0u});
    const auto stationIndex = [&] {
        if (stationIndexKey != s.stationIndicesKey || s.stationIndices.empty()) {
            s.stationIndicesKey = stationIndexKey;
            ++s.counters.stationIndexBuilds;
            refreshStationIndex(in, s, m);
        }
    };
    const auto objectIndex = [&] {
        if (objectKey != s.objectIndicesKey || s.objectIndices.empty()) {
            s.objectIndicesKey = objectKey;
            ++s.counters.objectIndexBuilds;
            s.objectIndices.clear();
            for (std::size_t i = 0; i < s.objectBounds.size(); ++i) {
                eachTileKey(grownBy(s.objectBounds[i], m.tile),
                            [&](V2TileKey k) { s.objectIndices[k].push_back(static_cast<int>(i)); });
            }
        }
    };
    const std::function<void()> parts[] = {lineIndex, occupied, stationIndex, objectIndex};
    // Most frames change none of them.
    const int changed = (occupiedKey != s.occupiedKey || s.occupied.empty())
        + (lineIndexKey != s.lineIndicesKey || s.lineIndices.empty())
        + (stationIndexKey != s.stationIndicesKey || s.stationIndices.empty())
        + (objectKey != s.objectIndicesKey || s.objectIndices.empty());
    if (changed > 1 && json::detail::sliceCount(s.segmentBounds.size() + s.stationBounds.size()) > 1) {
        json::detail::runParts(std::size(parts), [&](std::size_t k) { parts[k](); });
    } else {
        for (const auto& part : parts)
            part();
    }
}

std::vector<int> _stationIndicesForWorldRect(const Rect& rect)
{
    const QtTileCache::State& s = QtTileCache::instance().state();
    std::vector<int> out;
    std::unordered_set<int> seen;
    eachTileKey(rect, [&](V2TileKey k) {
        const auto found = s.stationIndices.find(k);
        if (found == s.stationIndices.end())
            return;
        for (int i : found->second) {
            if (seen.insert(i).second)
                out.push_back(i);
        }
    });
    return out;
}

void refineStationBoundsForRoot(const CanvasPainter& painter, QtTileCache::State& s)
{
    const std::size_t n = s.stationBounds.size();
    if (n == 0 || s.stationBoundsExact.size() != n || s.stationRestByPosition.size() != n
        || s.stationRestOwners.size() != n)
        return;
    // What the exact bounds are known to reach: every other content rectangle and each station's lower
    // bound. An upper bound within that cannot widen the root; the others are laid out.
    const double maxW = tileMarginsFor(*painter.inputs().metroLines).maxW;
    double l = std::numeric_limits<double>::infinity(), t = l, r = -l, b = -l;
    bool finite = true;
    const auto add = [&](const Rect& x) {
        finite = finite && x.isFinite();
        l = std::min(l, x.left);
        t = std::min(t, x.top);
        r = std::max(r, x.right);
        b = std::max(b, x.bottom);
    };
    for (const Rect& x : s.segmentBounds)
        add(grownBy(x, maxW));
    for (const Rect& x : s.objectBounds)
        add(x);
    for (std::size_t i = 0; i < n; ++i)
        add(s.stationBoundsExact[i] ? s.stationBounds[i] : translated(s.stationRestByPosition[i].lower, s.stationBoundsShift[i]));
    // A rectangle that is not finite leaves no root at all.
    if (!finite)
        return;
    for (std::size_t i = 0; i < n; ++i) {
        const Rect& upper = s.stationBounds[i];
        if (s.stationBoundsExact[i] || (upper.left >= l && upper.top >= t && upper.right <= r && upper.bottom <= b))
            continue;
        const StationDataPtr& station = s.stationRestOwners[i];
        StationRest& rest = s.stationRestByPosition[i];
        rest = exactStationRest(painter, *station);
        s.stationRestBounds.insert_or_assign(station.get(), rest);
        s.stationBounds[i] = translated(rest.upper, s.stationBoundsShift[i]);
        s.stationBoundsExact[i] = 1;
        add(s.stationBounds[i]);
    }
}

} // namespace vel
