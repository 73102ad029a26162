#pragma once

// A bounded map of shared immutable values that drops its least recently used entries when it grows past
// its capacity (an eighth of them at a time, so that a hit costs no more than a lookup). Thread-safe.
// With a transparent hash and equality, it can be searched with a borrowed form of its key.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vel {

template <class Key, class Value, class Hash = std::hash<Key>, class Equal = std::equal_to<Key>>
class LruCache {
public:
    explicit LruCache(std::size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}

    // The value under key, now the most recently used; null when absent.
    template <class Lookup>
    std::shared_ptr<const Value> find(const Lookup& key)
    {
        const std::lock_guard lock(mutex_);
        const auto it = entries_.find(key);
        if (it == entries_.end())
            return nullptr;
        it->second.lastUse = ++tick_;
        return it->second.value;
    }

    // Stores value under key unless the key is there already; returns the stored value.
    std::shared_ptr<const Value> insert(Key key, std::shared_ptr<const Value> value)
    {
        const std::lock_guard lock(mutex_);
        const auto [it, inserted] = entries_.try_emplace(std::move(key), Slot{std::move(value), ++tick_});
        std::shared_ptr<const Value> stored = it->second.value;
        if (inserted && entries_.size() > capacity_)
            dropLeastRecentlyUsed();
        return stored;
    }

    std::size_t size() const
    {
        const std::lock_guard lock(mutex_);
        return entries_.size();
    }

    void clear()
    {
        const std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    struct Slot {
        std::shared_ptr<const Value> value;
        std::uint64_t lastUse;
    };

    void dropLeastRecentlyUsed()
    {
        const std::size_t drop = entries_.size() - capacity_ + capacity_ / 8;
        std::vector<std::uint64_t> uses;
        uses.reserve(entries_.size());
        for (const auto& [key, slot] : entries_)
            uses.push_back(slot.lastUse);
        std::nth_element(uses.begin(), uses.begin() + static_cast<std::ptrdiff_t>(drop - 1), uses.end());
        const std::uint64_t cutoff = uses[drop - 1];
        std::erase_if(entries_, [cutoff](const auto& entry) { return entry.second.lastUse <= cutoff; });
    }

    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::uint64_t tick_ = 0;
    std::unordered_map<Key, Slot, Hash, Equal> entries_;
};

} // namespace vel
