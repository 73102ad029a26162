#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <unordered_map>
#include <utility>

namespace vel {

// A number that names the contents of a container: every change takes a new one from this counter, a copy
// keeps its source's. Equal stamps thus mean equal contents, which lets a structure derived from the
// container be kept without comparing it entry by entry.
inline std::uint64_t freshContentStamp()
{
    static std::atomic<std::uint64_t> next{0};
    return ++next;
}

// A hash set that iterates in insertion order; insert, erase and lookup are O(1).
template <typename T, typename Hash = std::hash<T>, typename Equal = std::equal_to<T>>
class InsertionOrderedSet {
public:
    using value_type = T;
    using const_iterator = typename std::list<T>::const_iterator;

    InsertionOrderedSet() = default;
    InsertionOrderedSet(std::initializer_list<T> items) { for (const T& item : items) insert(item); }
    template <typename Iterator>
    InsertionOrderedSet(Iterator first, Iterator last) { for (; first != last; ++first) insert(*first); }
    InsertionOrderedSet(const InsertionOrderedSet& other) : items_(other.items_) { reindex(); }
    InsertionOrderedSet(InsertionOrderedSet&&) noexcept = default;
    InsertionOrderedSet& operator=(const InsertionOrderedSet& other)
    {
        if (this != &other) {
            items_ = other.items_;
            reindex();
        }
        return *this;
    }
    InsertionOrderedSet& operator=(InsertionOrderedSet&&) noexcept = default;

    // Adds at the end; false when already present (its place is kept).
    bool insert(const T& item)
    {
        if (index_.count(item))
            return false;
        items_.push_back(item);
        index_.emplace(item, std::prev(items_.end()));
        return true;
    }
    bool erase(const T& item)
    {
        auto found = index_.find(item);
        if (found == index_.end())
            return false;
        items_.erase(found->second);
        index_.erase(found);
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
    bool contains(const T& item) const { return index_.count(item) != 0; }
    void clear()
    {
        items_.clear();
        index_.clear();
    }

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    const T& front() const { return items_.front(); }

    // Same members, in any order.
    bool sameMembers(const InsertionOrderedSet& other) const
    {
        if (size() != other.size())
            return false;
        for (const T& item : items_) {
            if (!other.contains(item))
                return false;
        }
        return true;
    }
    // Same members in the same order.
    friend bool operator==(const InsertionOrderedSet& a, const InsertionOrderedSet& b)
    {
        return a.items_ == b.items_;
    }

private:
    void reindex()
    {
        index_.clear();
        for (auto it = items_.begin(); it != items_.end(); ++it)
            index_.emplace(*it, it);
    }

    std::list<T> items_;
    std::unordered_map<T, typename std::list<T>::iterator, Hash, Equal> index_;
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
