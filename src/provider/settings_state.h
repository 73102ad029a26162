#pragma once

#include "core/change_notifier.h"
#include "provider/app_color_scheme.h"
#include "provider/colour_scheme.h"
#include "provider/theme_data.h"

#include <memory>
#include <optional>
#include <string>

namespace vel {

// The preferences keys the appearance settings live under. Reads give nothing when a key is missing or
// holds another type; writes may fail.
class AppearancePreferences {
public:
    virtual ~AppearancePreferences() = default;

    virtual std::optional<std::string> editorScheme() const = 0;      // "editor_scheme"
    virtual std::optional<std::string> editorAccent() const = 0;      // "editor_accent"
    virtual std::optional<bool> editorDarkMode() const = 0;           // "editor_dark_mode"
    virtual std::optional<bool> canvasDarkMode() const = 0;           // "canvas_dark_mode"
    virtual std::optional<std::string> canvasScheme() const = 0;      // "canvas_scheme"
    virtual std::optional<std::string> uiDensity() const = 0;         // "ui_density"

    virtual void saveEditorScheme(const std::string& name) = 0;
    virtual void saveEditorAccent(const std::string& name) = 0;
    virtual void saveEditorDarkMode(bool dark) = 0;
    virtual void saveCanvasDarkMode(bool dark) = 0;
    // Nothing deletes the key: the canvas then follows the editor's scheme.
    virtual void saveCanvasScheme(const std::optional<std::string>& name) = 0;
    virtual void saveUiDensity(const std::string& name) = 0;
};

// The appearance keys of the preferences box (RecoveryStore); reads give defaults while the box is closed.
std::shared_ptr<AppearancePreferences> recoveryStoreAppearancePreferences();

// The appearance settings: loaded once, each change written back at once.
class SettingsProvider : public ChangeNotifier {
public:
    // Without preferences every setting starts at its default and nothing is remembered.
    explicit SettingsProvider(std::shared_ptr<AppearancePreferences> preferences);

    AppColorScheme scheme() const { return scheme_; }
    AppAccentColor accent() const { return accent_; }
    bool darkMode() const { return darkMode_; }
    bool canvasDarkMode() const { return canvasDarkMode_; }
    // Nothing: the canvas follows scheme().
    std::optional<AppColorScheme> canvasScheme() const { return canvasScheme_; }
    DensityMode density() const { return density_; }

    void setScheme(AppColorScheme scheme);
    void setAccent(AppAccentColor accent);
    void setDarkMode(bool dark);
    void setCanvasDarkMode(bool dark);
    void setCanvasScheme(std::optional<AppColorScheme> scheme);
    void setDensity(DensityMode density);

    // The editor's scheme before the accent.
    const ColourScheme& velScheme() const;
    // The editor's scheme with the accent applied.
    ColourScheme colorScheme() const;
    // The canvas's scheme; never takes the accent.
    const ColourScheme& canvasColorScheme() const;
    // The kit's theme for the editor, made anew at each read so that every reader rebuilds after a change.
    std::shared_ptr<const ThemeData> themeData() const;

private:
    template <typename Write>
    void persist(const char* key, Write write);

    std::shared_ptr<AppearancePreferences> preferences_;
    AppColorScheme scheme_ = AppColorScheme::crimson;
    AppAccentColor accent_ = AppAccentColor::rose;
    bool darkMode_ = true;
    bool canvasDarkMode_ = true;
    std::optional<AppColorScheme> canvasScheme_;
    DensityMode density_ = DensityMode::compact;
};

} // namespace vel
