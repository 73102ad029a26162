#pragma once

// The assistant's threads across runs: one JSON text per thread in the box "agent_threads", keyed by the
// thread's id. Failures are logged and never reach the user; without a box the assistant works, and no
// thread outlives the run. Writes run on one serial worker, so a save costs the UI thread a copy of the
// thread, and the last save of a thread wins.

#include "agent/agent_thread.h"

#include <QString>

#include <cstddef>
#include <vector>

namespace vel {

class BoxStore;

class AgentThreadStore {
public:
    static constexpr const char* kBoxName = "agent_threads";

    // Opens the box in the store; a box that cannot be opened is deleted and made anew once. Never throws.
    static void init(BoxStore& store);
    // Every readable stored thread in the box's key order; entries that cannot be read are logged and
    // skipped. Waits for the writes still queued.
    static std::vector<AgentThread> loadAll();
    static void save(const AgentThread& thread);
    static void remove(const QString& id);

    static bool hasBox();
    // Waits until every queued write has been applied (shut-down and tests).
    static void waitForWrites();
    // Forgets the box (tests).
    static void reset();

    // Whole threads are rewritten on every save, so the box is compacted once dead entries outnumber
    // live ones.
    static bool compactionDue(std::size_t entries, std::size_t deletedEntries) { return deletedEntries > entries; }
};

} // namespace vel
