#pragma once

// The start layout's settings pane: a rail with a search field and the categories (Account, Appearance,
// Keymap) beside the chosen category's collapsible sections of label/control rows. Every control applies
// its change at once through the settings, the sign-in state or the keymap; the pane keeps none of its
// own and follows them as they change. The search narrows categories, sections and rows by their labels
// and titles only; it never changes the chosen category.

#include "core/change_notifier.h"
#include "strale_ui/keymap.h"
#include "strale_ui/once_per_turn.h"
#include "strale_ui/pane_dialog.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vel {

class AuthProvider;
class Button;
class Checkbox;
class IconButton;
class IconLabel;
class PanelColumn;
class PropertiesSection;
class PropertyRow;
class Select;
class SettingsProvider;
class TextField;
class TextLabel;

// What the pane lists, without its controls: the search runs over these.
struct SettingsRowEntry {
    // Unique in the pane ("editorScheme", a keymap action's name).
    QString key;
    QString label;
    friend bool operator==(const SettingsRowEntry&, const SettingsRowEntry&) = default;
};
struct SettingsSectionEntry {
    QString id;
    QString title;
    std::vector<SettingsRowEntry> rows;
    friend bool operator==(const SettingsSectionEntry&, const SettingsSectionEntry&) = default;
};
struct SettingsCategoryEntry {
    QString id;
    QString label;
    std::string icon;
    std::vector<SettingsSectionEntry> sections;
    friend bool operator==(const SettingsCategoryEntry&, const SettingsCategoryEntry&) = default;
};

// The three categories with all their sections and rows, in order.
const std::vector<SettingsCategoryEntry>& blenderSettingsCategories();
// The categories the query leaves (trimmed and lower-cased; an empty one leaves all): a category whose
// label matches stays whole; otherwise a section whose title matches stays whole, else only its rows
// whose labels match; sections and categories left empty are dropped.
std::vector<SettingsCategoryEntry> filterSettingsCategories(const std::vector<SettingsCategoryEntry>& categories,
                                                            const QString& query);

// One action's chord: a button showing it (with a warning icon while another action shares it) that
// captures a new chord from the keyboard when pressed, and a reset button while the chord is the user's.
// While it captures it holds the focus and takes every key itself, Tab included; the editor's own
// shortcut handling stands aside meanwhile.
class ShortcutField : public KitWidget {
    Q_OBJECT
public:
    static constexpr int kResetGap = 4;

    ShortcutField(Keymap& keymap, KeymapAction action, QWidget* parent = nullptr);
    ~ShortcutField() override;

    KeymapAction action() const { return action_; }
    bool isCapturing() const { return capturing_; }
    Button* button() const { return button_; }
    // What the button says ("Ctrl+Z", "Press keys...").
    QString text() const;
    // The warning icon, while shown.
    IconLabel* conflictIcon() const;
    // The reset button, while the action has a chord of its own.
    IconButton* resetButton() const;
    // Shows the keymap as it is now.
    void refresh();
    // Ends a capture under way without a change.
    void cancelCapture();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void relayout() override;

private:
    void startCapture();
    void endCapture();
    void onKey(QKeyEvent* event);

    Keymap& keymap_;
    KeymapAction action_;
    bool capturing_ = false;
    Button* button_;
    TextLabel* label_;
    QPointer<IconLabel> conflict_;
    QPointer<IconButton> reset_;
};

class BlenderSettingsContent : public KitWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 340;
    static constexpr int kRailWidth = 176;
    // Room above the sections for the pane's close button.
    static constexpr int kTopPaddingCompact = 36;
    static constexpr int kTopPaddingNormal = 42;

    BlenderSettingsContent(SettingsProvider& settings, AuthProvider& auth, Keymap& keymap, QWidget* parent = nullptr);
    ~BlenderSettingsContent() override;

    const QString& selectedCategory() const { return selectedCategory_; }
    const QString& query() const { return query_; }
    bool isCollapsed(const QString& sectionId) const { return collapsed_.count(sectionId) > 0; }

    TextField* searchField() const { return search_; }
    // The rail's categories in order with their buttons, and the id it highlights (none without any).
    std::vector<std::pair<QString, Button*>> railButtons() const;
    std::optional<QString> railSelectedId() const;
    // The category whose sections show, none when the search left nothing ("No matching settings").
    std::optional<QString> shownCategory() const;
    QWidget* noMatches() const { return noMatches_; }
    // The shown sections in order, a section by id, and a shown row by its section and label.
    std::vector<QString> shownSections() const;
    PropertiesSection* section(const QString& id) const;
    std::vector<QString> rowLabels(const QString& sectionId) const;
    PropertyRow* row(const QString& sectionId, const QString& label) const;
    // The controls while shown.
    Select* select(const QString& key) const;
    Checkbox* checkbox(const QString& key) const;
    ShortcutField* shortcutField(KeymapAction action) const;
    Button* restoreDefaultsButton() const;
    QWidget* sectionsArea() const;
    QWidget* rail() const { return rail_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Shown {
        std::vector<QString> categories;
        std::optional<QString> selected;
        std::vector<SettingsSectionEntry> sections;
        friend bool operator==(const Shown&, const Shown&) = default;
    };

    Shown shownNow() const;
    // Rebuilds the rail and the sections where the search or the chosen category changed what they show.
    void applyState();
    void buildRail(const Shown& shown);
    void buildSections(const Shown& shown);
    QWidget* makeControl(const QString& key);
    void refresh();
    void toggleSection(const QString& id);
    int topPadding() const;

    SettingsProvider& settings_;
    AuthProvider& auth_;
    Keymap& keymap_;
    QString selectedCategory_ = QStringLiteral("appearance");
    QString query_;
    std::set<QString> collapsed_;

    QWidget* rail_;
    TextField* search_;
    std::vector<std::pair<QString, QPointer<Button>>> railButtons_;
    QWidget* area_;
    PanelColumn* column_;
    QPointer<QWidget> noMatches_;
    std::optional<Shown> built_;
    std::vector<std::pair<QString, QPointer<PropertiesSection>>> sections_;
    std::map<std::pair<QString, QString>, QPointer<PropertyRow>> rows_;
    std::map<QString, QPointer<QWidget>> controls_;
    std::map<KeymapAction, QPointer<ShortcutField>> fields_;
    QPointer<Button> restore_;
    QPointer<QWidget> status_;
    // Notifications are shown once per turn of the event loop.
    OncePerTurn refreshLater_;
    OncePerTurn layoutLater_;
    Subscription settingsListener_;
    Subscription authListener_;
    Subscription keymapListener_;
};

// The untitled pane around the settings content, its close button in the top-right corner.
class BlenderSettingsPane : public BlenderPaneShell {
    Q_OBJECT
public:
    BlenderSettingsPane(SettingsProvider& settings, AuthProvider& auth, Keymap& keymap, std::function<void()> onClose,
                        QWidget* parent = nullptr);

    BlenderSettingsContent* settingsContent() const;
};

} // namespace vel
