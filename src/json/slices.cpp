#include "json/slices.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

namespace vel::json::detail {

namespace {

struct Job {
    Job(std::size_t count, const std::function<void(std::size_t)>& part) : part(part), count(count), failures(count) {}

    // Claims and runs parts until none is left.
    void work()
    {
        for (std::size_t t = next.fetch_add(1); t < count; t = next.fetch_add(1)) {
            try {
                part(t);
            } catch (...) {
                failures[t] = std::current_exception();
            }
            std::lock_guard lock(mutex);
            if (++finished == count)
                allDone.notify_all();
        }
    }

    const std::function<void(std::size_t)>& part;
    const std::size_t count;
    std::atomic<std::size_t> next{0};
    std::vector<std::exception_ptr> failures;
    std::mutex mutex;
    std::condition_variable allDone;
    std::size_t finished = 0; // guarded by mutex
};

class SlicePool {
public:
    static SlicePool& instance()
    {
        // Never destroyed: its workers may still be waiting when the process exits.
        static SlicePool* pool = new SlicePool;
        return *pool;
    }

    // Hands every part to the workers and returns at once.
    std::shared_ptr<Job> start(std::size_t count, const std::function<void(std::size_t)>& part)
    {
        const auto job = std::make_shared<Job>(count, part);
        std::lock_guard lock(mutex_);
        startWorkers(count);
        queue_.push_back(job);
        workWanted_.notify_all();
        return job;
    }

    // Runs here what no worker has taken yet, then waits for the rest.
    void finish(const std::shared_ptr<Job>& job)
    {
        job->work();
        {
            std::lock_guard lock(mutex_);
            std::erase(queue_, job);
        }
        {
            std::unique_lock lock(job->mutex);
            job->allDone.wait(lock, [&] { return job->finished == job->count; });
        }
        for (const std::exception_ptr& failure : job->failures)
            if (failure)
                std::rethrow_exception(failure);
    }

    void run(std::size_t count, const std::function<void(std::size_t)>& part)
    {
        const auto job = std::make_shared<Job>(count, part);
        // Part 0 is the caller's: claimed before the workers see the job.
        job->next = 1;
        if (count > 1) {
            std::lock_guard lock(mutex_);
            startWorkers(count - 1);
            queue_.push_back(job);
            // As many workers as there are parts for them: a small job must not wake them all.
            for (std::size_t i = 1; i < count && i <= workers_; ++i)
                workWanted_.notify_one();
        }
        try {
            part(0);
        } catch (...) {
            job->failures[0] = std::current_exception();
        }
        {
            std::lock_guard lock(job->mutex);
            ++job->finished;
        }
        // What no worker has taken yet runs here.
        job->work();
        if (count > 1) {
            std::lock_guard lock(mutex_);
            std::erase(queue_, job);
        }
        {
            std::unique_lock lock(job->mutex);
            job->allDone.wait(lock, [&] { return job->finished == count; });
        }
        for (const std::exception_ptr& failure : job->failures)
            if (failure)
                std::rethrow_exception(failure);
    }

private:
    // Up to seven workers besides the caller; a worker that cannot be started is tried again next time.
    void startWorkers(std::size_t wanted)
    {
        // Asking the system for its cores reads a file: asked once.
        static const std::size_t most = std::min<std::size_t>(7, std::max(2u, std::thread::hardware_concurrency()) - 1);
        while (workers_ < std::min(wanted, most)) {
            try {
                std::thread([this] { serve(); }).detach();
            } catch (const std::system_error&) {
                return;
            }
            ++workers_;
        }
    }

    void serve()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            workWanted_.wait(lock, [&] { return !queue_.empty(); });
            const std::shared_ptr<Job> job = queue_.front();
            // Taken off the queue once fully claimed; the others stay for the next worker.
            if (job->next.load() >= job->count) {
                std::erase(queue_, job);
                continue;
            }
            lock.unlock();
            job->work();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable workWanted_;
    std::deque<std::shared_ptr<Job>> queue_;
    std::size_t workers_ = 0;
};

} // namespace

struct PartsInFlight::Running {
    std::shared_ptr<Job> job;
};

PartsInFlight::PartsInFlight(std::size_t count, std::function<void(std::size_t)> part)
    : part_(std::move(part)), running_(std::make_unique<Running>())
{
    if (count > 0)
        running_->job = SlicePool::instance().start(count, part_);
}

PartsInFlight::~PartsInFlight()
{
    try {
        finish();
    } catch (...) {
        // Whoever wanted the error called finish().
    }
}

void PartsInFlight::finish()
{
    if (!running_->job)
        return;
    const std::shared_ptr<Job> job = std::move(running_->job);
    running_->job.reset();
    SlicePool::instance().finish(job);
}

void runParts(std::size_t count, const std::function<void(std::size_t)>& part)
{
    if (count == 0)
        return;
    SlicePool::instance().run(count, part);
}

} // namespace vel::json::detail
