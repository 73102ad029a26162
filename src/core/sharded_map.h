#pragma once
// A hash map made of shards that copies of it share: copying one copies a pointer per shard, and a change
// copies only the shard it lands in when another map still shares it. Derived maps that follow a document
// from revision to revision (a few keys changed each time) cost what changed instead of the whole map.

#include "core/hash_spread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vel {

template <typename K, typename V, typename Hash = std::hash<K>>
class ShardedMap {
    using Shard = std::unordered_map<K, V, Hash>;
    using ShardPtr = std::shared_ptr<Shard>;

public:
    using key_type = K;
    using mapped_type = V;
    using value_type = typename Shard::value_type;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = typename Shard::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type*;
        using reference = const value_type&;

        const_iterator() = default;
        reference operator*() const { return *inner_; }
        pointer operator->() const { return &*inner_; }
        const_iterator& operator++()
        {
            ++inner_;
            settle();
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator was = *this;
            ++*this;
            return was;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b)
        {
            return a.shard_ == b.shard_ && (a.shards_ == nullptr || a.shard_ == a.shards_->size() || a.inner_ == b.inner_);
        }

    private:
        friend class ShardedMap;
        const_iterator(const std::vector<ShardPtr>* shards, std::size_t shard, typename Shard::const_iterator inner)
            : shards_(shards), shard_(shard), inner_(inner)
        {
        }
        // Moves past the ends of shards to the next entry, or to the end.
        void settle()
        {
            while (shard_ < shards_->size() && inner_ == (*shards_)[shard_]->end()) {
                if (++shard_ < shards_->size())
                    inner_ = (*shards_)[shard_]->begin();
            }
        }

        const std::vector<ShardPtr>* shards_ = nullptr;
        std::size_t shard_ = 0;
        typename Shard::const_iterator inner_{};
    };

    ShardedMap() = default;
    ShardedMap(std::initializer_list<value_type> entries)
    {
        for (const value_type& entry : entries)
            (*this)[entry.first] = entry.second;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    const_iterator begin() const
    {
        if (shards_.empty())
            return end();
        const_iterator it(&shards_, 0, shards_.front()->begin());
        it.settle();
        return it;
    }
    const_iterator end() const { return const_iterator(&shards_, shards_.size(), {}); }

    const_iterator find(const K& key) const
    {
        if (size_ == 0)
            return end();
        const std::size_t s = shardOf(key);
        const Shard& shard = *shards_[s];
        const auto found = shard.find(key);
        return found == shard.end() ? end() : const_iterator(&shards_, s, found);
    }
    bool contains(const K& key) const { return find(key) != end(); }

    // The value under the key, made (default) when missing; its shard is copied first if shared.
    V& operator[](const K& key)
    {
        growFor(size_ + 1);
        Shard& shard = own(shardOf(key));
        const std::size_t before = shard.size();
        V& value = shard[key];
        size_ += shard.size() - before;
        return value;
    }
    // Adds the entry unless the key is there; true when added.
    bool emplace(const K& key, V value)
    {
        if (contains(key))
            return false;
        (*this)[key] = std::move(value);
        return true;
    }
    std::size_t erase(const K& key)
    {
        if (!contains(key))
            return 0;
        own(shardOf(key)).erase(key);
        --size_;
        return 1;
    }

    // Calls onKey(key) for every key whose value differs between the maps or that only one holds. Shards the
    // maps share (one a copy of the other, then changed) are skipped without a look inside.
    template <typename OnKey>
    static void forEachDifference(const ShardedMap& before, const ShardedMap& after, OnKey&& onKey)
    {
        const auto oneWay = [&](const Shard& from, const ShardedMap& other, bool valuesToo) {
            for (const auto& [key, value] : from) {
                const auto found = other.find(key);
                if (found == other.end() || (valuesToo && !(found->second == value)))
                    onKey(key);
            }
        };
        if (before.shards_.size() != after.shards_.size()) {
            for (const ShardPtr& shard : after.shards_)
                oneWay(*shard, before, true);
            for (const ShardPtr& shard : before.shards_)
                oneWay(*shard, after, false);
            return;
        }
        for (std::size_t s = 0; s < after.shards_.size(); ++s) {
            if (before.shards_[s] == after.shards_[s])
                continue;
            oneWay(*after.shards_[s], before, true);
            oneWay(*before.shards_[s], after, false);
        }
    }

    friend bool operator==(const ShardedMap& a, const ShardedMap& b)
    {
        if (a.size_ != b.size_)
            return false;
        bool same = true;
        forEachDifference(a, b, [&same](const K&) { same = false; });
        return same;
    }

private:
    // About this many entries a shard before the shards are split.
    static constexpr std::size_t kShardLoad = 32;

    std::size_t shardOf(const K& key) const
    {
        return static_cast<std::size_t>(spreadHash(static_cast<std::uint64_t>(Hash()(key))) >> (64 - bits_));
    }

    Shard& own(std::size_t s)
    {
        ShardPtr& shard = shards_[s];
        if (shard.use_count() > 1)
            shard = std::make_shared<Shard>(*shard);
        else
            // A copy released on another thread must be done reading before this one writes.
            std::atomic_thread_fence(std::memory_order_acquire);
        return *shard;
    }

    // Splits the entries over more shards when they would hold too many each (new shards, none shared).
    void growFor(std::size_t entries)
    {
        if (!shards_.empty() && entries <= shards_.size() * kShardLoad)
            return;
        unsigned bits = bits_ == 0 ? 4 : bits_;
        while ((std::size_t{1} << bits) * kShardLoad < entries)
            ++bits;
        if (bits == bits_)
            return;
        std::vector<ShardPtr> old = std::move(shards_);
        bits_ = bits;
        shards_.clear();
        shards_.reserve(std::size_t{1} << bits);
        for (std::size_t s = 0; s < (std::size_t{1} << bits); ++s)
            shards_.push_back(std::make_shared<Shard>());
        for (const ShardPtr& shard : old) {
            for (const auto& entry : *shard)
                shards_[shardOf(entry.first)]->insert(entry);
        }
    }

    std::vector<ShardPtr> shards_;
    unsigned bits_ = 0;
    std::size_t size_ = 0;
};

} // namespace vel
