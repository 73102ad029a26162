#pragma once

// Hashing and rectangle helpers the grid and the invalidation of the tile caches share; inline, as the
// grid calls them for every record of a map.

#include "rendering/canvas_painter.h"
#include "rendering/painter_hooks.h"
#include "rendering/tiles/qt_tiles.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <variant>

namespace vel::qt_tiles_detail {

inline std::uint64_t mix(std::uint64_t seed, std::uint64_t value)
{
    value *= 0x9E3779B97F4A7C15ull;
    value ^= value >> 29;
    return (seed ^ value) * 0xBF58476D1CE4E5B9ull + 0x94D049BB133111EBull;
}

inline std::uint64_t hashValue(const SceneKeyValue& value)
{
    return std::visit(
        [](const auto& v) -> std::uint64_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::int64_t>)
                return mix(1, static_cast<std::uint64_t>(v));
            else if constexpr (std::is_same_v<T, double>)
                return mix(2, std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v));
            else if constexpr (std::is_same_v<T, bool>)
                return mix(3, v ? 1 : 0);
            else
                return mix(4, std::hash<std::string>()(v));
        },
        value);
}

// Never 0: a stored key of 0 means "nothing stored".
inline std::uint64_t nonZero(std::uint64_t h)
{
    return h == 0 ? 1 : h;
}

inline std::uint64_t combine(std::initializer_list<std::uint64_t> values)
{
    std::uint64_t seed = 0x243F6A8885A308D3ull;
    for (std::uint64_t v : values)
        seed = mix(seed, v);
    return nonZero(seed);
}

inline Rect grownBy(const Rect& r, double d)
{
    return Rect(r.left - d, r.top - d, r.right + d, r.bottom + d);
}

inline Rect translated(const Rect& r, Point d)
{
    return Rect(r.left + d.x, r.top + d.y, r.right + d.x, r.bottom + d.y);
}

inline bool meets(const Rect& a, const Rect& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The label-and-ring bounds at the stored position; the position alone while the station pass is not
// installed.
inline Rect stationRestBounds(const CanvasPainter& painter, const StationData& station)
{
    const CanvasPainterInputs& in = painter.inputs();
    if (auto r = painterHooks().stationLabelAndRingBoundsWorld(station, *in.metroLines, *in.glyphs))
        return *r;
    return Rect(station.position.x, station.position.y, station.position.x, station.position.y);
}

} // namespace vel::qt_tiles_detail
