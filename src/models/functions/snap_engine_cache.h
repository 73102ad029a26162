#pragma once

// The snapping engine as the canvas runs it: the same results as the plain entry points of
// snap_engine_v2.h, from geometry prepared once per document revision and a spatial index that visits
// only what can lie within a capture radius of the cursor.

#include "models/functions/snap_candidates.h"
#include "models/functions/snap_engine_v2.h"
#include "models/functions/snap_spatial_index.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vel {

class SnapEngine {
public:
    struct Result {
        // The candidates that can win, in the plain engine's order: every fallback (grid and direction
        // targets) and every other candidate within its capture radius.
        std::vector<SnapPoint> candidates;
        // The winner's choice among them (what pickSnapWinnerV2 gives), before the clearance floor.
        std::optional<SnapPoint> winner;
        // What snapCursorV2 returns.
        SnapPoint snapped;
    };

    // `revision` must change whenever the segments or the lines change (the document's revision counter);
    // the prepared geometry and the last result are reused while it stays the same. Repeated calls with
    // the same arguments return the memoised result, so the canvas and the painter share one computation.
    const Result& snap(std::uint64_t revision, const std::vector<SnapSegment>& segments, const LineWidths& lines,
        std::int64_t activeLineId, const Point& cursor, double zoom, const SnapOptions& options = {},
        const SnapV2Values& settings = snapV2Settings().values());

    // The same on the document's records; they are converted only when the revision changes.
    const Result& snap(std::uint64_t revision, const std::vector<SegmentPtr>& segments,
        const std::vector<MetroLinePtr>& lines, std::int64_t activeLineId, const Point& cursor, double zoom,
        const SnapOptions& options = {}, const SnapV2Values& settings = snapV2Settings().values());

    // Drops the prepared geometry and the memoised result.
    void invalidate();

private:
    struct Key {
        std::uint64_t revision = 0;
        SnapV2Values settings;
        std::int64_t activeLineId = 0;
        Point cursor;
        double zoom = 0.0;
        std::optional<Point> lineStart;
        std::unordered_set<std::string> excluded;
        std::vector<Point> dragAnchors;
        std::optional<Point> dragNodeOrigin;
        friend bool operator==(const Key&, const Key&) = default;
    };

    struct RawCrossing {
        Point position;
        std::uint64_t order0 = 0;
        std::uint64_t order1 = 0;
        std::uint32_t order2 = 0;
        const snap::IxPrimitive* first = nullptr;
        const snap::IxPrimitive* second = nullptr;
        Point rayDirection;
    };

    bool isPrepared(std::uint64_t revision, const void* data, std::size_t size) const;
    void prepare(std::uint64_t revision, std::vector<SnapSegment> segments, const LineWidths& lines);
    const Result& snapPrepared(std::uint64_t revision, std::int64_t activeLineId, const Point& cursor, double zoom,
        const SnapOptions& options, const SnapV2Values& settings);
    void markExcluded(const SnapOptions& options);
    void clearExcluded();
    // Non-excluded segments whose (inflated) box meets the square of `radius` around `center`.
    const std::vector<std::uint32_t>& near(const Point& center, double radius, std::vector<std::uint32_t>& out) const;
    bool pointOnAnySegment(const Point& p) const;
    FloorViolation worstViolation(const Point& p, const std::optional<Point>& lineStart, double activeWidth,
        const SnapV2Values& s) const;
    template <typename Gather>
    std::vector<RawCrossing> acceptedCrossings(const Point& cursor, double reach, Gather gather) const;
    void appendCrossings(const Point& cursor, double zoom, std::vector<SnapPoint>& out) const;
    void appendRayCrossings(const std::vector<Point>& directions, const Point& lineStart, const Point& cursor,
        double zoom, std::vector<SnapPoint>& out) const;
    void compute(std::int64_t activeLineId, const Point& cursor, double zoom, const SnapOptions& options,
        const SnapV2Values& s, Result& result);

    // Prepared per revision.
    bool prepared_ = false;
    std::uint64_t revision_ = 0;
    const void* sourceData_ = nullptr;
    std::size_t sourceSize_ = 0;
    std::vector<SnapSegment> segments_;
    std::vector<std::vector<snap::IxPrimitive>> pieces_;
    std::vector<std::uint64_t> firstPiece_;
    std::vector<std::vector<snap::Box>> pieceBoxes_;
    std::vector<snap::Box> boxes_;
    std::vector<double> margins_;
    std::unordered_map<std::string, std::vector<std::uint32_t>> byId_;
    LineWidths widths_;
    double maxWidth_ = 8.0;
    snap::GridIndex index_;

    // Per call.
    std::vector<char> excluded_;
    std::vector<std::uint32_t> excludedList_;
    mutable std::vector<std::uint32_t> scratch_;

    std::optional<Key> lastKey_;
    Result last_;
};

} // namespace vel
