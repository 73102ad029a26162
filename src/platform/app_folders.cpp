#include "platform/app_folders.h"

#include <QStandardPaths>

namespace vel {

QString applicationDataFolder()
{
    // A fixed sub-folder, so the location does not depend on the organisation and application
    // names the executable happens to set.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return {};
    return base + QStringLiteral("/Velloria");
}

QString applicationDocumentsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

} // namespace vel
