#pragma once

#include "core/insertion_ordered.h"

#include <initializer_list>
#include <memory>
#include <string>

namespace vel {

// An immutable, insertion-ordered set of ids. Copies share one snapshot, so handing a set to every
// reader costs a reference count, not a copy of the ids.
class IdSet {
public:
    using Set = InsertionOrderedSet<std::string>;
    using const_iterator = Set::const_iterator;

    IdSet() : data_(emptySet()) {}
    IdSet(std::initializer_list<std::string> ids) : data_(std::make_shared<const Set>(ids)) {}
    explicit IdSet(Set ids) : data_(std::make_shared<const Set>(std::move(ids))) {}
    template <typename Iterator>
    IdSet(Iterator first, Iterator last) : data_(std::make_shared<const Set>(first, last)) {}

    bool contains(const std::string& id) const { return data_->contains(id); }
    std::size_t size() const { return data_->size(); }
    bool empty() const { return data_->empty(); }
    const_iterator begin() const { return data_->begin(); }
    const_iterator end() const { return data_->end(); }
    // The only id of a set of one; nothing otherwise.
    const std::string* single() const { return data_->size() == 1 ? &data_->front() : nullptr; }
    const Set& set() const { return *data_; }

    // Both are the very same snapshot.
    bool sameAs(const IdSet& other) const { return data_ == other.data_; }
    bool sameMembers(const IdSet& other) const { return sameAs(other) || data_->sameMembers(*other.data_); }
    // Same ids in the same order.
    friend bool operator==(const IdSet& a, const IdSet& b) { return a.sameAs(b) || *a.data_ == *b.data_; }

private:
    static const std::shared_ptr<const Set>& emptySet()
    {
        static const std::shared_ptr<const Set> none = std::make_shared<const Set>();
        return none;
    }

    std::shared_ptr<const Set> data_;
};

} // namespace vel
