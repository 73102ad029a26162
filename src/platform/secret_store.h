#pragma once

// Where credentials are kept: the desktop's keyring (the Secret Service on the session bus), or, on a
// desktop without one, a file only its user can read. Operations are asynchronous; their callbacks run
// on the calling (UI) thread, possibly before the call returns. Nothing here logs a secret.

#include <QString>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace vel {

class SecretStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SecretStore {
public:
    // The value, none when nothing is kept under the key, or the error.
    using ReadDone = std::function<void(std::optional<std::string> value, std::exception_ptr error)>;
    using Done = std::function<void(std::exception_ptr error)>;

    virtual ~SecretStore() = default;
    // Names this store in what is kept beside a secret, so that a later run reads it from the same place.
    virtual std::string name() const = 0;
    virtual void read(const std::string& key, ReadDone done) = 0;
    virtual void write(const std::string& key, const std::string& value, Done done) = 0;
    // Removing what is not there succeeds.
    virtual void remove(const std::string& key, Done done) = 0;
};

// The desktop's keyring under the service name, never a plain-text fallback of its own.
std::unique_ptr<SecretStore> makeKeyringSecretStore(const QString& service);
// True when the session bus is up and a Secret Service answers (or can be started) on it.
bool secretServiceReachable();

// One JSON file of key → value in the folder: the folder is made 0700, the file 0600, every change
// rewrites the whole file atomically. It protects as far as the file permissions do, no further.
class FileSecretStore : public SecretStore {
public:
    explicit FileSecretStore(QString folder);
    std::string name() const override { return "file"; }
    void read(const std::string& key, ReadDone done) override;
    void write(const std::string& key, const std::string& value, Done done) override;
    void remove(const std::string& key, Done done) override;
    QString filePath() const;

private:
    std::map<std::string, std::string> load() const;
    void save(const std::map<std::string, std::string>& entries) const;

    QString folder_;
};

// The keyring when the Secret Service is reachable, else the file store in the per-user data folder
// (logged once).
std::unique_ptr<SecretStore> makePlatformSecretStore();

} // namespace vel
