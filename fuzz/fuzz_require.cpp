/*
 * Turns a property that does not hold into a CheckFailure, and looks targets up by exact name in
 * the linked table.
 */
#include "fuzz_checks.h"

namespace vel::fuzz {

void require(bool holds, std::string_view property)
{
    if (!holds)
        throw CheckFailure(std::string(property));
}

const Target* findTarget(std::string_view name)
{
    for (const auto& target : targets())
        if (target.name == name)
            return &target;
    return nullptr;
}

} // namespace vel::fuzz
