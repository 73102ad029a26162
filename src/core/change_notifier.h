#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vel {

class ChangeNotifier;

// Removes its listener when destroyed (or on reset()). Safe to outlive the notifier.
class Subscription {
public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset();
    bool active() const;

private:
    friend class ChangeNotifier;
    struct State;
    Subscription(std::weak_ptr<State> registry, std::uint64_t id) : registry_(std::move(registry)), id_(id) {}
    std::weak_ptr<State> registry_;
    std::uint64_t id_ = 0;
};

// Base of every observable state object. Listeners run synchronously in the order they were added;
// a listener may add or remove listeners (including itself) while being notified.
class ChangeNotifier {
public:
    ChangeNotifier();
    virtual ~ChangeNotifier();
    ChangeNotifier(const ChangeNotifier&) = delete;
    ChangeNotifier& operator=(const ChangeNotifier&) = delete;

    [[nodiscard]] Subscription addListener(std::function<void()> listener);
    std::size_t listenerCount() const;

protected:
    void notifyListeners();

private:
    std::shared_ptr<Subscription::State> state_;
};

// A notifier whose every notification first raises `revision`. Notifications made while a NotifyBatch
// lives collapse into one when the outermost batch ends, so an edit of many items notifies once.
class RevisionNotifier : public ChangeNotifier {
public:
    std::int64_t revision() const { return revision_; }

    // Raises the revision, then notifies; inside a batch only marks a pending change.
    void notifyListeners();

    class NotifyBatch {
    public:
        explicit NotifyBatch(RevisionNotifier& notifier) : notifier_(notifier) { ++notifier_.batchDepth_; }
        ~NotifyBatch();
        NotifyBatch(const NotifyBatch&) = delete;
        NotifyBatch& operator=(const NotifyBatch&) = delete;

    private:
        RevisionNotifier& notifier_;
    };

private:
    std::int64_t revision_ = 0;
    int batchDepth_ = 0;
    bool batchPending_ = false;
};

} // namespace vel
