/*
 * Holds one process-wide box handle and moves threads between it and memory as JSON text. A save
 * or remove takes its own reference to the box on the calling thread and queues the disk work on a
 * one-thread pool, so a queued job keeps its box even if the shared handle is dropped. Loading
 * drains that queue first and then reads on the calling thread, so it sees the writes queued
 * before it. Until init has opened a box, loads are empty and writes do nothing.
 */
#include "agent/agent_thread_store.h"

#include "core/debug_log.h"
#include "json/parse.h"
#include "json/write.h"
#include "storage/box_store.h"

#include <QThreadPool>

#include <memory>
#include <mutex>
#include <string>

namespace vel {

namespace {

// Guards the pointer only, not what is done with the box; callers copy the pointer through box()
// and work on it unlocked.
std::mutex boxMutex;
std::shared_ptr<Box> threadsBox;

std::shared_ptr<Box> box()
{
    std::lock_guard lock(boxMutex);
    return threadsBox;
}

// One thread, so that writes apply in the order they were asked for.
QThreadPool& writer()
{
    // The pool is never deleted, so no destructor waits for the queue at exit; writes still queued
    // then are applied only if waitForWrites was called.
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(1);
        // A negative expiry keeps the idle worker alive between saves.
        made->setExpiryTimeout(-1);
        return made;
    }();
    return *pool;
}

std::shared_ptr<Box> openBox(BoxStore& store)
{
    return store.open(AgentThreadStore::kBoxName, &AgentThreadStore::compactionDue);
}

} // namespace

void AgentThreadStore::init(BoxStore& store)
{
    std::shared_ptr<Box> opened;
    try {
        opened = openBox(store);
    } catch (const std::exception& error) {
        debugLog(std::string("AgentThreadStore: openBox failed, recreating (") + error.what() + ")");
        try {
            // The store may still hold the box open under this name, so it is closed before its
            // data is deleted.
            if (auto open = store.openedBox(kBoxName))
                open->close();
            store.deleteFromDisk(kBoxName);
            opened = openBox(store);
        } catch (const std::exception& again) {
            debugLog(std::string("AgentThreadStore: recreate also failed, giving up (") + again.what() + ")");
        }
    }
    // Locked only for the handover, so a slow open does not block callers of box().
    std::lock_guard lock(boxMutex);
    threadsBox = std::move(opened);
}

bool AgentThreadStore::hasBox()
{
    return box() != nullptr;
}

void AgentThreadStore::reset()
{
    waitForWrites();
    std::lock_guard lock(boxMutex);
    threadsBox.reset();
}

void AgentThreadStore::waitForWrites()
{
    writer().waitForDone();
}

std::vector<AgentThread> AgentThreadStore::loadAll()
{
    std::vector<AgentThread> threads;
    const std::shared_ptr<Box> open = box();
    if (!open)
        return threads;
    waitForWrites();
    const QDateTime now = QDateTime::currentDateTime();
    for (const std::string& key : open->keys()) {
        // The try is inside the loop so that one bad entry costs only itself.
        try {
            const std::optional<BoxValue> stored = open->get(key);
            if (!stored || stored->isNull())
                continue;
            if (!stored->isString())
                throw AgentThreadFormatError("the stored value is not a text");
            threads.push_back(AgentThread::fromJson(json::parse(stored->asString()), now));
        } catch (const std::exception& error) {
            debugLog("AgentThreadStore: failed to decode thread '" + key + "': " + error.what());
        }
    }
    return threads;
}

void AgentThreadStore::save(const AgentThread& thread)
{
    std::shared_ptr<Box> open = box();
    if (!open)
        return;
    // The copy shares the images' bytes and the wire's values; encoding them is the worker's.
    writer().start([open, thread = AgentThread(thread)] {
        const std::string id = thread.id.toStdString();
        try {
            open->put(id, BoxValue(json::write(thread.toJson())));
        } catch (const std::exception& error) {
            debugLog("AgentThreadStore: failed to save thread '" + id + "': " + error.what());
        }
    });
}

void AgentThreadStore::remove(const QString& id)
{
    std::shared_ptr<Box> open = box();
    if (!open)
        return;
    // Queued behind earlier saves, so removing a thread just after saving it leaves it removed.
    writer().start([open, key = id.toStdString()] {
        try {
            open->remove(key);
        } catch (const std::exception& error) {
            debugLog("AgentThreadStore: failed to delete thread '" + key + "': " + error.what());
        }
    });
}

} // namespace vel
