#pragma once

// Work of a frame dealt to the process's pool of worker threads item by item.

#include "json/slices.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>

namespace vel {

// Calls fn(0) … fn(n - 1), each once, on up to `threads` threads, the calling thread among them; a thread
// takes the next item when done with one, as items may differ a lot in cost. Returns once all are done.
inline void forEachSideBySide(std::size_t n, int threads, const std::function<void(std::size_t)>& fn)
{
    const std::size_t parts = std::min(n, static_cast<std::size_t>(std::max(threads, 1)));
    if (parts <= 1) {
        for (std::size_t k = 0; k < n; ++k)
            fn(k);
        return;
    }
    std::atomic<std::size_t> next{0};
    json::detail::runParts(parts, [&](std::size_t) {
        for (std::size_t k = next++; k < n; k = next++)
            fn(k);
    });
}

} // namespace vel
