/*
 * Keeps hash maps by end point and by id, plus a grid of bounding boxes, in step with a list of
 * segment records. All three store slots, numbers that slots_ translates to current list
 * positions, so an edit touches only the slots that changed. follow() must run before the queries;
 * it either replays the difference through remove() and add() or rebuilds everything. Queries
 * collect slots and return them as sorted positions.
 */
#include "models/functions/segment_lookup.h"

#include <algorithm>
#include <limits>

namespace vel {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Takes out one entry only, so a slot listed twice under one point needs two calls.
void dropOne(std::vector<std::uint32_t>& list, std::uint32_t slot)
{
    const auto found = std::find(list.begin(), list.end(), slot);
    if (found != list.end())
        list.erase(found);
}

} // namespace

snap::Box SegmentLookup::boxOf(const BaseSegment& segment, const std::optional<ArcGeometry>& arc) const
{
    snap::Box box = snap::Box::empty();
    box.include(segment.start());
    box.include(segment.end());
    if (arc) {
        // A point on the arc lies within two radii of its chord's middle.
        box.include(snap::Box::around((arc->start + arc->end) / 2, 2 * arc->radius));
    }
    // A box that is not finite becomes the same all-NaN box that follow() starts its null records
    // with.
    if (!box.isFinite())
        return {kNaN, kNaN, kNaN, kNaN};
    return box;
}

void SegmentLookup::add(std::uint32_t slot, bool index)
{
    if (slot >= entries_.size())
        entries_.resize(slot + 1);
    const SegmentPtr& record = slots_.records()[slots_.positionOf(slot)];
    Entry& entry = entries_[slot];
    // A null record leaves an entry that is not present, which remove() later skips.
    if (!record) {
        entry = Entry{};
        return;
    }
    entry.present = true;
    if (const ArcSegment* arc = record->asArc())
        entry.arc = arc->resolveGeometry();
    else
        entry.arc.reset();
    // A closed segment enters its slot twice under the same point; remove() visits both ends and
    // so drops both.
    ends_[record->start()].push_back(slot);
    ends_[record->end()].push_back(slot);
    ids_[record->id()].push_back(slot);
    if (index)
        grid_.insert(slot, boxOf(*record, entry.arc));
}

void SegmentLookup::remove(std::uint32_t slot)
{
    Entry& entry = entries_[slot];
    if (!entry.present)
        return;
    // The map keys are read from the old record, so the slot must still lead to it while this
    // runs.
    const BaseSegment& record = *slots_.records()[slots_.positionOf(slot)];
    for (const Point& p : {record.start(), record.end()}) {
        if (const auto it = ends_.find(p); it != ends_.end()) {
            dropOne(it->second, slot);
            if (it->second.empty())
                ends_.erase(it);
        }
    }
    if (const auto it = ids_.find(record.id()); it != ids_.end()) {
        dropOne(it->second, slot);
        if (it->second.empty())
            ids_.erase(it);
    }
    grid_.remove(slot);
    entry = Entry{};
}

bool SegmentLookup::describes(const std::vector<SegmentPtr>& segments) const
{
    // Without followed_, a lookup that was never filled would claim to describe an empty list.
    return followed_ && segments == slots_.records();
}

void SegmentLookup::follow(const std::vector<SegmentPtr>& segments)
{
    const RecordListChange change = followed_ ? slots_.changeTo(segments) : RecordListChange{};
    // For 100 segments up to 66 removals and additions are replayed one by one; the added 16 keeps
    // short lists on this path.
    if (followed_ && change.removed.size() + change.added.size() <= segments.size() / 2 + 16) {
        slots_.apply(segments, change, [&](std::uint32_t slot) { remove(slot); },
            [&](std::uint32_t slot) { add(slot, true); });
        return;
    }
    // Most of the list is new: lay everything out at once.
    followed_ = true;
    entries_.clear();
    ends_.clear();
    ids_.clear();
    // The grid is skipped here and built in one go below. Reading entries_[i] for segment i relies
    // on fresh slots being equal to positions.
    slots_.assign(segments, [&](std::uint32_t slot) { add(slot, false); });
    std::vector<snap::Box> boxes(segments.size(), snap::Box{kNaN, kNaN, kNaN, kNaN});
    for (std::size_t i = 0; i < segments.size(); ++i)
        if (segments[i])
            boxes[i] = boxOf(*segments[i], entries_[i].arc);
    grid_.build(boxes);
    // Null records must leave the grid, since trackNear() dereferences the record of each slot it
    // finds.
    for (std::uint32_t i = 0; i < segments.size(); ++i)
        if (!segments[i])
            grid_.remove(i);
}

std::vector<std::size_t> SegmentLookup::positionsOf(const std::vector<std::uint32_t>& slotList) const
{
    std::vector<std::size_t> out;
    out.reserve(slotList.size());
    for (const std::uint32_t slot : slotList)
        out.push_back(slots_.positionOf(slot));
    // Slot order says nothing about list order, hence the sort.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::size_t> SegmentLookup::atPoint(const Point& point) const
{
    const auto it = ends_.find(point);
    return it == ends_.end() ? std::vector<std::size_t>{} : positionsOf(it->second);
}

std::vector<std::size_t> SegmentLookup::withId(const std::string& id) const
{
    const auto it = ids_.find(id);
    return it == ids_.end() ? std::vector<std::size_t>{} : positionsOf(it->second);
}

std::vector<std::size_t> SegmentLookup::trackNear(const Point& point, double reach) const
{
    // Even const queries overwrite scratch_, so two of them must not run at the same time on one
    // object.
    grid_.query(snap::Box::around(point, reach), scratch_);
    std::erase_if(scratch_, [&](std::uint32_t slot) { return slots_.records()[slots_.positionOf(slot)]->isBiarc(); });
    return positionsOf(scratch_);
}

std::vector<std::size_t> SegmentLookup::endsNear(const Point& point, double reach) const
{
    grid_.query(snap::Box::around(point, reach), scratch_);
    return positionsOf(scratch_);
}

} // namespace vel
