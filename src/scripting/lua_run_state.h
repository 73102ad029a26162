#pragma once

// What one script run owns while it runs, reachable from every host function through the interpreter's
// extra space, and the budget checks those functions share.

#include "json/value.h"
#include "models/fonts/custom_font_data.h"
#include "models/metro_line.h"
#include "models/prefab/param_schema.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct lua_State;

namespace vel {

// The bounds of one run. The program uses the defaults; tests shorten the time budget.
struct LuaRunLimits {
    std::chrono::milliseconds timeBudget{2000};
    std::size_t memoryCap = std::size_t{64} << 20;
    std::size_t maxObjects = 2000;
};

// An object under construction: its fields stay mutable until the run ends.
struct LuaObjectDraft {
    std::string kind;
    std::vector<json::Member> fields;
    std::vector<std::size_t> fieldCharges; // bytes charged for each field's value
    std::vector<std::string> nonFiniteFields;
};

class LuaBlockPool;
class TextMeasurer;

// What a run is given besides its source: read by the host functions, never changed by them.
struct LuaRunInputs {
    const std::vector<CustomFontPtr>* customFonts = nullptr;
    const std::vector<MetroLinePtr>* lines = nullptr;
    const ParamValues* paramValues = nullptr;
    TextMeasurer* measurer = nullptr;
};

struct LuaRunState {
    explicit LuaRunState(const LuaRunLimits& limits);
    ~LuaRunState();
    LuaRunState(const LuaRunState&) = delete;
    LuaRunState& operator=(const LuaRunState&) = delete;

    LuaRunLimits limits;
    std::chrono::steady_clock::time_point deadline;
    // Sticky: once past the deadline every instruction raises again, so a protected call cannot go on.
    bool timedOut = false;
    // Bytes held by the interpreter and by host copies of script values, against limits.memoryCap.
    std::size_t memoryUsed = 0;
    bool memoryRefused = false;
    // The run's own generator, so that two runs of one script draw the same numbers.
    std::uint64_t randomState = 0;
    std::vector<LuaObjectDraft> objects;
    LuaRunInputs inputs;
    // The fields of the last successful declareParams, and the bytes charged for them.
    std::vector<ParamField> params;
    std::size_t paramsCharge = 0;
    // The interpreter's small blocks: a run makes and drops thousands, and drops them all at its end.
    std::unique_ptr<LuaBlockPool> blocks;

    std::string timeBudgetMessage() const;
    std::string memoryMessage() const;
};

// Whether a run's message is the time-budget failure (of any budget).
bool isTimeBudgetMessage(std::string_view message);

// The run of an interpreter made by openPrefabInterpreter.
LuaRunState& luaRunOf(lua_State* L);

// Raises the time-budget error (and keeps raising it) when the deadline has passed.
void checkLuaDeadline(lua_State* L);
[[noreturn]] void raiseLuaTimeBudget(lua_State* L);

// Counts work done in a C loop and checks the deadline every few thousand steps.
class LuaStepMeter {
public:
    explicit LuaStepMeter(lua_State* L) : L_(L) {}
    void step(std::size_t weight = 1)
    {
        steps_ += weight;
        if (steps_ >= kStepsPerCheck) {
            steps_ = 0;
            checkLuaDeadline(L_);
        }
    }

private:
    static constexpr std::size_t kStepsPerCheck = 4096;
    lua_State* L_;
    std::size_t steps_ = 0;
};

// Charges host copies against the memory cap; raises the memory error beyond it.
void chargeLuaMemory(lua_State* L, std::size_t bytes);
void releaseLuaMemory(lua_State* L, std::size_t bytes);

// Raises a Lua error with exactly this text (no position prefix).
[[noreturn]] void raiseLuaError(lua_State* L, const std::string& message);

// A C++ exception of a host function as a Lua error: its text, or the memory error for bad_alloc.
[[noreturn]] void raiseHostException(lua_State* L, const std::exception& error);

// A host function: C++ exceptions of its body become Lua errors. Only std::exception is caught, so the
// interpreter's own errors (exceptions of another type in its C++ build) unwind through untouched.
template <int (*Body)(lua_State*)>
int hostFunction(lua_State* L)
{
    try {
        return Body(L);
    } catch (const std::exception& error) {
        raiseHostException(L, error);
    }
}

// A fresh interpreter bound to the run: capped allocator, deadline hook, the run in its extra space.
// nullptr when even the interpreter's first allocation fails.
lua_State* openPrefabInterpreter(LuaRunState& run);

} // namespace vel
