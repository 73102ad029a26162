/*
 * Registers the built-in text and icon fonts with the font loader, after checking that they are
 * present in the program's resources.
 */
#include "strale_ui/theme/kit_fonts.h"

#include "core/debug_log.h"
#include "platform/font_loader.h"
#include "platform/lucide_glyphs.h"
#include "provider/theme_data.h"

#include <QFile>
#include <QString>

namespace vel {

namespace {
const QString kIconFile = QStringLiteral(":/fonts/lucide.ttf");
} // namespace

bool kitFontsBundled()
{
    // The icon font stands for the whole set; the text fonts are not checked here.
    return QFile::exists(kIconFile);
}

bool loadKitFonts()
{
    if (!kitFontsBundled()) {
        static bool logged = false;
        if (!logged)
            debugLog("fonts: the kit's fonts are not built in (run scripts/setup); using system fonts");
        logged = true;
        return false;
    }
    auto& loader = FontLoader::instance();
    bool ok = true;
    for (const char* weight : {"Light", "Regular", "Medium", "SemiBold"}) {
        const QString name = QLatin1String(weight);
        // The &= evaluates its right side even after a failure, so one bad file does not keep the
        // others from loading.
        ok &= loader.addFontFile(QStringLiteral(":/fonts/Geist-%1.ttf").arg(name), QLatin1String(kSansFamily));
        ok &= loader.addFontFile(QStringLiteral(":/fonts/GeistMono-%1.ttf").arg(name), QLatin1String(kMonoFamily));
    }
    ok &= loader.addFontFile(kIconFile, QLatin1String(kLucideFamily));
    return ok;
}

} // namespace vel
