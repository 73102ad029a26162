// The target table of the script fuzz targets alone, which build from the script runner's own sources
// without the rest of the program.

#include "fuzz_checks.h"

namespace vel::fuzz {

std::vector<std::string> prefabScriptSeeds();
std::vector<std::string> luaLibraryParitySeeds();
std::vector<std::string> luaEditingSeeds();

const std::vector<Target>& targets()
{
    static const std::vector<Target> all = {
        {"prefab_script", checkPrefabScript, prefabScriptSeeds, std::size_t{512} << 20},
        {"lua_library_parity", checkLuaLibraryParity, luaLibraryParitySeeds},
        {"lua_editing", checkLuaEditing, luaEditingSeeds},
    };
    return all;
}

} // namespace vel::fuzz
