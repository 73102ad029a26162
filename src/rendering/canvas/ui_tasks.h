#pragma once

// The renderer's one way to work asynchronously: tasks queued for the UI thread, jobs on worker threads
// whose results come back to the UI thread, and futures whose continuations run there. Painting never
// waits on any of these; tests run everything that is pending with drainUiTasks().

#include <QThreadPool>

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

namespace vel {

namespace ui_task_detail {

template <typename T>
struct State {
    std::optional<T> value;
    std::exception_ptr error;
    bool settled = false;
    std::vector<std::function<void()>> continuations;

    void settle()
    {
        settled = true;
        auto pending = std::move(continuations);
        continuations.clear();
        for (auto& fn : pending)
            fn();
    }
};

} // namespace ui_task_detail

template <typename T>
class UiPromise;

// The result of an asynchronous step, settled on the UI thread. Continuations run on the UI thread: at once
// when added to a settled future, else when it settles.
template <typename T>
class UiFuture {
public:
    UiFuture() = default;

    bool isValid() const { return state_ != nullptr; }
    bool isReady() const { return state_ && state_->settled; }
    bool hasError() const { return isReady() && state_->error != nullptr; }
    std::exception_ptr error() const { return state_ ? state_->error : nullptr; }
    // The value; rethrows the error. Only when ready.
    const T& value() const
    {
        if (!isReady())
            throw std::logic_error("UiFuture::value before it settled");
        if (state_->error)
            std::rethrow_exception(state_->error);
        return *state_->value;
    }

    // Calls fn(*this) once the future has settled.
    void onSettled(std::function<void(const UiFuture&)> fn) const
    {
        if (!state_)
            return;
        if (state_->settled) {
            fn(*this);
            return;
        }
        UiFuture self = *this;
        state_->continuations.push_back([self, fn = std::move(fn)]() { fn(self); });
    }

    // A future of fn(value); an error (of this future or thrown by fn) passes through.
    template <typename F>
    auto then(F fn) const -> UiFuture<std::invoke_result_t<F, const T&>>
    {
        using R = std::invoke_result_t<F, const T&>;
        UiPromise<R> promise;
        UiFuture<R> result = promise.future();
        onSettled([promise, fn = std::move(fn)](const UiFuture& done) mutable {
            if (done.hasError()) {
                promise.setError(done.error());
                return;
            }
            try {
                promise.setValue(fn(done.value()));
            } catch (...) {
                promise.setError(std::current_exception());
            }
        });
        return result;
    }

    static UiFuture ready(T value)
    {
        UiPromise<T> promise;
        promise.setValue(std::move(value));
        return promise.future();
    }

private:
    friend class UiPromise<T>;
    explicit UiFuture(std::shared_ptr<ui_task_detail::State<T>> state) : state_(std::move(state)) {}
    std::shared_ptr<ui_task_detail::State<T>> state_;
};

// Settles its future once; later calls are ignored. UI thread only.
template <typename T>
class UiPromise {
public:
    UiPromise() : state_(std::make_shared<ui_task_detail::State<T>>()) {}

    UiFuture<T> future() const { return UiFuture<T>(state_); }
    void setValue(T value) const
    {
        if (state_->settled)
            return;
        state_->value = std::move(value);
        state_->settle();
    }
    void setError(std::exception_ptr error) const
    {
        if (state_->settled)
            return;
        state_->error = error ? error : std::make_exception_ptr(std::runtime_error("unknown error"));
        state_->settle();
    }

private:
    std::shared_ptr<ui_task_detail::State<T>> state_;
};

// A future that carries no value.
using UiDone = UiFuture<std::monostate>;

class UiTasks {
public:
    // Wakes the UI thread's event loop to run what is queued; callable from any thread. Without a Qt
    // application nothing wakes and tasks wait for drain().
    using Waker = std::function<void()>;

    UiTasks();
    explicit UiTasks(Waker waker);
    ~UiTasks();
    UiTasks(const UiTasks&) = delete;
    UiTasks& operator=(const UiTasks&) = delete;

    // Queues task for the UI thread (never runs it inside the caller). Any thread.
    void post(std::function<void()> task);

    // Runs job on a worker thread; its value or exception settles the future on the UI thread.
    template <typename T>
    UiFuture<T> runOnWorker(std::function<T()> job)
    {
        UiPromise<T> promise;
        UiFuture<T> future = promise.future();
        startWorker([this, promise, job = std::move(job)]() mutable {
            std::shared_ptr<std::optional<T>> value = std::make_shared<std::optional<T>>();
            std::exception_ptr error;
            try {
                value->emplace(job());
            } catch (...) {
                error = std::current_exception();
            }
            post([promise, value, error]() {
                if (error)
                    promise.setError(error);
                else
                    promise.setValue(std::move(**value));
            });
        });
        return future;
    }

    // Runs job as a later UI task; its value or exception settles the future.
    template <typename T>
    UiFuture<T> runOnUi(std::function<T()> job)
    {
        UiPromise<T> promise;
        UiFuture<T> future = promise.future();
        post([promise, job = std::move(job)]() {
            try {
                promise.setValue(job());
            } catch (...) {
                promise.setError(std::current_exception());
            }
        });
        return future;
    }

    // Runs the queued UI tasks now (UI thread). Returns how many ran.
    std::size_t runQueued();
    // Until nothing is left: waits for worker jobs and runs the UI tasks they and others queued.
    void drain();
    std::size_t queuedCount() const;
    std::size_t runningWorkers() const;

private:
    void startWorker(std::function<void()> job);

    Waker waker_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::function<void()>> queue_;
    std::size_t workers_ = 0;
    bool wakePending_ = false;
    QThreadPool pool_;
};

// The renderer's UI-task helper for the whole process.
UiTasks& uiTasks();
// Runs everything the process's helper has pending (tests).
void drainUiTasks();

} // namespace vel
