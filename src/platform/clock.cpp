/*
 * Supplies the time and delayed callbacks in two forms: one on the system clocks and Qt's event
 * loop, one on simulated time that moves only when told to. With Qt, each handle holds a timer
 * that stops when the handle is dropped while the application runs. The simulated clock lists its
 * callbacks with due times in microseconds; scheduling and posting only add to that list, and an
 * advance or flush runs the due ones in order.
 */
#include "platform/clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace vel {

namespace {

class SystemClock : public Clock {
public:
    SystemClock() { monotonic_.start(); }
    std::int64_t nowMillisSinceEpoch() const override
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
    std::int64_t nowMicrosSinceEpoch() const override
    {
        using namespace std::chrono;
        return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    }
    // Counts from construction, which happens on the first systemClock() call, so only differences
    // between readings are meaningful.
    std::int64_t monotonicMillis() const override { return monotonic_.elapsed(); }

private:
    QElapsedTimer monotonic_;
};

class QtTimerHandle : public TimerHandle {
public:
    QtTimerHandle(std::int64_t delayMs, std::function<void()> callback) : timer_(new QTimer)
    {
        timer_->setSingleShot(true);
        timer_->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer_, &QTimer::timeout, timer_, [cb = std::move(callback)]() { cb(); });
        // Clamping keeps the cast within int: a negative delay becomes 0, and one above 0x7FFFFFFF
        // ms is cut to that.
        timer_->start(static_cast<int>(std::clamp<std::int64_t>(delayMs, 0, 0x7FFFFFFF)));
    }
    ~QtTimerHandle() override
    {
        // Stopped now: a timer only marked for deletion could still fire on the next turn, after its
        // owner is gone.
        // While the application object is torn down its event queue is locked: posting the deletion then
        // would never return, so the timer is left to the process's end.
        if (timer_ && !QCoreApplication::closingDown()) {
            timer_->stop();
            // Deletion is deferred because a handle can be dropped inside its own callback, as
            // runWithTimeLimit does on a time-out; deleting the timer there would destroy the
            // function still running.
            timer_->deleteLater();
        }
    }
    void cancel() override
    {
        if (timer_)
            timer_->stop();
    }
    bool isActive() const override { return timer_ && timer_->isActive(); }

private:
    QPointer<QTimer> timer_;
};

class QtScheduler : public Scheduler {
public:
    std::unique_ptr<TimerHandle> schedule(std::int64_t delayMs, std::function<void()> callback) override
    {
        return std::make_unique<QtTimerHandle>(delayMs, std::move(callback));
    }
    void post(std::function<void()> callback) override
    {
        QTimer::singleShot(0, QCoreApplication::instance(), std::move(callback));
    }
};

} // namespace

Clock& systemClock()
{
    static SystemClock clock;
    return clock;
}

Scheduler& qtScheduler()
{
    static QtScheduler scheduler;
    return scheduler;
}

struct FakeClock::Pending {
    std::int64_t dueMicros;
    std::uint64_t sequence;
    std::function<void()> callback;
    bool cancelled = false;
};

namespace {

class FakeTimerHandle : public TimerHandle {
public:
    explicit FakeTimerHandle(std::weak_ptr<void> pending, std::function<bool()> active, std::function<void()> cancel)
        : pending_(std::move(pending)), active_(std::move(active)), cancel_(std::move(cancel))
    {
    }
    ~FakeTimerHandle() override { cancel(); }
    void cancel() override
    {
        // Once the entry has fired and been released, or the clock is gone, cancelling does
        // nothing, so a handle may outlive both.
        if (!pending_.expired())
            cancel_();
    }
    bool isActive() const override { return !pending_.expired() && active_(); }

private:
    std::weak_ptr<void> pending_;
    std::function<bool()> active_;
    std::function<void()> cancel_;
};

} // namespace

FakeClock::FakeClock(std::int64_t startMillisSinceEpoch)
    : nowMicros_(startMillisSinceEpoch * 1000), pending_(std::make_shared<std::vector<std::shared_ptr<Pending>>>())
{
}

FakeClock::~FakeClock() = default;

std::unique_ptr<TimerHandle> FakeClock::schedule(std::int64_t delayMs, std::function<void()> callback)
{
    // At 5000 ms, a delay of 20 is due at 5,020,000 microseconds; a negative delay counts as 0.
    auto p = std::make_shared<Pending>(Pending{nowMicros_ + std::max<std::int64_t>(delayMs, 0) * 1000, sequence_++, std::move(callback)});
    pending_->push_back(p);
    std::weak_ptr<Pending> weak = p;
    return std::make_unique<FakeTimerHandle>(
        std::weak_ptr<void>(p),
        [weak]() {
            auto s = weak.lock();
            return s && !s->cancelled;
        },
        [weak]() {
            if (auto s = weak.lock())
                s->cancelled = true;
        });
}

void FakeClock::post(std::function<void()> callback)
{
    // Posted callbacks are due now, before timers scheduled later.
    pending_->push_back(std::make_shared<Pending>(Pending{nowMicros_, sequence_++, std::move(callback)}));
}

void FakeClock::advance(std::int64_t millis)
{
    advanceMicros(millis * 1000);
}

void FakeClock::advanceMicros(std::int64_t micros)
{
    const std::int64_t target = nowMicros_ + micros;
    // Searches afresh each round because a callback may add or cancel entries. Advancing from 0 by
    // 100 ms with a timer at 30 that schedules another 50 ms runs the second at 80, within the
    // same call.
    for (;;) {
        auto& list = *pending_;
        list.erase(std::remove_if(list.begin(), list.end(), [](const auto& p) { return p->cancelled; }), list.end());
        auto next = std::min_element(list.begin(), list.end(), [](const auto& a, const auto& b) {
            // Equal due times run in the order they were added.
            return a->dueMicros != b->dueMicros ? a->dueMicros < b->dueMicros : a->sequence < b->sequence;
        });
        if (next == list.end() || (*next)->dueMicros > target)
            break;
        // Keeps the entry alive and takes it off the list before the call, since a callback that
        // schedules can reallocate the vector and invalidate next.
        auto fired = *next;
        list.erase(next);
        nowMicros_ = std::max(nowMicros_, fired->dueMicros);
        fired->callback();
    }
    nowMicros_ = target;
}

void FakeClock::flush()
{
    // A zero span still runs everything already due, including callbacks posted meanwhile.
    advanceMicros(0);
}

std::size_t FakeClock::pendingTimers() const
{
    // Cancelled entries stay listed until the next advance, so they are skipped here; posted
    // callbacks do count.
    return static_cast<std::size_t>(std::count_if(pending_->begin(), pending_->end(), [](const auto& p) { return !p->cancelled; }));
}

} // namespace vel
