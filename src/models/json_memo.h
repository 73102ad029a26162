#pragma once

#include "json/value.h"

#include <atomic>

namespace vel {

// A value derived from an immutable record, built on first use and then shared by every caller.
// Thread-safe: racing builders agree on the first one stored. A copied record starts without a memo
// (its fields may be changed before it is shared).
template <class T>
class Memo {
public:
    Memo() noexcept = default;
    Memo(const Memo&) noexcept {}
    Memo& operator=(const Memo&) noexcept
    {
        reset();
        return *this;
    }
    ~Memo() { delete memo_.load(std::memory_order_acquire); }

    template <class Build>
    const T& get(Build&& build) const
    {
        if (const T* ready = memo_.load(std::memory_order_acquire))
            return *ready;
        return store(new T(build()));
    }

    // Seeds the memo with a value known to equal what build() would give (e.g. the node a record was read
    // from); ignored when a memo is already there.
    void seed(const T& value) const
    {
        if (!memo_.load(std::memory_order_acquire))
            store(new T(value));
    }

    bool ready() const noexcept { return memo_.load(std::memory_order_acquire) != nullptr; }

    // Memos never take part in record equality.
    friend bool operator==(const Memo&, const Memo&) noexcept { return true; }

private:
    const T& store(const T* fresh) const
    {
        const T* expected = nullptr;
        if (memo_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
            return *fresh;
        delete fresh;
        return *expected;
    }
    void reset() noexcept { delete memo_.exchange(nullptr, std::memory_order_acq_rel); }

    mutable std::atomic<const T*> memo_{nullptr};
};

// The JSON node of a record, so that whole-document captures reuse unchanged nodes.
using JsonMemo = Memo<json::Value>;

} // namespace vel
