/*
 * Builds the four help page addresses by appending fixed paths to the release origin, which should
 * have no trailing slash.
 */
#include "editor_shared/help_links.h"

namespace vel {

HelpLinks helpLinks(const QString& releaseOrigin)
{
    const QString repository = releaseOrigin + QStringLiteral("/Quorlin/Velloria");
    return {repository + QStringLiteral("/issues"), repository + QStringLiteral("/releases"),
            repository + QStringLiteral("/wiki/Terms-of-Service"), repository + QStringLiteral("/wiki/Privacy-Policy")};
}

} // namespace vel
