/*
 * Builds a settings pane from a static table of categories, sections and rows. Typing in the
 * search or pressing a rail button leads to applyState(), which filters the table, compares the
 * outcome with built_ and remakes the rail or the sections where they differ. Controls write
 * straight to the settings provider or the keymap, and change notices schedule refresh(), which
 * copies the current values back into the controls on show. A shortcut field runs its own key
 * capture, in which beginShortcutCapture() must be matched by endShortcutCapture(), even when the
 * field goes away halfway.
 */
#include "pages/blender/blender_settings_modal.h"

#include "backend/auth_provider.h"
#include "provider/app_color_scheme.h"
#include "provider/settings_state.h"
#include "strale_ui/button.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/properties.h"
#include "strale_ui/select.h"
#include "strale_ui/selection_controls.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/support.h"
#include "widgets/account_settings_panel.h"
#include "pages/blender/blender_side_panel.h"
#include "widgets/panel_layout.h"
#include "widgets/settings_content.h"

#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>

#include <algorithm>

namespace vel {
namespace {

constexpr int kRailInset = 8;
constexpr int kSearchBelow = 4;
constexpr int kRailListTop = 4;
constexpr int kSectionSideInset = 4;
constexpr int kChip = 10;
constexpr double kNoneCross = 6.0;
constexpr double kConflictIconSize = 12.0;
// Stands for "no scheme of its own" among the canvas scheme's int option values. It has to differ
// from the int value of every AppColorScheme, since both share one list.
constexpr int kFollowEditor = -1;

// Row keys of the controls that are not shortcut fields.
const QString kStatus = QStringLiteral("accountStatus");
const QString kSignInOut = QStringLiteral("accountAction");
const QString kEditorScheme = QStringLiteral("editorScheme");
const QString kAccent = QStringLiteral("editorAccent");
const QString kDarkMode = QStringLiteral("editorDarkMode");
const QString kDensity = QStringLiteral("density");
const QString kCanvasScheme = QStringLiteral("canvasScheme");
const QString kCanvasDarkMode = QStringLiteral("canvasDarkMode");
const QString kRestoreDefaults = QStringLiteral("restoreDefaults");

// Gives the tail of a keymap section's id, such as "keymap-file". The ids key the collapsed state
// and the section lookup, so the names must differ from each other.
const char* groupName(KeymapGroup group)
{
    switch (group) {
    case KeymapGroup::file:
        return "file";
    case KeymapGroup::edit:
        return "edit";
    case KeymapGroup::tools:
        return "tools";
    case KeymapGroup::view:
        return "view";
    }
    // Reached only by a value outside the four cases above.
    return "";
}

CheckboxState stateOf(bool on) { return on ? CheckboxState::checked : CheckboxState::unchecked; }

QWidget* schemeChipOption(int scheme, bool light)
{
    // Tested before the cast below, because -1 is no scheme and has neither swatch nor label of
    // its own.
    if (scheme == kFollowEditor)
        return chipOption({}, QStringLiteral("Follow editor"));
    const auto family = static_cast<AppColorScheme>(scheme);
    return chipOption({OptionChip::Shape::square, kChip, swatchFor(family, light)}, appColorSchemeLabel(family));
}

QWidget* accentChipOption(int accent)
{
    const auto value = static_cast<AppAccentColor>(accent);
    return chipOption({OptionChip::Shape::square, kChip, accentColour(value), kNoneCross}, appAccentColorLabel(value));
}

IconLabel* smallIcon(std::string_view name)
{
    auto* icon = new IconLabel(name);
    icon->setExtension(IconExtension::small);
    return icon;
}

// The one-line sign-in status, made again when the sign-in state changes.
class StatusCell : public KitWidget {
public:
    // The cell's size hint is its label's, so the layout around it has to ask again after a swap.
    void setLabel(QWidget* label)
    {
        replaceFillingChild(this, label_, label);
        updateGeometry();
    }
    QSize sizeHint() const override { return label_ ? label_->sizeHint() : QSize(); }
    // A minimum width of 0 lets a narrow row squeeze the status text, while the height still keeps
    // its one line.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void relayout() override
    {
        if (!label_)
            return;
        // Centres the label vertically and caps it at the cell's height: in a cell 30 high, a
        // label of 18 lands at y = 6; in a cell of 12 it is cut to 12 at y = 0.
        const int h = std::min(height(), label_->sizeHint().height());
        label_->setGeometry(0, (height() - h) / 2, width(), h);
    }

private:
    QPointer<QWidget> label_;
};

} // namespace

// ---- The search

const std::vector<SettingsCategoryEntry>& blenderSettingsCategories()
{
    // Made once, on the first call, and kept for the rest of the run, so references and iterators
    // into it stay valid. The order here is the order on screen. Labels may repeat ("Dark mode" is
    // in both Editor and Canvas), but keys may not, because makeControl() picks the control by key
    // alone.
    static const std::vector<SettingsCategoryEntry> categories = [] {
        std::vector<SettingsCategoryEntry> all;
        all.push_back({QStringLiteral("account"), QStringLiteral("Account"), "user",
                       {{QStringLiteral("account"), QStringLiteral("Account"),
                         {{kStatus, QStringLiteral("Status")}, {kSignInOut, QStringLiteral("Sign in/out")}}}}});
        all.push_back({QStringLiteral("appearance"), QStringLiteral("Appearance"), "palette",
                       {{QStringLiteral("editor"), QStringLiteral("Editor"),
                         {{kEditorScheme, QStringLiteral("Colour scheme")},
                          {kAccent, QStringLiteral("Accent")},
                          {kDarkMode, QStringLiteral("Dark mode")}}},
                        {QStringLiteral("interface"), QStringLiteral("Interface"), {{kDensity, QStringLiteral("Density")}}},
                        {QStringLiteral("canvas"), QStringLiteral("Canvas"),
                         {{kCanvasScheme, QStringLiteral("Colour scheme")},
                          {kCanvasDarkMode, QStringLiteral("Dark mode")}}}}});
        SettingsCategoryEntry keymap{QStringLiteral("keymap"), QStringLiteral("Keymap"), "keyboard", {}};
        for (const KeymapGroup group : {KeymapGroup::file, KeymapGroup::edit, KeymapGroup::tools, KeymapGroup::view}) {
            SettingsSectionEntry section{QStringLiteral("keymap-") + QLatin1String(groupName(group)),
                                         keymapGroupTitle(group),
                                         {}};
            // The row's key is the action's name, which makeControl() turns back into the action
            // with keymapActionNamed(). Going through all actions once per group keeps their order
            // within each section.
            for (const KeymapAction action : allKeymapActions())
                if (keymapActionGroup(action) == group)
                    section.rows.push_back({QLatin1String(keymapActionName(action)), keymapActionLabel(action)});
            keymap.sections.push_back(std::move(section));
        }
        // Restoring all shortcuts belongs to no single group, so it gets a section of its own
        // after them.
        keymap.sections.push_back({QStringLiteral("keymap-defaults"), QStringLiteral("Defaults"),
                                   {{kRestoreDefaults, QStringLiteral("All shortcuts")}}});
        all.push_back(std::move(keymap));
        return all;
    }();
    return categories;
}

std::vector<SettingsCategoryEntry> filterSettingsCategories(const std::vector<SettingsCategoryEntry>& categories,
                                                            const QString& query)
{
    // Example: " DARK " becomes "dark". Under Appearance neither the category's label nor a
    // section title contains it, so Editor and Canvas each keep just their "Dark mode" row and
    // Interface drops out. With "canvas" the Canvas section's title matches, and both of its rows
    // stay although neither label contains the word.
    const QString q = query.trimmed().toLower();
    if (q.isEmpty())
        return categories;
    const auto matches = [&q](const QString& text) { return text.toLower().contains(q); };
    std::vector<SettingsCategoryEntry> kept;
    for (const SettingsCategoryEntry& category : categories) {
        if (matches(category.label)) {
            kept.push_back(category);
            continue;
        }
        // Starts with the category's identity but no sections; those that survive are added below,
        // and the category is kept only if there is at least one.
        SettingsCategoryEntry narrowed{category.id, category.label, category.icon, {}};
        for (const SettingsSectionEntry& section : category.sections) {
            if (matches(section.title)) {
                narrowed.sections.push_back(section);
                continue;
            }
            SettingsSectionEntry rows{section.id, section.title, {}};
            for (const SettingsRowEntry& row : section.rows)
                if (matches(row.label))
                    rows.rows.push_back(row);
            if (!rows.rows.empty())
                narrowed.sections.push_back(std::move(rows));
        }
        if (!narrowed.sections.empty())
            kept.push_back(std::move(narrowed));
    }
    return kept;
}

// ---- ShortcutField

ShortcutField::ShortcutField(Keymap& keymap, KeymapAction action, QWidget* parent)
    : KitWidget(parent), keymap_(keymap), action_(action), label_(new TextLabel)
{
    // The focus comes only with a capture; a click beside the button does not take it.
    setFocusPolicy(Qt::NoFocus);
    // The field may shrink to width 0 (see minimumSizeHint()), so a long chord has to be cut
    // short.
    label_->setElided(true);
    // The button shows the label, while label_ stays at hand so that refresh() can change its
    // text. One button serves both ways: it starts a capture, or ends one under way and leaves the
    // chord as it was.
    button_ = new Button(label_, ButtonStyle(ButtonVariance::secondary), [this] {
        if (capturing_)
            endCapture();
        else
            startCapture();
    }, this);
    refresh();
}

ShortcutField::~ShortcutField()
{
    // Gives up the capture alone instead of calling endCapture(), which would also refresh the
    // child widgets and move the focus of a widget that is being destroyed.
    if (capturing_)
        endShortcutCapture(this);
}

QString ShortcutField::text() const { return label_->text(); }
IconLabel* ShortcutField::conflictIcon() const { return conflict_; }
IconButton* ShortcutField::resetButton() const { return reset_; }

// Brings the label, the warning icon and the reset button in line with capturing_ and the keymap.
// It can be called repeatedly: the icon and the reset button are made or removed only when their
// presence has to change.
void ShortcutField::refresh()
{
    label_->setText(capturing_ ? QStringLiteral("Press keys...") : keymap_.bindingFor(action_).label());
    button_->setVariance(capturing_ ? ButtonVariance::primary : ButtonVariance::secondary);
    const bool conflicts = !keymap_.conflictsFor(action_).empty();
    if (conflicts && !conflict_) {
        conflict_ = new IconLabel("triangle-alert");
        conflict_->setExplicitSize(kConflictIconSize);
        button_->setTrailing(conflict_);
    } else if (!conflicts && conflict_) {
        button_->setTrailing(nullptr);
    }
    const bool customised = keymap_.isCustomised(action_);
    if (customised && !reset_) {
        // The press just resets the action in the keymap. The button itself goes away in a later
        // refresh(), once the action no longer counts as customised.
        reset_ = new IconButton(smallIcon("rotate-ccw"), [this] { keymap_.resetAction(action_); },
                                IconButton::Options(ButtonVariance::ghost));
        attachChild(this, reset_);
    } else if (!customised && reset_) {
        // It may be the button whose press is being handled.
        reset_->hide();
        reset_->deleteLater();
        // Deletion is deferred, so the pointer is cleared here; otherwise sizeHint() and
        // relayout() would go on reserving room for a hidden button.
        reset_ = nullptr;
    }
    updateGeometry();
    rebuild();
}

void ShortcutField::cancelCapture()
{
    if (capturing_)
        endCapture();
}

void ShortcutField::startCapture()
{
    // Set before refresh(), which reads it for the prompt and the primary look, and before the
    // focus arrives, so that event() claims keys from the first one on. setFocus() works in spite
    // of the NoFocus policy, which rules out only clicks and Tab.
    capturing_ = true;
    beginShortcutCapture(this);
    refresh();
    setFocus(Qt::OtherFocusReason);
}

void ShortcutField::endCapture()
{
    // The order matters: capturing_ is false before clearFocus(), so the focusOutEvent() that this
    // causes does not call endCapture() a second time. The refresh() in between already shows the
    // chord as the keymap now has it.
    endShortcutCapture(this);
    capturing_ = false;
    refresh();
    if (hasFocus())
        clearFocus();
}

bool ShortcutField::event(QEvent* event)
{
    // While capturing every key is the field's, before shortcuts and the focus chain (Tab) see it. The
    // editor's application-wide key handler has looked at it already and let it pass.
    if (capturing_) {
        switch (event->type()) {
        // Accepting the override tells Qt to deliver the key as an ordinary key press instead of
        // triggering a matching shortcut, so the chord then arrives in the KeyPress case below.
        case QEvent::ShortcutOverride:
            event->accept();
            return true;
        case QEvent::KeyPress:
            onKey(static_cast<QKeyEvent*>(event));
            return true;
        // Releases are swallowed too, so the base class does not get half of a key stroke whose
        // press it has not seen.
        case QEvent::KeyRelease:
            return true;
        default:
            break;
        }
    }
    return KitWidget::event(event);
}

void ShortcutField::onKey(QKeyEvent* event)
{
    // A key held down sends repeated presses; only a fresh press may end the capture or become the
    // chord.
    if (event->isAutoRepeat())
        return;
    // Escape ends the capture and so can never be captured itself.
    if (event->key() == Qt::Key_Escape) {
        endCapture();
        return;
    }
    const std::optional<KeyBinding> chord = keymap_.chordFor(*event);
    // A modifier alone: the capture goes on.
    if (!chord)
        return;
    // The keymap changes first, so the refresh() inside endCapture() already shows the new chord.
    // The notice to the settings content leads to a refresh scheduled for later, which brings the
    // other fields' conflict icons up to date.
    keymap_.rebind(action_, *chord);
    endCapture();
}

void ShortcutField::focusOutEvent(QFocusEvent* event)
{
    // If the focus moves to another widget, the keys go there as well. Ending the capture then
    // keeps the editor's shortcut handling from standing aside for a field that no longer hears
    // anything.
    KitWidget::focusOutEvent(event);
    // The window going inactive leaves the focus where it is.
    if (capturing_ && event->reason() != Qt::ActiveWindowFocusReason)
        endCapture();
}

QSize ShortcutField::sizeHint() const
{
    // The button's own hint, widened by the gap and the reset button when there is one: 90 by 24
    // with a reset of 20 by 20 gives 114 by 24.
    QSize size = button_->sizeHint();
    if (reset_) {
        const QSize reset = reset_->sizeHint();
        size = {size.width() + kResetGap + reset.width(), std::max(size.height(), reset.height())};
    }
    return size;
}

QSize ShortcutField::minimumSizeHint() const { return {0, sizeHint().height()}; }

void ShortcutField::relayout()
{
    // The icon's colour comes from the theme, so it is set again at each layout and skipped while
    // there is no theme.
    if (conflict_ && maybeTheme())
        conflict_->setExplicitColour(colour(ColourRole::destructive));
    const int h = height();
    int buttonWidth = width();
    if (reset_) {
        const QSize reset = reset_->sizeHint();
        // The reset button keeps its full width at the right edge and the chord button gets the
        // rest: at width 200 with a reset of 20, that is 200 - 4 - 20 = 176. The floor of 0 covers
        // a field narrower than the reset button and its gap.
        buttonWidth = std::max(0, width() - kResetGap - reset.width());
        reset_->setGeometry(width() - reset.width(), (h - reset.height()) / 2, reset.width(), reset.height());
    }
    const int bh = std::min(h, button_->sizeHint().height());
    button_->setGeometry(0, (h - bh) / 2, buttonWidth, bh);
}

// ---- BlenderSettingsContent

namespace {

// The sections' scroll view; placing its column is left to the owner.
class SectionsArea : public QScrollArea {
public:
    std::function<void()> onResize;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        // The base class goes first, so the callback finds the scroll area already adjusted. Qt
        // reports a change of the viewport here as well, for instance when the vertical scroll bar
        // comes or goes, and the column then needs a new width.
        QScrollArea::resizeEvent(event);
        if (onResize)
            onResize();
    }
};

} // namespace

// Sets up the parts that last as long as the pane: the rail, the search field, the scroll area and
// its column. Rail buttons and sections come and go in applyState(). The settings, the sign-in
// state and the keymap are held by reference and must outlive this widget.
BlenderSettingsContent::BlenderSettingsContent(SettingsProvider& settings, AuthProvider& auth, Keymap& keymap,
                                               QWidget* parent)
    : KitWidget(parent), settings_(settings), auth_(auth), keymap_(keymap), rail_(new QWidget(this)),
      search_(new TextField(QString(), rail_)), refreshLater_(this, [this] { refresh(); }),
      layoutLater_(this, [this] { relayout(); })
{
    search_->setVariant(TextFieldVariant::outline);
    search_->setPlaceholder(QStringLiteral("Search"));
    search_->setFeatures({InputFeature::leading([] { return smallIcon("search"); }), InputFeature::clear()});
    // The search field is no part of what buildRail() replaces, so it keeps its text and the focus
    // while the results change below it.
    search_->setOnChanged([this](const QString& text) {
        query_ = text;
        applyState();
    });

    auto* area = new SectionsArea;
    area->setParent(this);
    // Clicks in the pane leave the keyboard focus with the editor.
    area->setFocusPolicy(Qt::NoFocus);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The column is sized by placeIn() in relayout(); a resizable widget would be sized by the
    // scroll area instead.
    area->setWidgetResizable(false);
    area->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    // A section that changed its height is placed again once the turn is over.
    column_ = new PanelColumn(0, 0, [this] { layoutLater_.schedule(); });
    area->setWidget(column_);
    // The scroll area makes its widget fill itself; the sections lie on the content's own background.
    column_->setAutoFillBackground(false);
    // relayout() itself sets the area's geometry and may thus be entered again from here. An
    // unchanged geometry sends no resize, so the inner call does not set off another one that way.
    area->onResize = [this] { relayout(); };
    area_ = area;

    // One callback serves all three sources, and several notices in one turn end in a single
    // refresh(). As it is deferred, a control whose own press changed a setting has finished
    // handling that press before its value is set again.
    const auto changed = [this] { refreshLater_.schedule(); };
    settingsListener_ = settings_.addListener(changed);
    authListener_ = auth_.addListener(changed);
    keymapListener_ = keymap_.addListener(changed);
    // With built_ still empty, this first call builds both the rail and the sections.
    applyState();
}

BlenderSettingsContent::~BlenderSettingsContent()
{
    // A field that captures ends its capture now, not when Qt gets round to deleting it.
    for (auto& [action, field] : fields_)
        if (field)
            field->cancelCapture();
}

// Without a theme the compact padding applies.
int BlenderSettingsContent::topPadding() const
{
    const ThemeData* t = maybeTheme();
    return t && t->density().mode != DensityMode::compact ? kTopPaddingNormal : kTopPaddingCompact;
}

// Works out what should be on show from the query and the chosen category, without touching a
// widget. If the search hides the chosen category, the first one left stands in, but
// selectedCategory_ stays as it is. Example: with "appearance" chosen, the query "status" leaves
// Account first and shows it; clearing the query brings Appearance back.
BlenderSettingsContent::Shown BlenderSettingsContent::shownNow() const
{
    const std::vector<SettingsCategoryEntry> visible = filterSettingsCategories(blenderSettingsCategories(), query_);
    Shown shown;
    const SettingsCategoryEntry* chosen = nullptr;
    for (const SettingsCategoryEntry& category : visible) {
        shown.categories.push_back(category.id);
        if (!chosen && category.id == selectedCategory_)
            chosen = &category;
    }
    if (!chosen && !visible.empty())
        chosen = &visible.front();
    if (chosen) {
        shown.selected = chosen->id;
        // Copied, because chosen points into the local list, which ends with this call.
        shown.sections = chosen->sections;
    }
    return shown;
}

// Compares the wanted state with the one last built, so a keystroke that changes no result keeps
// the widgets as they are. The rail depends on the categories and the highlighted one, the
// sections on the highlighted one and their rows.
void BlenderSettingsContent::applyState()
{
    const Shown shown = shownNow();
    if (!built_ || built_->categories != shown.categories || built_->selected != shown.selected)
        buildRail(shown);
    if (!built_ || built_->selected != shown.selected || built_->sections != shown.sections)
        buildSections(shown);
    // Stored after both comparisons, which need the previous state. refresh() must follow, since
    // new selects and the status cell are made without a value, and relayout() then places what
    // was added.
    built_ = shown;
    refresh();
    relayout();
}

void BlenderSettingsContent::buildRail(const Shown& shown)
{
    // Removed later: the pressed button may be among them.
    for (auto& [id, button] : railButtons_)
        if (button) {
            button->hide();
            button->deleteLater();
        }
    // The old buttons live on until Qt deletes them; dropping them here keeps relayout() from
    // giving them room.
    railButtons_.clear();
    for (const QString& id : shown.categories) {
        // The ids in shown come from this same table, so the search finds an entry every time.
        // Label and icon are taken from there because Shown carries only the ids.
        const auto entry = std::find_if(blenderSettingsCategories().begin(), blenderSettingsCategories().end(),
                                        [&id](const SettingsCategoryEntry& c) { return c.id == id; });
        auto* label = new TextLabel(entry->label);
        label->setElided(true);
        const bool selected = shown.selected == id;
        // The id is captured by value, since the loop's reference ends with shown. A press here
        // rebuilds the rail from within the button's own callback, which is why the old buttons
        // must not be deleted on the spot.
        auto* button = new Button(label, ButtonStyle(selected ? ButtonVariance::secondary : ButtonVariance::ghost),
                                  [this, id] {
                                      selectedCategory_ = id;
                                      applyState();
                                  });
        button->setLeading(smallIcon(entry->icon));
        attachChild(rail_, button);
        railButtons_.emplace_back(id, button);
    }
}

void BlenderSettingsContent::buildSections(const Shown& shown)
{
    // Captures end while the fields are still registered and alive. Otherwise a hidden field
    // awaiting deletion would go on holding the key capture.
    for (auto& [action, field] : fields_)
        if (field)
            field->cancelCapture();
    for (auto& [id, section] : sections_)
        if (section) {
            section->hide();
            section->deleteLater();
        }
    if (noMatches_) {
        noMatches_->hide();
        noMatches_->deleteLater();
        noMatches_ = nullptr;
    }
    // Widgets removed with deleteLater() still exist for a while and their QPointers are not null
    // yet. Clearing the lookups makes section(), select() and the others find the new widgets or
    // nothing.
    sections_.clear();
    rows_.clear();
    controls_.clear();
    fields_.clear();
    restore_ = nullptr;
    status_ = nullptr;
    column_->items.clear();

    // Nothing matched: the message is a child of the content itself, not of the column, so it can
    // be centred in place of the hidden scroll area. The lookups stay empty, and the refresh()
    // that follows finds no control to update.
    if (!shown.selected) {
        auto* label = new TextLabel(QStringLiteral("No matching settings"));
        label->addExtension(TextExtension::muted);
        attachChild(this, label);
        noMatches_ = label;
        area_->hide();
        return;
    }
    area_->show();
    for (const SettingsSectionEntry& entry : shown.sections) {
        std::vector<QWidget*> rows;
        for (const SettingsRowEntry& rowEntry : entry.rows) {
            auto* row = new PropertyRow(rowEntry.label, makeControl(rowEntry.key));
            row->setLabelFraction(0.4);
            // Keyed by section and label together, as "Colour scheme" and "Dark mode" each occur
            // in two sections.
            rows_[{entry.id, rowEntry.label}] = row;
            rows.push_back(row);
        }
        const QString id = entry.id;
        // The collapsed state is read from collapsed_ by id, so a section rebuilt after a search
        // or a change of category comes back as the user left it.
        auto* section = new PropertiesSection(entry.title, rows, isCollapsed(id), [this, id] { toggleSection(id); });
        attachChild(column_, section);
        sections_.emplace_back(id, section);
        column_->items.push_back({section, kSectionSideInset, 0});
    }
}

// Makes the control for one row and registers it under its key for refresh() and the lookups. A
// row added to blenderSettingsCategories() needs a branch here or must be named after a keymap
// action; otherwise its control is null.
QWidget* BlenderSettingsContent::makeControl(const QString& key)
{
    // A reference to the provider itself, so the callbacks that capture it remain valid after this
    // method has returned.
    SettingsProvider& s = settings_;
    QWidget* control = nullptr;
    if (key == kStatus) {
        auto* cell = new StatusCell;
        status_ = cell;
        control = cell;
    } else if (key == kSignInOut) {
        control = new AccountActionButton(auth_);
    } else if (key == kEditorScheme || key == kCanvasScheme) {
        const bool editor = key == kEditorScheme;
        std::vector<int> values;
        // Only the canvas can follow another scheme, so this choice heads the canvas list and is
        // absent from the editor's.
        if (!editor)
            values.push_back(kFollowEditor);
        for (const AppColorScheme scheme : kAppColorSchemes)
            values.push_back(static_cast<int>(scheme));
        // Each scheme's chip is its swatch for the other mode of its own dark flag.
        const auto option = [&s, editor](int v) { return schemeChipOption(v, editor ? !s.darkMode() : !s.canvasDarkMode()); };
        Select* select = editor ? optionSelect(values, option, [&s](int v) { s.setScheme(static_cast<AppColorScheme>(v)); })
                                : optionSelect(values, option, [&s](int v) {
                                      // Turns the option's int back into the setting: -1 becomes
                                      // no scheme, any other value the scheme it was cast from.
                                      // refresh() does the reverse.
                                      s.setCanvasScheme(v == kFollowEditor ? std::nullopt
                                                                           : std::optional(static_cast<AppColorScheme>(v)));
                                  });
        select->setVariant(SelectVariant::secondary);
        control = select;
    } else if (key == kAccent) {
        std::vector<int> values;
        for (const AppAccentColor accent : kAppAccentColors)
            values.push_back(static_cast<int>(accent));
        Select* select = optionSelect(values, accentChipOption, [&s](int v) { s.setAccent(static_cast<AppAccentColor>(v)); });
        select->setVariant(SelectVariant::secondary);
        control = select;
    } else if (key == kDensity) {
        Select* select = optionSelect({static_cast<int>(DensityMode::compact), static_cast<int>(DensityMode::normal)},
                                      densityOption, [&s](int v) { s.setDensity(static_cast<DensityMode>(v)); });
        select->setVariant(SelectVariant::secondary);
        control = select;
    } else if (key == kDarkMode) {
        // The state the box reports is not used: the setting flips from what it is.
        auto* box = new Checkbox(stateOf(s.darkMode()), [&s](CheckboxState) { s.setDarkMode(!s.darkMode()); });
        // The box itself is registered, not the wrapper that atCellStart() returns, because
        // checkbox() casts what it finds to Checkbox. The early return skips the registration at
        // the end, which would store the wrapper in its place.
        controls_[key] = box;
        return atCellStart(box);
    } else if (key == kCanvasDarkMode) {
        auto* box = new Checkbox(stateOf(s.canvasDarkMode()), [&s](CheckboxState) { s.setCanvasDarkMode(!s.canvasDarkMode()); });
        controls_[key] = box;
        return atCellStart(box);
    } else if (key == kRestoreDefaults) {
        auto* button = new Button(new TextLabel(QStringLiteral("Restore defaults")), ButtonStyle(ButtonVariance::secondary),
                                  [this] { keymap_.resetAll(); });
        button->setLeading(smallIcon("rotate-ccw"));
        restore_ = button;
        controls_[key] = button;
        return atCellStart(button);
    } else if (const std::optional<KeymapAction> action = keymapActionNamed(key.toStdString())) {
        // Kept in fields_ as well, by action, so that refresh() and the ending of captures can go
        // through the shortcut fields without the other controls.
        auto* field = new ShortcutField(keymap_, *action);
        fields_[*action] = field;
        control = field;
    }
    controls_[key] = control;
    return control;
}

// Pulls every value on show from the providers. Lookups give null for controls of a category that
// is not showing, so those are passed over; they get their values when applyState() builds them.
// The set of rows does not depend on any setting, so nothing is rebuilt here.
void BlenderSettingsContent::refresh()
{
    const SettingsProvider& s = settings_;
    if (Select* select = this->select(kEditorScheme))
        select->setValue(QVariant(static_cast<int>(s.scheme())));
    if (Select* select = this->select(kAccent))
        select->setValue(QVariant(static_cast<int>(s.accent())));
    if (Select* select = this->select(kDensity))
        select->setValue(QVariant(static_cast<int>(s.density())));
    if (Select* select = this->select(kCanvasScheme))
        select->setValue(QVariant(s.canvasScheme() ? static_cast<int>(*s.canvasScheme()) : kFollowEditor));
    if (Checkbox* box = checkbox(kDarkMode))
        box->setState(stateOf(s.darkMode()));
    if (Checkbox* box = checkbox(kCanvasDarkMode))
        box->setState(stateOf(s.canvasDarkMode()));
    // A plain cast, since StatusCell declares no Q_OBJECT for qobject_cast to use. It holds
    // because makeControl() assigns nothing but a StatusCell to status_.
    if (auto* cell = static_cast<StatusCell*>(status_.data()))
        cell->setLabel(accountStatusText(auth_));
    for (auto& [action, field] : fields_)
        if (field)
            field->refresh();
    // With no customised shortcut there is nothing to restore, and the button is disabled.
    if (restore_)
        restore_->setEnabledFlag(keymap_.hasCustomisations());
}

void BlenderSettingsContent::toggleSection(const QString& id)
{
    // erase() returns how many ids it removed. On the first press for "editor" it returns 0 and
    // the id is inserted, which collapses the section; on the second it returns 1 and the section
    // is open again.
    if (!collapsed_.erase(id))
        collapsed_.insert(id);
    if (PropertiesSection* s = section(id)) {
        s->setCollapsed(isCollapsed(id));
        s->updateGeometry();
    }
    relayout();
}

std::vector<std::pair<QString, Button*>> BlenderSettingsContent::railButtons() const
{
    std::vector<std::pair<QString, Button*>> out;
    for (const auto& [id, button] : railButtons_)
        if (button)
            out.emplace_back(id, button.data());
    return out;
}

// Reads what was last built, which differs from selectedCategory() while the search hides the
// chosen category.
std::optional<QString> BlenderSettingsContent::railSelectedId() const { return built_ ? built_->selected : std::nullopt; }

std::optional<QString> BlenderSettingsContent::shownCategory() const { return railSelectedId(); }

std::vector<QString> BlenderSettingsContent::shownSections() const
{
    std::vector<QString> out;
    for (const auto& [id, section] : sections_)
        if (section)
            out.push_back(id);
    return out;
}

PropertiesSection* BlenderSettingsContent::section(const QString& id) const
{
    for (const auto& [sectionId, section] : sections_)
        if (sectionId == id)
            return section;
    return nullptr;
}

// Taken from the built entries rather than the widgets, so the rows of a collapsed section are
// listed too.
std::vector<QString> BlenderSettingsContent::rowLabels(const QString& sectionId) const
{
    std::vector<QString> out;
    if (!built_)
        return out;
    for (const SettingsSectionEntry& entry : built_->sections)
        if (entry.id == sectionId)
            for (const SettingsRowEntry& row : entry.rows)
                out.push_back(row.label);
    return out;
}

PropertyRow* BlenderSettingsContent::row(const QString& sectionId, const QString& label) const
{
    const auto it = rows_.find({sectionId, label});
    return it == rows_.end() ? nullptr : it->second.data();
}

// Gives null for a key that is not on show and also for one whose control is of another kind, such
// as a checkbox.
Select* BlenderSettingsContent::select(const QString& key) const
{
    const auto it = controls_.find(key);
    return it == controls_.end() ? nullptr : qobject_cast<Select*>(it->second.data());
}

Checkbox* BlenderSettingsContent::checkbox(const QString& key) const
{
    const auto it = controls_.find(key);
    return it == controls_.end() ? nullptr : qobject_cast<Checkbox*>(it->second.data());
}

ShortcutField* BlenderSettingsContent::shortcutField(KeymapAction action) const
{
    const auto it = fields_.find(action);
    return it == fields_.end() ? nullptr : it->second.data();
}

QWidget* BlenderSettingsContent::sectionsArea() const { return area_; }
Button* BlenderSettingsContent::restoreDefaultsButton() const { return restore_; }

// 176 for the rail and 300 for the sections, so 476 by 340.
QSize BlenderSettingsContent::sizeHint() const { return {kRailWidth + 300, kHeight}; }

QSize BlenderSettingsContent::minimumSizeHint() const { return {kRailWidth, kHeight}; }

// Places everything by hand, from the top of the rail down and then the area to its right. Without
// a theme it does nothing.
void BlenderSettingsContent::relayout()
{
    if (!maybeTheme())
        return;
    rail_->setGeometry(0, 0, kRailWidth, height());
    const int searchHeight = search_->sizeHint().height();
    search_->setGeometry(kRailInset, kRailInset, kRailWidth - 2 * kRailInset, searchHeight);
    // First button's top: with a search field 28 high, 8 + 28 + 4 + 4 = 44. The buttons follow one
    // another without a gap, each 176 - 2 * 8 = 160 wide.
    int y = kRailInset + searchHeight + kSearchBelow + kRailListTop;
    for (const auto& [id, button] : railButtons_) {
        if (!button)
            continue;
        const int h = button->sizeHint().height();
        button->setGeometry(kRailInset, y, kRailWidth - 2 * kRailInset, h);
        y += h;
    }

    // What the rail leaves: at width 476 it starts at x = 176 and is 300 wide. A pane narrower
    // than the rail gives 0, not a negative width.
    const QRect area(kRailWidth, 0, std::max(0, width() - kRailWidth), height());
    if (noMatches_) {
        const QSize text = noMatches_->sizeHint();
        // Moves a rectangle of the text's size by the distance between the two centres. A text of
        // 120 by 16 in an area of 300 by 340 at x = 176 lands at (266, 162), with 90 free on
        // either side.
        noMatches_->setGeometry(QRect(QPoint(), text).translated(area.center() - QRect(QPoint(), text).center()));
    }
    // The area gets its size before the column is placed in it, and the column its top padding
    // before that, as the padding follows the theme's density.
    area_->setGeometry(area);
    column_->setTopPadding(topPadding());
    column_->placeIn(*static_cast<QScrollArea*>(area_));
}

void BlenderSettingsContent::paintEvent(QPaintEvent*)
{
    if (!maybeTheme())
        return;
    QPainter p(this);
    p.fillRect(QRect(kRailWidth, 0, width() - kRailWidth, height()), QColor::fromRgba(colour(ColourRole::background)));
    p.fillRect(QRect(0, 0, kRailWidth, height()), QColor::fromRgba(colour(ColourRole::panel)));
    // Drawn last, over the rail's rightmost pixel column at x = 175, so the border takes no width
    // from the sections.
    p.fillRect(QRect(kRailWidth - 1, 0, 1, height()), QColor::fromRgba(colour(ColourRole::border)));
}

// ---- BlenderSettingsPane

BlenderSettingsPane::BlenderSettingsPane(SettingsProvider& settings, AuthProvider& auth, Keymap& keymap,
                                         std::function<void()> onClose, QWidget* parent)
    : BlenderPaneShell(new BlenderSettingsContent(settings, auth, keymap, parent), std::move(onClose), parent)
{
}

// The constructor hands the shell a BlenderSettingsContent, so the cast recovers the type that the
// shell's general content() does not tell.
BlenderSettingsContent* BlenderSettingsPane::settingsContent() const
{
    return qobject_cast<BlenderSettingsContent*>(content());
}

} // namespace vel
