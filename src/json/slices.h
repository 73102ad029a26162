#pragma once

// The long record lists of a big map are parsed, written and read into records in slices on a few
// threads.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

namespace vel::json::detail {

// Lists shorter than twice this stay on one thread: below it, handing out the parts costs more than it
// saves.
inline constexpr std::size_t kSliceMin = 2048;

inline std::size_t sliceCount(std::size_t n)
{
    // Asking the system costs a read of a file each time.
    static const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::min<std::size_t>({4, cores, n / kSliceMin});
}

// Runs part(0) … part(count - 1), each once: part 0 on the calling thread, the others on the workers of
// a pool kept for the whole process (starting a thread costs about as much as inflating a megabyte), or
// on the calling thread too when no worker is free to take them. Every part is waited for before an
// error goes on (they work in the caller's frame); the error that goes on is the lowest part's.
void runParts(std::size_t count, const std::function<void(std::size_t)>& part);

// Parts started on the pool's workers while the caller goes on with other work (which may feed them);
// finish() runs on the calling thread whatever no worker has taken, then waits for the rest, and passes
// on the lowest part's error as runParts() does. Destroying it finishes it, dropping any error.
class PartsInFlight {
public:
    PartsInFlight(std::size_t count, std::function<void(std::size_t)> part);
    ~PartsInFlight();
    PartsInFlight(const PartsInFlight&) = delete;
    PartsInFlight& operator=(const PartsInFlight&) = delete;

    void finish();

private:
    struct Running;
    std::function<void(std::size_t)> part_;
    std::unique_ptr<Running> running_;
};

// Runs part(0) … part(count - 1) as runParts() does, except that part 0 is not kept for the caller: the
// caller claims parts in turn as the workers do, so that a caller held up (a worker it wakes may take its
// core for a while) holds up no part. For parts that may run on any thread.
inline void runPartsOnAnyThread(std::size_t count, std::function<void(std::size_t)> part)
{
    PartsInFlight parts(count, std::move(part));
    parts.finish();
}

// Runs fn(slice, first, last) over [0, n) cut into `slices` parts.
template <class Fn>
void runInSlices(std::size_t n, std::size_t slices, const Fn& fn)
{
    const std::size_t per = (n + slices - 1) / slices;
    runParts(slices, [&fn, n, per](std::size_t t) { fn(t, std::min(n, t * per), std::min(n, (t + 1) * per)); });
}

} // namespace vel::json::detail
