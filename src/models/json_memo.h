#pragma once

#include "json/value.h"

#include <atomic>

namespace vel {

// The JSON node of an immutable record, built on first use and then shared by every caller, so that
// whole-document captures reuse unchanged nodes. Thread-safe: racing builders agree on the first one
// stored. A copied record starts without a memo (its fields may be changed before it is shared).
class JsonMemo {
public:
    JsonMemo() noexcept = default;
    JsonMemo(const JsonMemo&) noexcept {}
    JsonMemo& operator=(const JsonMemo&) noexcept
    {
        reset();
        return *this;
    }
    ~JsonMemo() { delete memo_.load(std::memory_order_acquire); }

    template <class Build>
    const json::Value& get(Build&& build) const
    {
        if (const json::Value* ready = memo_.load(std::memory_order_acquire))
            return *ready;
        auto* fresh = new json::Value(build());
        const json::Value* expected = nullptr;
        if (memo_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
            return *fresh;
        delete fresh;
        return *expected;
    }

    // Seeds the memo with a node known to equal what build() would give (e.g. the node a record was read
    // from); ignored when a memo is already there.
    void seed(const json::Value& node) const
    {
        if (memo_.load(std::memory_order_acquire))
            return;
        auto* fresh = new json::Value(node);
        const json::Value* expected = nullptr;
        if (!memo_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
            delete fresh;
    }

    // Memos never take part in record equality.
    friend bool operator==(const JsonMemo&, const JsonMemo&) noexcept { return true; }

private:
    void reset() noexcept { delete memo_.exchange(nullptr, std::memory_order_acq_rel); }

    mutable std::atomic<const json::Value*> memo_{nullptr};
};

} // namespace vel
