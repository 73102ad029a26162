// Two processes of the program on one box or one autosave folder at the same time.

#include "core/gzip.h"
#include "storage/box_store.h"
#include "storage/session_recovery_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

namespace vel {
namespace {

// Runs the helper instances side by side; false when one did not finish within the time given.
bool runSideBySide(const std::vector<QStringList>& arguments, std::vector<std::unique_ptr<QProcess>>& processes)
{
    for (const auto& args : arguments) {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStringLiteral(VEL_INSTANCE_HELPER), args);
        if (!process->waitForStarted(10000))
            return false;
        processes.push_back(std::move(process));
    }
    bool finished = true;
    for (auto& process : processes)
        if (!process->waitForFinished(60000)) {
            process->kill();
            process->waitForFinished(5000);
            finished = false;
        }
    return finished;
}

TEST(TwoInstances, NeverOwnOneBoxAtOnce)
{
    // Both open, write and close the box in a tight loop, so one often opens while the other closes.
    // Had both owned it at once, their frames would overwrite each other and acknowledged writes vanish.
    QTemporaryDir dir;
    constexpr int kWrites = 1500;
    std::vector<std::unique_ptr<QProcess>> processes;
    ASSERT_TRUE(runSideBySide({{"box", dir.path(), "a", QString::number(kWrites)},
                               {"box", dir.path(), "b", QString::number(kWrites)}},
                              processes));
    for (const auto& process : processes)
        ASSERT_EQ(process->exitCode(), 0);

    BoxStore store(dir.path());
    auto box = store.open("prefs");
    int lost = 0;
    for (const char* prefix : {"a", "b"})
        for (int i = 0; i < kWrites; ++i)
            if (box->get(prefix + std::to_string(i)) != BoxValue(i))
                ++lost;
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(box->length(), std::size_t{2 * kWrites});
}

TEST(TwoInstances, KeepEachOthersDraftsAndTheLastSession)
{
    // Two instances with the same map open write its drafts and promote the last session at once;
    // no file may vanish on the way, and no write may fail.
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + "/Autosaves");
    const std::string key = "0123456789abcdef";
    for (const std::string& name : {SessionRecoveryStore::generationFileName(key, 1),
                                    SessionRecoveryStore::generationFileName(key, 2),
                                    std::string(SessionRecoveryStore::kLastSessionFileName)}) {
        QFile f(dir.path() + "/Autosaves/" + QString::fromStdString(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const std::string bytes = gzipCompress(R"({"schemaVersion":2,"document":{"id":"earlier"},"history":null})");
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    std::vector<std::unique_ptr<QProcess>> processes;
    const QString document = QString::fromStdString(key);
    ASSERT_TRUE(runSideBySide({{"drafts", dir.path(), document, "3"}, {"drafts", dir.path(), document, "3"}}, processes));
    for (const auto& process : processes) {
        const QString report = QString::fromUtf8(process->readAllStandardOutput()).trimmed();
        EXPECT_EQ(process->exitCode(), 0) << report.toStdString();
        EXPECT_FALSE(report.startsWith("steps=0")) << report.toStdString();
    }
    // Nothing left behind but the three files.
    EXPECT_EQ(QDir(dir.path() + "/Autosaves").entryList(QDir::Files).size(), 3);
}

} // namespace
} // namespace vel
