// The fuzz targets' checks run as ordinary tests: on the seeds the program's own writers make, and on
// every saved input under fuzz/regressions/<target>/ (inputs that once showed a fault).

#include "fuzz_checks.h"
#include "support/address_space_limit.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <QDir>
#include <QFile>

namespace vel::fuzz {
namespace {

// Every thread that allocates would otherwise reserve an arena of 64 MiB of address space, and under the
// limits below a thread pool that can no longer start a thread leaves the raster engine waiting for ever
// on work handed to it: two arenas serve all threads.
const bool kFewArenas = (::mallopt(M_ARENA_MAX, 2), true);

// Runs one input; a check that fails, or anything else escaping, is a test failure.
void expectPasses(const Target& target, std::string_view input, const std::string& label)
{
    // Every input here is small for its target: one that makes the code allocate in proportion to what it
    // only claims runs out of room.
    testing_support::AddressSpaceLimit limit(target.headroom);
    try {
        target.check(input);
    } catch (const CheckFailure& failure) {
        ADD_FAILURE() << label << ": " << failure.what();
    } catch (const std::exception& error) {
        ADD_FAILURE() << label << ": escaped " << typeid(error).name() << ": " << error.what();
    }
}

TEST(FuzzChecks, EveryTargetHasSeedsThatPass)
{
    for (const auto& target : targets()) {
        const std::string name(target.name);
        const auto seeds = target.seeds();
        EXPECT_FALSE(seeds.empty()) << name;
        for (std::size_t i = 0; i < seeds.size(); ++i)
            expectPasses(target, seeds[i], name + " seed " + std::to_string(i));
    }
}

TEST(FuzzChecks, SavedInputsPass)
{
    const QDir root(QStringLiteral(VEL_FUZZ_REGRESSIONS));
    ASSERT_TRUE(root.exists());
    int inputs = 0;
    for (const QString& folder : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const Target* target = findTarget(folder.toStdString());
        ASSERT_NE(target, nullptr) << "no fuzz target named " << folder.toStdString();
        const QDir dir(root.filePath(folder));
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            expectPasses(*target, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                         (folder + QLatin1Char('/') + name).toStdString());
            ++inputs;
        }
    }
    EXPECT_GT(inputs, 0);
}

} // namespace
} // namespace vel::fuzz
