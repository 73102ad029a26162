#pragma once

// Values crossing between a script and the program, as json::Value (integers apart from doubles). Every
// conversion raises a Lua error on failure and runs inside a protected call of a run's interpreter.

#include "json/value.h"

#include <cstddef>

struct lua_State;

namespace vel {

// Nesting a script value may have; a cyclic table reaches it too.
inline constexpr int kMaxHostValueDepth = 64;

// A converted value and the bytes charged for it against the run's memory cap.
struct HostCopy {
    json::Value value;
    std::size_t charge = 0;
};

// The Lua value at `index` as a host value: a sequence becomes an array, an empty table an empty array,
// any other table an object keyed by the keys' texts (integer keys first in order, then by text). Strings come back as valid UTF-8 and non-finite
// numbers as null (neither could be saved). Functions, userdata and threads raise the conversion error.
HostCopy luaToHost(lua_State* L, int index);

// Pushes the host value as a new Lua value.
void pushHostValue(lua_State* L, const json::Value& value);

// What luaToHost charged for a value of this shape (released when a host copy is replaced).
std::size_t hostValueCharge(const json::Value& value);

} // namespace vel
