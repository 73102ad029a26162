// The scene keys that tell when cached work is stale, and what a change of them drops: the rectangles a
// hide/show toggle or an edit of a few records reaches, and the raster images those rectangles meet.

#include "models/fonts/custom_font_registry.h"
#include "models/functions/canvas_object_geometry.h"
#include "rendering/canvas_painter.h"
#include "rendering/lines/segment_view_index.h"
#include "rendering/painter_hooks.h"
#include "rendering/tiles/qt_tiles_internal.h"
#include "rendering/tiles/qt_tiles_state.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace vel {

using namespace qt_tiles_detail;

namespace {

// Colours go into the key parts as integers, so a change of one bit of a colour changes the hashed
// value and with it the scene key.
std::int64_t argb(Color c)
{
    return static_cast<std::int64_t>(c.argb);
}

// Returns a pointer into the given list, so it is valid only while that list lives unchanged. The
// lookup is linear, which is enough for lists of a few dozen parts; null means that no part has
// the name.
const SceneKeyValue* partNamed(const SceneKeyParts& parts, const std::string& name)
{
    for (const auto& [n, v] : parts) {
        if (n == name)
            return &v;
    }
    return nullptr;
}

} // namespace

// ---- Scene keys ----

std::uint64_t sceneKeyOf(const SceneKeyParts& parts)
{
    // The values are hashed in list order and the names are left out: reordering the parts changes
    // the key, renaming one does not. The result is never 0, so a stored key of 0 cannot match a
    // real scene.
    std::uint64_t seed = 0x13198A2E03707344ull;
    for (const auto& [name, value] : parts)
        seed = mix(seed, hashValue(value));
    return nonZero(seed);
}

// The part names are also the ones the evict functions pass as exclusions. Renaming a part here
// without renaming it there makes its change count as an unexpected one, and the partial
// invalidation falls back to a full drop.
SceneKeyParts _v2LineSceneKeyPartsNow(const CanvasPainter& painter)
{
    const CanvasPainterInputs& in = painter.inputs();
    // The moving nodes are drawn moved only while a drag has an offset.
    const bool dragging = in.selectionDragPreviewOffset.x != 0 || in.selectionDragPreviewOffset.y != 0;
    // The moving nodes count as 0 while the preview offset is zero, so selecting other nodes
    // without dragging them leaves the line key as it was.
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
        {"movingNodesFingerprint", dragging ? in.movingNodePositionsFingerprint : std::int64_t(0)},
        {"hiddenSegFingerprint", in.hiddenSegmentIdsFingerprint},
        {"hiddenStubFingerprint", in.hiddenStubsFingerprint},
        {"hiddenArcFingerprint", in.hiddenArcsFingerprint},
        // Lines recorded with or without anti-aliasing differ.
        {"aaOff", in.disableAntiAliasing},
    };
}

// Holds much of what the line parts hold as well, because stations follow the lines that pass
// them: a change of line data or geometry makes the station key differ even when no station record
// changed.
SceneKeyParts _v2StationSceneKeyPartsNow(const CanvasPainter& painter)
{
    const CanvasPainterInputs& in = painter.inputs();
    const PainterHooks& hooks = painterHooks();
    // As with the lines, the selection enters the key only while an offset is previewed; a mere
    // change of selection does not make station work stale.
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

// The decode, font and cap height revisions stand beside the object fingerprint because the same
// object records draw differently once a glyph, an image or a font has become available.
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

// Taken into both the full raster key and the own key, so a change of the paper wakes the
// invalidation and also tells it that the root cannot be kept.
std::uint64_t paperKey(const CanvasPainterInputs& in)
{
    return combine({in.canvasUnbounded ? 1u : 0u, static_cast<std::uint64_t>(in.canvasWidth),
                    static_cast<std::uint64_t>(in.canvasHeight)});
}

// The raster key's parts beyond the three scene keys.
std::uint64_t rasterOwnKey(const CanvasPainterInputs& in)
{
    // Compared with baseRasterOwnKey to decide whether a partial drop is possible at all. What is
    // mixed in here affects tiles everywhere, so a difference leads to the full drop.
    return combine({in.showQtTileBorders ? 1u : 0u, paperKey(in)});
}

} // namespace

// Mixing depends on order, but the value is just compared with one made by this same function, so
// any fixed order serves. A new input of the raster images has to reach this key, or its change
// returns early in _applyQtRasterInvalidation.
std::uint64_t qtRasterSceneKey(const CanvasPainter& painter)
{
    const CanvasPainterInputs& in = painter.inputs();
    return combine({_v2LineSceneKey(painter), _v2StationSceneKey(painter), in.showQtTileBorders ? 1u : 0u,
                    paperKey(in), _v2CanvasObjectSceneKey(painter)});
}

bool _v2PartsEqualExcept(const SceneKeyParts& previous, const SceneKeyParts& current,
                         const std::vector<std::string>& excluded)
{
    // A list that was never stored is empty and differs in size from a current one, so a missing
    // baseline compares as changed.
    if (previous.size() != current.size())
        return false;
    for (const auto& [name, value] : current) {
        if (std::find(excluded.begin(), excluded.end(), name) != excluded.end())
            continue;
        const SceneKeyValue* before = partNamed(previous, name);
        // Comparing the variants compares the held type too: an integer 1 and a true are different
        // values. Excluded names are skipped before the lookup.
        if (!before || !(*before == value))
            return false;
    }
    return true;
}

// With {a, b} before and {b, c} now the result is a and c: what was shown again and what was newly
// hidden. Each id can come from just one of the two loops, so there are no duplicates.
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

// Answers with the rectangles of the segments and stations whose hidden state flipped, or with
// nothing when another part of the scene changed too. The geometry parts may differ here; the
// caller checks separately that the record lists are the same.
std::optional<std::vector<Rect>> _v2ComputeHideEvictRects(const CanvasPainter& painter, const SceneKeyParts& lineNow,
    const SceneKeyParts& stationNow, const SceneKeyParts& linePrevious, const SceneKeyParts& stationPrevious,
    double inflate)
{
    const QtTileCache::State& s = QtTileCache::instance().state();
    // The hidden sets compared below are those _applyQtRasterInvalidation stored at its last run;
    // without them there is nothing to take a difference from.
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
        // Bounds come from the current list, so an id that was toggled but has no record there
        // adds no rectangle.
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
    // An empty result would read as "nothing to drop" and keep stale images, although the key did
    // change. No answer sends the caller on to the edit comparison or the full drop.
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
    // Equal lengths are compared slot by slot: from [A, B, C] to [A, D, C] B is gone and D is
    // added. Two records that trade places land in both lists, so this branch has no need to
    // refuse a new order.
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
    // Lengths differ, so records are matched by address instead of by slot. If a record stands in
    // the old list twice, emplace keeps its first index.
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
        // The old indices of the kept records must not fall. From [A, B, C] to [A, C] they run 0,
        // 2 and B is gone; to [C, A, D, E] they run 2, 0 and the comparison gives up.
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

// Compares addresses, not contents: an equal copy of a record counts as changed, and a record
// altered in place would go unnoticed.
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
    // The limits start inside out so that the first point replaces all four. Points (0, 0) and
    // (10, 5) with d = 2 give the rectangle from (-2, -2) to (12, 7).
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
    // Infinite, NaN and negative radii are passed over and an empty map gives 0. One infinite
    // radius would otherwise make every rectangle built from the reach infinite and force a full
    // drop.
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
    // The newest map goes to slot 0 and the older of the two is forgotten. When an edit series
    // goes from M1 to M2 to M3, the frame that compares M2 with M3 finds M2 here and measures just
    // M3.
    s.largestRadii[1] = std::move(s.largestRadii[0]);
    s.largestRadii[0] = {radii, largest};
    return largest;
}

} // namespace

// Compares the records with the baseline of the last invalidation and collects where the changed
// ones were and are now. No answer means the change cannot be bounded and the caller has to drop
// everything.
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
    // These are the parts an edit of records may change. The fingerprints of hidden items are
    // missing from the lists on purpose of the comparison: a hide or show that arrives together
    // with an edit fails it and ends in the full drop.
    static const std::vector<std::string> lineData{"lineData", "metroLine", "geom"};
    static const std::vector<std::string> stationData{"lineData", "stationData", "stationGeom", "metroLine", "geom"};
    static const std::vector<std::string> objectData{"canvasObjects"};
    if (!_v2PartsEqualExcept(s.rasterLineParts, _v2LineSceneKeyPartsNow(painter), lineData)
        || !_v2PartsEqualExcept(s.rasterStationParts, _v2StationSceneKeyPartsNow(painter), stationData)
        || !_v2PartsEqualExcept(s.rasterObjectParts, _v2CanvasObjectSceneKeyPartsNow(painter), objectData))
        return std::nullopt;
    // The fingerprint of the metro lines is excused above, so they are checked here by identity. A
    // changed line or glyph would reach whatever uses it, which the rectangles below do not
    // follow.
    if (!samePointers(*s.baseMetroLines, *in.metroLines) || !samePointers(*s.baseGlyphs, *in.glyphs))
        return std::nullopt;
    // The junction levels are often one map changed in place: only their content stamps tell, and a changed
    // one is not compared entry by entry.
    if (in.arcZIndices->stamp() != s.baseArcZStamp || in.stubZIndices->stamp() != s.baseStubZStamp)
        return std::nullopt;

    // Plain pointers: the gone records are owned by the baseline lists and the added ones by the
    // painter's inputs, so both must stay in place until the rectangles are built.
    std::vector<const BaseSegment*> segGone, segAdded;
    std::vector<const StationData*> stationGone, stationAdded;
    std::vector<const CanvasObjectData*> objectGone, objectAdded;
    if (!diffRecords(*s.baseSegments, *in.segments, segGone, segAdded)
        || !diffRecords(*s.baseStations, *in.stations, stationGone, stationAdded)
        || !diffRecords(*s.baseObjects, *in.canvasObjects, objectGone, objectAdded))
        return std::nullopt;

    // Fillets and trims of the neighbours reach this far from a shared node, padding and halo beyond that.
    const TileMargins m = tileMarginsFor(*in.metroLines);
    // The larger radius of both maps is used because the old picture has to be cleared as well as
    // the new one drawn. With inflate 10, maxW 8, maxP 2 and radii of 30 and 50 the reach is 10 +
    // 2 * 10 + 50 = 80.
    const double reach = inflate + 2 * (m.maxW + m.maxP)
        + std::max(largestRadius(s, s.baseCornerRadii), largestRadius(s, in.cornerRadii));
    std::vector<Rect> rects;
    std::unordered_set<std::int64_t> dashedLines;
    // Roads count as dashed here. A line id without a record counts as solid.
    const auto lineDashes = [&](std::int64_t lineId) {
        for (const MetroLinePtr& line : *in.metroLines) {
            if (line && line->id == lineId)
                return line->style == LineStyle::dashed || line->style == LineStyle::road;
        }
        return false;
    };
    // An old record may still have its bounds in restBounds, looked up by address, and is measured
    // again otherwise; a new record is measured directly.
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
        // Both lists are walked because the rest of the line has to be cleared where it was and
        // drawn where it is. An unchanged segment therefore gives its rectangle twice, which does
        // not alter which tiles are hit.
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
        // A stored upper bound that is not exact may be larger than the station, so it is not
        // used; the bounds are then measured.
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
        // The changed lines' rectangles by cells of a coarse grid: a large selection moved gives thousands of
        // them, asked for each of the map's stations.
        constexpr double kCell = 1024;
        // Floor, not truncation, keeps negative coordinates in cells of their own: -1 falls in
        // cell -1, 1023 in cell 0 and 1024 in cell 1.
        const auto cellOf = [](double v) { return static_cast<std::int64_t>(std::floor(v / kCell)); };
        // Two cells may get the same key. That merely puts extra candidates in one bucket, since
        // meets() decides on the real rectangles.
        const auto cellKey = [](std::int64_t x, std::int64_t y) {
            return static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(y);
        };
        std::unordered_map<std::uint64_t, std::vector<std::size_t>> cells;
        bool spread = false;
        // Covers the rectangles gathered so far, those of changed stations included. The ones
        // pushed for further stations below come after lineRects and are not tested, so one
        // redrawn station does not pull in the next.
        for (std::size_t k = 0; k < lineRects && !spread; ++k) {
            const Rect& r = rects[k];
            const std::int64_t x0 = cellOf(r.left), x1 = cellOf(r.right), y0 = cellOf(r.top), y1 = cellOf(r.bottom);
            // A rectangle over very many cells (or not finite) is looked at by every station directly.
            if (!r.isFinite() || (x1 - x0 + 1) * (y1 - y0 + 1) > 64) {
                spread = true;
                break;
            }
            for (std::int64_t y = y0; y <= y1; ++y) {
                for (std::int64_t x = x0; x <= x1; ++x)
                    cells[cellKey(x, y)].push_back(k);
            }
        }
        // A rectangle is entered in each cell it covers, so two that overlap share at least one
        // cell and looking through the cells of r misses none. When the grid was given up, or r
        // itself covers too many cells, all rectangles are tested in turn.
        const auto meetsLines = [&](const Rect& r) {
            const bool few = r.isFinite() && (cellOf(r.right) - cellOf(r.left) + 1) * (cellOf(r.bottom) - cellOf(r.top) + 1) <= 64;
            if (spread || !few) {
                for (std::size_t k = 0; k < lineRects; ++k) {
                    if (meets(r, rects[k]))
                        return true;
                }
                return false;
            }
            const std::int64_t x0 = cellOf(r.left), x1 = cellOf(r.right), y0 = cellOf(r.top), y1 = cellOf(r.bottom);
            for (std::int64_t y = y0; y <= y1; ++y) {
                for (std::int64_t x = x0; x <= x1; ++x) {
                    const auto found = cells.find(cellKey(x, y));
                    if (found == cells.end())
                        continue;
                    for (const std::size_t k : found->second) {
                        if (meets(r, rects[k]))
                            return true;
                    }
                }
            }
            return false;
        };
        // stationBounds, stationBoundsExact, stationBoundsShift and stationRestOwners are read by
        // the same index and must be kept in step.
        for (std::size_t i = 0; i < s.stationBounds.size(); ++i) {
            Rect r = s.stationBounds[i];
            if (!meetsLines(r))
                continue;
            // An upper bound meets more: the exact bounds decide.
            if (!s.stationBoundsExact[i]) {
                // The owner's bounds are at its rest position; the stored shift moves them to
                // where this station stands. Bounds from (0, 0) to (40, 20) with a shift of (5, 0)
                // become (5, 0) to (45, 20).
                r = translated(stationBoundsOf(*s.stationRestOwners[i]), s.stationBoundsShift[i]);
                if (!meetsLines(r))
                    continue;
            }
            rects.push_back(grownBy(r, inflate));
        }
    }
    // The old box clears the object where it was, the new box draws it where it is; an object
    // changed in its slot gives both.
    for (const CanvasObjectData* object : objectGone)
        rects.push_back(grownBy(canvasObjectBoundingBox(*object), inflate));
    for (const CanvasObjectData* object : objectAdded)
        rects.push_back(grownBy(canvasObjectBoundingBox(*object), inflate));
    // Comparisons with NaN are false, so such a rectangle would meet no tile and leave stale
    // pixels behind. One bad rectangle gives up the partial drop.
    for (const Rect& r : rects) {
        if (!r.isFinite())
            return std::nullopt;
    }
    // Unlike the hide and show version, an empty list is an answer here: no record differs, and
    // the caller keeps its images.
    return rects;
}

// ---- The raster invalidation ----

void dropAllQtImages(QtTileCache::State& s)
{
    s.images.clear();
    s.inFlight.clear();
    ++s.epoch;
}

// Tries the cheapest way first: nothing while the key is the same, then the rectangles of a hide
// or show, then those of an edit, and last a full drop. Whichever way is taken, the baseline is
// renewed at the end for the next comparison.
void _applyQtRasterInvalidation(const CanvasPainter& painter)
{
    QtTileCache::State& s = QtTileCache::instance().state();
    const std::uint64_t key = qtRasterSceneKey(painter);
    if (key == s.qtTilesKey)
        return;
    const CanvasPainterInputs& in = painter.inputs();
    const TileMargins m = tileMarginsFor(*in.metroLines);
    // The previous parts given here are lineSceneKeyParts and stationSceneKeyParts, which this
    // function does not write; the edit comparison uses the raster parts stored at the end.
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
    // Tile keys are turned into world rectangles through the root, so images can be kept only
    // while the root they were placed by still stands.
    const bool rootKept = s.qtRootRect && s.qtRootRect->width() > 0 && ownKey == s.baseRasterOwnKey;
    // Remembered now because rects may be reset or refilled by the edit path, while the branches
    // below still need to know that a toggle was found.
    const bool toggled = rects.has_value();
    if (!rootKept || !(rects && sameLists)) {
        rects.reset();
        // An edit of a few records drops only what they reach, as long as the root still holds them all.
        if (rootKept)
            rects = _v2ComputeEditEvictRects(painter, m.hideEvict);
        // On an unbounded canvas the changes must stay 40 units inside the root. With a root from
        // 0 to 1000 a rectangle reaching 960 passes, one reaching 970 leads to the full drop.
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
        // Overlapping rectangles are each counted in full, so the area errs towards dropping the
        // image. A tile of 256 by 256 units has a limit of 32768: waiting patches of 10000 and new
        // ones of 20000 keep it, another 3600 makes 33600 and drops it.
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
                // Patches from earlier edits that still wait count too; otherwise a series of
                // small edits could pile up more redrawing than a new image costs.
                for (const Rect& r : it->second.patches)
                    area += r.width() * r.height();
                if (area <= 0.5 * w.width() * w.height()) {
                    it->second.patches.insert(it->second.patches.end(), inside.begin(), inside.end());
                    ++it;
                    continue;
                }
            }
            if (hit) {
                // The key belongs to the image entry, so it has to be used before that entry is
                // erased.
                s.inFlight.erase(it->first);
                it = s.images.erase(it);
            } else {
                ++it;
            }
        }
        // Covers tiles that have no image yet, and also those just patched: a build begun before
        // the change holds the old content either way.
        for (auto it = s.inFlight.begin(); it != s.inFlight.end();) {
            const Rect w = _qtTileWorldRect(it->first, root);
            const bool hit = std::any_of(rects->begin(), rects->end(), [&](const Rect& r) {
                return w.left < r.right && r.left < w.right && w.top < r.bottom && r.top < w.bottom;
            });
            it = hit ? s.inFlight.erase(it) : std::next(it);
        }
        // Builds under way recorded before the toggle.
        ++s.epoch;
        // Moves the rectangles out, so this has to come after both loops. Edits land here as well
        // as hides and shows, despite the name.
        s.pendingHideEvictRects = std::move(rects);
    } else {
        ++s.counters.fullRasterInvalidations;
        dropAllQtImages(s);
        // The root goes with the images: until a new one is set, rootKept is false and no partial
        // drop is tried.
        s.qtRootRect.reset();
        s.pendingHideEvictRects.reset();
        // Scene keys are never 0, so setting these to 0 makes them differ from any current key.
        if (toggled) {
            // The toggle came with an edit: the pictures cannot be evicted partly either.
            s.lineTilesKey = 0;
            s.stationUnderlayTilesKey = 0;
            s.stationTopTilesKey = 0;
        }
    }
    // Stored on both paths and all together. If one field kept an older state, the next difference
    // would be taken against a scene that was never drawn as a whole.
    s.qtTilesKey = key;
    s.prevHiddenSegmentIds = *in.hiddenSegmentIds;
    s.prevHiddenStationIds = *in.hiddenStationIds;
    s.prevHiddenValid = true;
    // Holding the lists also keeps their records alive, so the address of an old record cannot be
    // reused by a new one and pass for unchanged in the next comparison.
    s.baseSegments = in.segments;
    s.baseStations = in.stations;
    s.baseCornerRadii = in.cornerRadii;
    s.baseArcZIndices = in.arcZIndices;
    s.baseStubZIndices = in.stubZIndices;
    s.baseMetroLines = in.metroLines;
    s.baseGlyphs = in.glyphs;
    s.baseObjects = in.canvasObjects;
    s.baseRasterOwnKey = ownKey;
    // The stamps are copied as values because the map held above may be the live one, whose own
    // stamp moves along with it.
    s.baseArcZStamp = in.arcZIndices->stamp();
    s.baseStubZStamp = in.stubZIndices->stamp();
    s.rasterLineParts = _v2LineSceneKeyPartsNow(painter);
    s.rasterStationParts = _v2StationSceneKeyPartsNow(painter);
    s.rasterObjectParts = _v2CanvasObjectSceneKeyPartsNow(painter);
}

} // namespace vel
