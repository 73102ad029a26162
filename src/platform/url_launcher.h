#pragma once

// Opens a web address in the system browser. Tests put a recorder in its place.

#include <QString>

#include <functional>

namespace vel {

// Hands the address to the system; false when it could not be opened.
bool launchUrl(const QString& url);

// Replaces the launcher (an empty function puts the system's back); returns the previous one.
using UrlLauncher = std::function<bool(const QString&)>;
UrlLauncher setUrlLauncher(UrlLauncher launcher);

} // namespace vel
