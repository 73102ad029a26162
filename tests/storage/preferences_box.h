#pragma once

// The process's preferences box opened afresh in a folder of the test's own, closed again at the end.

#include "storage/recovery_store.h"

#include <QTemporaryDir>

namespace vel::test {

struct PreferencesBox {
    QTemporaryDir dir;
    PreferencesBox()
    {
        RecoveryStore::resetForTesting();
        RecoveryStore::init(dir.filePath(QStringLiteral("prefs")));
    }
    ~PreferencesBox() { RecoveryStore::resetForTesting(); }
};

} // namespace vel::test
