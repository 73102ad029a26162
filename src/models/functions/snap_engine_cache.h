#pragma once

// The snapping engine as the canvas runs it: the same results as the plain entry points of
// snap_engine_v2.h, from prepared geometry and a spatial index that visits only what can lie within a
// capture radius of the cursor. Given the document's records, the prepared geometry follows an edit:
// only the segments that left or joined the list are dropped or prepared.

#include "models/functions/snap_candidates.h"
#include "models/functions/snap_engine_v2.h"
#include "models/functions/snap_spatial_index.h"
#include "models/record_slots.h"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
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
    // This form has no record identities: a new revision prepares every segment again.
    const Result& snap(std::uint64_t revision, const std::vector<SnapSegment>& segments, const LineWidths& lines,
        std::int64_t activeLineId, const Point& cursor, double zoom, const SnapOptions& options = {},
        const SnapV2Values& settings = snapV2Settings().values());

    // The same on the document's records. A new revision costs a pointer walk over the list plus the
    // segments that changed.
    const Result& snap(std::uint64_t revision, const std::vector<SegmentPtr>& segments,
        const std::vector<MetroLinePtr>& lines, std::int64_t activeLineId, const Point& cursor, double zoom,
        const SnapOptions& options = {}, const SnapV2Values& settings = snapV2Settings().values());

    // Drops the prepared geometry and the memoised result.
    void invalidate();

    // Whether the last new revision was prepared from scratch rather than followed from the one before.
    bool lastPreparationWasFull() const { return lastFull_; }

    // The prepared segments whose box, widened by their stepping margin, meets any of `boxes`, each once, in
    // list order; valid until the next snap. For read-outs that need every candidate near a point, not only
    // the ones in reach.
    void segmentsNear(const std::vector<snap::Box>& boxes, std::vector<const SnapSegment*>& out) const;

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

    // One segment of the list, kept at a slot that does not move while the segment stays in the list, so
    // that pieces may point at it.
    struct Slot {
        bool present = false; // a null record has nothing to snap to
        SnapSegment segment;
        // At most two pieces: the halves of a biarc.
        std::array<snap::IxPrimitive, 2> pieces;
        std::array<snap::Box, 2> pieceBoxes;
        std::size_t pieceCount = 0;
        snap::Box box;
        double margin = 0.0;
        // The next slot whose segment has the same id (kNoSlot ends the chain).
        std::uint32_t nextWithId = 0;
    };
    static constexpr std::uint32_t kNoSlot = ~std::uint32_t{0};

    bool isPrepared(std::uint64_t revision, const void* data, std::size_t size) const;
    void prepare(std::uint64_t revision, const std::vector<SnapSegment>& segments, const LineWidths& lines);
    void follow(std::uint64_t revision, const std::vector<SegmentPtr>& segments, const LineWidths& lines);
    void setPrepared(std::uint64_t revision, const LineWidths& lines);
    // Fills the slot; returns the box the index holds for it.
    snap::Box fill(std::uint32_t slot, SnapSegment segment);
    void drop(std::uint32_t slot);
    void listById(std::uint32_t slot);
    void unlistById(std::uint32_t slot);
    void clearSlots(std::size_t count);
    std::size_t positionOf(std::uint32_t slot) const { return byRecords_ ? records_.positionOf(slot) : slot; }
    // Crossings are thinned in list order, piece by piece (a segment has at most two pieces).
    std::uint64_t pieceOrder(std::uint32_t slot, std::size_t piece) const { return 2 * positionOf(slot) + piece; }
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
    bool lastFull_ = false;
    std::uint64_t revision_ = 0;
    const void* sourceData_ = nullptr;
    std::size_t sourceSize_ = 0;
    // Slots follow the records when there are any; otherwise slot i is segment i.
    bool byRecords_ = false;
    RecordSlots<const BaseSegment> records_;
    std::deque<Slot> slots_;
    // A slot of each id; the key views the id of the slot it names. Made when a snap first excludes
    // segments, then kept up to date.
    bool byIdMade_ = false;
    std::unordered_map<std::string_view, std::uint32_t> byId_;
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
