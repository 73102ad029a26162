/*
 * Each operation wraps its work in a closure and gives it to answer(), which runs it at once or
 * queues it while hold is set. The closures look at entries and failure only when they run, so
 * changes made before release() affect replies already waiting.
 */
#include "platform/fake_secret_store.h"

namespace vel {

std::exception_ptr FakeSecretStore::failed() const
{
    return failure ? std::make_exception_ptr(SecretStoreError(*failure)) : nullptr;
}

void FakeSecretStore::answer(std::function<void()> reply)
{
    if (hold)
        held_.push_back(std::move(reply));
    else
        reply();
}

void FakeSecretStore::read(const std::string& key, ReadDone done)
{
    answer([this, key, done = std::move(done)] {
        const auto it = entries.find(key);
        if (failure || it == entries.end())
            return done(std::nullopt, failed());
        done(it->second, nullptr);
    });
}

void FakeSecretStore::write(const std::string& key, const std::string& value, Done done)
{
    answer([this, key, value, done = std::move(done)] {
        if (!failure)
            entries[key] = value;
        done(failed());
    });
}

void FakeSecretStore::remove(const std::string& key, Done done)
{
    answer([this, key, done = std::move(done)] {
        if (!failure)
            entries.erase(key);
        done(failed());
    });
}

void FakeSecretStore::release()
{
    hold = false;
    // Moved to a local first, so a callback that starts another operation cannot disturb the loop.
    auto pending = std::move(held_);
    held_.clear();
    for (auto& reply : pending)
        reply();
}

} // namespace vel
