#pragma once

// The standard functions a script could keep busy past the deadline or beyond the run: loops in C that
// the instruction hook never sees (string repetition, table shifting and sorting, pattern matching),
// finalizers and message handlers that run without the hook, and the shared libc generator behind
// math.random. Each stands in for the stock function with the same results and errors, checking the
// run's deadline as it goes.

struct lua_State;

namespace vel {

// Replaces the functions in the opened base, string, table and math libraries of an interpreter made by
// openPrefabInterpreter. Runs inside a protected call.
void installSafeLibrary(lua_State* L);

} // namespace vel
