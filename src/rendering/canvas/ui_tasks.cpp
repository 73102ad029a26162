/*
 * Runs queued closures on the UI thread and jobs on a thread pool, with one mutex guarding the
 * queue and the worker count. A job posts its result before its worker is counted out, so drain()
 * can take an empty queue with no workers as the end. Posting calls the waker, which has Qt's
 * event loop call runQueued().
 */
#include "rendering/canvas/ui_tasks.h"

#include "core/debug_log.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <thread>

namespace vel {

namespace {

UiTasks::Waker qtWaker(UiTasks* tasks)
{
    return [tasks]() {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(app, [tasks]() { tasks->runQueued(); }, Qt::QueuedConnection);
    };
}

} // namespace

UiTasks::UiTasks() : UiTasks(Waker{})
{
    waker_ = qtWaker(this);
}

UiTasks::UiTasks(Waker waker) : waker_(std::move(waker))
{
    // Rasterising and decoding are CPU bound; keep a core for the UI thread.
    pool_.setMaxThreadCount(std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1));
}

UiTasks::~UiTasks()
{
    pool_.waitForDone();
}

void UiTasks::post(std::function<void()> task)
{
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
        // One wake-up stands for a whole batch: three posts before the next run call the waker
        // once.
        if (!wakePending_) {
            wakePending_ = true;
            wake = true;
        }
    }
    changed_.notify_all();
    if (wake && waker_)
        waker_();
}

std::size_t UiTasks::runQueued()
{
    std::vector<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        // The batch is taken out and run unlocked, so a task may post again; the new task waits
        // for the next run and, with wakePending_ cleared, asks for its own wake-up.
        batch.swap(queue_);
        wakePending_ = false;
    }
    for (auto& task : batch) {
        try {
            task();
        } catch (const std::exception& error) {
            debugLogError("UiTasks: a task failed: ", error);
        } catch (...) {
            debugLog("UiTasks: a task failed with an unknown error");
        }
    }
    return batch.size();
}

void UiTasks::drain()
{
    for (;;) {
        if (runQueued() > 0)
            continue;
        std::unique_lock lock(mutex_);
        if (queue_.empty() && workers_ == 0)
            return;
        changed_.wait(lock, [this]() { return !queue_.empty() || workers_ == 0; });
    }
}

std::size_t UiTasks::queuedCount() const
{
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::size_t UiTasks::runningWorkers() const
{
    std::lock_guard lock(mutex_);
    return workers_;
}

void UiTasks::startWorker(std::function<void()> job)
{
    {
        // Counted before the pool has the job, so drain() cannot see zero workers while the job
        // still waits to start.
        std::lock_guard lock(mutex_);
        ++workers_;
    }
    pool_.start([this, job = std::move(job)]() {
        job(); // posts its own result
        {
            std::lock_guard lock(mutex_);
            --workers_;
        }
        changed_.notify_all();
    });
}

UiTasks& uiTasks()
{
    static UiTasks tasks;
    return tasks;
}

void drainUiTasks()
{
    uiTasks().drain();
}

} // namespace vel
