#pragma once

// The program's public repository lives on the code-hosting server that also answers the download
// service's latest-release queries: the Info menu, the welcome screen and the footer's version link all
// take their pages from here, so they can never point at different hosts.

#include <QString>

namespace vel {

struct HelpLinks {
    QString issues;
    QString releases;
    QString terms;
    QString privacy;
};

// The code-hosting server (a setting; tests point it at a local one).
QString releaseServerOrigin();
void setReleaseServerOrigin(const QString& origin);

// The four pages below the release server.
HelpLinks helpLinks();

} // namespace vel
