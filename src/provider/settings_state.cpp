/*
 * Keeps the appearance settings in memory, backed by a preferences object that may be absent. The
 * constructor copies stored values into the fields. After that, each setter ignores an unchanged
 * value, updates its field, writes it through persist and only then notifies, so listeners read
 * the new state. The scheme and theme getters compute their results from the current fields on
 * each call, so no derived value can go stale here.
 */
#include "provider/settings_state.h"

#include "core/debug_log.h"
#include "storage/recovery_store.h"

#include <exception>

namespace vel {

namespace {

// Holds no state of its own: each call forwards to a static function of RecoveryStore, so separate
// instances read and write the same settings.
class RecoveryStoreAppearance : public AppearancePreferences {
public:
    std::optional<std::string> editorScheme() const override { return RecoveryStore::getEditorScheme(); }
    std::optional<std::string> editorAccent() const override { return RecoveryStore::getEditorAccent(); }
    std::optional<bool> editorDarkMode() const override { return RecoveryStore::getEditorDarkMode(); }
    std::optional<bool> canvasDarkMode() const override { return RecoveryStore::getCanvasDarkMode(); }
    std::optional<std::string> canvasScheme() const override { return RecoveryStore::getCanvasScheme(); }
    std::optional<std::string> uiDensity() const override { return RecoveryStore::getUiDensity(); }

    void saveEditorScheme(const std::string& name) override { RecoveryStore::saveEditorScheme(name); }
    void saveEditorAccent(const std::string& name) override { RecoveryStore::saveEditorAccent(name); }
    void saveEditorDarkMode(bool dark) override { RecoveryStore::saveEditorDarkMode(dark); }
    void saveCanvasDarkMode(bool dark) override { RecoveryStore::saveCanvasDarkMode(dark); }
    void saveCanvasScheme(const std::optional<std::string>& name) override { RecoveryStore::saveCanvasScheme(name); }
    void saveUiDensity(const std::string& name) override { RecoveryStore::saveUiDensity(name); }
};

} // namespace

std::shared_ptr<AppearancePreferences> recoveryStoreAppearancePreferences()
{
    return std::make_shared<RecoveryStoreAppearance>();
}

// Assigns the fields directly, so loading neither notifies listeners nor writes anything back; an
// unknown stored name stays in the preferences until the setting is changed.
SettingsProvider::SettingsProvider(std::shared_ptr<AppearancePreferences> preferences)
    : preferences_(std::move(preferences))
{
    if (!preferences_)
        return;
    // Stored names are matched exactly; anything unknown falls back to the default without a word.
    if (auto name = preferences_->editorScheme())
        scheme_ = appColorSchemeFromName(*name).value_or(AppColorScheme::crimson);
    if (auto name = preferences_->editorAccent())
        accent_ = appAccentColorFromName(*name).value_or(AppAccentColor::rose);
    darkMode_ = preferences_->editorDarkMode().value_or(true);
    canvasDarkMode_ = preferences_->canvasDarkMode().value_or(true);
    // Unlike the editor's scheme, an unknown name here gives nothing rather than crimson, so the
    // canvas follows whichever scheme the editor has.
    if (auto name = preferences_->canvasScheme())
        canvasScheme_ = appColorSchemeFromName(*name);
    if (auto name = preferences_->uiDensity())
        density_ = densityModeFromName(*name).value_or(DensityMode::compact);
}

// Runs one save call against the preferences and logs a std::exception instead of passing it on,
// so the calling setter still reaches notifyListeners. The key is used only in the log message;
// the write callable decides what is stored.
template <typename Write>
void SettingsProvider::persist(const char* key, Write write)
{
    if (!preferences_)
        return;
    // A lost write only costs the setting at the next start; the change itself stands.
    try {
        write(*preferences_);
    } catch (const std::exception& error) {
        debugLogError(std::string("settings: failed to store \"") + key + "\": ", error);
    }
}

// While canvasScheme_ is empty this changes the canvas colours as well, because canvasColorScheme
// falls back to scheme_.
void SettingsProvider::setScheme(AppColorScheme scheme)
{
    if (scheme == scheme_)
        return;
    scheme_ = scheme;
    persist("editor_scheme", [scheme](AppearancePreferences& p) {
        p.saveEditorScheme(std::string(appColorSchemeName(scheme)));
    });
    notifyListeners();
}

void SettingsProvider::setAccent(AppAccentColor accent)
{
    if (accent == accent_)
        return;
    accent_ = accent;
    persist("editor_accent", [accent](AppearancePreferences& p) {
        p.saveEditorAccent(std::string(appAccentColorName(accent)));
    });
    notifyListeners();
}

void SettingsProvider::setDarkMode(bool dark)
{
    if (dark == darkMode_)
        return;
    darkMode_ = dark;
    persist("editor_dark_mode", [dark](AppearancePreferences& p) { p.saveEditorDarkMode(dark); });
    notifyListeners();
}

void SettingsProvider::setCanvasDarkMode(bool dark)
{
    if (dark == canvasDarkMode_)
        return;
    canvasDarkMode_ = dark;
    persist("canvas_dark_mode", [dark](AppearancePreferences& p) { p.saveCanvasDarkMode(dark); });
    notifyListeners();
}

void SettingsProvider::setCanvasScheme(std::optional<AppColorScheme> scheme)
{
    // Compares the optionals, not the resulting colours: with the editor on crimson, going from
    // nothing to an explicit crimson is still a change, since the canvas then stops following the
    // editor.
    if (scheme == canvasScheme_)
        return;
    canvasScheme_ = scheme;
    persist("canvas_scheme", [scheme](AppearancePreferences& p) {
        p.saveCanvasScheme(scheme ? std::optional<std::string>(appColorSchemeName(*scheme)) : std::nullopt);
    });
    notifyListeners();
}

void SettingsProvider::setDensity(DensityMode density)
{
    if (density == density_)
        return;
    density_ = density;
    persist("ui_density", [density](AppearancePreferences& p) {
        p.saveUiDensity(std::string(densityModeName(density)));
    });
    notifyListeners();
}

const ColourScheme& SettingsProvider::velScheme() const
{
    // The qualifier is needed because the member scheme() hides the namespace function of that
    // name. The flag is passed inverted, here and in canvasColorScheme.
    return vel::scheme(scheme_, !darkMode_);
}

ColourScheme SettingsProvider::colorScheme() const
{
    return velScheme().withAccent(accentColour(accent_));
}

std::shared_ptr<const ThemeData> SettingsProvider::themeData() const
{
    // ThemeData keeps only a pointer to the density; Density::of returns a static object, so the
    // pointer stays valid for as long as the theme is shared.
    return std::make_shared<const ThemeData>(colorScheme(), Density::of(density_));
}

const ColourScheme& SettingsProvider::canvasColorScheme() const
{
    // The canvas has its own dark flag even while it borrows the editor's scheme, so a dark editor
    // can show a light canvas of the same scheme.
    return vel::scheme(canvasScheme_.value_or(scheme_), !canvasDarkMode_);
}

} // namespace vel
