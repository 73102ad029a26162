// The 512-unit grid: scene keys, content bounds, occupied tiles, per-tile indices and what a change of the
// keys drops.

#include "json/slices.h"
#include "models/fonts/custom_font_registry.h"
#include "models/functions/canvas_object_geometry.h"
#include "rendering/canvas_painter.h"
#include "rendering/lines/lines_v2.h"
#include "rendering/lines/segment_view_index.h"
#include "rendering/painter_environment.h"
#include "rendering/painter_hooks.h"
#include "rendering/tiles/qt_tiles_state.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <unordered_set>

namespace vel {

namespace {

std::uint64_t mix(std::uint64_t seed, std::uint64_t value)
{
    value *= 0x9E3779B97F4A7C15ull;
    value ^= value >> 29;
    return (seed ^ value) * 0xBF58476D1CE4E5B9ull + 0x94D049BB133111EBull;
}

std::uint64_t hashValue(const SceneKeyValue& value)
{
    return std::visit(
        [](const auto& v) -> std::uint64_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::int64_t>)
                return mix(1, static_cast<std::uint64_t>(v));
            else if constexpr (std::is_same_v<T, double>)
                return mix(2, std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v));
            else if constexpr (std::is_same_v<T, bool>)
                return mix(3, v ? 1 : 0);
            else
                return mix(4, std::hash<std::string>()(v));
        },
        value);
}

// Never 0: a stored key of 0 means "nothing stored".
std::uint64_t nonZero(std::uint64_t h)
{
    return h == 0 ? 1 : h;
}

std::uint64_t combine(std::initializer_list<std::uint64_t> values)
{
    std::uint64_t seed = 0x243F6A8885A308D3ull;
    for (std::uint64_t v : values)
        seed = mix(seed, v);
    return nonZero(seed);
}

std::int64_t argb(Color c)
{
    return static_cast<std::int64_t>(c.argb);
}

Rect grownBy(const Rect& r, double d)
{
    return Rect(r.left - d, r.top - d, r.right + d, r.bottom + d);
}

bool finiteRect(const Rect& r)
{
    return std::isfinite(r.left) && std::isfinite(r.top) && std::isfinite(r.right) && std::isfinite(r.bottom);
}

const SceneKeyValue* partNamed(const SceneKeyParts& parts, const std::string& name)
{
    for (const auto& [n, v] : parts) {
        if (n == name)
            return &v;
    }
    return nullptr;
}

Rect translated(const Rect& r, Point d)
{
    return Rect(r.left + d.x, r.top + d.y, r.right + d.x, r.bottom + d.y);
}

template <typename Ptr>
std::uint64_t recordsKey(const std::vector<Ptr>& records)
{
    std::uint64_t seed = mix(0x452821E638D01377ull, records.size());
    for (const Ptr& record : records)
        seed = mix(seed, reinterpret_cast<std::uintptr_t>(record.get()));
    return seed;
}

// The label-and-ring bounds at the stored position; the position alone while the station pass is not
// installed.
Rect stationRestBounds(const CanvasPainter& painter, const StationData& station)
{
    const CanvasPainterInputs& in = painter.inputs();
    if (auto r = painterHooks().stationLabelAndRingBoundsWorld(station, *in.metroLines, *in.glyphs))
        return *r;
    return Rect(station.position.x, station.position.y, station.position.x, station.position.y);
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
    return finiteRect(a) && finiteRect(b) && span(a) == span(b);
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
    if (!finiteRect(rect) || !(rect.left < rect.right) || !(rect.top < rect.bottom))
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

// ---- Scene keys ----

std::uint64_t sceneKeyOf(const SceneKeyParts& parts)
{
    std::uint64_t seed = 0x13198A2E03707344ull;
    for (const auto& [name, value] : parts)
        seed = mix(seed, hashValue(value));
    return nonZero(seed);
}

SceneKeyParts _v2LineSceneKeyPartsNow(const CanvasPainter& painter)
{
    const CanvasPainterInputs& in = painter.inputs();
    return {
        {"pipeline", std::int64_t(static_cast<int>(painter.pipelineVersion()))},
        {"lineData", in.lineDataFingerprint},
        {"metroLine", in.metroLineFingerprint},
        {"geom", in.geometryFingerprint},
        {"drawArc", in.drawArcSegments},
        {"drawStraight", in.drawStraightSegments},
        {"v2Scale", in.v2RenderScale},
        {"v2Lines", in.v2DrawLinesPass},
        {"previewDx", in.selectionDragPreviewOffset.x},
        {"previewDy", in.selectionDragPreviewOffset.y},
        {"movingNodesFingerprint", in.movingNodePositionsFingerprint},
        {"hiddenSegFingerprint", in.hiddenSegmentIdsFingerprint},
        {"hiddenStubFingerprint", in.hiddenStubsFingerprint},
        {"hiddenArcFingerprint", in.hiddenArcsFingerprint},
        // Lines recorded with or without anti-aliasing differ.
        {"aaOff", in.disableAntiAliasing},
    };
}

SceneKeyParts _v2StationSceneKeyPartsNow(const CanvasPainter& painter)
{
    const CanvasPainterInputs& in = painter.inputs();
    const PainterHooks& hooks = painterHooks();
    const bool dragging = in.selectionDragPreviewOffset.x != 0 || in.selectionDragPreviewOffset.y != 0;
    return {
        {"pipeline", std::int64_t(static_cast<int>(painter.pipelineVersion()))},
        {"lineData", in.lineDataFingerprint},
        // Names and label settings live in the station records, not in their geometry.
        {"stationData", in.stationDataFingerprint},
        {"stationGeom", in.stationGeometryFingerprint},
        {"glyphAssets", hooks.glyphDecodeRevision()},
        {"glyphLayout", static_cast<std::int64_t>(painter.glyphLayoutFingerprint())},
        {"metroLine", in.metroLineFingerprint},
        {"geom", in.geometryFingerprint},
        {"drawArc", in.drawArcSegments},
        {"drawStraight", in.drawStraightSegments},
        {"drawStations", in.drawStations},
        {"v2Scale", in.v2RenderScale},
        {"underlayPass", in.v2DrawStationUnderlayPass},
        {"topPass", in.v2DrawStationTopPass},
        {"stationLabelFontSize", in.stationLabelFontSize},
        {"stationLabelSubtitleFontSize", in.stationLabelSubtitleFontSize},
        {"stationLabelSubtitleFontScale", in.stationLabelSubtitleFontScale},
        {"stationLabelSubtitleScalesWithLabel", in.stationLabelSubtitleScalesWithLabel},
        {"stationLabelFontFamily", in.stationLabelFontFamily},
        {"previewDx", in.selectionDragPreviewOffset.x},
        {"previewDy", in.selectionDragPreviewOffset.y},
        {"selectedStationsFingerprint", dragging ? in.selectedStationsFingerprint : std::int64_t(0)},
        {"hiddenSegFingerprint", in.hiddenSegmentIdsFingerprint},
        {"hiddenStationFingerprint", in.hiddenStationIdsFingerprint},
        {"hiddenStubFingerprint", in.hiddenStubsFingerprint},
        {"hiddenArcFingerprint", in.hiddenArcsFingerprint},
        {"aaOff", in.disableAntiAliasing},
    };
}

SceneKeyParts _v2CanvasObjectSceneKeyPartsNow(const CanvasPainter& painter)
{
    const CanvasPainterInputs& in = painter.inputs();
    const PainterHooks& hooks = painterHooks();
    return {
        {"pipeline", std::int64_t(static_cast<int>(painter.pipelineVersion()))},
        {"canvasObjects", in.canvasObjectsFingerprint},
        {"glyphLayout", static_cast<std::int64_t>(painter.glyphLayoutFingerprint())},
        {"glyphAssets", hooks.glyphDecodeRevision()},
        {"imageDecode", hooks.referenceImageDecodeRevision()},
        {"fontRevision", std::int64_t(CustomFontRegistry::instance().fontRevision())},
        {"capHeightRevision", hooks.capHeightRevision()},
        {"v2Scale", in.v2RenderScale},
        {"showGrid", in.showGrid},
        {"gridZLevel", std::int64_t(in.gridZLevel)},
        {"canvasDarkMode", in.canvasDarkMode},
        {"canvasBackdrop", argb(in.canvasBackdrop)},
        {"canvasGridMinor", argb(in.canvasGridMinor)},
        {"canvasGridMajor", argb(in.canvasGridMajor)},
        {"canvasGridMajorDot", argb(in.canvasGridMajorDot)},
        {"canvasBoundary", argb(in.canvasBoundary)},
    };
}

std::uint64_t _v2LineSceneKey(const CanvasPainter& painter)
{
    return sceneKeyOf(_v2LineSceneKeyPartsNow(painter));
}

std::uint64_t _v2StationSceneKey(const CanvasPainter& painter)
{
    return sceneKeyOf(_v2StationSceneKeyPartsNow(painter));
}

std::uint64_t _v2CanvasObjectSceneKey(const CanvasPainter& painter)
{
    return sceneKeyOf(_v2CanvasObjectSceneKeyPartsNow(painter));
}

namespace {

std::uint64_t paperKey(const CanvasPainterInputs& in)
{
    return combine({in.canvasUnbounded ? 1u : 0u, static_cast<std::uint64_t>(in.canvasWidth),
                    static_cast<std::uint64_t>(in.canvasHeight)});
}

// The raster key's parts beyond the three scene keys.
std::uint64_t rasterOwnKey(const CanvasPainterInputs& in)
{
    return combine({in.showQtTileBorders ? 1u : 0u, paperKey(in)});
}

} // namespace

std::uint64_t qtRasterSceneKey(const CanvasPainter& painter)
{
    const CanvasPainterInputs& in = painter.inputs();
    return combine({_v2LineSceneKey(painter), _v2StationSceneKey(painter), in.showQtTileBorders ? 1u : 0u,
                    paperKey(in), _v2CanvasObjectSceneKey(painter)});
}

bool _v2PartsEqualExcept(const SceneKeyParts& previous, const SceneKeyParts& current,
                         const std::vector<std::string>& excluded)
{
    if (previous.size() != current.size())
        return false;
    for (const auto& [name, value] : current) {
        if (std::find(excluded.begin(), excluded.end(), name) != excluded.end())
            continue;
        const SceneKeyValue* before = partNamed(previous, name);
        if (!before || !(*before == value))
            return false;
    }
    return true;
}

std::vector<std::string> _v2SymDiffStrings(const StringSet& previous, const StringSet& current)
{
    std::vector<std::string> out;
    for (const std::string& id : previous) {
        if (!current.contains(id))
            out.push_back(id);
    }
    for (const std::string& id : current) {
        if (!previous.contains(id))
            out.push_back(id);
    }
    return out;
}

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

std::optional<std::vector<Rect>> _v2ComputeHideEvictRects(const CanvasPainter& painter, const SceneKeyParts& lineNow,
    const SceneKeyParts& stationNow, const SceneKeyParts& linePrevious, const SceneKeyParts& stationPrevious,
    double inflate)
{
    const QtTileCache::State& s = QtTileCache::instance().state();
    if (!s.prevHiddenValid)
        return std::nullopt;
    if (!_v2PartsEqualExcept(linePrevious, lineNow, {"hiddenSegFingerprint", "geom"}))
        return std::nullopt;
    if (!_v2PartsEqualExcept(stationPrevious, stationNow,
                             {"hiddenSegFingerprint", "hiddenStationFingerprint", "stationGeom", "geom"}))
        return std::nullopt;
    const CanvasPainterInputs& in = painter.inputs();
    std::vector<Rect> rects;
    const std::vector<std::string> segIds = _v2SymDiffStrings(s.prevHiddenSegmentIds, *in.hiddenSegmentIds);
    if (!segIds.empty()) {
        const StringSet toggled(segIds.begin(), segIds.end());
        for (const SegmentPtr& segment : *in.segments) {
            if (segment && toggled.contains(segment->id()))
                rects.push_back(_v2SegmentWorldBounds(painter, *segment, inflate));
        }
    }
    const std::vector<std::string> stationIds = _v2SymDiffStrings(s.prevHiddenStationIds, *in.hiddenStationIds);
    if (!stationIds.empty()) {
        const StringSet toggled(stationIds.begin(), stationIds.end());
        for (const StationDataPtr& station : *in.stations) {
            if (station && toggled.contains(station->id))
                rects.push_back(grownBy(stationRestBounds(painter, *station), inflate));
        }
    }
    if (rects.empty())
        return std::nullopt;
    return rects;
}

namespace {

// The records of two lists: those only in the old one, those only in the new one; false when the records
// both lists hold are not in the same order (drawing order would change everywhere).
template <typename Ptr>
bool diffRecords(const std::vector<Ptr>& before, const std::vector<Ptr>& after, std::vector<const typename Ptr::element_type*>& gone,
                 std::vector<const typename Ptr::element_type*>& added)
{
    using T = const typename Ptr::element_type*;
    if (before.size() == after.size()) {
        // Records swapped in place: what changed places is redrawn where it was and where it is.
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (before[i] == after[i])
                continue;
            if (before[i])
                gone.push_back(before[i].get());
            if (after[i])
                added.push_back(after[i].get());
        }
        return true;
    }
    std::unordered_map<T, std::size_t> oldAt;
    oldAt.reserve(before.size());
    for (std::size_t i = 0; i < before.size(); ++i)
        oldAt.emplace(before[i].get(), i);
    std::unordered_set<T> kept;
    kept.reserve(after.size());
    std::size_t last = 0;
    bool first = true;
    for (const Ptr& p : after) {
        const auto found = oldAt.find(p.get());
        if (found == oldAt.end()) {
            if (p)
                added.push_back(p.get());
            continue;
        }
        if (!first && found->second < last)
            return false;
        first = false;
        last = found->second;
        kept.insert(p.get());
    }
    for (const Ptr& p : before) {
        if (p && !kept.contains(p.get()))
            gone.push_back(p.get());
    }
    return true;
}

template <typename Ptr>
bool samePointers(const std::vector<Ptr>& a, const std::vector<Ptr>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

Rect pointsBounds(std::initializer_list<Point> points, double d)
{
    double l = 1e300, t = 1e300, r = -1e300, b = -1e300;
    for (const Point& p : points) {
        l = std::min(l, p.x);
        t = std::min(t, p.y);
        r = std::max(r, p.x);
        b = std::max(b, p.y);
    }
    return Rect(l - d, t - d, r + d, b + d);
}

double largestRadius(const CornerRadiusMap& radii)
{
    double largest = 0;
    for (const auto& [key, radius] : radii) {
        if (std::isfinite(radius) && radius > largest)
            largest = radius;
    }
    return largest;
}

// The same, kept for the last two maps measured: an edit frame measures the map before and after, and a map
// is a new object whenever an entry changed.
double largestRadius(QtTileCache::State& s, const Shared<CornerRadiusMap>& radii)
{
    for (const auto& [map, largest] : s.largestRadii) {
        if (map == radii)
            return largest;
    }
    const double largest = largestRadius(*radii);
    s.largestRadii[1] = std::move(s.largestRadii[0]);
    s.largestRadii[0] = {radii, largest};
    return largest;
}

bool meets(const Rect& a, const Rect& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

} // namespace

std::optional<std::vector<Rect>> _v2ComputeEditEvictRects(const CanvasPainter& painter, double inflate)
{
    QtTileCache::State& s = QtTileCache::instance().state();
    const CanvasPainterInputs& in = painter.inputs();
    if (!s.prevHiddenValid || !s.baseSegments || !s.baseStations || !s.baseMetroLines || !s.baseGlyphs || !s.baseObjects
        || !s.baseCornerRadii || !s.baseArcZIndices || !s.baseStubZIndices)
        return std::nullopt;
    // A drag moves records by an offset the bounds below do not follow.
    if (in.selectionDragPreviewOffset.x != 0 || in.selectionDragPreviewOffset.y != 0)
        return std::nullopt;
    static const std::vector<std::string> lineData{"lineData", "metroLine", "geom"};
    static const std::vector<std::string> stationData{"lineData", "stationData", "stationGeom", "metroLine", "geom"};
    static const std::vector<std::string> objectData{"canvasObjects"};
    if (!_v2PartsEqualExcept(s.rasterLineParts, _v2LineSceneKeyPartsNow(painter), lineData)
        || !_v2PartsEqualExcept(s.rasterStationParts, _v2StationSceneKeyPartsNow(painter), stationData)
        || !_v2PartsEqualExcept(s.rasterObjectParts, _v2CanvasObjectSceneKeyPartsNow(painter), objectData))
        return std::nullopt;
    if (!samePointers(*s.baseMetroLines, *in.metroLines) || !samePointers(*s.baseGlyphs, *in.glyphs))
        return std::nullopt;
    // The junction levels are often one map changed in place: only their content stamps tell, and a changed
    // one is not compared entry by entry.
    if (in.arcZIndices->stamp() != s.baseArcZStamp || in.stubZIndices->stamp() != s.baseStubZStamp)
        return std::nullopt;

    std::vector<const BaseSegment*> segGone, segAdded;
    std::vector<const StationData*> stationGone, stationAdded;
    std::vector<const CanvasObjectData*> objectGone, objectAdded;
    if (!diffRecords(*s.baseSegments, *in.segments, segGone, segAdded)
        || !diffRecords(*s.baseStations, *in.stations, stationGone, stationAdded)
        || !diffRecords(*s.baseObjects, *in.canvasObjects, objectGone, objectAdded))
        return std::nullopt;

    // Fillets and trims of the neighbours reach this far from a shared node, padding and halo beyond that.
    const TileMargins m = tileMarginsFor(*in.metroLines);
    const double reach = inflate + 2 * (m.maxW + m.maxP)
        + std::max(largestRadius(s, s.baseCornerRadii), largestRadius(s, in.cornerRadii));
    std::vector<Rect> rects;
    std::unordered_set<std::int64_t> dashedLines;
    const auto lineDashes = [&](std::int64_t lineId) {
        for (const MetroLinePtr& line : *in.metroLines) {
            if (line && line->id == lineId)
                return line->style == LineStyle::dashed || line->style == LineStyle::road;
        }
        return false;
    };
    const auto segmentChanged = [&](const BaseSegment& segment, bool old) {
        Rect r;
        if (old) {
            const auto known = s.restBounds.find(&segment);
            r = known != s.restBounds.end() ? known->second : segmentDrawnBounds(segment);
        } else {
            r = segmentDrawnBounds(segment);
        }
        rects.push_back(grownBy(r, reach));
        if (lineDashes(segment.lineId()))
            dashedLines.insert(segment.lineId());
    };
    for (const BaseSegment* segment : segGone)
        segmentChanged(*segment, true);
    for (const BaseSegment* segment : segAdded)
        segmentChanged(*segment, false);
    // Dashes are laid out along whole paths: a changed piece moves them along the rest of its line.
    if (!dashedLines.empty()) {
        for (const auto* list : {s.baseSegments.get(), in.segments.get()}) {
            for (const SegmentPtr& segment : *list) {
                if (segment && dashedLines.contains(segment->lineId()))
                    rects.push_back(grownBy(segmentDrawnBounds(*segment), reach));
            }
        }
    }
    CornerRadiusMap::forEachDifference(*s.baseCornerRadii, *in.cornerRadii,
        [&](const JunctionKey& k) { rects.push_back(pointsBounds({k.corner, k.a, k.b}, reach)); });

    // Stations: their own bounds before and after.
    const auto stationBoundsOf = [&](const StationData& station) {
        const auto known = s.stationRestBounds.find(&station);
        return known != s.stationRestBounds.end() && known->second.exact ? known->second.upper
                                                                         : stationRestBounds(painter, station);
    };
    if (in.drawStations) {
        for (const StationData* station : stationGone)
            rects.push_back(grownBy(stationBoundsOf(*station), inflate));
        for (const StationData* station : stationAdded)
            rects.push_back(grownBy(stationRestBounds(painter, *station), inflate));
        // A station whose symbol a changed line passes redraws its rings, cuts and label wherever they reach.
        const std::size_t lineRects = rects.size();
        const auto meetsLines = [&](const Rect& r) {
            for (std::size_t k = 0; k < lineRects; ++k) {
                if (meets(r, rects[k]))
                    return true;
            }
            return false;
        };
        for (std::size_t i = 0; i < s.stationBounds.size(); ++i) {
            Rect r = s.stationBounds[i];
            if (!meetsLines(r))
                continue;
            // An upper bound meets more: the exact bounds decide.
            if (!s.stationBoundsExact[i]) {
                r = translated(stationBoundsOf(*s.stationRestOwners[i]), s.stationBoundsShift[i]);
                if (!meetsLines(r))
                    continue;
            }
            rects.push_back(grownBy(r, inflate));
        }
    }
    for (const CanvasObjectData* object : objectGone)
        rects.push_back(grownBy(canvasObjectBoundingBox(*object), inflate));
    for (const CanvasObjectData* object : objectAdded)
        rects.push_back(grownBy(canvasObjectBoundingBox(*object), inflate));
    for (const Rect& r : rects) {
        if (!finiteRect(r))
            return std::nullopt;
    }
    return rects;
}

// ---- Bounds, occupied tiles and indices ----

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
    return finiteRect(r) && r.left < r.right && r.top < r.bottom;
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
        if (!finiteRect(r))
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
        // The tiles the rectangles meet, unless there are more of them than pictures: then the pictures are
        // walked instead.
        const std::optional<std::vector<V2TileKey>> met = tilesMeeting(rects, pictures);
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
        finite = finite && finiteRect(x);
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

// ---- The raster invalidation ----

void dropAllQtImages(QtTileCache::State& s)
{
    s.images.clear();
    s.inFlight.clear();
    ++s.epoch;
}

void _applyQtRasterInvalidation(const CanvasPainter& painter)
{
    QtTileCache::State& s = QtTileCache::instance().state();
    const std::uint64_t key = qtRasterSceneKey(painter);
    if (key == s.qtTilesKey)
        return;
    const CanvasPainterInputs& in = painter.inputs();
    const TileMargins m = tileMarginsFor(*in.metroLines);
    std::optional<std::vector<Rect>> rects = _v2ComputeHideEvictRects(painter, _v2LineSceneKeyPartsNow(painter),
        _v2StationSceneKeyPartsNow(painter), s.lineSceneKeyParts, s.stationSceneKeyParts, m.hideEvict);
    // Only a toggle of what is hidden, on the very lists the baseline was taken with: an edit that lands with
    // it changes the lists.
    const bool sameLists = in.segments == s.baseSegments && in.stations == s.baseStations
        && in.cornerRadii == s.baseCornerRadii && in.arcZIndices == s.baseArcZIndices
        && in.stubZIndices == s.baseStubZIndices && in.arcZIndices->stamp() == s.baseArcZStamp
        && in.stubZIndices->stamp() == s.baseStubZStamp && in.canvasObjects == s.baseObjects
        && _v2PartsEqualExcept(s.rasterObjectParts, _v2CanvasObjectSceneKeyPartsNow(painter), {});
    const std::uint64_t ownKey = rasterOwnKey(in);
    const bool rootKept = s.qtRootRect && s.qtRootRect->width() > 0 && ownKey == s.baseRasterOwnKey;
    const bool toggled = rects.has_value();
    if (!rootKept || !(rects && sameLists)) {
        rects.reset();
        // An edit of a few records drops only what they reach, as long as the root still holds them all.
        if (rootKept)
            rects = _v2ComputeEditEvictRects(painter, m.hideEvict);
        if (rects && in.canvasUnbounded) {
            const Rect root = *s.qtRootRect;
            const Rect inner(root.left + 40, root.top + 40, root.right - 40, root.bottom - 40);
            for (const Rect& r : *rects) {
                if (r.left < inner.left || r.top < inner.top || r.right > inner.right || r.bottom > inner.bottom) {
                    rects.reset();
                    break;
                }
            }
        }
        if (rects)
            ++s.counters.editRasterInvalidations;
    }
    if (rects) {
        ++s.counters.partialRasterInvalidations;
        const Rect root = *s.qtRootRect;
        // A hide or show drops the images it reaches; an edit keeps them and has its rectangles drawn anew
        // into them, unless that comes to most of the image.
        const bool patch = !(toggled && sameLists);
        for (auto it = s.images.begin(); it != s.images.end();) {
            const Rect w = _qtTileWorldRect(it->first, root);
            bool hit = false;
            std::vector<Rect> inside;
            double area = 0;
            for (const Rect& r : *rects) {
                if (w.left < r.right && r.left < w.right && w.top < r.bottom && r.top < w.bottom) {
                    hit = true;
                    const Rect part(std::max(r.left, w.left), std::max(r.top, w.top), std::min(r.right, w.right),
                                    std::min(r.bottom, w.bottom));
                    inside.push_back(part);
                    area += part.width() * part.height();
                }
            }
            if (hit && patch) {
                for (const Rect& r : it->second.patches)
                    area += r.width() * r.height();
                if (area <= 0.5 * w.width() * w.height()) {
                    it->second.patches.insert(it->second.patches.end(), inside.begin(), inside.end());
                    ++it;
                    continue;
                }
            }
            if (hit) {
                s.inFlight.erase(it->first);
                it = s.images.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = s.inFlight.begin(); it != s.inFlight.end();) {
            const Rect w = _qtTileWorldRect(it->first, root);
            const bool hit = std::any_of(rects->begin(), rects->end(), [&](const Rect& r) {
                return w.left < r.right && r.left < w.right && w.top < r.bottom && r.top < w.bottom;
            });
            it = hit ? s.inFlight.erase(it) : std::next(it);
        }
        // Builds under way recorded before the toggle.
        ++s.epoch;
        s.pendingHideEvictRects = std::move(rects);
    } else {
        ++s.counters.fullRasterInvalidations;
        dropAllQtImages(s);
        s.qtRootRect.reset();
        s.pendingHideEvictRects.reset();
        if (toggled) {
            // The toggle came with an edit: the pictures cannot be evicted partly either.
            s.lineTilesKey = 0;
            s.stationUnderlayTilesKey = 0;
            s.stationTopTilesKey = 0;
        }
    }
    s.qtTilesKey = key;
    s.prevHiddenSegmentIds = *in.hiddenSegmentIds;
    s.prevHiddenStationIds = *in.hiddenStationIds;
    s.prevHiddenValid = true;
    s.baseSegments = in.segments;
    s.baseStations = in.stations;
    s.baseCornerRadii = in.cornerRadii;
    s.baseArcZIndices = in.arcZIndices;
    s.baseStubZIndices = in.stubZIndices;
    s.baseMetroLines = in.metroLines;
    s.baseGlyphs = in.glyphs;
    s.baseObjects = in.canvasObjects;
    s.baseRasterOwnKey = ownKey;
    s.baseArcZStamp = in.arcZIndices->stamp();
    s.baseStubZStamp = in.stubZIndices->stamp();
    s.rasterLineParts = _v2LineSceneKeyPartsNow(painter);
    s.rasterStationParts = _v2StationSceneKeyPartsNow(painter);
    s.rasterObjectParts = _v2CanvasObjectSceneKeyPartsNow(painter);
}

// ---- The cache object ----

QtTileCache::QtTileCache() : state_(std::make_unique<State>())
{
}

QtTileCache& QtTileCache::instance()
{
    static QtTileCache* cache = [] {
        auto* created = new QtTileCache();
        registerPainterStateReset("qtTiles", [created]() {
            created->clear();
            // And what clear() keeps for records seen before: a reset leaves nothing of an earlier map.
            State& s = created->state();
            s.restBounds.clear();
            s.restBoundsOwners.clear();
            s.restBoundsByPosition.clear();
            s.stationRestBounds.clear();
            s.stationRestOwners.clear();
            s.stationRestByPosition.clear();
            s.stationRestKey = 0;
            created->resetPictureCaps();
            created->setImageByteBudget(256ll << 20);
            created->setDirectFallbackTiles(16);
            created->setReplayThreads(defaultReplayThreads());
            created->resetCounters();
        });
        return created;
    }();
    return *cache;
}

void QtTileCache::clear()
{
    State& s = *state_;
    s.lineTilesKey = s.stationUnderlayTilesKey = s.stationTopTilesKey = s.canvasObjectTilesKey = 0;
    s.lineSceneKeyParts.clear();
    s.stationSceneKeyParts.clear();
    for (TilePictureMap& map : s.pictures)
        map.clear();
    clearStationPunchoutCache();
    s.lineIndices.clear();
    s.lineIndexLists.clear();
    s.lineIndexBasis.reset();
    s.stationIndices.clear();
    s.objectIndices.clear();
    s.occupied.clear();
    s.occupiedBasis.clear();
    s.stationIndexBasis.clear();
    s.lineIndicesKey = s.stationIndicesKey = s.objectIndicesKey = s.occupiedKey = 0;
    s.contentBoundsKey = 0;
    s.segmentBounds.clear();
    s.stationBounds.clear();
    s.stationBoundsExact.clear();
    s.stationBoundsShift.clear();
    s.objectBounds.clear();
    s.segmentBoundsAtRest = s.stationBoundsAtRest = false;
    // The per-record bounds stay: records never change, and their keys guard the rest.
    s.qtTilesKey = 0;
    s.qtRootRect.reset();
    dropAllQtImages(s);
    s.prevHiddenValid = false;
    s.prevHiddenSegmentIds = {};
    s.prevHiddenStationIds = {};
    s.pendingHideEvictRects.reset();
    s.baseSegments.reset();
    s.baseStations.reset();
    s.baseCornerRadii.reset();
    s.baseArcZIndices.reset();
    s.baseStubZIndices.reset();
    s.baseMetroLines.reset();
    s.baseGlyphs.reset();
    s.baseObjects.reset();
    s.baseRasterOwnKey = 0;
    s.baseArcZStamp = s.baseStubZStamp = 0;
    s.rasterLineParts.clear();
    s.rasterStationParts.clear();
    s.rasterObjectParts.clear();
    s.largestRadii = {};
}

void QtTileCache::discardBuildsInFlight()
{
    state_->inFlight.clear();
    ++state_->epoch;
}

std::size_t QtTileCache::pictureCount(TilePictureSlice slice) const { return state_->map(slice).size(); }
bool QtTileCache::hasPicture(TilePictureSlice slice, V2TileKey key) const { return state_->map(slice).find(key) != nullptr; }
PicturePtr QtTileCache::picture(TilePictureSlice slice, V2TileKey key) const
{
    const PicturePtr* found = state_->map(slice).find(key);
    return found ? *found : nullptr;
}
std::vector<V2TileKey> QtTileCache::pictureKeys(TilePictureSlice slice) const { return state_->map(slice).keys(); }
bool QtTileCache::hasImage(const QtTileKey& key) const { return state_->images.count(key) != 0; }
QImage QtTileCache::image(const QtTileKey& key) const
{
    const auto found = state_->images.find(key);
    return found == state_->images.end() ? QImage() : found->second.image;
}
std::vector<QtTileKey> QtTileCache::imageKeys() const
{
    std::vector<QtTileKey> out;
    for (const auto& [key, image] : state_->images)
        out.push_back(key);
    std::sort(out.begin(), out.end(), [](const QtTileKey& a, const QtTileKey& b) {
        return std::tie(a.level, a.y, a.x) < std::tie(b.level, b.y, b.x);
    });
    return out;
}
std::size_t QtTileCache::imagesInFlight() const { return state_->inFlight.size(); }
std::int64_t QtTileCache::imageBytes() const { return state_->imageBytes(); }
std::optional<Rect> QtTileCache::rootRect() const { return state_->qtRootRect; }
bool QtTileCache::occupied(V2TileKey key) const { return state_->occupied.count(key) != 0; }
std::size_t QtTileCache::occupiedCount() const { return state_->occupied.size(); }
std::vector<int> QtTileCache::lineIndexOf(V2TileKey key) const
{
    std::vector<int> out;
    const auto found = state_->lineIndices.find(key);
    if (found == state_->lineIndices.end())
        return out;
    for (const auto& [group, list] : found->second)
        out.insert(out.end(), list.begin(), list.end());
    std::sort(out.begin(), out.end());
    return out;
}
std::vector<int> QtTileCache::stationIndexOf(V2TileKey key) const
{
    const auto found = state_->stationIndices.find(key);
    return found == state_->stationIndices.end() ? std::vector<int>{} : found->second;
}
std::vector<int> QtTileCache::objectIndexOf(V2TileKey key) const
{
    const auto found = state_->objectIndices.find(key);
    return found == state_->objectIndices.end() ? std::vector<int>{} : found->second;
}
const std::vector<Rect>& QtTileCache::segmentBounds() const { return state_->segmentBounds; }
const QtTileCounters& QtTileCache::counters() const { return state_->counters; }
void QtTileCache::resetCounters() { state_->counters = {}; }
void QtTileCache::setPictureCap(TilePictureSlice slice, std::size_t cap) { state_->map(slice).setCap(cap); }
void QtTileCache::resetPictureCaps()
{
    for (TilePictureMap& map : state_->pictures)
        map.resetCap();
}
void QtTileCache::setImageByteBudget(std::int64_t bytes) { state_->imageBudget = bytes; }
std::int64_t QtTileCache::imageByteBudget() const { return state_->imageBudget; }
void QtTileCache::setDirectFallbackTiles(std::size_t tiles) { state_->directFallbackTiles = tiles; }
int defaultReplayThreads()
{
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMostReplayThreads);
}

void QtTileCache::setReplayThreads(int threads) { state_->replayThreads = std::clamp(threads, 1, kMostReplayThreads); }

// ---- The painter's static entry points ----

void CanvasPainter::clearV2TileCache(const std::string& /*reason*/)
{
    QtTileCache::instance().clear();
}

namespace {
bool keyDiffLogs = false;
} // namespace

void CanvasPainter::setV2KeyDiffLogsEnabled(bool enabled)
{
    if (keyDiffLogs != enabled)
        keyDiffLogs = enabled;
}

bool CanvasPainter::v2KeyDiffLogsEnabled() { return keyDiffLogs; }

} // namespace vel
