/*
 * Puts a confirming dialog between a link and the system browser: both buttons close the route,
 * and the result callback launches the link when the value is true.
 */
#include "widgets/external_url_dialogue.h"

#include "platform/url_launcher.h"
#include "strale_ui/button.h"
#include "strale_ui/overlay.h"
#include "strale_ui/paragraph_label.h"
#include "strale_ui/toast.h"

#include <QPointer>

namespace vel {
namespace {

// Wide enough for the usual help links on one line.
constexpr int kLinkTextWidth = 360;

} // namespace

void openExternalLink(QWidget* context, const QString& link)
{
    // The answer may come after the context widget is destroyed; the QPointer is null then, so the
    // toast is skipped.
    QPointer<QWidget> guard(context);
    showDialog(context, [&](DialogRoute& route) -> QWidget* {
        DialogRoute* r = &route;
        std::vector<QWidget*> actions{new SecondaryButton(QStringLiteral("Cancel"), [r] { r->close(); }),
                                      new PrimaryButton(QStringLiteral("Open Link"), [r] { r->close(QVariant(true)); })};
        return new AlertDialog(
            new ParagraphLabel(QStringLiteral("This will open your browser and leave Velloria.\n\n") + link, kLinkTextWidth),
            QStringLiteral("Open External Link?"), actions);
    }, [guard, link](DialogRoute::Result result) {
        if (!result || !result->toBool())
            return;
        // The launch does not depend on the context; the guard is asked just before the toast.
        if (!launchUrl(link) && guard)
            showAppToast(guard, ToastSeverity::error, link, QStringLiteral("Unable to open link"));
    });
}

} // namespace vel
