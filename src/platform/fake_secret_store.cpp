#include "platform/fake_secret_store.h"

namespace vel {

void FakeSecretStore::read(const std::string& key, ReadDone done)
{
    auto answer = [this, key, done = std::move(done)] {
        if (failure)
            return done(std::nullopt, std::make_exception_ptr(SecretStoreError(*failure)));
        const auto it = entries.find(key);
        done(it == entries.end() ? std::nullopt : std::optional<std::string>(it->second), nullptr);
    };
    hold ? held_.push_back(std::move(answer)) : answer();
}

void FakeSecretStore::write(const std::string& key, const std::string& value, Done done)
{
    auto answer = [this, key, value, done = std::move(done)] {
        if (failure)
            return done(std::make_exception_ptr(SecretStoreError(*failure)));
        entries[key] = value;
        done(nullptr);
    };
    hold ? held_.push_back(std::move(answer)) : answer();
}

void FakeSecretStore::remove(const std::string& key, Done done)
{
    auto answer = [this, key, done = std::move(done)] {
        if (failure)
            return done(std::make_exception_ptr(SecretStoreError(*failure)));
        entries.erase(key);
        done(nullptr);
    };
    hold ? held_.push_back(std::move(answer)) : answer();
}

void FakeSecretStore::release()
{
    hold = false;
    auto pending = std::move(held_);
    held_.clear();
    for (auto& answer : pending)
        answer();
}

} // namespace vel
