#pragma once

// What the files of the line composition share and nothing else includes: the drag's displaced segments,
// the reach the parts grow their areas by, the stations' punch-outs, the join seals and the composition.

#include "rendering/canvas_painter.h"
#include "rendering/lines/lines_v2.h"
#include "rendering/lines/segment_view_index.h"

#include <QPainterPath>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vel {
namespace lines_v2_detail {

// Without lines the composition measures with these.
inline constexpr double kNoLinesWidth = 8.0;
inline constexpr double kNoLinesPadding = 5.0;

using PunchoutEntry = OrderedLookup<std::int64_t, std::vector<RRect>>;

struct V2TileKeyHash {
    std::size_t operator()(const V2TileKey& k) const noexcept
    {
        return std::hash<std::int64_t>()((static_cast<std::int64_t>(k.x) << 32) ^ static_cast<std::uint32_t>(k.y));
    }
};

// The punch-outs of the recorded tiles, first inserted first dropped, under the key they were computed with.
struct PunchoutCache {
    std::mutex mutex; // held by the callers of clear() too
    // Shared: a tile composing from an entry keeps it even if another tile's insertion drops it meanwhile.
    std::unordered_map<V2TileKey, std::shared_ptr<const PunchoutEntry>, V2TileKeyHash> entries;
    std::deque<V2TileKey> order;
    std::uint64_t key = 0;

    void clear()
    {
        entries.clear();
        order.clear();
        key = 0;
    }
};

// The one cache of the process, emptied with the painter's state.
PunchoutCache& punchoutCache();

inline std::uint64_t bitsOf(double d)
{
    if (d == 0.0)
        d = 0.0;
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

inline bool isZero(Point p)
{
    return p.x == 0 && p.y == 0;
}

inline Rect grown(const Rect& r, double by)
{
    return {r.left - by, r.top - by, r.right + by, r.bottom + by};
}

inline const BaseSegment* segmentAt(const CanvasPainterInputs& in, int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= in.segments->size())
        return nullptr;
    return (*in.segments)[static_cast<std::size_t>(index)].get();
}

// Whether the set holds every index below n (its members are distinct).
inline bool listsEverySegment(const InsertionOrderedSet<int>& set, std::size_t n)
{
    if (set.size() != n)
        return false;
    return std::all_of(set.begin(), set.end(), [&](int i) { return i >= 0 && static_cast<std::size_t>(i) < n; });
}

// The segments whose drawn place differs from their stored one: an end among the moving nodes while the
// drag offset is not zero. Ascending, each with a box that holds it at both places.
struct Displaced {
    std::vector<int> indices;
    std::vector<Rect> bounds;
};

std::shared_ptr<const Displaced> displacedSegments(const CanvasPainterInputs& in, const LineRenderCache& cache);
void addDisplaced(const Displaced& displaced, const Rect& area, std::vector<int>& indices);
double largestCornerRadius(const CanvasPainterInputs& in);

struct Extremes {
    double width = kNoLinesWidth;
    double padding = kNoLinesPadding;
};

inline Extremes lineExtremes(const std::vector<MetroLinePtr>& lines)
{
    Extremes e;
    bool any = false;
    for (const MetroLinePtr& line : lines) {
        if (!line)
            continue;
        e.width = any ? std::max(e.width, line->width) : line->width;
        e.padding = any ? std::max(e.padding, line->padding) : line->padding;
        any = true;
    }
    return e;
}

// A station as the punch-outs and the redraw see it.
struct StationPlace {
    int index = 0;
    const StationData* station = nullptr;
    Point center;
    double ring = 0;
    double margin = 0;
    RRect punchout;
    Rect ringRect;
};

StationPlace placeStation(const CanvasPainter& painter, int index, double maxPadding);

// The segments of the call near an area: from the index, plus the displaced ones; only those of the call.
class NearbySegments {
public:
    // The view index of the call, when it has one: tiles composed side by side do not follow the list.
    NearbySegments(const CanvasPainterInputs& in, const SegmentViewIndex* view, const LineRenderCache& cache,
                   const SegmentsByLineZ& groups)
        : index_(view ? *view : segmentViewIndexFor(*in.segments)), displaced_(displacedSegments(in, cache)),
          inCall_(in.segments->size(), 0)
    {
        for (const auto& [key, indices] : groups) {
            for (int i : indices) {
                if (i >= 0 && static_cast<std::size_t>(i) < inCall_.size())
                    inCall_[static_cast<std::size_t>(i)] = 1;
            }
        }
    }

    const std::vector<int>& near(const Rect& area)
    {
        found_.clear();
        index_.candidatesIn(area, found_);
        addDisplaced(*displaced_, area, found_);
        std::erase_if(found_, [&](int i) {
            return i < 0 || static_cast<std::size_t>(i) >= inCall_.size() || !inCall_[static_cast<std::size_t>(i)];
        });
        return found_;
    }

private:
    const SegmentViewIndex& index_;
    std::shared_ptr<const Displaced> displaced_;
    std::vector<char> inCall_;
    std::vector<int> found_;
};

PunchoutEntry buildPunchoutEntry(const CanvasPainter& painter, const LinesV2Call& call, NearbySegments& nearby,
    const std::vector<StationPlace>& places, double maxPadding);

// The station's footprint as a clip, and its bounds.
struct Footprint {
    std::optional<QPainterPath> path;
    Rect bounds;
};

Footprint footprintOf(const CanvasPainter& painter, const StationPlace& s);

std::vector<Point> joinSealsForLineZ(const CanvasPainter& painter, const LineRenderCache& cache, std::int64_t lineId,
    std::int64_t z, const SegmentFilter& filter, const SegmentsByLineZ& segmentsByLineZ, bool applyPreviewOffset);
void drawSeals(DrawTarget& target, const std::vector<Point>& sealed, const Paint& paint);

// What one pass of the composition draws: everything, only the ghost, or only what the "lines" layer holds
// (drawn straight onto the target, which stands for the layer).
enum class LinesPart { whole, ghost, layerContent };

// Each file calls the other: a frame tries the images kept for a drag first, and the composition draws them.
void composeLines(const CanvasPainter& painter, DrawTarget& target, const LinesV2Call& call, LinesPart part);
bool drawDragFromKeptPixels(const CanvasPainter& painter, DrawTarget& target, const LinesV2Call& call);

} // namespace lines_v2_detail
} // namespace vel
