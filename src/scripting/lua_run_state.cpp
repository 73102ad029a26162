/*
 * Builds a Lua interpreter whose memory and running time are bounded by one LuaRunState, and
 * raises the errors that end a run beyond them. openPrefabInterpreter gives the run to
 * cappedAllocate as its user data and stores its address in the extra space, where luaRunOf finds
 * it for the hook and the host functions. Interpreter blocks and host copies add to the same
 * counter, memoryUsed. The run must outlive the interpreter, which still frees its blocks through
 * it while closing.
 */
#include "scripting/lua_run_state.h"

#include <lua.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vel {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooling = false; // the address sanitizer sees each block on its own
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPooling = false;
#else
constexpr bool kPooling = true;
#endif
#else
constexpr bool kPooling = true;
#endif

// Blocks up to kMaxBlock bytes in classes of kGranule, carved from pages and kept on free lists. The
// interpreter passes every block's size when it frees or moves it, so blocks carry no header.
class LuaBlockPool {
public:
    // Must hold at least a FreeBlock, since a released block stores the list link in its own
    // bytes.
    static constexpr std::size_t kGranule = 16;
    static constexpr std::size_t kMaxBlock = 256;
    static constexpr std::size_t kPageBytes = std::size_t{32} << 10;

    LuaBlockPool() = default;
    LuaBlockPool(const LuaBlockPool&) = delete;
    LuaBlockPool& operator=(const LuaBlockPool&) = delete;
    ~LuaBlockPool()
    {
        for (void* page : pages_)
            std::free(page);
    }

    // Sizes must pass this test before allocate or release, which index free_ unchecked: 256 bytes
    // is class 15, the last of the 16 lists.
    static bool pools(std::size_t size) { return kPooling && size <= kMaxBlock; }
    static bool sameClass(std::size_t a, std::size_t b) { return classOf(a) == classOf(b); }

    // Reuses a freed block of the class, else carves the current page, else starts a new one. A
    // request for 20 bytes is class 1 and takes 32. When a page's tail is too short, it is left
    // unused.
    void* allocate(std::size_t size)
    {
        const std::size_t c = classOf(size);
        if (FreeBlock* block = free_[c]) {
            free_[c] = block->next;
            return block;
        }
        const std::size_t bytes = (c + 1) * kGranule;
        if (static_cast<std::size_t>(end_ - cursor_) < bytes) {
            auto* page = static_cast<char*>(std::malloc(kPageBytes));
            if (!page)
                return nullptr;
            pages_.push_back(page);
            cursor_ = page;
            end_ = page + kPageBytes;
        }
        void* block = cursor_;
        cursor_ += bytes;
        return block;
    }

    // The size must be of the class the block was carved for; in a larger class it would later be
    // handed out as longer than it is.
    void release(void* block, std::size_t size)
    {
        auto* freed = static_cast<FreeBlock*>(block);
        const std::size_t c = classOf(size);
        freed->next = free_[c];
        free_[c] = freed;
    }

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    static std::size_t classOf(std::size_t size) { return size == 0 ? 0 : (size - 1) / kGranule; }

    FreeBlock* free_[kMaxBlock / kGranule] = {};
    char* cursor_ = nullptr;
    char* end_ = nullptr;
    std::vector<void*> pages_;
};

namespace {

constexpr int kInstructionsPerCheck = 1000;

void deadlineHook(lua_State* L, lua_Debug*)
{
    LuaRunState& run = luaRunOf(L);
    if (run.timedOut || std::chrono::steady_clock::now() >= run.deadline)
        raiseLuaTimeBudget(L);
}

void* cappedAllocate(void* ud, void* ptr, std::size_t osize, std::size_t nsize)
{
    auto& run = *static_cast<LuaRunState*>(ud);
    LuaBlockPool& pool = *run.blocks;
    // For a new block Lua passes a kind of object in osize, not a size, so it counts only when
    // there is a block.
    const std::size_t held = ptr ? osize : 0;
    const bool wasPooled = ptr && LuaBlockPool::pools(held);
    if (nsize == 0) {
        if (wasPooled)
            pool.release(ptr, held);
        else
            std::free(ptr);
        run.memoryUsed -= held;
        return nullptr;
    }
    // Testing the growth alone first keeps the sum from wrapping. With a cap of 100 and 90 used,
    // growing a block from 10 to 30 asks for 110 and is refused. Shrinking is not tested.
    if (nsize > held && (nsize - held > run.limits.memoryCap || run.memoryUsed + (nsize - held) > run.limits.memoryCap)) {
        run.memoryRefused = true;
        return nullptr;
    }
    void* moved = nullptr;
    if (ptr && !wasPooled && !LuaBlockPool::pools(nsize)) {
        // Only blocks that came from malloc and stay too large for the pool may go to realloc.
        // Moves between the two sources copy instead.
        moved = std::realloc(ptr, nsize);
    } else if (wasPooled && LuaBlockPool::pools(nsize) && LuaBlockPool::sameClass(held, nsize)) {
        moved = ptr;
    } else {
        moved = LuaBlockPool::pools(nsize) ? pool.allocate(nsize) : std::malloc(nsize);
        if (moved && ptr) {
            std::memcpy(moved, ptr, std::min(held, nsize));
            if (wasPooled)
                pool.release(ptr, held);
            else
                std::free(ptr);
        }
    }
    if (!moved) {
        // The interpreter counts on a shrink never failing: the old block stays (a pooled block serves a
        // smaller size as well).
        if (ptr && nsize <= held && (wasPooled || !LuaBlockPool::pools(nsize)))
            return ptr;
        run.memoryRefused = true;
        return nullptr;
    }
    run.memoryUsed = run.memoryUsed - held + nsize;
    return moved;
}

} // namespace

// The deadline starts at construction, so whatever is done before the script's first instruction
// uses up the budget too.
LuaRunState::LuaRunState(const LuaRunLimits& limits)
    : limits(limits), deadline(std::chrono::steady_clock::now() + limits.timeBudget),
      blocks(std::make_unique<LuaBlockPool>())
{
}

// Defined here because destroying blocks needs the complete LuaBlockPool.
LuaRunState::~LuaRunState() = default;

std::string LuaRunState::timeBudgetMessage() const
{
    return "script took longer than " + std::to_string(limits.timeBudget.count()) + "ms to run - probably a runaway loop";
}

// Must follow the wording of timeBudgetMessage. The strict size test demands something between the
// two parts, where the number stands.
bool isTimeBudgetMessage(std::string_view message)
{
    constexpr std::string_view kStart = "script took longer than ";
    constexpr std::string_view kEnd = "ms to run - probably a runaway loop";
    return message.size() > kStart.size() + kEnd.size() && message.starts_with(kStart) && message.ends_with(kEnd);
}

std::string LuaRunState::memoryMessage() const
{
    return "script tried to use more than " + std::to_string(limits.memoryCap >> 20) + " MB of memory";
}

LuaRunState& luaRunOf(lua_State* L)
{
    LuaRunState* run = nullptr;
    std::memcpy(&run, lua_getextraspace(L), sizeof run);
    return *run;
}

void checkLuaDeadline(lua_State* L)
{
    LuaRunState& run = luaRunOf(L);
    if (run.timedOut || std::chrono::steady_clock::now() >= run.deadline)
        raiseLuaTimeBudget(L);
}

void raiseLuaTimeBudget(lua_State* L)
{
    LuaRunState& run = luaRunOf(L);
    // Set before raising, so that a script that catches the error with pcall fails again at its
    // next check.
    run.timedOut = true;
    // Every further instruction of this thread raises again.
    lua_sethook(L, deadlineHook, LUA_MASKCOUNT, 1);
    raiseLuaError(L, run.timeBudgetMessage());
}

void chargeLuaMemory(lua_State* L, std::size_t bytes)
{
    LuaRunState& run = luaRunOf(L);
    // The first test keeps the sum from wrapping. A refused charge leaves memoryUsed unchanged, so
    // there is nothing to release after the error.
    if (bytes > run.limits.memoryCap || run.memoryUsed + bytes > run.limits.memoryCap) {
        run.memoryRefused = true;
        raiseLuaError(L, run.memoryMessage());
    }
    run.memoryUsed += bytes;
}

void releaseLuaMemory(lua_State* L, std::size_t bytes)
{
    LuaRunState& run = luaRunOf(L);
    // Limited to what is held, since an unsigned counter below zero would wrap and make later
    // charges fail.
    run.memoryUsed -= std::min(bytes, run.memoryUsed);
}

void raiseLuaError(lua_State* L, const std::string& message)
{
    lua_pushlstring(L, message.data(), message.size());
    lua_error(L);
    std::abort(); // lua_error does not return
}

void raiseHostException(lua_State* L, const std::exception& error)
{
    if (dynamic_cast<const std::bad_alloc*>(&error)) {
        luaRunOf(L).memoryRefused = true;
        raiseLuaError(L, luaRunOf(L).memoryMessage());
    }
    raiseLuaError(L, error.what());
}

lua_State* openPrefabInterpreter(LuaRunState& run)
{
    lua_State* L = lua_newstate(cappedAllocate, &run);
    if (!L)
        return nullptr;
    LuaRunState* self = &run;
    // Stored after lua_newstate because the extra space belongs to the new state. The allocator
    // already runs before this and therefore gets the run through its own argument.
    std::memcpy(lua_getextraspace(L), &self, sizeof self);
    lua_sethook(L, deadlineHook, LUA_MASKCOUNT, kInstructionsPerCheck);
    return L;
}

} // namespace vel
