#pragma once

#include "json/value.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <thread>
#include <utility>

namespace vel {

// A value derived from an immutable record, built on first use and then shared by every caller.
// Thread-safe: racing builders agree on the first one stored. A copied record starts without a memo
// (its fields may be changed before it is shared). The value lives in the record itself: a document
// holds one per record, and an allocation of its own for each would cost an open as much again.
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
    ~Memo() { reset(); }

    template <class Build>
    const T& get(Build&& build) const
    {
        if (state_.load(std::memory_order_acquire) == kReady)
            return value();
        return store(build());
    }

    // Seeds the memo with a value known to equal what build() would give (e.g. the node a record was read
    // from); ignored when a memo is already there.
    void seed(const T& value) const
    {
        if (state_.load(std::memory_order_acquire) != kReady)
            store(T(value));
    }

    bool ready() const noexcept { return state_.load(std::memory_order_acquire) == kReady; }

    // Memos never take part in record equality.
    friend bool operator==(const Memo&, const Memo&) noexcept { return true; }

private:
    enum : std::uint8_t { kEmpty, kStoring, kReady };

    const T& store(T&& fresh) const
    {
        std::uint8_t expected = kEmpty;
        if (state_.compare_exchange_strong(expected, kStoring, std::memory_order_acq_rel, std::memory_order_acquire)) {
            new (storage_) T(std::move(fresh));
            state_.store(kReady, std::memory_order_release);
            return value();
        }
        // Another thread stores an equal value right now: only a few instructions to wait for.
        while (state_.load(std::memory_order_acquire) != kReady)
            std::this_thread::yield();
        return value();
    }
    const T& value() const noexcept { return *std::launder(reinterpret_cast<const T*>(storage_)); }
    void reset() noexcept
    {
        if (state_.load(std::memory_order_acquire) == kReady)
            value().~T();
        state_.store(kEmpty, std::memory_order_release);
    }

    alignas(T) mutable unsigned char storage_[sizeof(T)];
    mutable std::atomic<std::uint8_t> state_{kEmpty};
};

// The JSON node of a record, so that whole-document captures reuse unchanged nodes.
using JsonMemo = Memo<json::Value>;

} // namespace vel
