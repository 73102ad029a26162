// The target table of the live frame target alone, which builds from the frame decoder and the document
// model without the rest of the program.

#include "fuzz_checks.h"

namespace vel::fuzz {

std::vector<std::string> liveFrameSeeds();

const std::vector<Target>& targets()
{
    static const std::vector<Target> all = {
        {"live_frame", checkLiveFrame, liveFrameSeeds, std::size_t{256} << 20},
    };
    return all;
}

} // namespace vel::fuzz
