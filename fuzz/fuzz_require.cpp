#include "fuzz_checks.h"

namespace vel::fuzz {

void require(bool holds, std::string_view property)
{
    if (!holds)
        throw CheckFailure(std::string(property));
}

} // namespace vel::fuzz
