#pragma once

// The long record lists of a big map are parsed, written and read into records in slices on a few
// threads.

#include <algorithm>
#include <cstddef>
#include <exception>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

namespace vel::json::detail {

// Lists shorter than twice this stay on one thread: below it, starting threads costs more than it saves.
inline constexpr std::size_t kSliceMin = 2048;

inline std::size_t sliceCount(std::size_t n)
{
    return std::min<std::size_t>({4, std::max(1u, std::thread::hardware_concurrency()), n / kSliceMin});
}

// Runs fn(slice, first, last) over [0, n) cut into `slices` parts: the first on the calling thread, the
// others on threads of their own; a part whose thread cannot be started runs on the calling thread too.
// Every part is waited for before an error goes on, since the parts work in the caller's frame.
template <class Fn>
void runInSlices(std::size_t n, std::size_t slices, const Fn& fn)
{
    const std::size_t per = (n + slices - 1) / slices;
    const auto part = [&fn, n, per](std::size_t t) { fn(t, std::min(n, t * per), std::min(n, (t + 1) * per)); };
    std::vector<std::future<void>> later;
    std::vector<std::size_t> here{0};
    for (std::size_t t = 1; t < slices; ++t) {
        try {
            later.push_back(std::async(std::launch::async, part, t));
        } catch (const std::system_error&) {
            here.push_back(t);
        }
    }
    std::exception_ptr failure;
    for (const std::size_t t : here) {
        try {
            part(t);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    for (std::future<void>& slice : later) {
        try {
            slice.get();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace vel::json::detail
