#pragma once

// What the process holds: heap in use by malloc, and resident memory with its high-water mark.

#include <cstddef>

namespace vel::bench {

// Bytes malloc has handed out and not got back, once dropped JSON has been taken apart.
std::size_t heapInUse();
// Resident set now, and its peak since the last resetPeakRss() (or the start); 0 when unknown.
std::size_t residentBytes();
std::size_t peakResidentBytes();
// Starts a new peak from the current resident set (Linux clear_refs); false when not possible.
bool resetPeakRss();

} // namespace vel::bench
