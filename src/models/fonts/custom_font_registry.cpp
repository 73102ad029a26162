/*
 * Loads document fonts into Qt in the background of the caller's work. An id becomes known at
 * once, is marked loading while its task waits in the scheduler, and ends as registered or, after
 * a failure, in neither of those two sets. Each success raises the revision and notifies
 * listeners.
 */
#include "models/fonts/custom_font_registry.h"

#include "core/debug_log.h"
#include "core/font_family_rename.h"

#include <QByteArray>
#include <QFont>
#include <QFontDatabase>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace vel {

CustomFontRegistry& CustomFontRegistry::instance()
{
    static CustomFontRegistry registry(qtScheduler());
    return registry;
}

CustomFontRegistry::CustomFontRegistry(Scheduler& scheduler) : scheduler_(scheduler) {}

void CustomFontRegistry::registerAll(const std::vector<CustomFontPtr>& fonts)
{
    for (const auto& font : fonts) {
        if (!font)
            continue;
        if (!font->id.empty())
            known_.insert(font->id);
        registerFont(font);
    }
}

bool CustomFontRegistry::isKnown(std::string_view fontId) const { return known_.find(fontId) != known_.end(); }

bool CustomFontRegistry::isRegistered(std::string_view fontId) const
{
    return registered_.find(fontId) != registered_.end();
}

void CustomFontRegistry::registerFont(const CustomFontPtr& font)
{
    // The loading check stops a second call from queueing the same id twice. A registered id is
    // not loaded again, even with different bytes, while a failed one may be retried by a later
    // registerAll.
    if (font->id.empty() || isRegistered(font->id) || loading_.count(font->id))
        return;
    if (font->bytes.empty()) {
        debugLog("CustomFontRegistry: skipping '" + font->name + "' (" + font->id + ") - no font bytes.");
        return;
    }
    loading_.insert(font->id);
    // The task holds its own shared pointer to the font but a plain pointer to the registry, which
    // must therefore outlive it.
    scheduler_.post([this, font] { load(font); });
}

void CustomFontRegistry::load(const CustomFontPtr& font)
{
    try {
        const QString family = QString::fromStdString(font->id);
        // Renamed to the id, so two fonts sharing an internal family name stay apart.
        const auto renamed = renameFontFamily(font->bytes.view(), font->id);
        // Borrows from either renamed or the font, both alive until QByteArray has copied the
        // bytes.
        const std::string_view bytes = renamed ? std::string_view(*renamed) : font->bytes.view();
        const int handle =
            QFontDatabase::addApplicationFontFromData(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
        // Qt reports a failed load as -1.
        if (handle < 0)
            throw std::runtime_error("the font data could not be read");
        const QStringList families = QFontDatabase::applicationFontFamilies(handle);
        if (families.isEmpty())
            throw std::runtime_error("the font has no family");
        // If Qt knows the font under another name, requests for the id are redirected to the first
        // family it offers.
        if (!families.contains(family))
            QFont::insertSubstitution(family, families.front());
        // The sets and the revision are updated before the notification, so listeners already see
        // the font as ready.
        loading_.erase(font->id);
        registered_.insert(font->id);
        ++fontRevision_;
        notifyListeners();
    } catch (const std::exception& error) {
        loading_.erase(font->id);
        debugLogError("CustomFontRegistry: failed to load font '" + font->name + "' (" + font->id + "): ", error);
    }
}

} // namespace vel
