#include "core/allocator_tuning.h"

namespace {
// Benchmarks run under the same allocator settings as the program.
const bool tuned = [] {
    vel::tuneAllocatorForDocuments();
    return true;
}();
} // namespace
