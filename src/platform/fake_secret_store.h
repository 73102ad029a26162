#pragma once

#include "platform/secret_store.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vel {

// Secrets in memory (tests): answers at once unless held, and fails on request.
class FakeSecretStore : public SecretStore {
public:
    explicit FakeSecretStore(std::string name = "fake") : name_(std::move(name)) {}

    std::string name() const override { return name_; }
    void read(const std::string& key, ReadDone done) override;
    void write(const std::string& key, const std::string& value, Done done) override;
    void remove(const std::string& key, Done done) override;

    // Answers held back until release() (the keyring still unlocking).
    bool hold = false;
    void release();
    // Every operation fails with this text while set.
    std::optional<std::string> failure;

    std::map<std::string, std::string> entries;

private:
    std::exception_ptr failed() const;
    // Now, or on release() while held.
    void answer(std::function<void()> reply);

    std::string name_;
    std::vector<std::function<void()>> held_;
};

} // namespace vel
