#include "rendering/lines/lines_v2.h"

#include "models/functions/geometry.h"
#include "models/functions/station_metrics.h"
#include "rendering/canvas_painter.h"
#include "rendering/lines/lines_v2_internal.h"
#include "rendering/lines/segment_view_index.h"
#include "rendering/painter_environment.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <unordered_map>

namespace vel {

using namespace lines_v2_detail;

namespace {

constexpr Color kWhite{0xFFFFFFFFu};
constexpr Color kGhostColor{0xAA9AA0ABu};
constexpr double kDragOpacity = 0.58;
constexpr std::size_t kPunchoutTileCap = 2500;

Paint strokeWith(Color color, double width, StrokeCap cap, StrokeJoin join, bool antiAlias)
{
    Paint p = Paint::stroke(color, width);
    p.strokeCap = cap;
    p.strokeJoin = join;
    p.antiAlias = antiAlias;
    return p;
}

bool antiAliasOf(const CanvasPainterInputs& in)
{
    return !in.disableAntiAliasing;
}

void drawSegments(const CanvasPainter& painter, DrawTarget& target, const LineRenderCache& cache, std::int64_t lineId,
    std::int64_t z, const Paint& paint, const SegmentFilter& filter, const SegmentsByLineZ& groups,
    LinePathOptions options)
{
    options.excludedSegments = filter.except;
    _drawSegmentsForLine(painter, target, lineId, z, cache, paint, filter.only, &groups, options);
}

// Each dash as its own contour.
std::vector<DrawPath> dashPieces(const DrawPath& path)
{
    std::vector<DrawPath> out;
    for (const ContourMetric& metric : path.computeMetrics()) {
        const double length = metric.length();
        const double n = std::round(length / 8);
        if (!(n >= 1))
            continue;
        const double period = length / n;
        for (double k = 0;; k += 1) {
            const double start = period / 4 + k * period;
            if (!(start < length))
                break;
            out.push_back(metric.extractPath(start, std::min(start + period / 2, length)));
        }
    }
    return out;
}

DrawPath joined(const std::vector<DrawPath>& pieces)
{
    DrawPath all;
    for (const DrawPath& piece : pieces)
        all.addPath(piece);
    return all;
}

} // namespace

namespace lines_v2_detail {

Displaced findDisplacedSegments(const CanvasPainterInputs& in, const LineRenderCache& cache)
{
    Displaced out;
    for (const Point& node : *in.movingNodePositions) {
        cache.segmentEnds().anyNear(node, [&](const SegmentEndIndex::End& end) {
            if (end.at == node)
                out.indices.push_back(static_cast<int>(end.segment));
            return false;
        });
    }
    std::sort(out.indices.begin(), out.indices.end());
    out.indices.erase(std::unique(out.indices.begin(), out.indices.end()), out.indices.end());
    const Point offset = in.selectionDragPreviewOffset;
    for (int i : out.indices) {
        const BaseSegment& s = *(*in.segments)[static_cast<std::size_t>(i)];
        const Rect r = segmentDrawnBounds(s);
        // A curve solved again between a moved and a still end may bulge further: grow by half its chord.
        const double bulge = s.isStraight() ? 0.0 : distanceBetween(s.start(), s.end()) / 2 + offset.distance();
        out.bounds.push_back(grown(Rect(std::min(r.left, r.left + offset.x), std::min(r.top, r.top + offset.y),
                                       std::max(r.right, r.right + offset.x), std::max(r.bottom, r.bottom + offset.y)),
            bulge));
    }
    return out;
}

// The same, kept for the last lists and offset: every composition of a frame, and each area of a kept drag
// image drawn again, asks. Only for the cache of the painter's own list (the one given, held, or the one
// built from the segments, whose ends are theirs). Any thread.
std::shared_ptr<const Displaced> displacedSegments(const CanvasPainterInputs& in, const LineRenderCache& cache)
{
    static const auto none = std::make_shared<const Displaced>();
    if (isZero(in.selectionDragPreviewOffset) || in.movingNodePositions->empty())
        return none;
    if (in.lineRenderCache && in.lineRenderCache.get() != &cache)
        return std::make_shared<const Displaced>(findDisplacedSegments(in, cache));
    struct Last {
        std::mutex mutex;
        Shared<std::vector<SegmentPtr>> segments;
        Shared<PointSet> nodes;
        std::shared_ptr<const LineRenderCache> cache;
        Point offset;
        std::shared_ptr<const Displaced> displaced;
    };
    static auto* last = [] {
        auto* created = new Last();
        registerPainterStateReset("displacedSegments", [created]() {
            const std::lock_guard<std::mutex> lock(created->mutex);
            created->segments.reset();
            created->nodes.reset();
            created->cache.reset();
            created->displaced.reset();
        });
        return created;
    }();
    {
        const std::lock_guard<std::mutex> lock(last->mutex);
        // Without a cache given, the painter's is built from the segments, so their ends are the same.
        if (last->displaced && last->segments == in.segments && last->nodes == in.movingNodePositions
            && last->cache == in.lineRenderCache && last->offset == in.selectionDragPreviewOffset)
            return last->displaced;
    }
    auto displaced = std::make_shared<const Displaced>(findDisplacedSegments(in, cache));
    const std::lock_guard<std::mutex> lock(last->mutex);
    last->segments = in.segments;
    last->nodes = in.movingNodePositions;
    last->cache = in.lineRenderCache;
    last->offset = in.selectionDragPreviewOffset;
    last->displaced = displaced;
    return displaced;
}

// Adds to the ascending list the displaced segments whose box meets the area.
void addDisplaced(const Displaced& displaced, const Rect& area, std::vector<int>& indices)
{
    const std::size_t mid = indices.size();
    for (std::size_t k = 0; k < displaced.indices.size(); ++k) {
        const Rect& b = displaced.bounds[k];
        if (!(b.right < area.left || area.right < b.left || b.bottom < area.top || area.bottom < b.top))
            indices.push_back(displaced.indices[k]);
    }
    if (indices.size() == mid)
        return;
    std::inplace_merge(indices.begin(), indices.begin() + static_cast<std::ptrdiff_t>(mid), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
}

// The largest of the corner radii, found once per map (the map is immutable; the last one is held so that
// its address is not reused). Any thread.
double largestCornerRadius(const CanvasPainterInputs& in)
{
    struct Last {
        std::mutex mutex;
        std::shared_ptr<const CornerRadiusMap> map;
        double largest = 0;
    };
    static auto* last = [] {
        auto* created = new Last();
        registerPainterStateReset("largestCornerRadius", [created]() {
            const std::lock_guard<std::mutex> lock(created->mutex);
            created->map.reset();
        });
        return created;
    }();
    {
        const std::lock_guard<std::mutex> lock(last->mutex);
        if (last->map == in.cornerRadii)
            return last->largest;
    }
    double largest = 0;
    for (const auto& [key, radius] : *in.cornerRadii) {
        if (radius > largest)
            largest = radius;
    }
    largest = std::isfinite(largest) ? largest : 0.0;
    const std::lock_guard<std::mutex> lock(last->mutex);
    last->map = in.cornerRadii;
    last->largest = largest;
    return largest;
}

} // namespace lines_v2_detail

namespace {

struct StyleOptions : StyledLineOptions {
    // Draw only what reaches this rectangle (a station's footprint): the cull rect and the dashes chosen.
    const Rect* within = nullptr;
};

// One call of the composition: the values derived once, the styled strokes, and the paths collected for
// translucent strokes and dashes, shared by the main strokes and the station redraw.
class Composer {
public:
    Composer(const CanvasPainter& painter, DrawTarget& target, const LinesV2Call& call)
        : painter_(painter), in_(painter.inputs()), target_(target), call_(call), cache_(*call.cache),
          groups_(*call.segmentsByLineZ), aa_(antiAliasOf(in_))
    {
        const Extremes e = lineExtremes(*in_.metroLines);
        maxWidth_ = e.width;
        maxPadding_ = e.padding;
        std::vector<std::int64_t> zs;
        for (const auto& [key, indices] : groups_)
            zs.push_back(key.z);
        std::sort(zs.begin(), zs.end());
        zs.erase(std::unique(zs.begin(), zs.end()), zs.end());
        for (std::int64_t z : zs) {
            std::vector<const MetroLine*> lines;
            for (const MetroLinePtr& line : *in_.metroLines) {
                if (line && groups_.contains({line->id, z})
                    && std::find(lines.begin(), lines.end(), line.get()) == lines.end())
                    lines.push_back(line.get());
            }
            linesByZ_.emplace_back(z, std::move(lines));
        }
        if (call.view) {
            // With a view the groups hold only the segments near it: joins are built only at their ends.
            viewMark_.assign(cache_.nodeCount(), 0);
            markEnds(groups_, viewMark_, nullptr);
            mark_ = &viewMark_;
        }
        ghosting_ = painter.shouldDrawSegmentGhost();
        if (ghosting_ || in_.suppressMovingSegments)
            staticFilter_.except = in_.movingLineIndices.get();
        if (ghosting_)
            movingFilter_.only = in_.movingLineIndices.get();
    }

    const std::vector<std::pair<std::int64_t, std::vector<const MetroLine*>>>& linesByZ() const { return linesByZ_; }
    bool ghosting() const { return ghosting_; }
    const SegmentFilter& staticFilter() const { return staticFilter_; }
    const SegmentFilter& movingFilter() const { return movingFilter_; }
    double maxWidth() const { return maxWidth_; }
    // The first line with the id, if any.
    const MetroLine* lineOf(std::int64_t lineId) const
    {
        for (const MetroLinePtr& line : *in_.metroLines) {
            if (line && line->id == lineId)
                return line.get();
        }
        return nullptr;
    }
    double maxPadding() const { return maxPadding_; }

    Paint casingPaint(const MetroLine& line) const
    {
        return strokeWith(kWhite, line.width + line.padding, StrokeCap::butt, StrokeJoin::round, aa_);
    }

    const std::vector<int>* listAt(const LineZKey& key) const { return groups_.find(key); }

    bool hasSegmentsForPass(std::int64_t lineId, std::int64_t z, const SegmentFilter& filter) const
    {
        const std::vector<int>* list = listAt({lineId, z});
        if (!list || list->empty())
            return false;
        if (!filter.given())
            return true;
        return std::any_of(list->begin(), list->end(), [&](int i) { return filter.passes(i); });
    }

    // How many segments the line has at the level in the grouping the call stands for: a direct frame on
    // screen groups only the segments near its view, but counts as the whole document.
    std::size_t countAt(const LineZKey& key) const
    {
        if (!call_.view) {
            const std::vector<int>* list = listAt(key);
            return list ? list->size() : 0;
        }
        std::size_t count = call_.view->countAt(key);
        if (in_.suppressMovingSegments) {
            for (int i : *in_.movingLineIndices) {
                const BaseSegment* s = segmentAt(in_, i);
                if (s && s->lineId() == key.lineId && s->zIndex() == key.z && count > 0)
                    --count;
            }
        }
        return count;
    }

    // Marks the nodes at the ends of the grouped segments (their numbers also listed in `touched`).
    void markEnds(const SegmentsByLineZ& groups, std::vector<char>& mark, std::vector<std::uint32_t>* touched) const
    {
        for (const auto& [key, indices] : groups) {
            for (int i : indices) {
                const BaseSegment* s = segmentAt(in_, i);
                if (!s)
                    continue;
                for (const bool atEnd : {false, true}) {
                    const std::uint32_t n = cache_.endNumber(static_cast<std::size_t>(i), atEnd, atEnd ? s->end() : s->start());
                    if (n < mark.size() && !mark[n]) {
                        mark[n] = 1;
                        if (touched)
                            touched->push_back(n);
                    }
                }
            }
        }
    }

    // Draws from now on only the grouped segments, with joins only at the marked nodes (none: every join).
    void setScope(const SegmentsByLineZ* groups, const std::vector<char>* mark)
    {
        scope_ = groups ? groups : &groups_;
        mark_ = mark;
        joinsMemo_.clear();
    }

    // Drawing a station's footprint: the segments near it and the joins at their ends.
    void scopeToStation(const std::vector<int>& nearIndices)
    {
        stationGroups_ = groupSegmentsByLineZ(*in_.segments, nearIndices, nullptr);
        if (stationMark_.size() != cache_.nodeCount())
            stationMark_.assign(cache_.nodeCount(), 0);
        for (std::uint32_t n : touched_)
            stationMark_[n] = 0;
        touched_.clear();
        markEnds(stationGroups_, stationMark_, &touched_);
        setScope(&stationGroups_, &stationMark_);
    }

    void scopeToCall() { setScope(nullptr, call_.view ? &viewMark_ : nullptr); }

    const std::vector<Point>* joinsOf(const LineZKey& key)
    {
        if (!mark_)
            return nullptr;
        auto [found, added] = joinsMemo_.try_emplace(key);
        if (added) {
            for (std::uint32_t n : cache_.joinNodeNumbers(key)) {
                if (n < mark_->size() && (*mark_)[n])
                    found->second.push_back(cache_.nodeAt(n));
            }
        }
        return &found->second;
    }

    void strokeSegments(const MetroLine& line, std::int64_t z, const Paint& paint, const SegmentFilter& filter,
        LinePathOptions options)
    {
        options.joinNodes = joinsOf({line.id, z});
        // The call's own grouping is built once per line and level; a station's few segments are not.
        if (scope_ == &groups_)
            options.memo = &(call_.memo ? *call_.memo : memo_).paths;
        drawSegments(painter_, target_, cache_, line.id, z, paint, filter, *scope_, options);
    }

    // `keep`: the filter's sets live as long as the call, so the corners may be kept under their addresses.
    void seal(const MetroLine& line, std::int64_t z, const Paint& paint, const SegmentFilter& filter,
        bool applyPreviewOffset, bool keep = true)
    {
        if (scope_ != &groups_ || !keep) {
            _drawJoinSealsForLineZ(painter_, target_, cache_, line.id, z, paint, filter, *scope_, applyPreviewOffset);
            return;
        }
        // The casings and the strokes of the call seal the same corners.
        LinesV2Memo::Seals& seals = (call_.memo ? *call_.memo : memo_).seals;
        const LinesV2Memo::SealKey key{line.id, z, filter.only, filter.except, applyPreviewOffset};
        auto found = seals.find(key);
        if (found == seals.end())
            found = seals.emplace(key, joinSealsForLineZ(painter_, cache_, line.id, z, filter, groups_, applyPreviewOffset)).first;
        drawSeals(target_, found->second, paint);
    }

    // One line at one level in its style.
    void drawStyledLine(const MetroLine& line, const SegmentFilter& filter, double opacity, std::int64_t z,
        const StyleOptions& style)
    {
        if (filter.only && filter.only->empty())
            return;
        const double w = line.width;
        const double p = line.padding;
        if (opacity < 0.999) {
            if (style.within) {
                // Inside a station only the pieces near it: a layer over them instead of the whole line.
                DrawPath near;
                LinePathOptions options;
                options.customPath = &near;
                options.applyPreviewOffset = style.applyPreviewOffset;
                options.joinNodes = joinsOf({line.id, z});
                drawSegments(painter_, target_, cache_, line.id, z, Paint(), filter, *scope_, options);
                if (near.firstPoint())
                    _drawStyledPath(painter_, target_, near, line, withOpacity(line.color, opacity));
                return;
            }
            const Collected& collected = collect(line.id, z, filter, style.applyPreviewOffset);
            _drawStyledPath(painter_, target_, collected.path, line, withOpacity(line.color, opacity));
            return;
        }
        const Color color = style.colorOverride ? *style.colorOverride : withOpacity(line.color, opacity);
        LinePathOptions options;
        options.cullRect = style.within ? *style.within : call_.cullRect;
        options.applyPreviewOffset = style.applyPreviewOffset;
        if (style.colorOverride) {
            LinePathOptions casing = options;
            casing.flatCapExtension = p / 2;
            const Paint paint = casingPaint(line);
            strokeSegments(line, z, paint, filter, casing);
            seal(line, z, paint, filter, style.applyPreviewOffset);
        }
        options.suppressTerminusCaps = style.suppressTerminusCaps;
        // Where the line goes on from a lower level, the stroke covers the row this level's casing cut across
        // the lower end, and the core covers the row the stroke's reach leaves over the lower core. Not for a
        // translucent colour, which would darken where drawn twice.
        const double pixel = 1 / (in_.scale * in_.rasterPixelRatio);
        const bool opaque = color.alpha() == 0xFF && std::isfinite(pixel);
        LinePathOptions core = options;
        options.continuationOverlap = opaque ? pixel : 0.0;
        core.continuationOverlap = opaque ? 2 * pixel : 0.0;
        const Paint main = strokeWith(color, w, StrokeCap::butt, StrokeJoin::round, aa_);
        strokeSegments(line, z, main, filter, options);
        seal(line, z, main, filter, style.applyPreviewOffset);
        switch (line.style) {
        case LineStyle::single:
            break;
        case LineStyle::doubleTrack:
            strokeSegments(line, z, strokeWith(kWhite, w * 2 / 7, StrokeCap::butt, StrokeJoin::round, aa_), filter, core);
            break;
        case LineStyle::road:
            strokeSegments(line, z, strokeWith(kWhite, w / 2, StrokeCap::butt, StrokeJoin::round, aa_), filter, core);
            drawDashes(line.id, z, filter, style,
                strokeWith(color, w / 7, StrokeCap::round, StrokeJoin::miter, aa_));
            break;
        case LineStyle::dashed:
            drawDashes(line.id, z, filter, style, strokeWith(kWhite, w / 2, StrokeCap::butt, StrokeJoin::round, aa_));
            break;
        }
    }

private:
    struct Collected {
        DrawPath path;
        bool dashed = false;
        std::vector<DrawPath> dashes;
        std::vector<Rect> dashBounds;
        DrawPath allDashes;
    };

    // The line's geometry at the level for a translucent stroke or dashes. Dashes are laid out along whole
    // contours, so a frame that groups only the segments near its view collects them from the whole
    // document; a plain stroke needs only the pieces near the view.
    Collected& collect(std::int64_t lineId, std::int64_t z, const SegmentFilter& filter, bool applyPreviewOffset)
    {
        const auto key = std::make_tuple(lineId, z, filter.only, filter.except, applyPreviewOffset);
        auto found = collected_.find(key);
        if (found == collected_.end()) {
            const MetroLine* line = nullptr;
            for (const MetroLinePtr& l : *in_.metroLines) {
                if (l && l->id == lineId) {
                    line = l.get();
                    break;
                }
            }
            const bool dashes = line && (line->style == LineStyle::road || line->style == LineStyle::dashed);
            Collected c;
            DrawPath path;
            LinePathOptions options;
            options.customPath = &path;
            options.applyPreviewOffset = applyPreviewOffset;
            const SegmentsByLineZ* groups = &groups_;
            if (call_.view && dashes) {
                groups = &call_.view->groups();
            } else if (call_.view) {
                const std::vector<char>* mark = mark_;
                mark_ = &viewMark_;
                joinsMemo_.clear();
                options.joinNodes = joinsOf({lineId, z});
                drawSegments(painter_, target_, cache_, lineId, z, Paint(), filter, *groups, options);
                mark_ = mark;
                joinsMemo_.clear();
                c.path = std::move(path);
                return collected_.emplace(key, std::move(c)).first->second;
            }
            drawSegments(painter_, target_, cache_, lineId, z, Paint(), filter, *groups, options);
            c.path = std::move(path);
            found = collected_.emplace(key, std::move(c)).first;
        }
        return found->second;
    }

    void drawDashes(std::int64_t lineId, std::int64_t z, const SegmentFilter& filter, const StyleOptions& style,
        const Paint& paint)
    {
        Collected& c = collect(lineId, z, filter, style.applyPreviewOffset);
        if (!c.dashed) {
            c.dashed = true;
            c.dashes = dashPieces(c.path);
            c.dashBounds.reserve(c.dashes.size());
            for (const DrawPath& dash : c.dashes)
                c.dashBounds.push_back(dash.getBounds());
            c.allDashes = joined(c.dashes);
        }
        if (c.dashes.empty())
            return;
        if (!style.within) {
            target_.drawPath(c.allDashes, paint);
            return;
        }
        // Inside a station only the dashes that reach it.
        DrawPath some;
        const Rect area = grown(*style.within, paint.strokeWidth);
        for (std::size_t k = 0; k < c.dashes.size(); ++k) {
            const Rect& b = c.dashBounds[k];
            if (b.right >= area.left && area.right >= b.left && b.bottom >= area.top && area.bottom >= b.top)
                some.addPath(c.dashes[k]);
        }
        if (some.firstPoint())
            target_.drawPath(some, paint);
    }

    const CanvasPainter& painter_;
    const CanvasPainterInputs& in_;
    DrawTarget& target_;
    const LinesV2Call& call_;
    const LineRenderCache& cache_;
    const SegmentsByLineZ& groups_;
    const SegmentsByLineZ* scope_ = &groups_;
    const std::vector<char>* mark_ = nullptr;
    std::vector<char> viewMark_;
    SegmentsByLineZ stationGroups_;
    std::vector<char> stationMark_;
    std::vector<std::uint32_t> touched_;
    std::unordered_map<LineZKey, std::vector<Point>, LineZKeyHash> joinsMemo_;
    LinesV2Memo memo_;
    bool aa_;
    double maxWidth_ = kNoLinesWidth;
    double maxPadding_ = kNoLinesPadding;
    std::vector<std::pair<std::int64_t, std::vector<const MetroLine*>>> linesByZ_;
    bool ghosting_ = false;
    SegmentFilter staticFilter_;
    SegmentFilter movingFilter_;
    std::map<std::tuple<std::int64_t, std::int64_t, const void*, const void*, bool>, Collected> collected_;
};

// The levels the document moves corner arcs and junction stubs to.
struct LevelOverrides {
    bool any = false;
    std::int64_t onlyZ = 0; // when every override names the same level
    bool oneLevel = true;
};

LevelOverrides levelOverridesOf(const CanvasPainterInputs& in)
{
    LevelOverrides o;
    auto add = [&](std::int64_t z) {
        if (o.any && z != o.onlyZ)
            o.oneLevel = false;
        o.onlyZ = z;
        o.any = true;
    };
    for (const auto& [key, z] : *in.arcZIndices)
        add(z);
    for (const auto& [key, z] : *in.stubZIndices)
        add(z);
    return o;
}

// Whether drawing the lines again inside a station would only repeat what the layer holds there: everything
// near it lies on one level, so no higher casing cut into it, and every stroke there is opaque and still
// (a translucent one drawn twice would darken).
bool redrawRestoresNothing(const CanvasPainterInputs& in, const Composer& c, const std::vector<int>& nearIndices,
    const LevelOverrides& overrides)
{
    if (nearIndices.empty())
        return true;
    const std::int64_t z = (*in.segments)[static_cast<std::size_t>(nearIndices.front())]->zIndex();
    if (overrides.any && !(overrides.oneLevel && overrides.onlyZ == z))
        return false;
    for (int i : nearIndices) {
        const BaseSegment& segment = *(*in.segments)[static_cast<std::size_t>(i)];
        if (segment.zIndex() != z)
            return false;
        if (c.ghosting() && in.movingLineIndices->contains(i))
            return false;
        const MetroLine* line = c.lineOf(segment.lineId());
        if (line && line->color.alpha() != 0xFF)
            return false;
    }
    return true;
}

} // namespace

// ---- Lookups and small rules ----

Color withOpacity(Color color, double opacity)
{
    if (opacity >= 1)
        return color;
    return withAlpha(color, std::clamp(alphaOf(color) * opacity, 0.0, 1.0));
}

void drawStyledLine(const CanvasPainter& painter, DrawTarget& target, const LinesV2Call& call, const MetroLine& line,
    const SegmentFilter& filter, double opacity, std::int64_t z, const StyledLineOptions& options)
{
    Composer c(painter, target, call);
    StyleOptions style;
    static_cast<StyledLineOptions&>(style) = options;
    c.drawStyledLine(line, filter, opacity, z, style);
}

// ---- Styles ----

DrawPath dashesOf(const DrawPath& path)
{
    return joined(dashPieces(path));
}

void _drawStyledPath(const CanvasPainter& painter, DrawTarget& target, const DrawPath& path, const MetroLine& line,
    Color color)
{
    const bool aa = antiAliasOf(painter.inputs());
    const double w = line.width;
    const double p = line.padding;
    const double alpha = alphaOf(color);
    const bool layered = alpha < 0.999;
    if (layered) {
        color = withAlpha(color, 1.0);
        target.saveLayer(grown(path.getBounds(), 4 + p + w), Paint::fill(withAlpha(kWhite, alpha)));
    }
    target.drawPath(path, strokeWith(kWhite, w + p, StrokeCap::round, StrokeJoin::round, aa));
    target.drawPath(path, strokeWith(color, w, StrokeCap::round, StrokeJoin::round, aa));
    switch (line.style) {
    case LineStyle::single:
        break;
    case LineStyle::doubleTrack:
        target.drawPath(path, strokeWith(kWhite, w * 2 / 7, StrokeCap::round, StrokeJoin::round, aa));
        break;
    case LineStyle::road: {
        target.drawPath(path, strokeWith(kWhite, w / 2, StrokeCap::round, StrokeJoin::round, aa));
        const DrawPath dashes = dashesOf(path);
        if (dashes.firstPoint())
            target.drawPath(dashes, strokeWith(color, w / 7, StrokeCap::round, StrokeJoin::miter, aa));
        break;
    }
    case LineStyle::dashed: {
        const DrawPath dashes = dashesOf(path);
        if (dashes.firstPoint())
            target.drawPath(dashes, strokeWith(kWhite, w / 2, StrokeCap::round, StrokeJoin::miter, aa));
        break;
    }
    }
    if (layered)
        target.restore();
}

// ---- Composition ----

SegmentsByLineZ groupSegmentsInView(const CanvasPainter& painter, const SegmentViewIndex* view, const Rect& area,
    const InsertionOrderedSet<int>* skip, const LineRenderCache& cache)
{
    const CanvasPainterInputs& in = painter.inputs();
    if (!view)
        return groupSegmentsByLineZ(*in.segments, skip);
    // Beyond this nothing a segment draws (casing, caps, stubs and fillets at its ends) reaches the area.
    const Extremes e = lineExtremes(*in.metroLines);
    const double reach = 2 * (e.width + e.padding) + largestCornerRadius(in) + 28 / in.scale + 1;
    std::vector<int> indices;
    view->candidatesIn(grown(area, reach), indices);
    addDisplaced(*displacedSegments(in, cache), grown(area, reach), indices);
    return groupSegmentsByLineZ(*in.segments, indices, skip);
}

void _drawLinesV2PaddingOnly(const CanvasPainter& painter, DrawTarget& target, const LinesV2Call& call)
{
    const CanvasPainterInputs& in = painter.inputs();
    if (in.segments->empty())
        return;
    // The casings are those of the still segments: none when the drag moves every segment.
    if ((painter.shouldDrawSegmentGhost() || in.suppressMovingSegments)
        && listsEverySegment(*in.movingLineIndices, in.segments->size()))
        return;
    Composer c(painter, target, call);
    LinePathOptions options;
    options.cullRect = call.cullRect;
    for (const auto& [z, lines] : c.linesByZ()) {
        for (const MetroLine* line : lines) {
            const Paint casing = c.casingPaint(*line);
            options.flatCapExtension = line->padding / 2;
            c.strokeSegments(*line, z, casing, c.staticFilter(), options);
            c.seal(*line, z, casing, c.staticFilter(), true);
        }
    }
}

namespace lines_v2_detail {

void composeLines(const CanvasPainter& painter, DrawTarget& target, const LinesV2Call& call, LinesPart part)
{
    const CanvasPainterInputs& in = painter.inputs();
    Composer c(painter, target, call);
    const SegmentsByLineZ& groups = *call.segmentsByLineZ;
    const bool direct = call.tileKey == kDirectPaintTileKey;

    // The ghost: the dragged segments at their old place, under the layer.
    if (c.ghosting() && part != LinesPart::layerContent) {
        StyleOptions ghost;
        ghost.applyPreviewOffset = false;
        ghost.colorOverride = kGhostColor;
        for (const auto& [z, lines] : c.linesByZ()) {
            for (const MetroLine* line : lines) {
                if (c.hasSegmentsForPass(line->id, z, c.movingFilter()))
                    c.drawStyledLine(*line, c.movingFilter(), 1, z, ghost);
            }
        }
    }
    if (part == LinesPart::ghost)
        return;

    // The stations of the call; a frame with a view takes only those whose footprint can meet it.
    std::vector<StationPlace> places;
    if (call.stationIndices) {
        const double widest = std::max(c.maxWidth(), kDefaultLineWidth);
        const double largestRing = stationRingGeometryFor(widest, StationState::interchange).ringSize;
        const std::vector<int>* indices = call.stationIndices;
        std::vector<int> nearView;
        if (call.view && call.everyStation) {
            // The reach below without the stretches, which the index adds per station; a unit more for
            // rounding. Selected stations may be shown away from their place by a drag.
            const double near = largestRing + 0.5 * c.maxPadding() + 4 + 1 / in.scale + c.maxWidth() + c.maxPadding() + 1;
            stationViewIndexFor(*in.stations).candidatesIn(grown(call.cullRect, near), nearView);
            if (!isZero(in.selectionDragPreviewOffset) && !in.selectedStations->empty()) {
                nearView.insert(nearView.end(), in.selectedStations->begin(), in.selectedStations->end());
                std::sort(nearView.begin(), nearView.end());
                nearView.erase(std::unique(nearView.begin(), nearView.end()), nearView.end());
            }
            indices = &nearView;
        }
        for (int index : *indices) {
            if (index < 0 || static_cast<std::size_t>(index) >= in.stations->size() || !(*in.stations)[static_cast<std::size_t>(index)])
                continue;
            if (call.view) {
                const StationData& st = *(*in.stations)[static_cast<std::size_t>(index)];
                const Point at = painter.previewStation(st.position, in.selectedStations->contains(index));
                const double reach = largestRing + 0.5 * c.maxPadding() + 4 + 1 / in.scale + c.maxWidth() + c.maxPadding()
                    + std::abs(st.stretchForward) + std::abs(st.stretchBackward) + std::abs(st.stretchTanForward)
                    + std::abs(st.stretchTanBackward);
                const Rect& r = call.cullRect;
                if (at.x < r.left - reach || at.x > r.right + reach || at.y < r.top - reach || at.y > r.bottom + reach)
                    continue;
            }
            places.push_back(placeStation(painter, index, c.maxPadding()));
        }
    }
    // A ring under a device pixel: the cut the redraw would mend is a sliver of that pixel.
    const double pixelsPerUnit = in.scale * in.rasterPixelRatio;
    auto redrawn = [&](const StationPlace& s) { return s.ring * pixelsPerUnit >= 1; };

    // Punch-outs: a direct frame computes its own every time (painters of different documents share the
    // direct key, so a stored entry could belong to another map); tiles keep theirs under the key.
    NearbySegments nearby(in, call.view, *call.cache, groups);
    PunchoutEntry directEntry;
    std::shared_ptr<const PunchoutEntry> keptEntry;
    const PunchoutEntry* entry = nullptr;
    if (direct) {
        // Not kept, so not worth finding when no station of the frame is redrawn.
        if (std::any_of(places.begin(), places.end(), redrawn))
            directEntry = buildPunchoutEntry(painter, call, nearby, places, c.maxPadding());
        entry = &directEntry;
    } else {
        // Tiles composed side by side share the cache.
        PunchoutCache& cache = punchoutCache();
        const std::uint64_t key = _v2StationPunchoutCacheKey(painter);
        {
            const std::lock_guard lock(cache.mutex);
            if (key != cache.key) {
                cache.clear();
                cache.key = key;
            }
            if (const auto found = cache.entries.find(call.tileKey); found != cache.entries.end())
                keptEntry = found->second;
        }
        if (!keptEntry) {
            keptEntry = std::make_shared<const PunchoutEntry>(buildPunchoutEntry(painter, call, nearby, places, c.maxPadding()));
            const std::lock_guard lock(cache.mutex);
            if (cache.key == key && cache.entries.emplace(call.tileKey, keptEntry).second)
                cache.order.push_back(call.tileKey);
            while (cache.entries.size() > kPunchoutTileCap) {
                cache.entries.erase(cache.order.front());
                cache.order.pop_front();
            }
        }
        entry = keptEntry.get();
    }

    if (part == LinesPart::whole)
        CanvasPainter::_saveLayerWithProbe(target,
            grown(call.cullRect, c.maxWidth() + c.maxPadding() + 4 + 8 / in.scale), Paint(), "lines");
    const bool aa = antiAliasOf(in);
    for (const auto& [z, lines] : c.linesByZ()) {
        // Casing: a white band over everything below this level.
        for (const MetroLine* line : lines) {
            const std::vector<int>* list = c.listAt({line->id, z});
            InsertionOrderedSet<int> kept;
            for (int i : *list) {
                const BaseSegment* s = segmentAt(in, i);
                if (s && s->zLevelPadding() && c.staticFilter().passes(i))
                    kept.insert(i);
            }
            if (kept.empty())
                continue;
            const Paint casing = c.casingPaint(*line);
            LinePathOptions options;
            options.cullRect = call.cullRect;
            options.flatCapExtension = line->padding / 2;
            const SegmentFilter only{&kept, nullptr};
            c.strokeSegments(*line, z, casing, only, options);
            // Sealing looks only at the level's own segments: with all of them kept, it is the strokes' seal.
            const bool all = std::all_of(list->begin(), list->end(), [&](int i) {
                return kept.contains(i) || !c.staticFilter().passes(i) || !segmentAt(in, i);
            });
            if (all)
                c.seal(*line, z, casing, c.staticFilter(), true);
            else
                c.seal(*line, z, casing, only, true, false);
        }
        // Clear: the level's own footprint, so that a translucent line shows what lies under the layer. An
        // opaque stroke of the same footprint follows and covers it anyway; the moving segments are drawn
        // translucent, so theirs is always cleared.
        for (const MetroLine* line : lines) {
            if (c.countAt({line->id, z}) < 2)
                continue;
            const bool opaque = line->color.alpha() == 0xFF;
            if (opaque && !c.ghosting())
                continue;
            Paint clear = strokeWith(line->color, line->width, StrokeCap::butt, StrokeJoin::round, aa);
            clear.blendMode = BlendMode::clear;
            LinePathOptions options;
            options.cullRect = call.cullRect;
            if (!opaque)
                c.strokeSegments(*line, z, clear, c.staticFilter(), options);
            if (c.ghosting())
                c.strokeSegments(*line, z, clear, c.movingFilter(), options);
        }
        // Strokes.
        for (const MetroLine* line : lines) {
            c.drawStyledLine(*line, c.staticFilter(), 1, z, {});
            if (c.ghosting())
                c.drawStyledLine(*line, c.movingFilter(), kDragOpacity, z, {});
        }
    }

    // The lines once more inside each station they cross, over what higher casings cut out there.
    const bool anyPunchout = entry && std::any_of(entry->begin(), entry->end(), [&](const auto& e) {
        if (e.second.empty())
            return false;
        for (const auto& [z, lines] : c.linesByZ()) {
            for (const MetroLine* line : lines) {
                if (line->id == e.first)
                    return true;
            }
        }
        return false;
    });
    if (in.drawStations && anyPunchout) {
        const Extremes e = lineExtremes(*in.metroLines);
        const double reach = (e.width + e.padding) / 2 + largestCornerRadius(in) + 1;
        const LevelOverrides overrides = levelOverridesOf(in);
        std::unordered_map<LineZKey, bool, LineZKeyHash> near;
        for (const StationPlace& s : places) {
            if (!redrawn(s))
                continue;
            const Footprint f = footprintOf(painter, s);
            // Only the lines with a segment reaching the footprint can draw there.
            near.clear();
            const std::vector<int>& nearIndices = nearby.near(grown(f.bounds, reach));
            for (int i : nearIndices) {
                const BaseSegment& segment = *(*in.segments)[static_cast<std::size_t>(i)];
                near[{segment.lineId(), segment.zIndex()}] = true;
            }
            if (near.empty() || redrawRestoresNothing(in, c, nearIndices, overrides))
                continue;
            c.scopeToStation(nearIndices);
            target.save();
            if (f.path)
                target.clipPath(*f.path);
            else
                target.clipRRect(s.punchout);
            StyleOptions inside;
            inside.suppressTerminusCaps = true;
            inside.within = &f.bounds;
            for (const auto& [z, lines] : c.linesByZ()) {
                for (const MetroLine* line : lines) {
                    const std::vector<RRect>* list = entry->find(line->id);
                    if (!list || list->empty() || !near.count({line->id, z}))
                        continue;
                    c.drawStyledLine(*line, c.staticFilter(), 1, z, inside);
                    if (c.ghosting())
                        c.drawStyledLine(*line, c.movingFilter(), kDragOpacity, z, inside);
                }
            }
            target.restore();
        }
        c.scopeToCall();
    }
    if (part == LinesPart::whole)
        target.restore();
}

} // namespace lines_v2_detail

void _drawLinesV2(const CanvasPainter& painter, DrawTarget& target, const LinesV2Call& call)
{
    const CanvasPainterInputs& in = painter.inputs();
    if (in.segments->empty() || (!call.drawArcSegments && !call.drawStraightSegments))
        return;
    if (drawDragFromKeptPixels(painter, target, call))
        return;
    composeLines(painter, target, call, LinesPart::whole);
}

} // namespace vel
