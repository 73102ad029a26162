#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vel {

// Wall and monotonic time, injected so that time-outs, debounces and coalescing windows are tested
// without sleeping.
class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since the Unix epoch.
    virtual std::int64_t nowMillisSinceEpoch() const = 0;
    // Microseconds since the Unix epoch.
    virtual std::int64_t nowMicrosSinceEpoch() const = 0;
    // A monotonic reading in milliseconds (only differences are meaningful).
    virtual std::int64_t monotonicMillis() const = 0;
};

// A cancellable single-shot timer handle; destroying it cancels the timer.
class TimerHandle {
public:
    virtual ~TimerHandle() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};

class Scheduler {
public:
    virtual ~Scheduler() = default;
    // Runs callback once after delayMs on the owning (UI) thread, unless the handle is cancelled or gone.
    [[nodiscard]] virtual std::unique_ptr<TimerHandle> schedule(std::int64_t delayMs, std::function<void()> callback) = 0;
    // Runs callback once on the next event-loop turn.
    virtual void post(std::function<void()> callback) = 0;
};

// The real ones (system clock; QTimer on the thread that calls schedule).
Clock& systemClock();
Scheduler& qtScheduler();

// A manual clock and scheduler for tests: time moves only through advance().
class FakeClock : public Clock, public Scheduler {
public:
    explicit FakeClock(std::int64_t startMillisSinceEpoch = 1'700'000'000'000);
    ~FakeClock() override;

    std::int64_t nowMillisSinceEpoch() const override { return nowMicros_ / 1000; }
    std::int64_t nowMicrosSinceEpoch() const override { return nowMicros_; }
    std::int64_t monotonicMillis() const override { return nowMicros_ / 1000; }

    std::unique_ptr<TimerHandle> schedule(std::int64_t delayMs, std::function<void()> callback) override;
    void post(std::function<void()> callback) override;

    // Moves time forward, firing due timers in due order (posted callbacks first).
    void advance(std::int64_t millis);
    void advanceMicros(std::int64_t micros);
    // Runs posted callbacks and timers due now.
    void flush();
    std::size_t pendingTimers() const;

private:
    struct Pending;
    std::int64_t nowMicros_;
    std::shared_ptr<std::vector<std::shared_ptr<Pending>>> pending_;
    std::uint64_t sequence_ = 0;
};

} // namespace vel
