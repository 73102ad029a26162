#pragma once

// The program's public repository lives on the release server that also answers the download service's
// latest-release queries: the Info menu, the welcome screen and the footer's version link all take their
// pages from here, so they can never point at different hosts.

#include <QString>

namespace vel {

struct HelpLinks {
    QString issues;
    QString releases;
    QString terms;
    QString privacy;
};

// The four pages below the release server's origin.
HelpLinks helpLinks(const QString& releaseOrigin);

} // namespace vel
