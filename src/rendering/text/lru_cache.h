#pragma once

// A bounded map that drops its least recently used entry. Thread-safe; values are shared immutable objects.

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace vel {

template <class Key, class Value, class Hash = std::hash<Key>>
class LruCache {
public:
    explicit LruCache(std::size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}

    // The value under key, now the most recent; null when absent.
    std::shared_ptr<const Value> find(const Key& key)
    {
        const std::lock_guard lock(mutex_);
        const auto it = index_.find(std::cref(key));
        if (it == index_.end())
            return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        return it->second->second;
    }

    // Stores value under key unless an equal key is there already; returns the stored value.
    std::shared_ptr<const Value> insert(const Key& key, std::shared_ptr<const Value> value)
    {
        const std::lock_guard lock(mutex_);
        const auto it = index_.find(std::cref(key));
        if (it != index_.end())
            return it->second->second;
        order_.emplace_front(key, std::move(value));
        index_.emplace(std::cref(order_.front().first), order_.begin());
        while (order_.size() > capacity_) {
            index_.erase(std::cref(order_.back().first));
            order_.pop_back();
        }
        return order_.front().second;
    }

    std::size_t size() const
    {
        const std::lock_guard lock(mutex_);
        return order_.size();
    }

    void clear()
    {
        const std::lock_guard lock(mutex_);
        index_.clear();
        order_.clear();
    }

private:
    using Entry = std::pair<Key, std::shared_ptr<const Value>>;
    // The index refers to the keys kept in the list, so each key is stored once.
    using KeyRef = std::reference_wrapper<const Key>;
    struct RefHash {
        std::size_t operator()(KeyRef key) const { return Hash()(key.get()); }
    };
    struct RefEqual {
        bool operator()(KeyRef a, KeyRef b) const { return a.get() == b.get(); }
    };
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::list<Entry> order_; // most recent first
    std::unordered_map<KeyRef, typename std::list<Entry>::iterator, RefHash, RefEqual> index_;
};

} // namespace vel
