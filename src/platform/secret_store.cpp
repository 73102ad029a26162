/*
 * Keeps secrets in the desktop keyring through Qt Keychain or in one JSON file, and chooses
 * between them by asking the session bus for a Secret Service. The two differ in timing: keyring
 * jobs answer when their finished signal arrives, while file operations call done before they
 * return, so callers must cope with both. Both hand operation failures to the callback as an
 * exception_ptr. The file store keeps no copy in memory: each operation loads the whole file, and
 * a change saves it whole.
 */
#include "platform/secret_store.h"

#include "core/debug_log.h"
#include "json/parse.h"
#include "json/value.h"
#include "json/write.h"
#include "platform/app_folders.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <qt6keychain/keychain.h>

namespace vel {
namespace {

constexpr const char* kSecretServiceName = "org.freedesktop.secrets";
// Applies to each call; secretServiceReachable() makes up to two, so a silent bus can cost about 4
// seconds.
constexpr int kBusTimeoutMillis = 2000;
// Credentials are a few kilobytes; a larger file is not ours.
constexpr qint64 kMaxFileBytes = 1 << 20;

std::exception_ptr errorOf(const std::string& what) { return std::make_exception_ptr(SecretStoreError(what)); }

// Each operation creates a job on the heap that outlives the call and deletes itself after
// finishing. The handlers capture the job and the callback but not the store, so a pending job
// does not depend on the store staying alive.
class KeyringSecretStore : public SecretStore {
public:
    explicit KeyringSecretStore(QString service) : service_(std::move(service)) {}

    std::string name() const override { return "keyring"; }

    void read(const std::string& key, ReadDone done) override
    {
        auto* job = new QKeychain::ReadPasswordJob(service_);
        prepare(*job, key);
        // Connected before start() so the result cannot be missed. The job is also the context
        // object, which ties the connection to its lifetime.
        QObject::connect(job, &QKeychain::Job::finished, job, [job, done = std::move(done)] {
            // A missing entry is a valid answer, told apart from a failure by the null error.
            if (job->error() == QKeychain::EntryNotFound)
                return done(std::nullopt, nullptr);
            if (job->error() != QKeychain::NoError)
                return done(std::nullopt, errorOf("keyring read failed: " + job->errorString().toStdString()));
            done(job->textData().toStdString(), nullptr);
        });
        job->start();
    }

    void write(const std::string& key, const std::string& value, Done done) override
    {
        auto* job = new QKeychain::WritePasswordJob(service_);
        prepare(*job, key);
        // The value travels as text decoded from UTF-8, so bytes that are not valid UTF-8 would
        // not come back unchanged.
        job->setTextData(QString::fromStdString(value));
        QObject::connect(job, &QKeychain::Job::finished, job, [job, done = std::move(done)] {
            done(job->error() == QKeychain::NoError
                     ? nullptr
                     : errorOf("keyring write failed: " + job->errorString().toStdString()));
        });
        job->start();
    }

    void remove(const std::string& key, Done done) override
    {
        auto* job = new QKeychain::DeletePasswordJob(service_);
        prepare(*job, key);
        QObject::connect(job, &QKeychain::Job::finished, job, [job, done = std::move(done)] {
            // Deleting an entry that is not there counts as success, as it does in
            // FileSecretStore::remove().
            const bool gone = job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound;
            done(gone ? nullptr : errorOf("keyring delete failed: " + job->errorString().toStdString()));
        });
        job->start();
    }

private:
    // Settings shared by the three job kinds; they must be in place before start().
    static void prepare(QKeychain::Job& job, const std::string& key)
    {
        job.setKey(QString::fromStdString(key));
        // Qt Keychain's own fallback keeps secrets in clear in a settings file.
        job.setInsecureFallback(false);
        job.setAutoDelete(true);
    }

    QString service_;
};

} // namespace

std::unique_ptr<SecretStore> makeKeyringSecretStore(const QString& service)
{
    return std::make_unique<KeyringSecretStore>(service);
}

bool secretServiceReachable()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    // A bus that hangs must not hold the window up for D-Bus's default 25 s.
    const auto ask = [&bus](const char* method, const QVariantList& arguments) {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                           QStringLiteral("/org/freedesktop/DBus"),
                                                           QStringLiteral("org.freedesktop.DBus"), QLatin1String(method));
        call.setArguments(arguments);
        // An error, a time-out or an empty reply becomes an invalid QVariant, which converts to
        // false or an empty list below, so a failed question reads as a no.
        const QDBusMessage reply = bus.call(call, QDBus::Block, kBusTimeoutMillis);
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() ? reply.arguments().first()
                                                                                           : QVariant();
    };
    const QString name = QString::fromLatin1(kSecretServiceName);
    if (ask("NameHasOwner", {name}).toBool())
        return true;
    // A service that is not running yet still counts when the bus can start it on demand.
    return ask("ListActivatableNames", {}).toStringList().contains(name);
}

FileSecretStore::FileSecretStore(QString folder) : folder_(std::move(folder)) {}

QString FileSecretStore::filePath() const { return folder_ + QStringLiteral("/secrets.json"); }

// A missing file is an empty store, but one that cannot be opened, exceeds 1 MiB or is not an
// object throws. write() and remove() then stop before save() and leave the existing file as it
// was.
std::map<std::string, std::string> FileSecretStore::load() const
{
    std::map<std::string, std::string> entries;
    QFile file(filePath());
    if (!file.exists())
        return entries;
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes)
        throw SecretStoreError("secret file unreadable: " + filePath().toStdString());
    const QByteArray bytes = file.readAll();
    const json::Value root = json::parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!root.isObject())
        throw SecretStoreError("secret file is not a JSON object");
    // Members that are not strings are skipped, and since save() writes only this map, the next
    // save drops them from the file.
    for (const json::Member& member : root.members())
        if (member.value.isString())
            entries.emplace(std::string(member.key.view()), member.value.asString());
    return entries;
}

void FileSecretStore::save(const std::map<std::string, std::string>& entries) const
{
    // mkpath also succeeds for an existing folder, so the owner-only permissions are applied again
    // on each save.
    if (!QDir().mkpath(folder_) ||
        !QFile::setPermissions(folder_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        throw SecretStoreError("could not make the secret folder " + folder_.toStdString());
    json::ObjectBuilder object;
    for (const auto& [key, value] : entries)
        object.add(key, json::Value(value));
    const std::string text = json::write(object.build());
    // The bytes go to a temporary file that replaces the old one only in commit(); a failure at an
    // earlier step leaves the previous secrets in place.
    QSaveFile file(filePath());
    // The temporary file is the one renamed into place: its permissions are set before a byte is in it.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) || !file.commit())
        throw SecretStoreError("could not write the secret file: " + file.errorString().toStdString());
}

void FileSecretStore::read(const std::string& key, ReadDone done)
{
    std::optional<std::string> value;
    try {
        const auto entries = load();
        if (const auto it = entries.find(key); it != entries.end())
            value = it->second;
    } catch (const std::exception& error) {
        return done(std::nullopt, errorOf(error.what()));
    }
    // Called outside the try block, so an exception thrown by the callback is not caught here and
    // answered with a second call.
    done(std::move(value), nullptr);
}

void FileSecretStore::write(const std::string& key, const std::string& value, Done done)
{
    try {
        // The full map is loaded and written back so that the other keys keep their values.
        auto entries = load();
        entries[key] = value;
        save(entries);
    } catch (const std::exception& error) {
        return done(errorOf(error.what()));
    }
    done(nullptr);
}

void FileSecretStore::remove(const std::string& key, Done done)
{
    try {
        auto entries = load();
        // For an unknown key erase() returns 0: nothing is written, and the caller is still told
        // it succeeded.
        if (entries.erase(key))
            save(entries);
    } catch (const std::exception& error) {
        return done(errorOf(error.what()));
    }
    done(nullptr);
}

std::unique_ptr<SecretStore> makePlatformSecretStore()
{
    // The choice is made once, when the store is created; a keyring service that appears later is
    // not picked up by a file store already in use.
    if (secretServiceReachable())
        return makeKeyringSecretStore(QStringLiteral("Velloria"));
    auto file = std::make_unique<FileSecretStore>(applicationDataFolder() + QStringLiteral("/secrets"));
    debugLog("secret store: no Secret Service on the session bus; sign-in tokens are kept in " +
             file->filePath().toStdString() + ", protected by its file permissions only");
    return file;
}

} // namespace vel
