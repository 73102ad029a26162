// The target table of the font fuzz target alone, which builds from the TrueType reader's own sources
// without the rest of the program.

#include "fuzz_checks.h"

namespace vel::fuzz {

std::vector<std::string> trueTypeSubsetSeeds();

const std::vector<Target>& targets()
{
    static const std::vector<Target> all = {
        {"true_type_subset", checkTrueTypeSubset, trueTypeSubsetSeeds},
    };
    return all;
}

} // namespace vel::fuzz
