// Where sign-in tokens are kept: the file store's round trip, permissions and atomic rewrite; the
// desktop's keyring on a private bus (run by the "secret_store_keyring" test entry, skipped elsewhere);
// and the file store taking over when no Secret Service is on the bus.

#include "core/debug_log.h"
#include "platform/async_hook.h"
#include "platform/secret_store.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace vel {
namespace {

// Runs the event loop while waiting, since a store may answer through it. The condition is tested
// before any event is processed, so an answer already given costs no wait, and once more at the
// end to decide the result after a timeout.
bool waitFor(const std::function<bool()>& done, int millis = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < millis)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// The flag separates a reply that has not come from one that says there is no secret. The latter
// has neither value nor error.
struct Read {
    bool answered = false;
    std::optional<std::string> value;
    std::string error;
};

Read readFrom(SecretStore& store, const std::string& key)
{
    // Shared with the callback, so an answer that comes after the timeout still writes into live
    // memory.
    auto result = std::make_shared<Read>();
    store.read(key, [result](std::optional<std::string> value, std::exception_ptr error) {
        result->answered = true;
        result->value = std::move(value);
        if (error)
            result->error = describeError(error);
    });
    EXPECT_TRUE(waitFor([&] { return result->answered; }));
    return *result;
}

// Runs a write or remove and expects it to succeed. The operation is handed the callback to pass
// on to the store.
void check(const std::function<void(SecretStore::Done)>& operation)
{
    // Three outcomes in one value: nothing means no answer yet, an empty string means success, and
    // other text is the error.
    auto answered = std::make_shared<std::optional<std::string>>();
    operation([answered](std::exception_ptr error) {
        *answered = error ? describeError(error) : std::string();
    });
    ASSERT_TRUE(waitFor([&] { return answered->has_value(); }));
    EXPECT_EQ(**answered, "");
}

// Write, read back, delete, read none: what the sign-in needs of every store.
void roundTrip(SecretStore& store)
{
    // The process id keeps runs that share one keyring from touching each other's entry.
    const std::string key = "velloria-test/" + std::to_string(QCoreApplication::applicationPid());
    check([&](SecretStore::Done done) { store.write(key, "AT1", std::move(done)); });
    EXPECT_EQ(readFrom(store, key).value, std::optional<std::string>("AT1"));
    // The second write to the same key must replace the first value.
    check([&](SecretStore::Done done) { store.write(key, "AT2", std::move(done)); });
    EXPECT_EQ(readFrom(store, key).value, std::optional<std::string>("AT2"));
    check([&](SecretStore::Done done) { store.remove(key, std::move(done)); });
    // A key that is not there is an answer without a value, not an error.
    const Read gone = readFrom(store, key);
    EXPECT_FALSE(gone.value);
    EXPECT_EQ(gone.error, "");
    // Removing what is not there succeeds.
    check([&](SecretStore::Done done) { store.remove(key, std::move(done)); });
}

mode_t modeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // Keeps the permission bits only and drops the file type that st_mode also carries.
    return info.st_mode & 0777;
}

TEST(FileSecretStore, KeepsSecretsInAFileOnlyItsUserCanRead)
{
    QTemporaryDir base;
    // Neither of the two nested folders exists yet, so the store has to create them itself.
    const QString folder = base.path() + "/data/secrets";
    FileSecretStore store(folder);
    EXPECT_EQ(store.name(), "file");
    // Reading before anything was written must work as well, and finds nothing.
    EXPECT_FALSE(readFrom(store, "access_token").value);
    roundTrip(store);
    check([&](SecretStore::Done done) { store.write("access_token", "AT1", std::move(done)); });
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(store.filePath()), 0600u);
    // A rewrite replaces the file whole: no temporary file is left beside it.
    check([&](SecretStore::Done done) { store.write("id_token", "ID", std::move(done)); });
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"secrets.json"});
    EXPECT_EQ(modeOf(store.filePath()), 0600u);
    EXPECT_EQ(FileSecretStore(folder).filePath(), store.filePath());
    // A new store on the same folder finds the token, so it lives in the file and not in the
    // object. It has also survived the write of another key in between.
    EXPECT_EQ(readFrom(*std::make_unique<FileSecretStore>(folder), "access_token").value, std::optional<std::string>("AT1"));
}

TEST(FileSecretStore, AFileThatIsNotOursIsAnErrorNotACrash)
{
    // An array where an object is expected, an object cut off in the middle, and bytes that are
    // not valid UTF-8.
    for (const QByteArray& bytes : {QByteArray("[1,2]"), QByteArray("{\"access_token\":"), QByteArray("\xFF\xFE")}) {
        SCOPED_TRACE(bytes.toStdString());
        QTemporaryDir base;
        FileSecretStore store(base.path());
        QFile file(store.filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        const Read read = readFrom(store, "access_token");
        EXPECT_FALSE(read.value);
        // The error has to be reported: a damaged file must not look like one that simply has no
        // token.
        EXPECT_FALSE(read.error.empty());
    }
}

TEST(KeyringSecretStore, RoundTripOnTheDesktopsSecretService)
{
    if (!qEnvironmentVariableIsSet("VEL_KEYRING_TEST"))
        GTEST_SKIP() << "runs on a private bus with its own keyring (scripts/with_private_keyring)";
    ASSERT_TRUE(secretServiceReachable());
    DebugLogCapture log;
    const std::unique_ptr<SecretStore> store = makePlatformSecretStore();
    EXPECT_EQ(store->name(), "keyring");
    // Falling back to the file store writes a log line, so an empty log confirms the keyring was
    // taken directly.
    EXPECT_TRUE(log.lines().empty());
    roundTrip(*store);
}

TEST(KeyringSecretStore, WithoutABusTheFileStoreTakesOver)
{
    if (qEnvironmentVariableIsSet("VEL_KEYRING_TEST"))
        GTEST_SKIP() << "this process has its private bus";
    // Before the first use of the session bus, which Qt connects to once per process.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velloria-test-bus");
    // The address names a socket that does not exist, so connecting fails whatever desktop the
    // test runs on.
    EXPECT_FALSE(secretServiceReachable());
    DebugLogCapture log;
    const std::unique_ptr<SecretStore> store = makePlatformSecretStore();
    EXPECT_EQ(store->name(), "file");
    // Exactly one line: the user is told of the weaker storage, and told once.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains("protected by its file permissions only"));
}

} // namespace
} // namespace vel
