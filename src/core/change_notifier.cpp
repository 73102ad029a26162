/*
 * Keeps listeners in a registry owned by the notifier, while each Subscription holds only a weak
 * reference and an id. A subscription that outlives its notifier therefore finds no registry and
 * does nothing. RevisionNotifier adds a counter and batching on top.
 */
#include "core/change_notifier.h"

#include <algorithm>

namespace vel {

struct Subscription::State {
    struct Entry {
        std::uint64_t id;
        // Shared, so a snapshot keeps a callback alive while it runs, even if it removes itself.
        std::shared_ptr<std::function<void()>> callback;
    };
    std::vector<Entry> entries;
    // Ids start at 1 and are not reused; 0 marks a subscription without a listener.
    std::uint64_t nextId = 1;

    void remove(std::uint64_t id)
    {
        entries.erase(std::remove_if(entries.begin(), entries.end(), [id](const Entry& e) { return e.id == id; }),
            entries.end());
    }
};

Subscription& Subscription::operator=(Subscription&& other) noexcept
{
    if (this != &other) {
        // Drops the listener held so far before taking over the other one.
        reset();
        registry_ = std::move(other.registry_);
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

void Subscription::reset()
{
    if (auto state = registry_.lock())
        state->remove(id_);
    registry_.reset();
    id_ = 0;
}

bool Subscription::active() const
{
    auto state = registry_.lock();
    if (!state)
        return false;
    return std::any_of(state->entries.begin(), state->entries.end(), [this](const auto& e) { return e.id == id_; });
}

ChangeNotifier::ChangeNotifier() : state_(std::make_shared<Subscription::State>()) {}

ChangeNotifier::~ChangeNotifier() = default;

Subscription ChangeNotifier::addListener(std::function<void()> listener)
{
    const std::uint64_t id = state_->nextId++;
    state_->entries.push_back({id, std::make_shared<std::function<void()>>(std::move(listener))});
    return Subscription(state_, id);
}

std::size_t ChangeNotifier::listenerCount() const
{
    return state_->entries.size();
}

void ChangeNotifier::notifyListeners()
{
    // Iterate a snapshot so listeners may subscribe or unsubscribe while we notify; a listener removed
    // during this round is not called.
    auto state = state_;
    // Listeners added during the round are not in the snapshot and wait for the next one.
    const auto snapshot = state->entries;
    for (const auto& entry : snapshot) {
        const bool stillThere = std::any_of(state->entries.begin(), state->entries.end(),
            [&](const auto& e) { return e.id == entry.id; });
        if (stillThere)
            (*entry.callback)();
    }
}

void RevisionNotifier::notifyListeners()
{
    if (batchDepth_ > 0) {
        batchPending_ = true;
        return;
    }
    ++revision_;
    ChangeNotifier::notifyListeners();
}

RevisionNotifier::NotifyBatch::~NotifyBatch()
{
    if (--notifier_.batchDepth_ == 0 && notifier_.batchPending_) {
        // Cleared before notifying, so a batch opened by a listener starts without a leftover
        // change. Three changes in nested batches raise the revision by one.
        notifier_.batchPending_ = false;
        notifier_.notifyListeners();
    }
}

} // namespace vel
