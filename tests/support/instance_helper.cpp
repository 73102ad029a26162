// A second instance of the program's stores, run as its own process by the tests of two instances
// sharing one box or one autosave folder.
//
//   instance_helper box <folder> <key prefix> <count>
//       Opens the box "prefs" and writes one key, closes it, and so on until count writes were
//       acknowledged; an open refused because the other instance holds the box is tried again.
//   instance_helper drafts <folder> <document key> <seconds>
//       Saves drafts of the document and promotes the last session, over and over; after each step
//       every draft generation and the last session must still exist. Prints what went missing.

#include "core/debug_log.h"
#include "core/gzip.h"
#include "storage/box_store.h"
#include "storage/recovery_blob_store_io.h"
#include "storage/session_recovery_store.h"

#include <QFile>
#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

int writeBox(const QString& folder, const std::string& prefix, int count)
{
    vel::BoxStore store(folder);
    for (int i = 0; i < count;) {
        try {
            auto box = store.open("prefs", vel::neverCompact);
            box->put(prefix + std::to_string(i), i);
            box->close();
            ++i;
        } catch (const vel::BoxLockedError&) {
            std::this_thread::yield();
        }
    }
    return 0;
}

int writeDrafts(const QString& folder, const std::string& key, int seconds)
{
    if (!vel::blobInitIn(folder))
        return 2;
    const QString autosaves = folder + QStringLiteral("/Autosaves/");
    const std::string names[] = {vel::SessionRecoveryStore::generationFileName(key, 1),
                                 vel::SessionRecoveryStore::generationFileName(key, 2),
                                 vel::SessionRecoveryStore::kLastSessionFileName};
    const std::string draft =
        vel::gzipCompress(R"({"schemaVersion":2,"document":{"id":")" + key + R"("},"history":null})");
    int missing = 0;
    int failures = 0;
    int steps = 0;
    vel::DebugLogCapture log;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        vel::SessionRecoveryStore::saveCurrentSessionDraft(key, draft);
        vel::SessionRecoveryStore::promoteCurrentSessionDraftToLastSession();
        for (const auto& name : names)
            if (!QFile::exists(autosaves + QString::fromStdString(name)))
                ++missing;
        failures += static_cast<int>(log.lines().size());
        log.clear();
        ++steps;
    }
    std::printf("steps=%d missing=%d failures=%d\n", steps, missing, failures);
    return missing == 0 && failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "box")
        return writeBox(QString::fromLocal8Bit(argv[2]), argv[3], std::atoi(argv[4]));
    if (argc == 5 && std::string(argv[1]) == "drafts")
        return writeDrafts(QString::fromLocal8Bit(argv[2]), argv[3], std::atoi(argv[4]));
    std::fprintf(stderr, "usage: instance_helper box|drafts <folder> <name> <count|seconds>\n");
    return 2;
}
