// One libFuzzer target; VEL_FUZZ_TARGET names the check it runs.

#include "fuzz_checks.h"

#include "core/debug_log.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Fontconfig, which the painter's text reaches through Qt, allocates its caches once and never frees
// them: a leak of the system library, not of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The program's log lines about damaged input are expected here by the million.
    vel::setDebugLogSink([](std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const vel::fuzz::Target* target = vel::fuzz::findTarget(VEL_FUZZ_TARGET);
    if (!target)
        std::abort();
    try {
        target->check(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const vel::fuzz::CheckFailure& failure) {
        std::fprintf(stderr, "%s: check failed: %s\n", VEL_FUZZ_TARGET, failure.what());
        std::abort();
    }
    return 0;
}
