#pragma once

// The prefab script runner on the embedded Lua 5.3 interpreter. Scripts come from map files and the
// assistant, so every run is bounded: a fresh sandboxed interpreter, a deadline that a protected call
// cannot outlive, a memory cap that counts host copies of script values too, and a cap on objects.

#include "scripting/lua_run_state.h"
#include "scripting/prefab_script_runner.h"

#include <string>
#include <vector>

namespace vel {

class TextMeasurer;

// Runs the script once; never throws. measureText goes through `measurer` (the program's when null).
// `limits` is for tests and tools: the program runs with the defaults.
LuaRunResult runPrefabScript(const std::vector<CustomFontPtr>& customFonts, const std::vector<MetroLinePtr>& lines,
                             SizeF size, const std::string& source, double anchorX, double anchorY,
                             const ParamValues& paramValues = {}, TextMeasurer* measurer = nullptr,
                             const LuaRunLimits& limits = {});

class LuaPrefabScriptRunner final : public PrefabScriptRunner {
public:
    explicit LuaPrefabScriptRunner(const LuaRunLimits& limits = {}, TextMeasurer* measurer = nullptr)
        : limits_(limits), measurer_(measurer)
    {
    }

    LuaRunResult runPrefabScript(const std::vector<CustomFontPtr>& customFonts,
                                 const std::vector<MetroLinePtr>& lines, SizeF size, const std::string& source,
                                 double anchorX, double anchorY, const ParamValues& paramValues) override;

private:
    LuaRunLimits limits_;
    TextMeasurer* measurer_;
};

// The program's runner, with the program's limits.
PrefabScriptRunner& luaPrefabScriptRunner();

// Text a run hands back: invalid UTF-8 replaced, and at most kMaxMessageBytes bytes (cut at a character
// boundary, then "…").
inline constexpr std::size_t kMaxMessageBytes = 2000;
std::string boundedRunMessage(std::string_view text);

} // namespace vel
