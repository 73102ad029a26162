#pragma once

// The editor's notice of a newer or a required version, and the opening of a download address.

#include "update/update_check_service.h"

#include <QStringList>

#include <optional>

class QWidget;

namespace vel {

class DialogRoute;

struct UpdateDialogText {
    QString title;
    // One line each; an empty line stands between the sentence and the versions.
    QStringList lines;
};

// The title and text for a result that asks for the dialog; nothing for up to date or unknown.
std::optional<UpdateDialogText> updateDialogText(const UpdateCheckResult& result);

// Shows the dialog in the context's window with one primary "OK"; a tap beside it closes it too.
DialogRoute* showUpdateDialog(QWidget* context, const UpdateCheckResult& result);

// Opens the address in the browser only when it may be opened (https; http on a loopback host); anything
// else is logged and left alone. True when it was handed to the browser.
bool openDownloadAddress(const QString& address);

} // namespace vel
