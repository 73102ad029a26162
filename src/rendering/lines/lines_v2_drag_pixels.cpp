// A drag frame on screen from images of the ghost and of the lines kept for the drag: drawn once, then
// moved by whole device pixels and mended only where a table keyed by places changes what is drawn.

#include "core/hash_combine.h"
#include "models/functions/geometry.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"
#include "rendering/debug/render_probe.h"
#include "rendering/export/canvas_draw_target.h"
#include "rendering/lines/lines_v2.h"
#include "rendering/lines/lines_v2_internal.h"
#include "rendering/painter_environment.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

namespace vel {

using namespace lines_v2_detail;

namespace {

// While a selection is dragged its ghost stays where it is and the preview moves by whole shapes: the two
// are drawn once into images and each pointer move only composites them at the new offset.
struct KeptDragImage {
    std::string key;
    KeptLayerKey pins; // holds the records the key points into alive
    QImage image;      // as drawn, and mended since
    // The image cut into blocks, only those with ink (a dragged selection leaves most of the view empty):
    // each frame blends only them. Copies, each in one piece of memory, which blend faster than views into
    // the image; corners are its pixels.
    std::vector<std::pair<QPoint, QImage>> blocks;
    std::vector<QImage> cells; // per block of the image, row by row: its copy, or none without ink
    bool drawn = false;
    Point drawnAt;  // where the content's anchor was drawn
    double reach = 0; // how far from it the anchor may go while the image still covers the view
    double deviceX = 0; // the image's corner on the device at that place
    double deviceY = 0;
    // The anchor whose places the document's tables were looked up at, and the nodes where they had entries
    // then, as seen from it.
    Point tablesAt;
    std::vector<Point> placed;

    void clear() { *this = KeptDragImage(); }
};

constexpr int kKeptBlock = 64;

bool blockInked(const QImage& image, int left, int top)
{
    const int columns = std::min(kKeptBlock, image.width() - left);
    const int bottom = std::min(top + kKeptBlock, image.height());
    for (int y = top; y < bottom; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y)) + left;
        for (int x = 0; x < columns; ++x) {
            if (row[x] >> 24)
                return true;
        }
    }
    return false;
}

// Cuts the blocks meeting the areas from the image again (none where it has no ink), then lists the inked
// blocks.
void findInkedBlocks(KeptDragImage& slot, const std::vector<QRect>& areas)
{
    const QImage& image = slot.image;
    const int columns = (image.width() + kKeptBlock - 1) / kKeptBlock;
    const int rows = (image.height() + kKeptBlock - 1) / kKeptBlock;
    slot.cells.resize(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
    for (const QRect& area : areas) {
        const QRect within = area & image.rect();
        if (within.isEmpty())
            continue;
        for (int by = within.top() / kKeptBlock; by <= within.bottom() / kKeptBlock; ++by) {
            for (int bx = within.left() / kKeptBlock; bx <= within.right() / kKeptBlock; ++bx) {
                const int left = bx * kKeptBlock;
                const int top = by * kKeptBlock;
                QImage& cell = slot.cells[static_cast<std::size_t>(by * columns + bx)];
                cell = blockInked(image, left, top) ? image.copy(left, top, std::min(kKeptBlock, image.width() - left),
                                                          std::min(kKeptBlock, image.height() - top))
                                                    : QImage();
            }
        }
    }
    slot.blocks.clear();
    for (int by = 0; by < rows; ++by) {
        for (int bx = 0; bx < columns; ++bx) {
            const QImage& cell = slot.cells[static_cast<std::size_t>(by * columns + bx)];
            if (!cell.isNull())
                slot.blocks.emplace_back(QPoint(bx * kKeptBlock, by * kKeptBlock), cell);
        }
    }
}

struct KeptDragPixels {
    std::mutex mutex; // a frame painted elsewhere at the same time is drawn directly
    KeptDragImage ghost;
    KeptDragImage layer;
};

KeptDragPixels& keptDragPixels()
{
    static auto* kept = [] {
        auto* created = new KeptDragPixels();
        registerPainterStateReset("keptDragPixels", [created]() {
            const std::lock_guard<std::mutex> lock(created->mutex);
            created->ghost.clear();
            created->layer.clear();
        });
        return created;
    }();
    return *kept;
}

// Larger images are not kept (the frame is drawn directly).
constexpr qint64 kMaxKeptDragPixels = qint64{16} << 20;
// Content up to this many pixels is drawn whole (16 MB an image); larger content only around the view.
constexpr qint64 kMaxWholeDragPixels = qint64{4} << 20;

std::uint64_t hashString(const std::string& s)
{
    return std::hash<std::string_view>()(s);
}

std::uint64_t hashPoint(std::uint64_t h, Point p)
{
    return hashCombine(hashCombine(h, bitsOf(p.x)), bitsOf(p.y));
}

// Places as seen from an anchor, rounded to a 4096th of a device pixel: the snapped delta of a drag moves
// the whole overlay, and a copy moved by it hashes the same (the sums of the move differ only in their
// last bits).
struct RelativePlaces {
    Point anchor;
    double perUnit = 1; // the rounding steps per unit of drawing

    std::uint64_t add(std::uint64_t h, Point p) const
    {
        return hashPoint(h, Point(std::nearbyint((p.x - anchor.x) * perUnit), std::nearbyint((p.y - anchor.y) * perUnit)));
    }
};

// Everything a segment draws with, its places relative to the anchor.
std::uint64_t hashSegment(std::uint64_t h, const BaseSegment& s, const RelativePlaces& places)
{
    const SegmentFields& f = s.fields();
    h = hashCombine(h, static_cast<std::uint64_t>(s.kind()));
    h = hashCombine(h, hashString(f.id));
    h = places.add(places.add(h, f.start), f.end);
    h = hashCombine(hashCombine(h, static_cast<std::uint64_t>(f.zIndex)), static_cast<std::uint64_t>(f.lineId));
    h = hashCombine(h, f.zLevelPadding);
    h = hashPoint(hashPoint(h, f.entryTangent), f.exitTangent);
    h = hashCombine(hashCombine(h, static_cast<std::uint64_t>(f.startCap)), static_cast<std::uint64_t>(f.endCap));
    if (const ArcSegment* arc = s.asArc())
        h = hashCombine(places.add(h, arc->center()), bitsOf(arc->radius()));
    return h;
}

std::uint64_t hashStation(std::uint64_t h, const StationData& st, const RelativePlaces& places)
{
    // A moved copy names its node after its new place; any other node id is part of what is drawn.
    const bool nodeAtPlace = st.nodeId == nodeIdForOffset(st.position);
    h = hashCombine(hashCombine(h, hashString(st.id)), nodeAtPlace ? 0x4E0D3A11ull : hashString(st.nodeId));
    h = places.add(h, st.position);
    h = hashCombine(hashCombine(h, static_cast<std::uint64_t>(st.stationState)), static_cast<std::uint64_t>(st.zIndex));
    for (const double v : {st.stretchForward, st.stretchBackward, st.stretchTanForward, st.stretchTanBackward})
        h = hashCombine(h, bitsOf(v));
    h = hashCombine(h, st.stretchAngle ? bitsOf(*st.stretchAngle) : 0x5A5A5A5Aull);
    h = hashCombine(h, st.lineIds.size());
    for (const std::int64_t id : st.lineIds)
        h = hashCombine(h, static_cast<std::uint64_t>(id));
    h = hashCombine(h, st.excludedLineIds.size());
    for (const std::int64_t id : st.excludedLineIds)
        h = hashCombine(h, static_cast<std::uint64_t>(id));
    return h;
}

// The nodes of a drag where a document table keyed by places (corner radii, junction levels, hidden arcs
// and stubs) has an entry: only there may the content draw otherwise once moved. The line cache groups
// corner entries by their corner alone (a seal gives way to any fillet there), so a corner or either end of
// a stub on a node counts. Kept for the last lists, which are held, so that only a grid step looks again.
// Any thread, one at a time.
struct PlacedNodes {
    std::vector<Point> nodes;
    // A line with dashes ends at one of them: its dashes are laid out along the whole line, so an entry
    // there may move every dash of it.
    bool dashed = false;
};

std::shared_ptr<const PlacedNodes> dragNodesOnPlacedTables(const CanvasPainterInputs& in)
{
    struct Last {
        std::mutex mutex;
        Shared<PointSet> nodes;
        Shared<CornerRadiusMap> cornerRadii;
        Shared<JunctionZIndexMap> arcZIndices;
        Shared<StubZIndexMap> stubZIndices;
        Shared<JunctionKeySet> hiddenArcs;
        Shared<StubKeySet> hiddenStubs;
        Shared<std::vector<SegmentPtr>> segments;
        Shared<std::vector<MetroLinePtr>> metroLines;
        std::shared_ptr<const PlacedNodes> placed;
    };
    static auto* last = [] {
        auto* created = new Last();
        registerPainterStateReset("dragNodesOnPlacedTables", [created]() {
            const std::lock_guard<std::mutex> lock(created->mutex);
            created->nodes.reset();
            created->cornerRadii.reset();
            created->arcZIndices.reset();
            created->stubZIndices.reset();
            created->hiddenArcs.reset();
            created->hiddenStubs.reset();
            created->segments.reset();
            created->metroLines.reset();
            created->placed.reset();
        });
        return created;
    }();
    const std::lock_guard<std::mutex> lock(last->mutex);
    if (last->placed && last->nodes == in.movingNodePositions && last->cornerRadii == in.cornerRadii
        && last->arcZIndices == in.arcZIndices && last->stubZIndices == in.stubZIndices
        && last->hiddenArcs == in.hiddenArcs && last->hiddenStubs == in.hiddenStubs
        && last->segments == in.segments && last->metroLines == in.metroLines)
        return last->placed;
    const PointSet& nodes = *in.movingNodePositions;
    auto placed = std::make_shared<PlacedNodes>();
    PointSet found;
    auto add = [&](const Point& p) {
        if (nodes.contains(p) && !found.contains(p)) {
            found.insert(p);
            placed->nodes.push_back(p);
        }
    };
    for (const auto& [key, radius] : *in.cornerRadii)
        add(key.corner);
    for (const auto& [key, z] : *in.arcZIndices)
        add(key.corner);
    for (const JunctionKey& key : *in.hiddenArcs)
        add(key.corner);
    for (const auto& [key, z] : *in.stubZIndices) {
        add(key.a);
        add(key.b);
    }
    for (const StubKey& key : *in.hiddenStubs) {
        add(key.a);
        add(key.b);
    }
    if (!found.empty()) {
        std::set<std::int64_t> dashedLines;
        for (const MetroLinePtr& line : *in.metroLines) {
            if (line && (line->style == LineStyle::road || line->style == LineStyle::dashed))
                dashedLines.insert(line->id);
        }
        for (const SegmentPtr& s : *in.segments) {
            if (s && dashedLines.contains(s->lineId()) && (found.contains(s->start()) || found.contains(s->end()))) {
                placed->dashed = true;
                break;
            }
        }
    }
    last->nodes = in.movingNodePositions;
    last->cornerRadii = in.cornerRadii;
    last->arcZIndices = in.arcZIndices;
    last->stubZIndices = in.stubZIndices;
    last->hiddenArcs = in.hiddenArcs;
    last->hiddenStubs = in.hiddenStubs;
    last->segments = in.segments;
    last->metroLines = in.metroLines;
    last->placed = placed;
    return placed;
}

// The device pixels of the kept image to draw again around the nodes (drawing places of this frame): where
// a table entry there changes what is drawn, a fillet, the trims and stubs beside it, or a seal, each with
// its casing. Overlapping areas are merged where their bounds cover no more than the two (a merged area is
// composed once; one spanning a diagonal line of nodes would hold much that needs no drawing).
std::vector<QRect> mendedAreas(const CanvasPainterInputs& in, const QTransform& device, const KeptDragImage& slot,
    QPoint move, const std::vector<Point>& nodes)
{
    const Extremes e = lineExtremes(*in.metroLines);
    const double reach = largestCornerRadius(in) + e.width + e.padding;
    std::vector<QRect> areas;
    for (const Point& node : nodes) {
        const double left = std::floor(device.m11() * (node.x - reach) + device.dx() - slot.deviceX - move.x()) - 2;
        const double top = std::floor(device.m22() * (node.y - reach) + device.dy() - slot.deviceY - move.y()) - 2;
        const double right = std::ceil(device.m11() * (node.x + reach) + device.dx() - slot.deviceX - move.x()) + 2;
        const double bottom = std::ceil(device.m22() * (node.y + reach) + device.dy() - slot.deviceY - move.y()) + 2;
        if (!(right > 0 && bottom > 0 && left < slot.image.width() && top < slot.image.height()))
            continue;
        const QRect area = QRect(QPoint(static_cast<int>(std::max(left, 0.0)), static_cast<int>(std::max(top, 0.0))),
                               QPoint(static_cast<int>(std::min<double>(right, slot.image.width())) - 1,
                                   static_cast<int>(std::min<double>(bottom, slot.image.height())) - 1));
        if (!area.isEmpty())
            areas.push_back(area);
    }
    for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t i = 0; i < areas.size() && !merged; ++i) {
            for (std::size_t j = i + 1; j < areas.size(); ++j) {
                const QRect both = areas[i] | areas[j];
                auto size = [](const QRect& r) { return static_cast<qint64>(r.width()) * r.height(); };
                if (areas[i].intersects(areas[j]) && size(both) <= size(areas[i]) + size(areas[j])) {
                    areas[i] = both;
                    areas.erase(areas.begin() + static_cast<std::ptrdiff_t>(j));
                    merged = true;
                    break;
                }
            }
        }
    }
    return areas;
}

// Draws the areas of the kept image again as the composition draws them in this frame, each into an image of
// its own whose edges cut it exactly, then copied in.
void mendKeptImage(const CanvasPainter& painter, const LinesV2Call& call, const QTransform& device, KeptDragImage& slot,
    QPoint move, const std::vector<QRect>& areas, LinesPart part)
{
    const CanvasPainterInputs& in = painter.inputs();
    for (const QRect& area : areas) {
        QImage patch(area.size(), QImage::Format_ARGB32_Premultiplied);
        if (patch.isNull())
            continue;
        patch.fill(Qt::transparent);
        // Drawing places to the patch's pixels: as to the device, then to the kept image, then to the area.
        const double dx = device.dx() - slot.deviceX - move.x() - area.left();
        const double dy = device.dy() - slot.deviceY - move.y() - area.top();
        {
            QPainterCanvas canvas(patch);
            canvas.concat(QTransform(device.m11(), 0, 0, device.m22(), dx, dy));
            CanvasDrawTarget patchTarget(canvas);
            LinesV2Call c = call;
            c.cullRect = grown(Rect(-dx / device.m11(), -dy / device.m22(), (area.width() - dx) / device.m11(),
                                   (area.height() - dy) / device.m22()),
                1 / in.scale);
            const SegmentsByLineZ groups = groupSegmentsInView(painter, call.view, c.cullRect, nullptr, *call.cache);
            c.segmentsByLineZ = &groups;
            LinesV2Memo memo;
            c.memo = &memo;
            composeLines(painter, patchTarget, c, part);
        }
        const auto bytes = static_cast<std::size_t>(area.width()) * 4;
        for (int y = 0; y < area.height(); ++y)
            std::memcpy(slot.image.scanLine(area.top() + y) + static_cast<std::ptrdiff_t>(area.left()) * 4,
                patch.constScanLine(y), bytes);
    }
    findInkedBlocks(slot, areas);
}

} // namespace

namespace lines_v2_detail {

// A drag frame on screen where everything the call draws moves as one (every segment with both ends, every
// station with them): the ghost and the content of the "lines" layer come from images kept for the drag,
// drawn again only when what they show, the scale or the offset's place within a pixel changes. False
// when the frame must be drawn directly.
bool drawDragFromKeptPixels(const CanvasPainter& painter, DrawTarget& target, const LinesV2Call& call)
{
    const CanvasPainterInputs& in = painter.inputs();
    if (call.tileKey != kDirectPaintTileKey || !call.view || in.isExport || !painter.shouldDrawSegmentGhost())
        return false;
    auto* raster = dynamic_cast<QPainterCanvas*>(target.rawCanvas());
    if (!raster)
        return false;
    const QTransform device = raster->deviceMatrix();
    if (device.type() > QTransform::TxScale || !(device.m11() > 0) || !(device.m22() > 0))
        return false;
    const std::vector<SegmentPtr>& segments = *in.segments;
    const std::size_t n = segments.size();
    if (!listsEverySegment(*in.movingLineIndices, n))
        return false;
    const std::vector<StationDataPtr>& stations = *in.stations;
    if (in.drawStations) {
        if (in.selectedStations->size() != stations.size())
            return false;
        for (const int i : *in.selectedStations) {
            if (i < 0 || static_cast<std::size_t>(i) >= stations.size() || !stations[static_cast<std::size_t>(i)])
                return false;
        }
        // A stretched station takes its axis from the segments at its drawn place: not a rigid move.
        for (const StationDataPtr& st : stations) {
            if (st->isStretched())
                return false;
        }
    }

    // The content by its shape, as seen from the first segment's start: a grid step of the drag moves it
    // whole, and the images follow that anchor. Where the document's tables keyed by places reach the
    // content, its place is part of what is drawn.
    if (!segments.front())
        return false;
    const RelativePlaces places{segments.front()->start(), 4096 * std::max(device.m11(), device.m22())};
    const Point anchor = places.anchor;
    std::uint64_t content = hashCombine(0x6B1D7E5Aull, n);
    // Around the nodes on such entries the images are drawn again after a grid step; dashes laid out along a
    // whole line cannot be mended there, so such content is kept only at its place.
    const std::shared_ptr<const PlacedNodes> placed = dragNodesOnPlacedTables(in);
    if (placed->dashed)
        content = hashPoint(content, anchor);
    std::vector<Point> placedFromAnchor;
    placedFromAnchor.reserve(placed->nodes.size());
    for (const Point& node : placed->nodes)
        placedFromAnchor.push_back(node - anchor);
    constexpr double inf = std::numeric_limits<double>::infinity();
    Rect bounds(inf, inf, -inf, -inf);
    for (const SegmentPtr& s : segments) {
        if (!s || !in.movingNodePositions->contains(s->start()) || !in.movingNodePositions->contains(s->end()))
            return false;
        content = hashSegment(content, *s, places);
        const Rect r = segmentDrawnBounds(*s);
        bounds = Rect(std::min(bounds.left, r.left), std::min(bounds.top, r.top), std::max(bounds.right, r.right),
            std::max(bounds.bottom, r.bottom));
    }
    if (in.drawStations) {
        content = hashCombine(content, stations.size());
        for (const StationDataPtr& st : stations)
            content = hashStation(content, *st, places);
    }
    content = hashCombine(content, in.hiddenSegmentIds->size());
    for (const std::string& id : *in.hiddenSegmentIds)
        content = hashCombine(content, hashString(id));
    // Nothing the lines draw (casings, caps, fillets, seals) reaches beyond this.
    const Extremes e = lineExtremes(*in.metroLines);
    bounds = grown(bounds, 2 * (e.width + e.padding) + largestCornerRadius(in) + 28 / in.scale + 1);
    if (!(bounds.left <= bounds.right && bounds.top <= bounds.bottom))
        return false;

    KeptLayerKey key;
    key.add(content);
    for (const double v : {in.scale, in.rasterPixelRatio, in.stationLabelFontSize, device.m11(), device.m22()})
        key.add(v);
    for (const std::int64_t v : {in.lineDataFingerprint, in.stationGeometryFingerprint, in.metroLineFingerprint,
             in.geometryFingerprint, in.hiddenSegmentIdsFingerprint, in.hiddenStationIdsFingerprint})
        key.add(static_cast<std::uint64_t>(v));
    key.add(hashString(in.stationLabelFontFamily));
    key.add(static_cast<std::uint64_t>(in.disableAntiAliasing) | static_cast<std::uint64_t>(in.drawStations) << 1
        | static_cast<std::uint64_t>(in.drawArcSegments) << 2 | static_cast<std::uint64_t>(in.drawStraightSegments) << 3
        | static_cast<std::uint64_t>(in.suppressMovingSegments) << 4);
    key.add(in.metroLines);
    key.add(in.cornerRadii);
    key.add(in.arcZIndices);
    key.add(in.stubZIndices);
    key.add(in.hiddenStubs);
    key.add(in.hiddenArcs);
    key.add(in.hiddenStationIds);
    if (in.lineRenderCache)
        key.add(in.lineRenderCache);

    for (const double v : {call.cullRect.left, call.cullRect.top, call.cullRect.right, call.cullRect.bottom,
             device.m11(), device.m22(), device.dx(), device.dy()})
        key.add(v);

    // Each image is drawn by the composition itself at the place of that frame, over the view grown by a
    // margin; a later place whole device pixels away (within 1/256 px) and within the margin composites
    // it moved by those pixels. The ghost moves with the anchor, the preview also by the drag offset.
    const Point offset = in.selectionDragPreviewOffset;
    const double margin = 96 / in.scale;
    auto meet = [](const Rect& a, const Rect& b) {
        return Rect(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom));
    };
    struct Part {
        KeptDragImage* slot;
        const char* tag;
        Point shift; // of the drawn content from the stored places
        double reach;
        LinesPart part;
    };
    KeptDragPixels& kept = keptDragPixels();
    const std::unique_lock<std::mutex> lock(kept.mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    const Part parts[] = {{&kept.ghost, "ghost", Point(), margin, LinesPart::ghost},
        {&kept.layer, "lines", offset, margin, LinesPart::layerContent}};
    // The device pixels by which the content lies from where the slot's image was drawn, when whole.
    auto wholeMove = [&](const KeptDragImage& slot, const Part& p) -> std::optional<QPoint> {
        const Point d = anchor + p.shift - slot.drawnAt;
        if (!(std::abs(d.x) <= slot.reach && std::abs(d.y) <= slot.reach))
            return std::nullopt;
        const double mx = device.m11() * d.x;
        const double my = device.m22() * d.y;
        const double rx = std::round(mx);
        const double ry = std::round(my);
        if (!(std::abs(mx - rx) <= 1.0 / 256 && std::abs(my - ry) <= 1.0 / 256))
            return std::nullopt;
        return QPoint(static_cast<int>(rx), static_cast<int>(ry));
    };
    struct Drawn {
        Rect area;
        double left = 0, top = 0, right = 0, bottom = 0;
    };
    // Where a new image would lie; nothing when the content is out of view or too large to keep.
    std::optional<Drawn> fresh[2];
    bool missing[2] = {false, false};
    bool wholeContent[2] = {false, false};
    // The areas of a kept image to draw again: the content moved onto or off entries of the tables.
    std::optional<std::vector<QRect>> mend[2];
    for (std::size_t k = 0; k < 2; ++k) {
        const Part& p = parts[k];
        KeptLayerKey full = key;
        full.add(hashString(p.tag));
        const KeptDragImage& slot = *p.slot;
        const std::optional<QPoint> move = slot.drawn && slot.key == full.bytes() ? wholeMove(slot, p) : std::nullopt;
        if (move && (slot.tablesAt == anchor || (slot.placed.empty() && placed->nodes.empty())))
            continue;
        if (move) {
            std::vector<Point> nodes;
            for (const Point& r : slot.placed)
                nodes.push_back(anchor + r + p.shift);
            for (const Point& node : placed->nodes)
                nodes.push_back(node + p.shift);
            std::vector<QRect> areas = mendedAreas(in, device, slot, *move, nodes);
            double pixels = 0;
            for (const QRect& area : areas)
                pixels += static_cast<double>(area.width()) * area.height();
            // Past half the image, drawing it whole costs about as much.
            if (pixels <= 0.5 * slot.image.width() * slot.image.height()) {
                mend[k] = std::move(areas);
                continue;
            }
        }
        missing[k] = true;
        const Rect moved(bounds.left + p.shift.x, bounds.top + p.shift.y, bounds.right + p.shift.x, bounds.bottom + p.shift.y);
        Drawn d;
        // Content of a few megapixels is drawn whole, so that no later place of the drag needs it drawn again;
        // larger content is drawn over the view and its margin only.
        const double wholePixels = device.m11() * (moved.right - moved.left) * device.m22() * (moved.bottom - moved.top);
        wholeContent[k] = wholePixels <= static_cast<double>(kMaxWholeDragPixels);
        d.area = wholeContent[k] ? moved : meet(moved, grown(call.cullRect, p.reach + 1 / in.scale));
        if (!(d.area.left < d.area.right && d.area.top < d.area.bottom))
            continue;
        d.left = std::floor(device.m11() * d.area.left + device.dx());
        d.top = std::floor(device.m22() * d.area.top + device.dy());
        d.right = std::ceil(device.m11() * d.area.right + device.dx());
        d.bottom = std::ceil(device.m22() * d.area.bottom + device.dy());
        constexpr double limit = 1 << 28;
        for (const double v : {d.left, d.top, d.right, d.bottom}) {
            if (!(std::abs(v) < limit))
                return false;
        }
        if ((d.right - d.left) * (d.bottom - d.top) > static_cast<double>(kMaxKeptDragPixels))
            return false;
        fresh[k] = d;
    }

    for (std::size_t k = 0; k < 2; ++k) {
        const Part& p = parts[k];
        KeptDragImage& slot = *p.slot;
        if (p.part == LinesPart::layerContent)
            RenderDebugProbe::instance().recordSaveLayer("lines");
        if (missing[k]) {
            slot.clear();
            if (!fresh[k])
                continue;
            const Drawn& d = *fresh[k];
            QImage image(static_cast<int>(d.right - d.left), static_cast<int>(d.bottom - d.top),
                QImage::Format_ARGB32_Premultiplied);
            if (image.isNull())
                continue;
            image.fill(Qt::transparent);
            {
                QPainterCanvas canvas(image);
                canvas.concat(QTransform(device.m11(), 0, 0, device.m22(), device.dx() - d.left, device.dy() - d.top));
                CanvasDrawTarget imageTarget(canvas);
                LinesV2Call c = call;
                c.cullRect = d.area;
                const SegmentsByLineZ groups = groupSegmentsInView(painter, call.view, d.area, nullptr, *call.cache);
                c.segmentsByLineZ = &groups;
                LinesV2Memo memo;
                c.memo = &memo;
                composeLines(painter, imageTarget, c, p.part);
            }
            KeptLayerKey full = key;
            full.add(hashString(p.tag));
            slot.key = full.bytes();
            slot.pins = std::move(full);
            slot.image = std::move(image);
            findInkedBlocks(slot, {slot.image.rect()});
            slot.tablesAt = anchor;
            slot.placed = placedFromAnchor;
            slot.drawn = true;
            slot.drawnAt = anchor + p.shift;
            slot.reach = wholeContent[k] ? inf : p.reach;
            slot.deviceX = d.left;
            slot.deviceY = d.top;
        }
        const std::optional<QPoint> move = wholeMove(slot, p);
        if (!slot.drawn || !move)
            continue;
        if (mend[k]) {
            mendKeptImage(painter, call, device, slot, *move, *mend[k], p.part);
            slot.tablesAt = anchor;
            slot.placed = placedFromAnchor;
        }
        for (const auto& [at, block] : slot.blocks) {
            // The point of drawing coordinates that lands on the block's corner.
            const Point corner((slot.deviceX + at.x() + move->x() - device.dx()) / device.m11(),
                (slot.deviceY + at.y() + move->y() - device.dy()) / device.m22());
            raster->stampImage(block, QPointF(0, 0), {corner});
        }
    }
    return true;
}

} // namespace lines_v2_detail

bool _drawDragLinesFromKeptPixels(const CanvasPainter& painter, DrawTarget& target, const LinesV2Call& call)
{
    const CanvasPainterInputs& in = painter.inputs();
    if (in.segments->empty() || (!call.drawArcSegments && !call.drawStraightSegments))
        return false;
    return drawDragFromKeptPixels(painter, target, call);
}

} // namespace vel
