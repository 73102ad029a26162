#pragma once

// The question asked before a link leaves the program for the system browser.

#include <QString>

class QWidget;

namespace vel {

// Asks "Open External Link?" over the context's window and, on "Open Link", hands the link to the
// platform's launcher; a link it cannot open leaves the error toast "Unable to open link" with the link.
// Cancel or a press outside opens nothing; nothing is shown once the context is gone.
void openExternalLink(QWidget* context, const QString& link);

} // namespace vel
