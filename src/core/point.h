/*
 * A pair of doubles with vector arithmetic, exact comparison and a matching hash, so that points
 * can be keys in unordered containers.
 */
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>

namespace vel {

// A point or vector in world units (y grows downwards). Equality is exact, unlike QPointF's fuzzy ==.
struct Point {
    double x = 0.0;
    double y = 0.0;

    constexpr Point() = default;
    constexpr Point(double px, double py) : x(px), y(py) {}

    // A point with a NaN coordinate equals nothing, not even itself.
    friend constexpr bool operator==(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }
    friend constexpr Point operator+(const Point& a, const Point& b) { return {a.x + b.x, a.y + b.y}; }
    friend constexpr Point operator-(const Point& a, const Point& b) { return {a.x - b.x, a.y - b.y}; }
    friend constexpr Point operator*(const Point& a, double s) { return {a.x * s, a.y * s}; }
    friend constexpr Point operator*(double s, const Point& a) { return {a.x * s, a.y * s}; }
    friend constexpr Point operator/(const Point& a, double s) { return {a.x / s, a.y / s}; }
    constexpr Point operator-() const { return {-x, -y}; }
    Point& operator+=(const Point& o) { x += o.x; y += o.y; return *this; }
    Point& operator-=(const Point& o) { x -= o.x; y -= o.y; return *this; }

    // hypot does not overflow midway, whereas distanceSquared() becomes infinite once a square
    // leaves the range of double, as with x = 1e200.
    double distance() const { return std::hypot(x, y); }
    constexpr double distanceSquared() const { return x * x + y * y; }
    bool isFinite() const { return std::isfinite(x) && std::isfinite(y); }
};

inline double dot(const Point& a, const Point& b) { return a.x * b.x + a.y * b.y; }
// Positive when b lies clockwise from a on screen, as y grows downwards: (1, 0) and (0, 1) give 1.
inline double cross(const Point& a, const Point& b) { return a.x * b.y - a.y * b.x; }
inline double distanceBetween(const Point& a, const Point& b) { return (a - b).distance(); }

// Test failures and logs print points readably.
inline std::ostream& operator<<(std::ostream& os, const Point& p)
{
    return os << "(" << p.x << ", " << p.y << ")";
}

// Hash consistent with exact ==: -0.0 and 0.0 are equal, so they hash alike.
struct PointHash {
    std::size_t operator()(const Point& p) const noexcept
    {
        auto bits = [](double d) {
            // The test holds for -0.0 too, and the assignment then drops its sign bit, which the
            // copied bits would otherwise keep.
            if (d == 0.0)
                d = 0.0;
            std::uint64_t u;
            std::memcpy(&u, &d, sizeof u);
            return u;
        };
        std::uint64_t h = bits(p.x) * 0x9E3779B97F4A7C15ull;
        // x and y are folded in differently, so swapping them generally changes the hash. Small
        // whole coordinates leave the low bits alike: (1, 1) and (2, 1) differ only in high bits,
        // so a table indexed by low bits needs spreadHash() first.
        h ^= bits(p.y) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        return static_cast<std::size_t>(h);
    }
};

} // namespace vel

// Lets the standard unordered containers take Point as a key without naming a hash.
template <>
struct std::hash<vel::Point> : vel::PointHash {};
