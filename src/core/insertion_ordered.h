#pragma once

#include "core/hash_spread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <list>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vel {

// A number that names the contents of a container: every change takes a new one from this counter, a copy
// keeps its source's. Equal stamps thus mean equal contents, which lets a structure derived from the
// container be kept without comparing it entry by entry.
inline std::uint64_t freshContentStamp()
{
    static std::atomic<std::uint64_t> next{0};
    return ++next;
}

// A hash set that iterates in insertion order; insert, erase and lookup are O(1) (insert amortised).
// The members sit in one vector in insertion order and an open-addressed table holds their places, so a
// big set (the ids a box selection gathers) costs a few reallocations, not two allocations per member.
// An erased member leaves a gap that iteration skips; gaps are squeezed out when the table grows. As
// with a vector, inserting invalidates iterators; erasing does not.
template <typename T, typename Hash = std::hash<T>, typename Equal = std::equal_to<T>>
class InsertionOrderedSet {
public:
    using value_type = T;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        const_iterator() = default;
        reference operator*() const { return set_->items_[place_]; }
        pointer operator->() const { return &set_->items_[place_]; }
        const_iterator& operator++()
        {
            ++place_;
            skipGaps();
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.place_ == b.place_; }

    private:
        friend class InsertionOrderedSet;
        const_iterator(const InsertionOrderedSet* set, std::size_t place) : set_(set), place_(place) { skipGaps(); }
        void skipGaps()
        {
            while (place_ < set_->items_.size() && set_->erased_[place_])
                ++place_;
        }
        const InsertionOrderedSet* set_ = nullptr;
        std::size_t place_ = 0;
    };

    InsertionOrderedSet() = default;
    InsertionOrderedSet(std::initializer_list<T> items) { for (const T& item : items) insert(item); }
    template <typename Iterator>
    InsertionOrderedSet(Iterator first, Iterator last) { for (; first != last; ++first) insert(*first); }
    InsertionOrderedSet(const InsertionOrderedSet& other) { *this = other; }
    InsertionOrderedSet(InsertionOrderedSet&& other) noexcept { swap(other); }
    InsertionOrderedSet& operator=(const InsertionOrderedSet& other)
    {
        if (this == &other)
            return *this;
        if (other.gaps_ == 0) {
            items_ = other.items_;
            erased_ = other.erased_;
            table_ = other.table_;
            used_ = other.used_;
            size_ = other.size_;
            gaps_ = 0;
            return *this;
        }
        clear();
        reserve(other.size_);
        for (const T& item : other)
            insert(item);
        return *this;
    }
    InsertionOrderedSet& operator=(InsertionOrderedSet&& other) noexcept
    {
        if (this != &other) {
            clear();
            swap(other);
        }
        return *this;
    }

    // Room for `count` members without growing the table.
    void reserve(std::size_t count)
    {
        items_.reserve(count);
        erased_.reserve(count);
        if (tableFor(count) > table_.size())
            rebuild(tableFor(count));
    }

    // Adds at the end; false when already present (its place is kept).
    bool insert(const T& item) { return emplace(item); }
    bool insert(T&& item) { return emplace(std::move(item)); }
    bool erase(const T& item)
    {
        const std::size_t slot = slotOf(item, mixed(item));
        if (slot == kNone)
            return false;
        erased_[table_[slot] - kFirstPlace] = 1;
        table_[slot] = kRemoved;
        --size_;
        ++gaps_;
        return true;
    }
    // Removes a present item, else adds it; true when it is now present.
    bool toggle(const T& item)
    {
        if (erase(item))
            return false;
        insert(item);
        return true;
    }
    bool contains(const T& item) const { return slotOf(item, mixed(item)) != kNone; }
    void clear()
    {
        items_.clear();
        erased_.clear();
        table_.clear();
        used_ = 0;
        size_ = 0;
        gaps_ = 0;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, items_.size()); }
    const T& front() const { return *begin(); }

    // Same members, in any order.
    bool sameMembers(const InsertionOrderedSet& other) const
    {
        if (size() != other.size())
            return false;
        for (const T& item : *this) {
            if (!other.contains(item))
                return false;
        }
        return true;
    }
    // Same members in the same order.
    friend bool operator==(const InsertionOrderedSet& a, const InsertionOrderedSet& b)
    {
        if (a.size() != b.size())
            return false;
        const Equal equal;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
            if (!equal(*i, *j))
                return false;
        }
        return true;
    }

private:
    static constexpr std::uint32_t kEmpty = 0;
    static constexpr std::uint32_t kRemoved = 1;
    static constexpr std::uint32_t kFirstPlace = 2;
    static constexpr std::size_t kNone = ~std::size_t{0};

    void swap(InsertionOrderedSet& other) noexcept
    {
        items_.swap(other.items_);
        erased_.swap(other.erased_);
        table_.swap(other.table_);
        std::swap(used_, other.used_);
        std::swap(size_, other.size_);
        std::swap(gaps_, other.gaps_);
    }

    template <typename U>
    bool emplace(U&& item)
    {
        const std::size_t hash = mixed(item);
        if (slotOf(item, hash) != kNone)
            return false;
        if (tableFor(used_ + 1) > table_.size())
            rebuild(tableFor(size_ + 1));
        const std::size_t slot = freeSlot(hash);
        ++used_;
        table_[slot] = static_cast<std::uint32_t>(items_.size()) + kFirstPlace;
        items_.push_back(std::forward<U>(item));
        erased_.push_back(0);
        ++size_;
        return true;
    }

    static std::size_t mixed(const T& item) { return spreadHash(static_cast<std::uint64_t>(Hash{}(item))); }
    // A power of two that keeps the table at most 3/4 full.
    static std::size_t tableFor(std::size_t count)
    {
        std::size_t n = 8;
        while (n * 3 < count * 4 + 4)
            n *= 2;
        return n;
    }
    std::size_t slotOf(const T& item, std::size_t hash) const
    {
        if (table_.empty())
            return kNone;
        const std::size_t mask = table_.size() - 1;
        const Equal equal;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const std::uint32_t entry = table_[i];
            if (entry == kEmpty)
                return kNone;
            if (entry != kRemoved && equal(items_[entry - kFirstPlace], item))
                return i;
        }
    }
    // Removed entries are not taken again: every place then has its own entry, so the gaps count towards
    // the table's fill and are squeezed out when it grows.
    std::size_t freeSlot(std::size_t hash) const
    {
        const std::size_t mask = table_.size() - 1;
        std::size_t i = hash & mask;
        while (table_[i] != kEmpty)
            i = (i + 1) & mask;
        return i;
    }
    // Squeezes out the gaps and lays the table out again at the given size.
    void rebuild(std::size_t tableSize)
    {
        if (gaps_ > 0) {
            std::size_t to = 0;
            for (std::size_t from = 0; from < items_.size(); ++from) {
                if (erased_[from])
                    continue;
                if (to != from)
                    items_[to] = std::move(items_[from]);
                ++to;
            }
            items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(to), items_.end());
            erased_.assign(to, 0);
            gaps_ = 0;
        }
        table_.assign(tableSize, kEmpty);
        const std::size_t mask = tableSize - 1;
        for (std::size_t place = 0; place < items_.size(); ++place) {
            std::size_t i = mixed(items_[place]) & mask;
            while (table_[i] != kEmpty)
                i = (i + 1) & mask;
            table_[i] = static_cast<std::uint32_t>(place) + kFirstPlace;
        }
        used_ = items_.size();
    }

    std::vector<T> items_;             // by place, in insertion order, erased ones included
    std::vector<std::uint8_t> erased_; // by place
    std::vector<std::uint32_t> table_; // empty, removed, or a place + kFirstPlace
    std::size_t used_ = 0;             // table entries that are not empty: one per place
    std::size_t size_ = 0;
    std::size_t gaps_ = 0;
};

// A hash map that iterates in insertion order; overwriting a key keeps its place.
template <typename K, typename V, typename Hash = std::hash<K>, typename Equal = std::equal_to<K>>
class InsertionOrderedMap {
public:
    using value_type = std::pair<K, V>;
    using const_iterator = typename std::list<value_type>::const_iterator;

    InsertionOrderedMap() = default;
    InsertionOrderedMap(std::initializer_list<value_type> entries)
    {
        for (const value_type& entry : entries) set(entry.first, entry.second);
    }
    InsertionOrderedMap(const InsertionOrderedMap& other) : entries_(other.entries_), stamp_(other.stamp_) { reindex(); }
    InsertionOrderedMap(InsertionOrderedMap&& other) noexcept
        : entries_(std::move(other.entries_)), index_(std::move(other.index_)), stamp_(other.stamp_)
    {
        other.clear();
    }
    InsertionOrderedMap& operator=(const InsertionOrderedMap& other)
    {
        if (this != &other) {
            entries_ = other.entries_;
            reindex();
            stamp_ = other.stamp_;
        }
        return *this;
    }
    InsertionOrderedMap& operator=(InsertionOrderedMap&& other) noexcept
    {
        if (this != &other) {
            entries_ = std::move(other.entries_);
            index_ = std::move(other.index_);
            stamp_ = other.stamp_;
            other.clear();
        }
        return *this;
    }

    void set(const K& key, V value)
    {
        stamp_ = freshContentStamp();
        auto found = index_.find(key);
        if (found != index_.end()) {
            found->second->second = std::move(value);
            return;
        }
        entries_.emplace_back(key, std::move(value));
        index_.emplace(key, std::prev(entries_.end()));
    }
    const V* find(const K& key) const
    {
        auto found = index_.find(key);
        return found == index_.end() ? nullptr : &found->second->second;
    }
    bool contains(const K& key) const { return index_.count(key) != 0; }
    bool erase(const K& key)
    {
        auto found = index_.find(key);
        if (found == index_.end())
            return false;
        entries_.erase(found->second);
        index_.erase(found);
        stamp_ = freshContentStamp();
        return true;
    }
    void clear()
    {
        entries_.clear();
        index_.clear();
        stamp_ = freshContentStamp();
    }
    // See freshContentStamp.
    std::uint64_t stamp() const { return stamp_; }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    friend bool operator==(const InsertionOrderedMap& a, const InsertionOrderedMap& b)
    {
        return a.entries_ == b.entries_;
    }

private:
    void reindex()
    {
        index_.clear();
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            index_.emplace(it->first, it);
    }

    std::list<value_type> entries_;
    std::unordered_map<K, typename std::list<value_type>::iterator, Hash, Equal> index_;
    std::uint64_t stamp_ = 0; // every empty map starts alike
};

} // namespace vel
