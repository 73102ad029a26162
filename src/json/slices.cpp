#include "json/slices.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vel::json::detail {

namespace {

inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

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
            partDone();
        }
    }

    void partDone()
    {
        if (finished.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
            // Taken so that a waiter between its check and its sleep cannot miss the call.
            std::lock_guard lock(mutex);
            allDone.notify_all();
        }
    }

    void waitForAll()
    {
        // The caller waits here for the last parts of its job, its work held up meanwhile: a short spin
        // spares it a wake-up, which takes tens of microseconds, when they end soon.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
        while (finished.load(std::memory_order_acquire) != count && std::chrono::steady_clock::now() < until)
            relax();
        if (finished.load(std::memory_order_acquire) == count)
            return;
        std::unique_lock lock(mutex);
        allDone.wait(lock, [&] { return finished.load(std::memory_order_acquire) == count; });
    }

    const std::function<void(std::size_t)>& part;
    const std::size_t count;
    std::atomic<std::size_t> next{0};
    std::vector<std::exception_ptr> failures;
    std::mutex mutex;
    std::condition_variable allDone;
    std::atomic<std::size_t> finished{0};
};

class SlicePool {
public:
    static SlicePool& instance()
    {
        // Never destroyed (a parse on another thread may still use it while statics are torn down), but its
        // workers are told to end and joined at exit, so none is left waiting when the process ends.
        static SlicePool* pool = new SlicePool;
        static const Reaper reaper{pool};
        return *pool;
    }

    // Ends the workers: each finishes the part it holds; what is left of a job its caller runs itself.
    void stop()
    {
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            workers.swap(threads_);
        }
        workWanted_.notify_all();
        for (std::thread& worker : workers)
            if (worker.joinable() && worker.get_id() != std::this_thread::get_id())
                worker.join();
            else if (worker.joinable())
                worker.detach();
    }

    // Hands every part to the workers and returns at once.
    std::shared_ptr<Job> start(std::size_t count, const std::function<void(std::size_t)>& part)
    {
        const auto job = std::make_shared<Job>(count, part);
        post(job, count);
        return job;
    }

    // Runs here what no worker has taken yet, then waits for the rest.
    void finish(const std::shared_ptr<Job>& job)
    {
        wakeForRest(*job);
        job->work();
        withdraw(job);
        job->waitForAll();
        rethrowFirst(*job);
    }

    void run(std::size_t count, const std::function<void(std::size_t)>& part)
    {
        const auto job = std::make_shared<Job>(count, part);
        // Part 0 is the caller's: claimed before the workers see the job.
        job->next = 1;
        if (count > 1)
            post(job, count - 1);
        try {
            part(0);
        } catch (...) {
            job->failures[0] = std::current_exception();
        }
        job->partDone();
        if (count > 1)
            wakeForRest(*job);
        // What no worker has taken yet runs here.
        job->work();
        if (count > 1)
            withdraw(job);
        job->waitForAll();
        rethrowFirst(*job);
    }

private:
    struct Reaper {
        SlicePool* pool;
        ~Reaper() { pool->stop(); }
    };

    static void rethrowFirst(const Job& job)
    {
        for (const std::exception_ptr& failure : job.failures)
            if (failure)
                std::rethrow_exception(failure);
    }

    // Queues the job for `wanted` workers and wakes one sleeper, which wakes as many more as the job has
    // parts for (see serve()). A wake is a system call of tens of microseconds, waking them all longer
    // still: the poster, whose own part waits meanwhile, makes one at most.
    void post(const std::shared_ptr<Job>& job, std::size_t wanted)
    {
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            startWorkers(wanted);
            queue_.push_back(job);
            wake = sleeping_ > 0;
        }
        if (wake)
            workWanted_.notify_one();
    }

    // How many sleepers the parts of a job past the next claimed one want (some may be on their way
    // already: a wake too many costs the woken a look at the queue). Under mutex_.
    struct Wake {
        std::size_t count = 0;
        bool everyone = false; // waking every sleeper is one system call
    };
    Wake wakeFor(const Job& job, std::size_t claimed) const
    {
        Wake w;
        w.count = std::min(claimed < job.count ? job.count - claimed - 1 : 0, sleeping_);
        w.everyone = w.count > 1 && w.count == sleeping_;
        return w;
    }

    void wakeSleepers(Wake wake)
    {
        if (wake.everyone)
            workWanted_.notify_all();
        else
            for (std::size_t i = 0; i < wake.count; ++i)
                workWanted_.notify_one();
    }

    // Before the caller goes on with the parts of its job no one has claimed, it wakes sleepers for those
    // past the one it takes next: the worker woken first for the job wakes them unless it has not run yet,
    // which on a busy machine may take long.
    void wakeForRest(const Job& job)
    {
        Wake wake;
        {
            std::lock_guard lock(mutex_);
            wake = wakeFor(job, job.next.load());
        }
        wakeSleepers(wake);
    }

    void withdraw(const std::shared_ptr<Job>& job)
    {
        std::lock_guard lock(mutex_);
        std::erase(queue_, job);
    }

    // Up to seven workers besides the caller; a worker that cannot be started is tried again next time.
    void startWorkers(std::size_t wanted)
    {
        // Asking the system for its cores reads a file: asked once.
        static const std::size_t most = std::min<std::size_t>(7, std::max(2u, std::thread::hardware_concurrency()) - 1);
        while (!stopping_ && threads_.size() < std::min(wanted, most)) {
            try {
                threads_.emplace_back([this] { serve(); });
            } catch (const std::system_error&) {
                return;
            }
        }
    }

    void serve()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (queue_.empty()) {
                ++sleeping_;
                workWanted_.wait(lock, [&] { return !queue_.empty() || stopping_; });
                --sleeping_;
            }
            if (stopping_)
                return;
            const std::shared_ptr<Job> job = queue_.front();
            // Taken off the queue once fully claimed; the others stay for the next worker.
            const std::size_t claimed = job->next.load();
            if (claimed >= job->count) {
                std::erase(queue_, job);
                continue;
            }
            // Sleepers for the parts left past the one this worker takes.
            const Wake wake = wakeFor(*job, claimed);
            lock.unlock();
            wakeSleepers(wake);
            job->work();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable workWanted_;
    std::deque<std::shared_ptr<Job>> queue_;
    std::vector<std::thread> threads_; // guarded by mutex_
    bool stopping_ = false;            // guarded by mutex_
    std::size_t sleeping_ = 0; // guarded by mutex_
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
