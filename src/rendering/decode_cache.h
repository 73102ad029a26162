#pragma once

// The state machine shared by the process-wide decode caches: an id is absent, decoding (one decode in
// flight, whoever asked for it) or decoded. A finished decode stores its value, bumps the revision and
// notifies once; a failed one stores nothing and writes one log line, so the next request tries again.
// Decoding runs on a worker; every change of state happens on the UI thread.

#include "core/change_notifier.h"
#include "core/debug_log.h"
#include "rendering/canvas/ui_tasks.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vel {

// A request that cannot be met in the cache's current state (an awaited decode that failed).
class StateError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

template <class Value>
class DecodeCache : public ChangeNotifier {
public:
    ~DecodeCache() override { *alive_ = false; }

    // +1 after every successful decode; read by the tile keys.
    std::int64_t revision() const { return revision_; }
    bool isDecoding(const std::string& id) const { return inFlight_.find(id) != inFlight_.end(); }
    bool contains(const std::string& id) const { return entries_.find(id) != entries_.end(); }
    std::size_t size() const { return entries_.size(); }

protected:
    using Job = std::function<Value()>;
    // Runs on the UI thread once the decode has finished: error is null on success.
    using Waiter = std::function<void(std::exception_ptr error)>;

    // maxRunning: how many decodes run at once, 0 for no limit; the others wait their turn in order (and
    // count as decoding meanwhile).
    explicit DecodeCache(UiTasks& tasks, std::size_t maxRunning = 0) : tasks_(tasks), maxRunning_(maxRunning) {}

    const Value* find(const std::string& id) const
    {
        const auto it = entries_.find(id);
        return it == entries_.end() ? nullptr : &it->second;
    }

    // Starts a decode of id unless one is in flight; never waits.
    void startIfIdle(const std::string& id, Job job, std::string failurePrefix)
    {
        if (!isDecoding(id))
            start(id, std::move(job), std::move(failurePrefix));
    }

    // Calls waiter when the decode of id finishes: the one in flight, else a new one. Joining the decode
    // in flight keeps one decode per id, so a second one cannot replace the asset the first caller holds.
    void join(const std::string& id, Job job, std::string failurePrefix, Waiter waiter)
    {
        auto it = inFlight_.find(id);
        if (it == inFlight_.end())
            it = start(id, std::move(job), std::move(failurePrefix));
        it->second.push_back(std::move(waiter));
    }

    // Replaces the value of an id without a revision step or a notification (the new value draws the same).
    void replaceQuietly(const std::string& id, Value value) { entries_[id] = std::move(value); }

    // Keeps only the entries whose id is given and disposes the others; decodes in flight and the revision
    // stay, nothing is notified.
    void keepOnly(const std::vector<std::string>& ids)
    {
        const std::unordered_set<std::string> keep(ids.begin(), ids.end());
        std::vector<std::string> dropped;
        for (const auto& [id, value] : entries_)
            if (!keep.contains(id))
                dropped.push_back(id);
        for (const auto& id : dropped)
            erase(id);
    }

    // Drops the entry of id, if any, and disposes it; nothing is notified.
    void erase(const std::string& id)
    {
        auto node = entries_.extract(id);
        if (!node.empty())
            dispose(node.mapped());
    }

    template <class Visit>
    void forEachEntry(Visit&& visit) const
    {
        for (const auto& [id, value] : entries_)
            visit(id, value);
    }

    // Releases what a dropped or replaced value holds beyond its references.
    virtual void dispose(Value&) {}
    // Runs on the UI thread once a finished decode is stored, before the listeners hear of it.
    virtual void stored(const std::string&) {}

    UiTasks& tasks() const { return tasks_; }
    // False once the cache is gone; continuations check it before touching the cache.
    const std::shared_ptr<bool>& aliveToken() const { return alive_; }

    static void logFailure(const std::string& prefix, const std::exception_ptr& error)
    {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            debugLogError(prefix, e);
        } catch (...) {
            debugLog(prefix + "unknown error");
        }
    }

private:
    using InFlight = std::unordered_map<std::string, std::vector<Waiter>>;

    struct Queued {
        std::string id;
        Job job;
        std::string failurePrefix;
    };

    typename InFlight::iterator start(const std::string& id, Job job, std::string failurePrefix)
    {
        auto it = inFlight_.emplace(id, std::vector<Waiter>{}).first;
        if (maxRunning_ == 0 || running_ < maxRunning_)
            run(id, std::move(job), std::move(failurePrefix));
        else
            queued_.push_back({id, std::move(job), std::move(failurePrefix)});
        return it;
    }

    void run(const std::string& id, Job job, std::string failurePrefix)
    {
        ++running_;
        tasks_.runOnWorker<Value>(std::move(job))
            .onSettled([this, alive = alive_, id, prefix = std::move(failurePrefix)](const UiFuture<Value>& done) {
                if (!*alive)
                    return;
                --running_;
                finish(id, done.hasError() ? Value{} : done.value(), done.error(), prefix);
                while (!queued_.empty() && running_ < maxRunning_) {
                    Queued next = std::move(queued_.front());
                    queued_.pop_front();
                    run(next.id, std::move(next.job), std::move(next.failurePrefix));
                }
            });
    }

    void finish(const std::string& id, Value value, std::exception_ptr error, const std::string& failurePrefix)
    {
        std::vector<Waiter> waiters;
        if (auto it = inFlight_.find(id); it != inFlight_.end()) {
            waiters = std::move(it->second);
            inFlight_.erase(it);
        }
        if (error) {
            logFailure(failurePrefix, error);
        } else {
            if (auto it = entries_.find(id); it != entries_.end()) {
                dispose(it->second);
                it->second = std::move(value);
            } else {
                entries_.emplace(id, std::move(value));
            }
            stored(id);
            ++revision_;
            notifyListeners();
        }
        for (auto& waiter : waiters)
            waiter(error);
    }

    UiTasks& tasks_;
    std::unordered_map<std::string, Value> entries_;
    InFlight inFlight_;
    std::size_t maxRunning_;
    std::size_t running_ = 0;
    std::deque<Queued> queued_;
    std::int64_t revision_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vel
