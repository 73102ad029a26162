/*
 * Decides from an update check whether the user must be told, shows that as a dialog, and hands
 * download addresses to the browser. The wording is worked out apart from the widgets, so the
 * dialog code only has to ask whether there is text. Opening an address is a separate step that
 * the dialog's button does not trigger.
 */
#include "editor_shared/update_dialog.h"

#include "constants.h"
#include "core/debug_log.h"
#include "editor_shared/line_box.h"
#include "platform/url_launcher.h"
#include "strale_ui/button.h"
#include "strale_ui/overlay.h"
#include "strale_ui/text_label.h"

#include <QUrl>

namespace vel {

std::optional<UpdateDialogText> updateDialogText(const UpdateCheckResult& result)
{
    const QString current = QString::fromLatin1(kAppVersion);
    // A result without a latest version still gives a full text, ending in "Latest: unknown".
    const QString latest = result.latest ? result.latest->text : QStringLiteral("unknown");
    switch (result.status) {
    case UpdateStatus::updateRequired:
        return UpdateDialogText{QStringLiteral("Update Required"),
                                {QStringLiteral("Your version (") + current + QStringLiteral(") is no longer supported."),
                                 QString(), QStringLiteral("Latest: ") + latest}};
    case UpdateStatus::updateAvailable:
        return UpdateDialogText{QStringLiteral("Update Available"),
                                {QStringLiteral("A newer version is available."), QString(),
                                 QStringLiteral("Current: ") + current, QStringLiteral("Latest: ") + latest}};
    // Both leave the switch for the empty result, which showUpdateDialog takes as nothing to show.
    case UpdateStatus::upToDate:
    case UpdateStatus::unknown:
        break;
    }
    return std::nullopt;
}

DialogRoute* showUpdateDialog(QWidget* context, const UpdateCheckResult& result)
{
    const std::optional<UpdateDialogText> text = updateDialogText(result);
    if (!text || !context)
        return nullptr;
    return showDialog(context, [&](DialogRoute& route) -> QWidget* {
        // The button's callback runs after this builder has returned, so it holds its own copy of
        // the route's pointer rather than a reference to a local.
        DialogRoute* closing = &route;
        auto* body = new LineBox(Qt::Vertical, {}, 0.0, LineBox::Cross::start);
        // The empty separator line becomes a single space, so that its label has text to lay out.
        for (const QString& line : text->lines)
            body->append(new TextLabel(line.isEmpty() ? QStringLiteral(" ") : line));
        auto* ok = new PrimaryButton(QStringLiteral("OK"), [closing] { closing->close(); });
        ok->setObjectName(QStringLiteral("OK"));
        return new AlertDialog(body, text->title, {ok});
    });
}

bool openDownloadAddress(const QString& address)
{
    // The address comes from the network: only a secure one reaches the browser.
    if (!isAllowedDownloadAddress(QUrl(address))) {
        debugLog("download-install: refused download address " + address.toStdString());
        return false;
    }
    launchUrl(address);
    return true;
}

} // namespace vel
