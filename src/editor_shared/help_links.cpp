#include "editor_shared/help_links.h"

namespace vel {

namespace {

QString& origin()
{
    static QString value = QStringLiteral("https://code.velloria.app");
    return value;
}

} // namespace

QString releaseServerOrigin() { return origin(); }

void setReleaseServerOrigin(const QString& value) { origin() = value; }

HelpLinks helpLinks()
{
    const QString repository = origin() + QStringLiteral("/Quorlin/Velloria");
    return {repository + QStringLiteral("/issues"), repository + QStringLiteral("/releases"),
            repository + QStringLiteral("/wiki/Terms-of-Service"), repository + QStringLiteral("/wiki/Privacy-Policy")};
}

} // namespace vel
