#include "core/allocator_tuning.h"

// Any C library header defines __GLIBC__; without one first the tuning below would compile to nothing.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vel {

void tuneAllocatorForDocuments()
{
#if defined(__GLIBC__)
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
#endif
}

} // namespace vel
