#pragma once

// A whole file's bytes read or written in one call, for tests that look at what the program stored.

#include <gtest/gtest.h>

#include <QFile>
#include <QString>

#include <string>

namespace vel::testing {

// Empty when the file cannot be read.
inline std::string readFileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

inline void writeFileBytes(const QString& path, const std::string& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

} // namespace vel::testing
