#pragma once

// Which addresses the program's requests may go to, and the font address of a web-font style sheet.

#include <QString>
#include <QUrl>

namespace vel {

// Loopback hosts: "localhost", 127.0.0.0/8 and ::1.
bool isLoopbackHost(const QString& host);
// An address requests may go to: https, or http to a loopback host; never a file or another scheme.
bool isSecureOrLoopbackUrl(const QUrl& url);
// The address of the first url(...) of a CSS2 answer, double quotes removed and trimmed; empty when none.
QString firstFontUrl(const QString& css);

} // namespace vel
