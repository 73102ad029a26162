// The target table of the assistant's fuzz targets alone, which build from the stream decoder's and the
// thread's own sources without the rest of the program.

#include "fuzz_checks.h"

namespace vel::fuzz {

std::vector<std::string> agentStreamSeeds();
std::vector<std::string> agentThreadSeeds();

const std::vector<Target>& targets()
{
    static const std::vector<Target> all = {
        {"agent_stream", checkAgentStream, agentStreamSeeds},
        {"agent_thread", checkAgentThread, agentThreadSeeds},
    };
    return all;
}

} // namespace vel::fuzz
