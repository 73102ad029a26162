#pragma once

// The settings view of the settings pane: the settings frame with its pages; the Account page shows the
// account card (sign-in state and the sign-in button); the Appearance page edits
// the editor's colour scheme, accent, dark mode and density and the canvas's scheme and dark mode. Every
// control applies its change at once through the settings; the view keeps no settings of its own and
// follows the settings as they change.

#include "core/change_notifier.h"
#include "strale_ui/kit_widget.h"

#include <QPointer>

namespace vel {

class AccountSettingsOverview;
class AuthProvider;
class PanelList;
class Select;
class SettingsFrame;
class SettingsProvider;
class Switch;

// A select's option row: a 12-px chip (a scheme's swatch, an accent's circle) and the label.
QWidget* schemeOption(int scheme);
QWidget* accentOption(int accent);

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
