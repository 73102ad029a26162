#pragma once

// The settings view of the settings pane: the settings frame with its pages; the Account page shows the
// account card (sign-in state and the sign-in button); the Appearance page edits
// the editor's colour scheme, accent, dark mode and density and the canvas's scheme and dark mode. Every
// control applies its change at once through the settings; the view keeps no settings of its own and
// follows the settings as they change.

#include "core/change_notifier.h"
#include "provider/app_color_scheme.h"
#include "strale_ui/kit_widget.h"

#include <QPointer>

#include <functional>
#include <optional>
#include <vector>

namespace vel {

class AccountSettingsOverview;
class AuthProvider;
class PanelList;
class Select;
class SettingsFrame;
class SettingsProvider;
class Switch;

// The chip in front of an option's label.
struct OptionChip {
    enum class Shape { none, square, circle };
    Shape shape = Shape::none;
    int size = 12;
    // None: the scheme's border colour, holding a cross in the muted text colour.
    std::optional<Argb> fill;
    double crossSize = 7.0;
};
// A select's option row: the chip, 6 px, then the label, as wide as they are.
QWidget* chipOption(const OptionChip& chip, const QString& label);
// "Crimson", "Rose": the value's name with its first letter in upper case.
QString appColorSchemeLabel(AppColorScheme scheme);
QString appAccentColorLabel(AppAccentColor accent);

// An outline select of int values whose popup lists them in order, each drawn by the option builder (the
// trigger too); an empty choice is ignored.
Select* optionSelect(std::vector<int> values, std::function<QWidget*(int)> option, std::function<void(int)> onChosen,
                     QWidget* parent = nullptr);

// A select's option row: a 12-px chip (a scheme's swatch, an accent's circle) and the label.
QWidget* schemeOption(int scheme);
QWidget* accentOption(int accent);
// "Compact", or "Normal" for any mode after it.
QWidget* densityOption(int mode);

class SettingsContent : public KitWidget {
    Q_OBJECT
public:
    SettingsContent(SettingsProvider& settings, AuthProvider& auth, QWidget* parent = nullptr);

    SettingsFrame* frame() const { return frame_; }
    // The Appearance page's fields (null while Account shows) and the Account page's card (null otherwise).
    PanelList* list() const;
    AccountSettingsOverview* account() const;
    const QString& selectedPage() const { return selectedPage_; }
    Select* editorScheme() const;
    Select* accent() const;
    Switch* darkMode() const;
    Select* density() const;
    Select* canvasScheme() const;
    Switch* canvasDarkMode() const;

    QSize sizeHint() const override;

protected:
    void relayout() override;

private:
    void setPages();
    void buildPage();
    void refresh();

    SettingsProvider& settings_;
    AuthProvider& auth_;
    SettingsFrame* frame_;
    QPointer<PanelList> list_;
    QPointer<AccountSettingsOverview> account_;
    QString selectedPage_ = QStringLiteral("Appearance");
    QPointer<Select> editorScheme_;
    QPointer<Select> accent_;
    QPointer<Switch> darkMode_;
    QPointer<Select> density_;
    QPointer<Select> canvasScheme_;
    QPointer<Switch> canvasDarkMode_;
    Subscription settingsChanges_;
};

} // namespace vel
