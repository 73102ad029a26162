#include "rendering/lines/lines.h"

#include "core/hash_spread.h"
#include "models/record_slots.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_set>

namespace vel {

namespace {

constexpr std::uint32_t npos = NodeNumbers::npos;

} // namespace

void NodeNumbers::reserve(std::size_t nodes)
{
    nodes_.reserve(nodes);
    std::size_t capacity = 16;
    while (capacity < nodes * 2)
        capacity *= 2;
    if (capacity > table_.size())
        rehash(capacity);
}

void NodeNumbers::rehash(std::size_t capacity)
{
    table_.assign(capacity, npos);
    mask_ = capacity - 1;
    for (std::uint32_t n = 0; n < nodes_.size(); ++n) {
        std::size_t place = spreadHash(PointHash()(nodes_[n])) & mask_;
        while (table_[place] != npos)
            place = (place + 1) & mask_;
        table_[place] = n;
    }
}

std::uint32_t NodeNumbers::add(const Point& node)
{
    if ((nodes_.size() + 1) * 2 > table_.size())
        rehash(std::max<std::size_t>(16, table_.size() * 2));
    std::size_t place = spreadHash(PointHash()(node)) & mask_;
    while (table_[place] != npos) {
        if (nodes_[table_[place]] == node)
            return table_[place];
        place = (place + 1) & mask_;
    }
    const auto number = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(node);
    table_[place] = number;
    return number;
}

std::uint32_t NodeNumbers::find(const Point& node) const
{
    if (table_.empty())
        return npos;
    std::size_t place = spreadHash(PointHash()(node)) & mask_;
    while (table_[place] != npos) {
        if (nodes_[table_[place]] == node)
            return table_[place];
        place = (place + 1) & mask_;
    }
    return npos;
}

bool NodeSet::containsNumber(std::uint32_t number) const
{
    return number != npos && std::binary_search(sortedNumbers_.begin(), sortedNumbers_.end(), number);
}

std::span<const std::uint32_t> LineRenderCache::pointIndex(const Point& node) const
{
    return pointIndexAt(nodes_.find(node));
}

std::span<const std::uint32_t> LineRenderCache::pointIndexAt(std::uint32_t number) const
{
    // Nodes numbered after the lists were made (corners only) have none.
    if (number == npos || number + 1 >= listStart_.size())
        return {};
    return std::span<const std::uint32_t>(lists_).subspan(listStart_[number], listStart_[number + 1] - listStart_[number]);
}

std::span<const std::uint32_t> LineRenderCache::joinNodeNumbers(const LineZKey& key) const
{
    const std::size_t position = joinNodesByLineZ_.positionOf(key);
    return position < joinNumbers_.size() ? std::span<const std::uint32_t>(joinNumbers_[position])
                                          : std::span<const std::uint32_t>();
}

std::span<const CornerRadiusEntry> LineRenderCache::cornerRadiusEntries(const Point& node) const
{
    return cornerCount_ == 0 ? std::span<const CornerRadiusEntry>() : cornerRadiusEntriesAt(nodes_.find(node));
}

std::span<const CornerRadiusEntry> LineRenderCache::cornerRadiusEntriesAt(std::uint32_t n) const
{
    if (n == npos)
        return {};
    if (!changedCornerNodes_.empty()) {
        const auto it = std::lower_bound(changedCornerNodes_.begin(), changedCornerNodes_.end(), n);
        if (it != changedCornerNodes_.end() && *it == n) {
            const auto k = static_cast<std::size_t>(it - changedCornerNodes_.begin());
            return std::span<const CornerRadiusEntry>(changedCorners_)
                .subspan(changedCornerStart_[k], changedCornerStart_[k + 1] - changedCornerStart_[k]);
        }
    }
    // Nodes numbered after the corners were grouped have none.
    if (!corners_ || n + 1 >= corners_->start.size())
        return {};
    const std::vector<std::uint32_t>& start = corners_->start;
    return std::span<const CornerRadiusEntry>(corners_->entries).subspan(start[n], start[n + 1] - start[n]);
}

namespace {

using Summary = LineRenderCacheFollower::Summary;

Summary summaryOf(const SegmentPtr& record)
{
    Summary s;
    if (const BaseSegment* r = record.get()) {
        s.start = r->start();
        s.end = r->end();
        s.lineId = r->lineId();
        s.z = r->zIndex();
        s.kind = r->kind();
        s.present = true;
    }
    return s;
}

// Numbers the ends of a fresh list: the ends of non-biarcs first, in order of first appearance (the point
// index's keys), then the ends of biarcs.
void numberAfresh(std::vector<Summary>& summaries, NodeNumbers& nodes, std::size_t corners)
{
    nodes.reserve(summaries.size() + corners + 1);
    for (Summary& s : summaries) {
        if (s.present && s.kind != SegmentKind::biarc) {
            s.startNode = nodes.add(s.start);
            s.endNode = nodes.add(s.end);
        }
    }
    for (Summary& s : summaries) {
        if (s.present && s.kind == SegmentKind::biarc) {
            s.startNode = nodes.add(s.start);
            s.endNode = nodes.add(s.end);
        }
    }
}

} // namespace

// Builds a cache from the segments read and numbered; every step is a pass in segment order, so the
// orders come out the same whatever numbers the nodes carry.
class LineRenderCacheBuilder {
public:
    LineRenderCacheBuilder(LineRenderCache& cache, const std::vector<Summary>& summaries, NodeNumbers& nodes)
        : c_(cache), summaries_(summaries), nodes_(nodes)
    {
    }

    // The end index of the list before an edit, where each position went (kGone for records that left,
    // replaced ones included) and the positions that joined: the grid is kept when few ends changed.
    struct EndsBefore {
        const SegmentEndIndex* index = nullptr;
        const std::vector<std::uint32_t>* oldToNew = nullptr;
        const std::vector<std::size_t>* added = nullptr;
    };
    void followEnds(const EndsBefore& before) { endsBefore_ = before; }

    // The corner grouping of the cache before an edit, the segment records now and the points where
    // segments left or joined: where the radius map is the effective corner radii of the list, its
    // entries changed only at those points, and only those are grouped again.
    struct CornersBefore {
        const LineRenderCache* cache = nullptr;
        const std::vector<SegmentPtr>* segments = nullptr;
        const std::vector<Point>* points = nullptr;
    };
    void followCorners(const CornersBefore& before) { cornersBefore_ = before; }

    // Returns the number of nodes in use when `markLive`.
    std::size_t build(const JunctionZIndexMap& arcZIndices, const CornerRadiusMap& cornerRadii,
        const StubZIndexMap& stubZIndices, bool markLive)
    {
        buildPointIndex();
        c_.endNumbers_.resize(2 * summaries_.size());
        for (std::size_t i = 0; i < summaries_.size(); ++i) {
            const Summary& s = summaries_[i];
            c_.endNumbers_[2 * i] = s.present ? s.startNode : npos;
            c_.endNumbers_[2 * i + 1] = s.present ? s.endNode : npos;
        }
        if (!endsBefore_.index || !followEndIndex())
            buildEndIndex();
        firstGroup_.assign(listNodes_, npos);
        for (std::uint32_t i = 0; i < summaries_.size(); ++i) {
            const Summary& s = summaries_[i];
            if (!keyed(s))
                continue;
            if (listLength(s.startNode) > 1)
                addJoin({s.lineId, s.z}, s.startNode);
            if (listLength(s.endNode) > 1)
                addJoin({s.lineId, s.z}, s.endNode);
            if (s.kind == SegmentKind::arc) {
                std::vector<std::uint32_t>& ends = rawArcEnds_[s.lineId];
                ends.push_back(s.startNode);
                ends.push_back(s.endNode);
                rawArcStarts_[s.lineId].push_back(s.startNode);
            }
        }
        c_.joinScanCount_.resize(c_.joinNumbers_.size());
        for (std::size_t g = 0; g < c_.joinNumbers_.size(); ++g)
            c_.joinScanCount_[g] = static_cast<std::uint32_t>(c_.joinNumbers_[g].size());
        for (const Summary& s : summaries_) {
            if (!s.present || s.kind != SegmentKind::biarc)
                continue;
            std::vector<std::uint32_t>& ends = rawArcEnds_[s.lineId];
            ends.push_back(s.startNode);
            ends.push_back(s.endNode);
        }
        if (!cornersBefore_.cache || !followCornerGroups(cornerRadii))
            groupCorners(cornerRadii);
        for (const auto& [stub, z] : stubZIndices)
            addStubJoins(stub, z);
        for (const auto& [key, z] : arcZIndices)
            addCornerJoin(key, z);
        finishNodeSets(rawArcEnds_, c_.arcEndNodesByLine_);
        finishNodeSets(rawArcStarts_, c_.arcStartNodesByLine_);
        return markLive ? markLiveNodes() : nodes_.size();
    }

    // The cache before an edit that replaced records in place (no survivor moved), and the summaries the
    // replaced positions had, ascending by position.
    struct InPlaceBefore {
        const LineRenderCache* cache = nullptr;
        const std::vector<std::pair<std::size_t, Summary>>* replaced = nullptr;
        std::size_t liveNodes = 0;
    };

    // Builds the cache from the one before an in-place edit: its arrays copied and patched at the nodes the
    // replaced records ended at, lists and orders kept as a fresh build makes them. Returns the number of
    // nodes in use, or nothing when the edit reaches what this does not follow (arcs, a (line, level)
    // whose joins begin, end or change order); the cache is then left for a full build.
    std::optional<std::size_t> patchInPlace(const InPlaceBefore& in, const JunctionZIndexMap& arcZIndices,
        const CornerRadiusMap& cornerRadii, const StubZIndexMap& stubZIndices)
    {
        const LineRenderCache& before = *in.cache;
        const auto& replaced = *in.replaced;
        if (before.endNumbers_.size() != 2 * summaries_.size())
            return std::nullopt;
        for (const auto& [p, old] : replaced) {
            for (const Summary* s : {&old, &summaries_[p]}) {
                if (s->present && (s->kind != SegmentKind::straight || !s->start.isFinite() || !s->end.isFinite()))
                    return std::nullopt;
            }
        }
        listNodes_ = static_cast<std::uint32_t>(nodes_.size());
        const auto isReplaced = [&](std::uint32_t i) {
            return std::binary_search(replaced.begin(), replaced.end(), std::pair<std::size_t, Summary>{i, {}},
                [](const auto& a, const auto& b) { return a.first < b.first; });
        };

        // The nodes whose lists change: every end the replaced records had or have.
        std::vector<std::uint32_t> touched;
        for (const auto& [p, old] : replaced) {
            for (const Summary* s : {&old, &summaries_[p]}) {
                if (keyed(*s)) {
                    touched.push_back(s->startNode);
                    touched.push_back(s->endNode);
                }
            }
        }
        std::sort(touched.begin(), touched.end());
        touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
        std::vector<std::vector<std::uint32_t>> lists(touched.size());
        for (std::size_t k = 0; k < touched.size(); ++k) {
            const std::uint32_t n = touched[k];
            std::vector<std::uint32_t>& list = lists[k];
            for (const std::uint32_t i : before.pointIndexAt(n))
                if (!isReplaced(i))
                    list.push_back(i);
            for (const auto& [p, old] : replaced) {
                const Summary& s = summaries_[p];
                if (!keyed(s))
                    continue;
                if (s.startNode == n)
                    list.push_back(static_cast<std::uint32_t>(p));
                if (s.endNode == n)
                    list.push_back(static_cast<std::uint32_t>(p));
            }
            std::stable_sort(list.begin(), list.end());
        }

        // Lists packed per node: unchanged runs copied, the touched nodes' lists put in between.
        const std::vector<std::uint32_t>& oldStart = before.listStart_;
        const std::size_t oldNodes = oldStart.empty() ? 0 : oldStart.size() - 1;
        std::vector<std::uint32_t>& start = c_.listStart_;
        std::vector<std::uint32_t>& packed = c_.lists_;
        start.resize(listNodes_ + 1);
        packed.reserve(before.lists_.size() + 4 * replaced.size());
        const auto copyRun = [&](std::size_t from, std::size_t to) {
            const std::size_t end = std::min(to, oldNodes);
            if (from < end) {
                const auto shift = static_cast<std::int64_t>(packed.size()) - oldStart[from];
                for (std::size_t n = from; n < end; ++n)
                    start[n] = static_cast<std::uint32_t>(oldStart[n] + shift);
                packed.insert(packed.end(), before.lists_.begin() + oldStart[from], before.lists_.begin() + oldStart[end]);
            }
            for (std::size_t n = std::max(from, end); n < to; ++n)
                start[n] = static_cast<std::uint32_t>(packed.size());
        };
        std::size_t next = 0;
        for (std::size_t k = 0; k < touched.size(); ++k) {
            copyRun(next, touched[k]);
            start[touched[k]] = static_cast<std::uint32_t>(packed.size());
            packed.insert(packed.end(), lists[k].begin(), lists[k].end());
            next = touched[k] + 1;
        }
        copyRun(next, listNodes_);
        start[listNodes_] = static_cast<std::uint32_t>(packed.size());

        // Keys stay in order of first appearance: the touched ones are taken out and put back where their
        // first segment end now is.
        std::vector<char> isTouched(listNodes_, 0);
        for (const std::uint32_t n : touched)
            isTouched[n] = 1;
        const auto firstEnd = [&](std::uint32_t n) {
            const std::uint32_t i = c_.pointIndexAt(n).front();
            return 2 * static_cast<std::uint64_t>(i) + (summaries_[i].startNode == n ? 0 : 1);
        };
        c_.keys_.reserve(before.keys_.size() + touched.size());
        for (const std::uint32_t n : before.keys_)
            if (!isTouched[n])
                c_.keys_.push_back(n);
        for (const std::uint32_t n : touched) {
            if (listLength(n) == 0)
                continue;
            const std::uint64_t at = firstEnd(n);
            const auto place = std::lower_bound(c_.keys_.begin(), c_.keys_.end(), at,
                [&](std::uint32_t key, std::uint64_t value) { return firstEnd(key) < value; });
            c_.keys_.insert(place, n);
        }

        c_.endNumbers_ = before.endNumbers_;
        for (const auto& [p, old] : replaced) {
            const Summary& s = summaries_[p];
            c_.endNumbers_[2 * p] = s.present ? s.startNode : npos;
            c_.endNumbers_[2 * p + 1] = s.present ? s.endNode : npos;
        }
        if (!endsBefore_.index || !followEndIndex())
            buildEndIndex();

        if (!patchJoins(before, touched, isTouched, arcZIndices, stubZIndices))
            return std::nullopt;
        c_.arcEndNodesByLine_ = before.arcEndNodesByLine_;
        c_.arcStartNodesByLine_ = before.arcStartNodesByLine_;
        if (!cornersBefore_.cache || !followCornerGroups(cornerRadii))
            groupCorners(cornerRadii);

        // Whether a node is in use changes only where records left or joined and where corners changed.
        std::vector<char>& live = c_.live_;
        if (before.live_.empty())
            live.assign(before.nodes_.size(), 1);
        else
            live = before.live_;
        live.resize(nodes_.size(), 0);
        std::size_t count = in.liveNodes;
        const auto settle = [&](std::uint32_t n) {
            const bool now = c_.segmentEnds_.anyNear(nodes_.at(n),
                                 [&](const SegmentEndIndex::End& e) {
                                     const Summary& s = summaries_[e.segment];
                                     return s.present && (s.startNode == n || s.endNode == n);
                                 })
                || !c_.cornerRadiusEntriesAt(n).empty();
            if (now != static_cast<bool>(live[n])) {
                live[n] = now ? 1 : 0;
                count = now ? count + 1 : count - 1;
            }
        };
        for (const auto& [p, old] : replaced) {
            for (const Summary* s : {&old, &summaries_[p]}) {
                if (s->present) {
                    settle(s->startNode);
                    settle(s->endNode);
                }
            }
        }
        for (const std::uint32_t n : c_.changedCornerNodes_)
            settle(n);
        return count;
    }

    void takeNodes(NodeNumbers nodes) { c_.nodes_ = std::move(nodes); }

private:
    static bool keyed(const Summary& s) { return s.present && s.kind != SegmentKind::biarc; }

    // The keys in order of first appearance, and per node number the indices of the segments ending there.
    void buildPointIndex()
    {
        listNodes_ = static_cast<std::uint32_t>(nodes_.size());
        std::vector<std::uint32_t>& start = c_.listStart_;
        start.assign(listNodes_ + 1, 0);
        for (const Summary& s : summaries_) {
            if (!keyed(s))
                continue;
            for (const std::uint32_t n : {s.startNode, s.endNode}) {
                if (start[n + 1]++ == 0)
                    c_.keys_.push_back(n);
            }
        }
        for (std::size_t k = 1; k < start.size(); ++k)
            start[k] += start[k - 1];
        c_.lists_.resize(start.back());
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        for (std::uint32_t i = 0; i < summaries_.size(); ++i) {
            const Summary& s = summaries_[i];
            if (!keyed(s))
                continue;
            c_.lists_[fill[s.startNode]++] = i;
            c_.lists_[fill[s.endNode]++] = i;
        }
    }

    std::uint32_t listLength(std::uint32_t node) const { return c_.listStart_[node + 1] - c_.listStart_[node]; }

    // The end of the segment that is not `node`: its end when it starts there, else its start.
    const Point& otherEnd(std::uint32_t i, const Point& node) const
    {
        return summaries_[i].start == node ? summaries_[i].end : summaries_[i].start;
    }

    // Adds a point-index key to the joins of (line, z), once. A node is remembered by the first (line, z)
    // it joined; the few nodes that join several (where lines or levels meet) go to a set.
    void addJoin(const LineZKey& key, std::uint32_t node)
    {
        if (!lastKey_ || !(*lastKey_ == key)) {
            lastKey_ = key;
            lastGroup_ = static_cast<std::uint32_t>(c_.joinNodesByLineZ_.position(key));
        }
        std::uint32_t& first = firstGroup_[node];
        if (first == lastGroup_)
            return;
        if (first == npos)
            first = lastGroup_;
        else if (!moreGroups_.insert((static_cast<std::uint64_t>(node) << 32) | lastGroup_))
            return;
        c_.joinNodesByLineZ_.at(lastGroup_).push_back(nodes_.at(node));
        if (c_.joinNumbers_.size() <= lastGroup_)
            c_.joinNumbers_.resize(lastGroup_ + 1);
        c_.joinNumbers_[lastGroup_].push_back(node);
    }

    // Whether the segments' pass puts the node among the joins of (line, z): more than one segment ends
    // there and one of them is of that line and level. Where it does, the end it meets first in list order.
    std::optional<std::uint64_t> scanJoinAt(std::uint32_t node, const LineZKey& key) const
    {
        if (node >= listNodes_ || listLength(node) < 2)
            return std::nullopt;
        for (const std::uint32_t i : c_.pointIndexAt(node)) {
            const Summary& s = summaries_[i];
            if (s.lineId == key.lineId && s.z == key.z)
                return 2 * static_cast<std::uint64_t>(i) + (s.startNode == node ? 0 : 1);
        }
        return std::nullopt;
    }

    // The joins of each (line, z) from the cache before an in-place edit: the nodes the segments' pass
    // gave, without the touched ones, which go back where their first end now is; then the nodes the stub
    // and corner levels give, again. False where a (line, z) of the pass would begin, end or change place.
    bool patchJoins(const LineRenderCache& before, const std::vector<std::uint32_t>& touched,
        const std::vector<char>& isTouched, const JunctionZIndexMap& arcZIndices, const StubZIndexMap& stubZIndices)
    {
        const std::size_t groups = before.joinNumbers_.size();
        if (before.joinScanCount_.size() != groups || before.joinNodesByLineZ_.size() != groups)
            return false;
        std::vector<LineZKey> keys;
        keys.reserve(groups);
        for (const auto& [key, nodes] : before.joinNodesByLineZ_)
            keys.push_back(key);
        std::vector<std::vector<std::uint32_t>> numbers(groups);
        std::size_t scanGroups = 0;
        for (std::size_t g = 0; g < groups; ++g) {
            const std::uint32_t scanned = before.joinScanCount_[g];
            if (scanned == 0)
                break;
            ++scanGroups;
            const std::vector<std::uint32_t>& was = before.joinNumbers_[g];
            std::vector<std::uint32_t>& now = numbers[g];
            now.reserve(scanned + 4);
            for (std::uint32_t k = 0; k < scanned; ++k)
                if (was[k] >= isTouched.size() || !isTouched[was[k]])
                    now.push_back(was[k]);
        }
        std::vector<std::size_t> joined; // the entries the node went into
        for (const std::uint32_t n : touched) {
            if (listLength(n) < 2)
                continue;
            joined.clear();
            for (const std::uint32_t i : c_.pointIndexAt(n)) {
                const LineZKey key{summaries_[i].lineId, summaries_[i].z};
                const std::size_t g = static_cast<std::size_t>(
                    std::find(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(scanGroups), key) - keys.begin());
                if (g == scanGroups)
                    return false; // a (line, z) whose joins begin
                if (std::find(joined.begin(), joined.end(), g) != joined.end())
                    continue;
                joined.push_back(g);
                std::vector<std::uint32_t>& now = numbers[g];
                const std::uint64_t at = *scanJoinAt(n, key);
                const auto place = std::lower_bound(now.begin(), now.end(), at,
                    [&](std::uint32_t node, std::uint64_t value) { return *scanJoinAt(node, key) < value; });
                now.insert(place, n);
            }
        }
        // The passes make the (line, z) entries in order of their first join.
        std::uint64_t last = 0;
        for (std::size_t g = 0; g < scanGroups; ++g) {
            if (numbers[g].empty())
                return false;
            const std::uint64_t first = *scanJoinAt(numbers[g].front(), keys[g]);
            if (g > 0 && first <= last)
                return false;
            last = first;
        }
        std::vector<std::uint32_t> scanCount(scanGroups);
        for (std::size_t g = 0; g < scanGroups; ++g) {
            scanCount[g] = static_cast<std::uint32_t>(numbers[g].size());
            c_.joinNodesByLineZ_.position(keys[g]);
        }
        keys.resize(scanGroups);
        numbers.resize(scanGroups);
        // The stub and corner levels, as the full build adds them: a node once per (line, z).
        InsertionOrderedSet<std::uint64_t> added;
        const auto addLevelJoin = [&](const LineZKey& key, std::uint32_t node) {
            if (scanJoinAt(node, key))
                return;
            const std::size_t g = c_.joinNodesByLineZ_.position(key);
            if (!added.insert((static_cast<std::uint64_t>(node) << 32) | g))
                return;
            if (numbers.size() <= g)
                numbers.resize(g + 1);
            numbers[g].push_back(node);
        };
        for (const auto& [stub, z] : stubZIndices) {
            const std::uint32_t node = keyAt(stub.a);
            if (node == npos)
                continue;
            for (const std::uint32_t i : c_.pointIndexAt(node))
                if (otherEnd(i, stub.a) == stub.b)
                    addLevelJoin({summaries_[i].lineId, z}, node);
        }
        for (const auto& [key, z] : arcZIndices) {
            const std::uint32_t node = keyAt(key.corner);
            if (node == npos)
                continue;
            if (const std::optional<std::int64_t> line = cornerLine(key, node))
                addLevelJoin({*line, z}, node);
        }
        c_.joinNumbers_ = std::move(numbers);
        c_.joinScanCount_ = std::move(scanCount);
        c_.joinScanCount_.resize(c_.joinNumbers_.size(), 0);
        for (std::size_t g = 0; g < c_.joinNumbers_.size(); ++g) {
            std::vector<Point>& points = c_.joinNodesByLineZ_.at(g);
            points.reserve(c_.joinNumbers_[g].size());
            for (const std::uint32_t n : c_.joinNumbers_[g])
                points.push_back(nodes_.at(n));
        }
        return true;
    }

    // The line a corner level joins at: that of the segment towards its first neighbour, else its second.
    std::optional<std::int64_t> cornerLine(const JunctionKey& key, std::uint32_t node) const
    {
        std::optional<std::int64_t> lineA, lineB;
        for (std::uint32_t i : c_.pointIndexAt(node)) {
            const Point& far = otherEnd(i, key.corner);
            if (far == key.a)
                lineA = summaries_[i].lineId;
            if (far == key.b)
                lineB = summaries_[i].lineId;
        }
        return lineA ? lineA : lineB;
    }

    // The number of a point-index key, or npos.
    std::uint32_t keyAt(const Point& node) const
    {
        const std::uint32_t n = nodes_.find(node);
        return n < listNodes_ && listLength(n) > 0 ? n : npos;
    }

    void addStubJoins(const StubKey& stub, std::int64_t z)
    {
        const std::uint32_t node = keyAt(stub.a);
        if (node == npos)
            return;
        for (std::uint32_t i : c_.pointIndexAt(node)) {
            if (otherEnd(i, stub.a) == stub.b)
                addJoin({summaries_[i].lineId, z}, node);
        }
    }

    void addCornerJoin(const JunctionKey& key, std::int64_t z)
    {
        const std::uint32_t node = keyAt(key.corner);
        if (node == npos)
            return;
        if (const std::optional<std::int64_t> line = cornerLine(key, node))
            addJoin({*line, z}, node);
    }

    void groupCorners(const CornerRadiusMap& cornerRadii)
    {
        if (cornerRadii.empty())
            return;
        std::vector<std::pair<std::uint32_t, const CornerRadiusMap::value_type*>> byNode;
        byNode.reserve(cornerRadii.size());
        for (const auto& entry : cornerRadii)
            byNode.emplace_back(nodes_.add(entry.first.corner), &entry);
        auto groups = std::make_shared<LineRenderCache::CornerGroups>();
        std::vector<std::uint32_t>& start = groups->start;
        start.assign(nodes_.size() + 1, 0);
        for (const auto& [node, entry] : byNode)
            ++start[node + 1];
        for (std::size_t k = 1; k < start.size(); ++k)
            start[k] += start[k - 1];
        groups->entries.resize(byNode.size());
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        for (const auto& [node, entry] : byNode)
            groups->entries[fill[node]++] = {entry->first, entry->second};
        c_.corners_ = std::move(groups);
        c_.cornerCount_ = byNode.size();
    }

    // Keeps the grouping before the edit and groups again only the touched points, from the segments
    // ending exactly there (the end index) and the map's entries for their pairs. False when the changed
    // nodes grow past a few hundred (the map is then grouped afresh).
    bool followCornerGroups(const CornerRadiusMap& cornerRadii)
    {
        const LineRenderCache& before = *cornersBefore_.cache;
        const std::vector<SegmentPtr>& segments = *cornersBefore_.segments;
        std::vector<std::pair<std::uint32_t, std::vector<CornerRadiusEntry>>> changed;
        for (std::size_t k = 0; k < before.changedCornerNodes_.size(); ++k) {
            const auto from = before.changedCorners_.begin() + before.changedCornerStart_[k];
            const auto to = before.changedCorners_.begin() + before.changedCornerStart_[k + 1];
            changed.emplace_back(before.changedCornerNodes_[k], std::vector<CornerRadiusEntry>(from, to));
        }
        std::vector<std::uint32_t> at;
        for (const Point& p : *cornersBefore_.points) {
            if (!p.isFinite())
                return false;
            std::vector<CornerRadiusEntry> entries;
            at.clear();
            c_.segmentEnds_.anyNear(p, [&](const SegmentEndIndex::End& end) {
                if (end.at == p)
                    at.push_back(end.segment);
                return false;
            });
            for (std::size_t i = 0; i < at.size(); ++i) {
                for (std::size_t j = i + 1; j < at.size(); ++j) {
                    const std::optional<JunctionKey> key = cornerJoinKey(p, *segments[at[i]], *segments[at[j]]);
                    if (!key)
                        continue;
                    const auto found = cornerRadii.find(*key);
                    if (found == cornerRadii.end()
                        || std::any_of(entries.begin(), entries.end(), [&](const CornerRadiusEntry& e) { return e.key == *key; }))
                        continue;
                    entries.push_back({found->first, found->second});
                }
            }
            const std::uint32_t node = entries.empty() ? nodes_.find(p) : nodes_.add(p);
            if (node == npos)
                continue;
            const auto place = std::find_if(changed.begin(), changed.end(), [&](const auto& c) { return c.first == node; });
            if (place != changed.end())
                place->second = std::move(entries);
            else
                changed.emplace_back(node, std::move(entries));
        }
        if (changed.size() > 256)
            return false;
        std::sort(changed.begin(), changed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::size_t count = before.corners_ ? before.corners_->entries.size() : 0;
        c_.changedCornerStart_.push_back(0);
        for (const auto& [node, entries] : changed) {
            if (before.corners_ && node + 1 < before.corners_->start.size())
                count -= before.corners_->start[node + 1] - before.corners_->start[node];
            count += entries.size();
            c_.changedCornerNodes_.push_back(node);
            c_.changedCorners_.insert(c_.changedCorners_.end(), entries.begin(), entries.end());
            c_.changedCornerStart_.push_back(static_cast<std::uint32_t>(c_.changedCorners_.size()));
        }
        c_.corners_ = before.corners_;
        c_.cornerCount_ = count;
        return true;
    }

    // Node lists in insertion order without repeats, plus their numbers sorted for lookups.
    void finishNodeSets(const OrderedLookup<std::int64_t, std::vector<std::uint32_t>>& raw,
        OrderedLookup<std::int64_t, NodeSet>& out)
    {
        if (raw.empty())
            return;
        std::vector<std::uint32_t> mark(nodes_.size(), npos);
        std::uint32_t group = 0;
        for (const auto& [lineId, numbers] : raw) {
            NodeSet& set = out[lineId];
            for (std::uint32_t n : numbers) {
                if (mark[n] == group)
                    continue;
                mark[n] = group;
                set.nodes_.push_back(nodes_.at(n));
                set.sortedNumbers_.push_back(n);
            }
            std::sort(set.sortedNumbers_.begin(), set.sortedNumbers_.end());
            ++group;
        }
    }

    // The nodes some segment ends at or some corner lies at; the others answer as if never numbered.
    std::size_t markLiveNodes()
    {
        std::vector<char>& live = c_.live_;
        live.assign(nodes_.size(), 0);
        std::size_t count = 0;
        auto mark = [&](std::uint32_t n) {
            if (!live[n]) {
                live[n] = 1;
                ++count;
            }
        };
        for (const Summary& s : summaries_) {
            if (s.present) {
                mark(s.startNode);
                mark(s.endNode);
            }
        }
        if (c_.corners_) {
            const std::vector<std::uint32_t>& start = c_.corners_->start;
            for (std::uint32_t n = 0; n + 1 < start.size(); ++n) {
                if (start[n + 1] > start[n] && !c_.cornerRadiusEntriesAt(n).empty())
                    mark(n);
            }
        }
        for (std::size_t k = 0; k < c_.changedCornerNodes_.size(); ++k) {
            if (c_.changedCornerStart_[k + 1] > c_.changedCornerStart_[k])
                mark(c_.changedCornerNodes_[k]);
        }
        return count;
    }

    // Keeps the earlier grid: its ends of segments that left are skipped, survivors mapped to their
    // positions now, and the ends of the segments that joined listed by cell. False when that list would
    // grow past what a query should scan (the grid is then laid out again).
    bool followEndIndex()
    {
        const SegmentEndIndex& before = *endsBefore_.index;
        if (!before.grid_ || before.grid_->ends.empty())
            return false;
        const SegmentEndIndex::Grid& grid = *before.grid_;
        const std::vector<std::uint32_t>& oldToNew = *endsBefore_.oldToNew;
        constexpr std::uint32_t gone = SegmentEndIndex::kGone;
        std::vector<SegmentEndIndex::Changed> changed;
        changed.reserve(before.changed_.size() + 2 * endsBefore_.added->size());
        for (const SegmentEndIndex::Changed& c : before.changed_) {
            const std::uint32_t now = oldToNew[c.end.segment];
            if (now != gone) {
                changed.push_back(c);
                changed.back().end.segment = now;
            }
        }
        for (const std::size_t p : *endsBefore_.added) {
            const Summary& s = summaries_[p];
            if (!s.present)
                continue;
            for (const Point& at : {s.start, s.end}) {
                if (at.isFinite())
                    changed.push_back({grid.cellAt(at), {at, static_cast<std::uint32_t>(p), s.kind == SegmentKind::biarc, s.lineId, s.z}});
            }
        }
        if (changed.size() > 64 + grid.ends.size() / 32)
            return false;
        std::stable_sort(changed.begin(), changed.end(),
            [](const SegmentEndIndex::Changed& a, const SegmentEndIndex::Changed& b) { return a.cell < b.cell; });
        auto current = std::make_shared<std::vector<std::uint32_t>>(grid.segments);
        for (std::size_t k = 0; k < grid.segments; ++k) {
            const std::uint32_t then = before.current_ ? (*before.current_)[k] : static_cast<std::uint32_t>(k);
            (*current)[k] = then == gone ? gone : oldToNew[then];
        }
        SegmentEndIndex& index = c_.segmentEnds_;
        index.grid_ = before.grid_;
        index.current_ = std::move(current);
        index.changed_ = std::move(changed);
        return true;
    }

    void buildEndIndex()
    {
        auto grid = std::make_shared<SegmentEndIndex::Grid>();
        SegmentEndIndex::Grid& index = *grid;
        index.segments = summaries_.size();
        c_.segmentEnds_ = SegmentEndIndex();
        c_.segmentEnds_.grid_ = grid;
        // Ends that are not finite lie within no reach of anything; they are left out.
        std::vector<SegmentEndIndex::End>& ends = index.ends;
        ends.reserve(summaries_.size() * 2);
        double minX = 0, minY = 0, maxX = 0, maxY = 0;
        auto add = [&](const Point& at, std::uint32_t i, const Summary& s) {
            if (!at.isFinite())
                return;
            if (ends.empty()) {
                minX = maxX = at.x;
                minY = maxY = at.y;
            } else {
                minX = std::min(minX, at.x);
                maxX = std::max(maxX, at.x);
                minY = std::min(minY, at.y);
                maxY = std::max(maxY, at.y);
            }
            ends.push_back({at, i, s.kind == SegmentKind::biarc, s.lineId, s.z});
        };
        for (std::uint32_t i = 0; i < summaries_.size(); ++i) {
            const Summary& s = summaries_[i];
            if (!s.present)
                continue;
            add(s.start, i, s);
            add(s.end, i, s);
        }
        if (ends.empty()) {
            c_.segmentEnds_.grid_.reset();
            return;
        }

        // About one end per cell, never narrower than the reach on both sides of a node (so a query meets
        // at most two cells per axis) and never more than 4096 cells along an axis.
        constexpr double kMaxCellsPerAxis = 4096;
        const double width = maxX - minX, height = maxY - minY;
        double cell = std::max({1.6, std::sqrt(width * height / static_cast<double>(ends.size())),
            width / kMaxCellsPerAxis, height / kMaxCellsPerAxis});
        if (!std::isfinite(cell))
            cell = std::max(width, height) / kMaxCellsPerAxis;
        index.originX = minX;
        index.originY = minY;
        if (std::isfinite(cell)) {
            index.cell = cell;
            index.nx = index.cellOf(width, static_cast<std::int64_t>(kMaxCellsPerAxis)) + 1;
            index.ny = index.cellOf(height, static_cast<std::int64_t>(kMaxCellsPerAxis)) + 1;
        } else {
            // Ends spread wider than a double can measure share one cell.
            index.nx = index.ny = 1;
        }

        // Counting sort by cell, keeping segment order inside each cell.
        std::vector<std::uint32_t> cellOfEnd(ends.size());
        std::vector<std::uint32_t>& start = index.cellStart;
        start.assign(static_cast<std::size_t>(index.nx * index.ny) + 1, 0);
        for (std::size_t e = 0; e < ends.size(); ++e) {
            cellOfEnd[e] = index.cellAt(ends[e].at);
            ++start[static_cast<std::size_t>(cellOfEnd[e]) + 1];
        }
        for (std::size_t c = 1; c < start.size(); ++c)
            start[c] += start[c - 1];
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        std::vector<SegmentEndIndex::End> sorted(ends.size());
        for (std::size_t e = 0; e < ends.size(); ++e)
            sorted[fill[cellOfEnd[e]]++] = ends[e];
        ends = std::move(sorted);
    }

    LineRenderCache& c_;
    const std::vector<Summary>& summaries_;
    NodeNumbers& nodes_;
    std::uint32_t listNodes_ = 0; // the nodes numbered when the lists were made
    OrderedLookup<std::int64_t, std::vector<std::uint32_t>> rawArcEnds_;
    OrderedLookup<std::int64_t, std::vector<std::uint32_t>> rawArcStarts_;
    std::vector<std::uint32_t> firstGroup_;
    InsertionOrderedSet<std::uint64_t> moreGroups_; // flat: no allocation per node
    std::optional<LineZKey> lastKey_;
    std::uint32_t lastGroup_ = npos;
    EndsBefore endsBefore_;
    CornersBefore cornersBefore_;
};

std::shared_ptr<const LineRenderCache> buildLineRenderCache(const JunctionZIndexMap& arcZIndices,
    const CornerRadiusMap& cornerRadii, const std::vector<SegmentPtr>& segments, const StubZIndexMap& stubZIndices)
{
    std::vector<Summary> summaries;
    summaries.reserve(segments.size());
    for (const SegmentPtr& record : segments)
        summaries.push_back(summaryOf(record));
    NodeNumbers nodes;
    numberAfresh(summaries, nodes, cornerRadii.size());
    auto cache = std::make_shared<LineRenderCache>();
    LineRenderCacheBuilder builder(*cache, summaries, nodes);
    builder.build(arcZIndices, cornerRadii, stubZIndices, false);
    builder.takeNodes(std::move(nodes));
    return cache;
}

LineRenderCacheFollower::Summary LineRenderCacheFollower::numbered(const SegmentPtr& record)
{
    Summary s = summaryOf(record);
    if (s.present) {
        s.startNode = nodes_.add(s.start);
        s.endNode = nodes_.add(s.end);
    }
    return s;
}

std::shared_ptr<const LineRenderCache> LineRenderCacheFollower::follow(const JunctionZIndexMap& arcZIndices,
    const CornerRadiusMap& cornerRadii, const std::vector<SegmentPtr>& segments, const StubZIndexMap& stubZIndices)
{
    RecordListChange change;
    bool full = !followed_;
    if (!full) {
        change = recordListChange(segments_, segments);
        // Replacing most of the list costs less numbered at once; so do numbers mostly out of use.
        full = change.removed.size() + change.added.size() > segments.size() / 2 + 16
            || nodes_.size() > 2 * liveNodes_ + 1024;
    }
    lastFull_ = full;
    // Where each position of the list followed last went, for the end index.
    std::vector<std::uint32_t> oldToNew;
    // The ends of the records that left or joined, where corners may have changed.
    std::vector<Point> touched;
    std::unordered_set<Point, PointHash> touchedSet;
    // For an edit in place, what the replaced positions held.
    std::vector<std::pair<std::size_t, Summary>> replaced;
    // In order of first touch (new nodes are numbered in that order), each point once.
    const auto touch = [&touched, &touchedSet](const Summary& s) {
        if (!s.present)
            return;
        for (const Point& p : {s.start, s.end}) {
            if (touchedSet.insert(p).second)
                touched.push_back(p);
        }
    };
    if (!full) {
        for (const std::size_t p : change.removed)
            touch(summaries_[p]);
    }
    if (full) {
        nodes_ = NodeNumbers();
        summaries_.clear();
        summaries_.reserve(segments.size());
        for (const SegmentPtr& record : segments)
            summaries_.push_back(summaryOf(record));
        numberAfresh(summaries_, nodes_, cornerRadii.size());
        segments_ = segments;
    } else if (change.inPlace()) {
        // Survivors keep their summaries and numbers; only the records that joined are read.
        oldToNew.resize(segments.size());
        for (std::size_t p = 0; p < oldToNew.size(); ++p)
            oldToNew[p] = static_cast<std::uint32_t>(p);
        replaced.reserve(change.added.size());
        for (const std::size_t p : change.added) {
            replaced.emplace_back(p, summaries_[p]);
            summaries_[p] = numbered(segments[p]);
            segments_[p] = segments[p];
            oldToNew[p] = SegmentEndIndex::kGone;
        }
    } else {
        std::vector<Summary> next;
        next.reserve(segments.size());
        oldToNew.assign(summaries_.size(), SegmentEndIndex::kGone);
        auto removed = change.removed.begin();
        auto added = change.added.begin();
        std::size_t old = 0;
        for (std::size_t q = 0; q < segments.size(); ++q) {
            if (added != change.added.end() && *added == q) {
                next.push_back(numbered(segments[q]));
                ++added;
                continue;
            }
            while (removed != change.removed.end() && *removed == old) {
                ++removed;
                ++old;
            }
            oldToNew[old] = static_cast<std::uint32_t>(q);
            next.push_back(summaries_[old++]);
        }
        summaries_ = std::move(next);
        applyRecordListChange(segments_, segments, change);
    }
    followed_ = true;
    if (!full) {
        for (const std::size_t p : change.added)
            touch(summaries_[p]);
    }
    const auto builtFrom = [&](LineRenderCache& cache, bool patch) -> std::optional<std::size_t> {
        LineRenderCacheBuilder builder(cache, summaries_, nodes_);
        if (!full) {
            builder.followEnds({&ends_, &oldToNew, &change.added});
            if (last_)
                builder.followCorners({last_.get(), &segments_, &touched});
        }
        std::optional<std::size_t> live;
        if (patch)
            live = builder.patchInPlace({last_.get(), &replaced, liveNodes_}, arcZIndices, cornerRadii, stubZIndices);
        else
            live = builder.build(arcZIndices, cornerRadii, stubZIndices, !full);
        if (live)
            builder.takeNodes(nodes_);
        return live;
    };
    auto cache = std::make_shared<LineRenderCache>();
    std::optional<std::size_t> live;
    lastPatched_ = !full && last_ && change.inPlace() && (live = builtFrom(*cache, true));
    if (!lastPatched_) {
        cache = std::make_shared<LineRenderCache>();
        live = builtFrom(*cache, false);
    }
    liveNodes_ = *live;
    ends_ = cache->segmentEnds();
    last_ = cache;
    return cache;
}

namespace {

template <typename Entries, typename KeyOf, typename RadiusOf>
double largestRadius(const Entries& entries, KeyOf keyOf, RadiusOf radiusOf, const Point& node, const Point& other)
{
    double best = 0.0;
    for (const auto& entry : entries) {
        const JunctionKey& key = keyOf(entry);
        if (key.corner == node && (key.a == other || key.b == other) && radiusOf(entry) > best)
            best = radiusOf(entry);
    }
    return best < 1.0 ? 0.0 : best;
}

} // namespace

double segmentRadius(const CornerRadiusMap& cornerRadii, const Point& node, const Point& otherEnd)
{
    return largestRadius(
        cornerRadii, [](const auto& e) -> const JunctionKey& { return e.first; },
        [](const auto& e) { return e.second; }, node, otherEnd);
}

double segmentRadius(std::span<const CornerRadiusEntry> entriesAtNode, const Point& node, const Point& otherEnd)
{
    return largestRadius(
        entriesAtNode, [](const CornerRadiusEntry& e) -> const JunctionKey& { return e.key; },
        [](const CornerRadiusEntry& e) { return e.radius; }, node, otherEnd);
}

int _nodeDegreeAtNode(const LineRenderCache& cache, const Point& node)
{
    return _nodeDegreeAtNode(cache, node, cache.nodeNumber(node));
}

int _nodeDegreeAtNode(const LineRenderCache& cache, const Point& node, std::uint32_t number)
{
    if (const auto list = cache.pointIndexAt(number); !list.empty())
        return static_cast<int>(list.size());
    // The point-index keys within reach hold exactly the non-biarc ends within reach.
    int listed = 0;
    cache.segmentEnds().anyNear(node, [&](const SegmentEndIndex::End& end) {
        if (!end.biarc)
            ++listed;
        return false;
    });
    if (listed > 0)
        return listed;
    // Segments of every kind, each once even when both its ends are within reach.
    std::vector<std::uint32_t> counted;
    cache.segmentEnds().anyNear(node, [&](const SegmentEndIndex::End& end) {
        if (std::find(counted.begin(), counted.end(), end.segment) == counted.end())
            counted.push_back(end.segment);
        return false;
    });
    return static_cast<int>(counted.size());
}

bool _hasLowerZConnectionAtNode(const LineRenderCache& cache, std::size_t segmentIndex, std::int64_t lineId,
    const Point& node, std::int64_t z)
{
    return cache.segmentEnds().anyNear(node, [&](const SegmentEndIndex::End& end) {
        return end.segment != segmentIndex && end.lineId == lineId && end.z < z;
    });
}

bool _hasSameZConnectionAtNode(const LineRenderCache& cache, std::size_t segmentIndex, std::int64_t lineId,
    const Point& node, std::int64_t z)
{
    return cache.segmentEnds().anyNear(node, [&](const SegmentEndIndex::End& end) {
        return end.segment != segmentIndex && end.lineId == lineId && end.z == z;
    });
}

bool _shouldUseButtAtHigherZConnection(const LineRenderCache& cache, std::size_t segmentIndex, std::int64_t lineId,
    const Point& node, std::int64_t z)
{
    return _hasLowerZConnectionAtNode(cache, segmentIndex, lineId, node, z) &&
           !_hasSameZConnectionAtNode(cache, segmentIndex, lineId, node, z);
}

SegmentsByLineZ groupSegmentsByLineZ(const std::vector<SegmentPtr>& segments, const InsertionOrderedSet<int>* skip)
{
    std::vector<int> all(segments.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<int>(i);
    return groupSegmentsByLineZ(segments, all, skip);
}

SegmentsByLineZ groupSegmentsByLineZ(const std::vector<SegmentPtr>& segments, std::span<const int> indices,
    const InsertionOrderedSet<int>* skip)
{
    std::vector<std::pair<LineZKey, std::vector<int>>> groups;
    std::unordered_map<LineZKey, std::size_t, LineZKeyHash> position;
    for (const int index : indices) {
        if (index < 0 || static_cast<std::size_t>(index) >= segments.size())
            continue;
        const SegmentPtr& s = segments[static_cast<std::size_t>(index)];
        if (!s || (skip && skip->contains(index)))
            continue;
        const LineZKey key{s->lineId(), s->zIndex()};
        auto [found, added] = position.emplace(key, groups.size());
        if (added)
            groups.emplace_back(key, std::vector<int>{});
        groups[found->second].second.push_back(index);
    }
    SegmentsByLineZ out;
    for (auto& [key, list] : groups)
        out.set(key, std::move(list));
    return out;
}

} // namespace vel
