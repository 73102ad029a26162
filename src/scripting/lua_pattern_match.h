#pragma once

// string.find, string.match, string.gmatch and string.gsub with Lua 5.3's pattern language, results and
// errors, metered against the run's deadline: a backtracking pattern or a long plain search ends with
// the time-budget error instead of running on in C.

struct lua_State;

namespace vel {

int luaStringFind(lua_State* L);
int luaStringMatch(lua_State* L);
int luaStringGmatch(lua_State* L);
int luaStringGsub(lua_State* L);

} // namespace vel
