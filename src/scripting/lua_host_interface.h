#pragma once

// The globals a prefab script finds besides CanvasObject and instance: declareParams, measureText,
// EdgeInsets, the alignment tables, Lines and CustomFonts. Each reads the run's inputs (LuaRunInputs) and
// writes only to the run. Every register function runs inside a protected call of a run's interpreter.

struct lua_State;

namespace vel {

// declareParams and measureText.
void registerHostFunctions(lua_State* L);

// EdgeInsets, TextAlign, TextVerticalAlign, Lines and CustomFonts, in this order.
void registerHostTables(lua_State* L);

// The most characters one measureText call lays out.
inline constexpr int kMaxMeasuredCharacters = 100000;

} // namespace vel
