#pragma once

// What a path holds on the heap, for caches kept within a byte budget.

#include <QPainterPath>

#include <cstddef>

namespace vel {

// Its elements as their growing list allocated them (half again their count, on average), the points and
// kinds a drawn path keeps converted for the paint engine, and its private part; an empty path shares Qt's
// empty one.
inline std::size_t approxPathBytes(const QPainterPath& path)
{
    const auto elements = static_cast<std::size_t>(path.elementCount());
    constexpr std::size_t kPerElement = sizeof(QPainterPath::Element) * 3 / 2 + 2 * sizeof(qreal) + sizeof(int);
    return elements == 0 ? 0 : elements * kPerElement + 128;
}

} // namespace vel
