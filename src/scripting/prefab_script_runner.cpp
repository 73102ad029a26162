#include "scripting/prefab_script_runner.h"

namespace vel {

namespace {

class BuiltInPrefabScriptRunner : public PrefabScriptRunner {
public:
    LuaRunResult runPrefabScript(const std::vector<CustomFontPtr>&, const std::vector<MetroLinePtr>&, SizeF,
        const std::string&, double, double, const ParamValues&) override
    {
        return LuaRunFailure{"no script engine"};
    }
};

} // namespace

PrefabScriptRunner& builtInPrefabScriptRunner()
{
    static BuiltInPrefabScriptRunner runner;
    return runner;
}

} // namespace vel
