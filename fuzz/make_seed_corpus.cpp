// Writes the seed corpus of every fuzz target: make_seed_corpus <folder> gives <folder>/<target>/seed_N.

#include "fuzz_checks.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>

// Walks the target table it is linked with and writes each seed to its own numbered file, starting
// again at seed_0 for each target. It returns 2 on wrong usage and 1 at the first folder or file
// it cannot create, leaving behind what it wrote before.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seed_corpus <folder>\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (const auto& target : vel::fuzz::targets()) {
        const QString folder = root + QLatin1Char('/') + QString::fromUtf8(target.name.data(), static_cast<qsizetype>(target.name.size()));
        if (!QDir().mkpath(folder))
            return 1;
        int n = 0;
        for (const auto& seed : target.seeds()) {
            QFile file(folder + QStringLiteral("/seed_%1").arg(n++));
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return 1;
            file.write(seed.data(), static_cast<qint64>(seed.size()));
        }
        std::printf("%.*s: %d seeds\n", static_cast<int>(target.name.size()), target.name.data(), n);
    }
    return 0;
}
