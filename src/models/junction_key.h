#pragma once

// Keys of per-corner and per-stub state (z-indices, hidden corners and stubs).

#include "core/hash_combine.h"
#include "core/point.h"
#include "json/value.h"

#include <cstddef>
#include <utility>

namespace vel {

// A corner where two segments meet: the corner point and its two neighbours. Keys made with make() hold
// the neighbours ordered by x, then by y, so both walking directions name the same corner.
struct JunctionKey {
    Point corner;
    Point a;
    Point b;

    static JunctionKey make(Point corner, Point p, Point q)
    {
        if (q.x < p.x || (q.x == p.x && q.y < p.y))
            std::swap(p, q);
        return {corner, p, q};
    }

    friend bool operator==(const JunctionKey&, const JunctionKey&) = default;
};

// A stub: the node, then the point the stub points towards (kept in that order).
struct StubKey {
    Point a;
    Point b;

    friend bool operator==(const StubKey&, const StubKey&) = default;
};

struct JunctionKeyHash {
    std::size_t operator()(const JunctionKey& k) const noexcept
    {
        const PointHash h;
        std::size_t seed = h(k.corner);
        return hashCombine(hashCombine(seed, h(k.a)), h(k.b));
    }
};

struct StubKeyHash {
    std::size_t operator()(const StubKey& k) const noexcept
    {
        const PointHash h;
        std::size_t seed = h(k.a);
        seed ^= h(k.b) + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
        return seed;
    }
};

// {"corner": point, "a": point, "b": point}, the points as the key holds them.
json::Value junctionKeyToJson(const JunctionKey& key);
// Takes the three points in order, without sorting; throws json::TypeError on a malformed key.
JunctionKey junctionKeyFromJson(const json::Value& value);
// [point, point] in the order of the pair.
json::Value stubKeyToJson(const StubKey& key);
// An array whose items [0] and [1] are points; throws json::TypeError otherwise.
StubKey stubKeyFromJson(const json::Value& value);

} // namespace vel
