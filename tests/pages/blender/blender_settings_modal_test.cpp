// The start layout's settings pane: the search over categories, sections and rows; then on the real
// window at "/" (Edit > Settings, over a preferences box of the test's own): the pane's size and parts,
// the Appearance controls and what they store, the search as typed, collapsed sections, a fresh state at
// each opening, the sign-in status following the sign-in state, and the Keymap category's fields
// capturing chords from the keyboard while the editor's own shortcuts stand aside (grabs saved).

#include "pages/blender/blender_settings_modal.h"

#include "editor_shared/editor_actions.h"
#include "editor_shared/editor_page_fixture.h"
#include "editor_shared/menu_lookup.h"
#include "provider/map_data_fixtures.h"
#include "storage/preferences_box.h"
#include "storage/recovery_store.h"
#include "strale_ui/button.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/menu.h"
#include "strale_ui/properties.h"
#include "strale_ui/select.h"
#include "strale_ui/selection_controls.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

namespace vel {
namespace {

using Sections = std::vector<std::pair<QString, std::vector<QString>>>;

// What the filter leaves, as category id -> (section id, row labels).
std::vector<std::pair<QString, Sections>> shape(const std::vector<SettingsCategoryEntry>& categories)
{
    // Vectors rather than maps, so comparing two shapes also checks the order of categories,
    // sections and rows. A category or section that the filter kept but emptied would show up here
    // with an empty list and fail the comparison.
    std::vector<std::pair<QString, Sections>> out;
    for (const SettingsCategoryEntry& c : categories) {
        Sections sections;
        for (const SettingsSectionEntry& s : c.sections) {
            std::vector<QString> rows;
            for (const SettingsRowEntry& r : s.rows)
                rows.push_back(r.label);
            sections.emplace_back(s.id, rows);
        }
        out.emplace_back(c.id, sections);
    }
    return out;
}

// Runs the filter on its own, without a window. Each query is compared with the complete shape of
// the result, so a row that wrongly stays fails just as one that wrongly goes.
TEST(SettingsSearch, NarrowsByCategoryLabelsSectionTitlesAndRowLabelsOnly)
{
    // "Colour scheme" and "Dark mode" occur in both the editor and the canvas section, so a row
    // label alone doesn't identify a row; the shapes pair labels with their section id.
    const std::vector<QString> editorRows{"Colour scheme", "Accent", "Dark mode"};
    const std::vector<QString> canvasRows{"Colour scheme", "Dark mode"};
    const Sections appearance{{"editor", editorRows}, {"interface", {"Density"}}, {"canvas", canvasRows}};
    struct Case {
        const char* query;
        std::vector<std::pair<QString, Sections>> shown;
    };
    // The first query shows that outer blanks and case don't count: "  DARK  " matches "Dark mode"
    // in two sections, while "interface" drops out because "Density" doesn't match. A section or
    // category with nothing left is absent from the result, so a query without a match gives an
    // empty list.
    const Case cases[] = {
        {"  DARK  ", {{"appearance", {{"editor", {"Dark mode"}}, {"canvas", {"Dark mode"}}}}}},
        // A section title keeps the whole section.
        {"canvas", {{"appearance", {{"canvas", canvasRows}}}}},
        // A category label keeps the whole category.
        {"appear", {{"appearance", appearance}}},
        {"undo", {{"keymap", {{"keymap-edit", {"Undo"}}}}}},
        {"tool", {{"keymap", {{"keymap-tools", {"Select tool", "Line tool", "Station tool", "Bevel tool", "Delete tool",
                                                "Pick active line"}}}}}},
        // Chord texts, ids and option texts are not searched.
        {"ctrl", {}},
        {"keymap-", {}},
        {"crimson", {}},
        {"xyz", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(shape(filterSettingsCategories(blenderSettingsCategories(), QString::fromUtf8(c.query))), c.shown);
    }
    // Blank: everything, in order.
    const auto all = shape(filterSettingsCategories(blenderSettingsCategories(), QStringLiteral("   ")));
    // Stops here on a wrong size, because the next lines index up to all[2].
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].first, "account");
    EXPECT_EQ(all[1], (std::pair<QString, Sections>{"appearance", appearance}));
    EXPECT_EQ(all[2].first, "keymap");
}

TEST(SettingsSearch, TheKeymapCategoryListsEveryActionInItsGroupThenTheDefaults)
{
    // The reference is used after this statement ends, so it relies on the category list living on
    // after the call. Keymap must also stay the last category for back() to find it.
    const SettingsCategoryEntry& keymap = blenderSettingsCategories().back();
    std::vector<QString> ids;
    std::size_t rows = 0;
    for (const SettingsSectionEntry& s : keymap.sections) {
        ids.push_back(s.id);
        rows += s.rows.size();
    }
    EXPECT_EQ(ids, (std::vector<QString>{"keymap-file", "keymap-edit", "keymap-tools", "keymap-view", "keymap-defaults"}));
    // One row for each action, plus the single "All shortcuts" row of the defaults section. A new
    // action that is in no group makes this sum fall short.
    EXPECT_EQ(rows, kKeymapActionCount + 1);
    EXPECT_EQ(keymap.sections[1].title, keymapGroupTitle(KeymapGroup::edit));
    EXPECT_EQ(keymap.sections[2].rows.front().label, "Select tool");
    EXPECT_EQ(keymap.sections[3].rows.back().label, "Cancel / deselect");
    EXPECT_EQ(keymap.sections[4].title, "Defaults");
    EXPECT_EQ(keymap.sections[4].rows.front().label, "All shortcuts");
}

// ---- On the real window at "/"

using test::PreferencesBox;

// The program at its start page in the active window, its settings and keymap kept in the preferences box.
struct StartPage {
    // The references below bind to members of this fixture, so it has to stay declared before
    // them: members are initialised in declaration order.
    test::EditorPageFixture f{{1280, 800}, "/", test::offlineEndpoints(), true};
    AuthProvider& auth = f.auth;
    StraleApp& root = f.root;
    std::unique_ptr<VelloriaApp>& app = f.app;

    // Uses EXPECT because the fatal ASSERT macros return from the function and so can't be used in
    // a constructor. A failure here is recorded, but the test body still runs.
    StartPage()
    {
        EXPECT_TRUE(f.showPastSplash({640, 20}));
        root.activateWindow();
        // Qt reports a focus widget only while the application has an active window. The shortcut
        // tests send their keys to that widget, so they depend on this wait.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&root));
        // Gives the focus to the editor's canvas, so that each opening of the settings starts from
        // a page that was taking keys itself.
        page()->canvas()->setFocus();
    }

    EditorCoreState* page() const { return qobject_cast<EditorCoreState*>(root.page()); }
    SettingsOverlay* overlay() const { return page()->settingsOverlay(); }
    // Looked up at each call and not kept, since closing and reopening gives fresh content. It is
    // null without an overlay or when the overlay holds content of another type.
    BlenderSettingsContent* content() const
    {
        return overlay() ? qobject_cast<BlenderSettingsContent*>(overlay()->content()) : nullptr;
    }
    // The ASSERTs leave only this helper, not the test that called it. Callers therefore wrap it
    // in ASSERT_NO_FATAL_FAILURE, or they would go on to use a null content().
    void openSettings()
    {
        const std::vector<AppMenuGroup> menus = page()->buildMenuDefinition();
        // The result points into "menus", which has to stay alive until the action has been
        // called.
        const AppMenuAction* action = test::menuAction(menus, "Edit", "Settings");
        ASSERT_TRUE(action && action->onSelected);
        action->onSelected();
        // Waits for the fade to finish, for at most two seconds, so that clicks and grabs meet the
        // pane in its final state.
        ASSERT_TRUE(QTest::qWaitFor([&] { return overlay()->fade() >= 1.0; }, 2000));
        test::settle();
        ASSERT_TRUE(content());
    }
    void closeSettings()
    {
        auto* shell = qobject_cast<BlenderPaneShell*>(overlay()->pane());
        ASSERT_TRUE(shell);
        test::click(*shell->closeButton(), shell->closeButton()->rect().center());
        // The overlay goes on showing for a while after the click. Opening again before it is
        // hidden would test the old pane instead of a new one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !overlay()->isVisible(); }, 2000));
    }
    // Goes through a click and single key events, so the search runs after each letter as it does
    // for a user. The text is added to what the field already holds; callers start from an empty
    // field, or call clearSearch first.
    void typeSearch(const QString& text)
    {
        QLineEdit* edit = content()->searchField()->lineEdit();
        test::click(*edit, edit->rect().center());
        QTest::keyClicks(edit, text);
        test::settle();
    }
    void clearSearch()
    {
        QLineEdit* edit = content()->searchField()->lineEdit();
        // Selecting everything first lets one Backspace empty the field, whatever its length and
        // wherever the cursor stands, and still goes through the keyboard path.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        test::settle();
    }
    // Presses the rail button as a user would. While a search is on, the rail holds only matching
    // categories, so an id that was filtered out ends in the failure below.
    void chooseCategory(const QString& id)
    {
        for (const auto& [railId, button] : content()->railButtons())
            if (railId == id) {
                test::click(*button, button->rect().center());
                test::settle();
                // Leaves right after the click, so the loop doesn't step on through a button list
                // that the click may have changed.
                return;
            }
        FAIL() << "no rail button " << id.toStdString();
    }
    ShortcutField* field(KeymapAction action) const { return content()->shortcutField(action); }
    // Scrolls the sections so that the widget shows clear of the pane's edges.
    void reveal(QWidget* widget)
    {
        // The margins are 0 px sideways and 50 px up and down, so the widget doesn't end up right
        // at the edge of the scroll area.
        qobject_cast<QScrollArea*>(content()->sectionsArea())->ensureWidgetVisible(widget, 0, 50);
        test::settle();
    }
    // Scrolls the field into view and presses its button.
    void pressField(KeymapAction action)
    {
        // Fields exist only while their row is shown, so the Keymap category or a matching search
        // must be up. Pressing the button of a field that is already capturing ends the capture,
        // so this helper serves for both.
        ShortcutField* f = field(action);
        ASSERT_TRUE(f);
        reveal(f);
        test::click(*f->button(), f->button()->rect().center());
        test::settle();
    }
    // A key as the window delivers it: to the widget holding the focus.
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Falls back to the window when nothing has the focus, so the key is still delivered and a
        // shortcut of the editor would still get its chance to act.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &root;
        QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
        test::settle();
    }
    // A missing row or label gives an empty string, so the comparison in the test fails with a
    // readable message instead of a null access.
    QString statusText() const
    {
        PropertyRow* row = content()->row(QStringLiteral("account"), QStringLiteral("Status"));
        auto* label = row ? row->value()->findChild<TextLabel*>() : nullptr;
        return label ? label->text() : QString();
    }
};

// Reads the first label inside the trigger, which is the text of the chosen option. A null select
// gives an empty string, so a wrong key shows up as a failed comparison.
QString triggerText(Select* select)
{
    const auto labels = select ? select->trigger()->findChildren<TextLabel*>() : QList<TextLabel*>();
    return labels.isEmpty() ? QString() : labels.front()->text();
}

// Asks the storage and not the field, so a chord that is shown but never saved is noticed. An
// action on its default chord has no entry and gives nullopt.
std::optional<std::string> storedChord(KeymapAction action)
{
    const auto stored = RecoveryStore::getKeymap();
    const auto it = stored.find(keymapActionName(action));
    return it == stored.end() ? std::nullopt : std::optional<std::string>(it->second);
}

TEST(BlenderSettingsPane, OpensFromTheEditMenuAsTheUntitledPaneOnAppearance)
{
    PreferencesBox box;
    StartPage p;
    ASSERT_NO_FATAL_FAILURE(p.openSettings());
    auto* shell = qobject_cast<BlenderSettingsPane*>(p.overlay()->pane());
    ASSERT_TRUE(shell);
    // For the fixture's 1280 px wide window this is min(1256, 580) = 580.
    EXPECT_EQ(shell->settingsContent(), p.content());
    // min(window - 24, 580), centred, the content exactly 340 high.
    EXPECT_EQ(shell->width(), 580);
    BlenderSettingsContent& c = *p.content();
    EXPECT_EQ(c.height(), 340);
    EXPECT_EQ(c.rail()->width(), 176);
    const QRect close(shell->closeButton()->geometry());
    EXPECT_EQ(close.top(), 8);
    // QRect::right() is the last column inside the rectangle, hence the extra 1: in a pane 580
    // wide the button's last column is 571, and 579 - 571 = 8.
    EXPECT_EQ(shell->width() - 1 - close.right(), 8);

    EXPECT_EQ(c.selectedCategory(), "appearance");
    EXPECT_TRUE(c.searchField()->text().isEmpty());
    std::vector<QString> rail;
    for (const auto& [id, button] : c.railButtons()) {
        rail.push_back(id);
        // Exactly the chosen category's button is drawn as secondary; the others stay ghost.
        EXPECT_EQ(button->style().variance, id == "appearance" ? ButtonVariance::secondary : ButtonVariance::ghost) << id.toStdString();
    }
    EXPECT_EQ(rail, (std::vector<QString>{"account", "appearance", "keymap"}));
    EXPECT_EQ(c.shownSections(), (std::vector<QString>{"editor", "interface", "canvas"}));
    for (const QString& id : c.shownSections())
        EXPECT_FALSE(c.section(id)->isCollapsed());
    // The sections start 36 px down (compact density), leaving the close button's corner free.
    EXPECT_EQ(c.section("editor")->geometry().top(), BlenderSettingsContent::kTopPaddingCompact);

    // The values before anything has been stored; each test starts with a preferences box of its
    // own. "Follow editor" stands for a canvas without a scheme of its own.
    EXPECT_EQ(triggerText(c.select("editorScheme")), "Crimson");
    EXPECT_EQ(triggerText(c.select("editorAccent")), "Rose");
    EXPECT_EQ(c.checkbox("editorDarkMode")->state(), CheckboxState::checked);
    EXPECT_EQ(triggerText(c.select("density")), "Compact");
    EXPECT_EQ(triggerText(c.select("canvasScheme")), "Follow editor");
    EXPECT_EQ(c.checkbox("canvasDarkMode")->state(), CheckboxState::checked);

    // The grab: the rail's surface with its line at the right, the sections on the content's background.
    const QImage grab = test::saveGrab(p.root, "blender_settings_appearance.png");
    const QPoint origin = c.mapTo(&p.root, QPoint());
    // Takes positions relative to the content's corner and turns them into window positions, since
    // the grab covers the whole window.
    const auto at = [&](int x, int y) { return grab.pixelColor(origin + QPoint(x, y)); };
    const ColourScheme& scheme = p.app->settings().themeData()->colourScheme();
    // The rail is 176 px wide, so its columns run from 0 to 175 and the last one carries the line.
    // Row 330 is near the bottom of the 340 px, and (300, 20) lies above the first section, which
    // starts at 36.
    EXPECT_TRUE(test::near(at(4, 330), QColor::fromRgba(scheme[ColourRole::panel]), 3));
    EXPECT_TRUE(test::near(at(175, 330), QColor::fromRgba(scheme[ColourRole::border]), 3));
    EXPECT_TRUE(test::near(at(300, 20), QColor::fromRgba(scheme[ColourRole::background]), 3));
}

TEST(BlenderSettingsPane, AppearanceControlsCallTheSettersAndTheChipsFollowEachDarkFlag)
{
    PreferencesBox box;
    StartPage p;
    ASSERT_NO_FATAL_FAILURE(p.openSettings());
    SettingsProvider& s = p.app->settings();
    // Changes the setting behind the pane's back, so the select has to follow the provider and not
    // only its own clicks. It also gives the later "Follow editor" step a stored scheme to delete.
    s.setCanvasScheme(AppColorScheme::teal);
    test::settle();
    EXPECT_EQ(RecoveryStore::getCanvasScheme(), "teal");
    EXPECT_EQ(triggerText(p.content()->select("canvasScheme")), "Teal");

    // A click flips the setting from what it is.
    struct Case {
        const char* key;
        std::function<bool()> value;
    };
    const Case flags[] = {{"editorDarkMode", [&] { return s.darkMode(); }},
                          {"canvasDarkMode", [&] { return s.canvasDarkMode(); }}};
    for (const Case& c : flags) {
        SCOPED_TRACE(c.key);
        Checkbox* box = p.content()->checkbox(c.key);
        ASSERT_TRUE(box);
        p.reveal(box);
        // The expectation is derived from the value before the click, so the check holds whichever
        // way the flag stood.
        const bool before = c.value();
        test::click(*box, box->rect().center());
        test::settle();
        EXPECT_EQ(c.value(), !before);
        // The checkbox is fetched again, because the change of setting may have replaced the one
        // that was clicked.
        EXPECT_EQ(p.content()->checkbox(c.key)->state(), before ? CheckboxState::unchecked : CheckboxState::checked);
    }
    // Editor light, canvas light: each scheme select's chips are its swatches for its own flag.
    s.setCanvasDarkMode(true);
    test::settle();
    // Puts the given scheme on the trigger, grabs the option drawn there and reads the pixel 5 px
    // from the left at half height, which falls inside the colour chip. The chip has no accessor
    // used here, so its colour is taken from the picture.
    const auto chipColour = [](Select* select, int value) {
        select->setValue(QVariant(value));
        QWidget* option = select->trigger()->findChildren<TextLabel*>().front()->parentWidget();
        const QImage image = option->grab().toImage();
        return image.pixelColor(5, image.height() / 2);
    };
    // The selects hold their values as plain integers in a QVariant, so the enum is converted
    // first.
    const int crimson = static_cast<int>(AppColorScheme::crimson);
    EXPECT_TRUE(test::near(chipColour(p.content()->select("editorScheme"), crimson),
                           QColor::fromRgba(swatchFor(AppColorScheme::crimson, true)), 3));
    EXPECT_TRUE(test::near(chipColour(p.content()->select("canvasScheme"), crimson),
                           QColor::fromRgba(swatchFor(AppColorScheme::crimson, false)), 3));

    // "Follow editor" takes the canvas scheme away and deletes its key.
    Select* canvas = p.content()->select("canvasScheme");
    p.reveal(canvas);
    test::click(*canvas, canvas->rect().center());
    test::settle();
    ASSERT_TRUE(canvas->isOpen());
    // Finds the option by its text, so the order of the popup's options doesn't matter. Without a
    // match it gives null, which the ASSERT below catches before the click.
    auto* follow = [&]() -> QWidget* {
        for (TextLabel* label : canvas->popupBox()->findChildren<TextLabel*>())
            if (label->text() == "Follow editor")
                return label;
        return nullptr;
    }();
    ASSERT_TRUE(follow);
    test::click(*follow, follow->rect().center());
    test::settle();
    // Both places have to be empty. A stored leftover such as "teal" would bring the canvas scheme
    // back at the next start although the setting looks cleared now.
    EXPECT_EQ(s.canvasScheme(), std::nullopt);
    EXPECT_EQ(RecoveryStore::getCanvasScheme(), std::nullopt);
    EXPECT_EQ(triggerText(p.content()->select("canvasScheme")), "Follow editor");
}

TEST(BlenderSettingsPane, TheSearchNarrowsWhatShowsWithoutChangingTheChosenCategory)
{
    PreferencesBox box;
    StartPage p;
    ASSERT_NO_FATAL_FAILURE(p.openSettings());
    // "rail" is the category highlighted during the search, with nullopt for none, and "railIds"
    // are the buttons that remain. They are kept apart from the chosen category, which no query
    // may change.
    struct Case {
        const char* query;
        std::optional<QString> rail;
        std::vector<QString> railIds;
        Sections shown;
    };
    const std::vector<QString> all3{"Colour scheme", "Accent", "Dark mode"};
    const Case cases[] = {
        {"  DARK  ", "appearance", {"appearance"}, {{"editor", {"Dark mode"}}, {"canvas", {"Dark mode"}}}},
        {"canvas", "appearance", {"appearance"}, {{"canvas", {"Colour scheme", "Dark mode"}}}},
        {"appear", "appearance", {"appearance"},
         {{"editor", all3}, {"interface", {"Density"}}, {"canvas", {"Colour scheme", "Dark mode"}}}},
        {"undo", "keymap", {"keymap"}, {{"keymap-edit", {"Undo"}}}},
        {"xyz", std::nullopt, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        p.typeSearch(QString::fromUtf8(c.query));
        BlenderSettingsContent& content = *p.content();
        // The query is kept just as typed, outer blanks included; they are ignored only when
        // matching.
        EXPECT_EQ(content.query(), QString::fromUtf8(c.query));
        EXPECT_EQ(content.railSelectedId(), c.rail);
        std::vector<QString> ids;
        for (const auto& [id, button] : content.railButtons()) {
            ids.push_back(id);
            EXPECT_EQ(button->style().variance, ButtonVariance::secondary);
        }
        EXPECT_EQ(ids, c.railIds);
        Sections shown;
        for (const QString& id : content.shownSections())
            shown.emplace_back(id, content.rowLabels(id));
        EXPECT_EQ(shown, c.shown);
        // The message shows exactly when no category is left: "xyz" has no rail entry and must
        // have it, the other queries must not.
        EXPECT_EQ(content.noMatches() != nullptr, !c.rail);
        // For "undo" the rail highlights keymap while the chosen category is still appearance.
        // That difference is what lets a cleared search return to where the user was.
        EXPECT_EQ(content.selectedCategory(), "appearance");
        // Without this the next query would be typed onto the current one.
        p.clearSearch();
    }
    // The undo row shows its chord.
    p.typeSearch(QStringLiteral("undo"));
    ASSERT_TRUE(p.field(KeymapAction::undo));
    EXPECT_EQ(p.field(KeymapAction::undo)->text(), "Ctrl+Z");
    auto* noMatch = p.content()->noMatches();
    EXPECT_EQ(noMatch, nullptr);
    p.clearSearch();
    // The search had moved the view to keymap; clearing it brings the chosen category back.
    EXPECT_EQ(p.content()->shownCategory(), "appearance");

    p.typeSearch(QStringLiteral("xyz"));
    auto* label = qobject_cast<TextLabel*>(p.content()->noMatches());
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "No matching settings");
    // The clear button empties the search.
    const auto buttons = p.content()->searchField()->findChildren<IconButton*>();
    // With text in the field there is just one icon button, so the one clicked below must be the
    // clear button.
    ASSERT_EQ(buttons.size(), 1);
    test::click(*buttons.front(), buttons.front()->rect().center());
    test::settle();
    EXPECT_TRUE(p.content()->query().isEmpty());
    EXPECT_EQ(p.content()->shownCategory(), "appearance");
}

TEST(BlenderSettingsPane, CollapsedSectionsOutliveSearchesButNotThePane)
{
    PreferencesBox box;
    StartPage p;
    ASSERT_NO_FATAL_FAILURE(p.openSettings());
    // This pointer is used only up to the click. Afterwards the section is looked up by id each
    // time, since a search or a change of category may build it anew.
    PropertiesSection* canvas = p.content()->section("canvas");
    p.reveal(canvas);
    test::click(*canvas, canvas->headerRect().center());
    test::settle();
    EXPECT_TRUE(p.content()->isCollapsed("canvas"));
    p.typeSearch(QStringLiteral("dark"));
    // The search keeps "Dark mode" in both sections, but a match doesn't force a collapsed section
    // open.
    EXPECT_TRUE(p.content()->section("canvas")->isCollapsed());
    EXPECT_FALSE(p.content()->section("editor")->isCollapsed());
    p.clearSearch();
    EXPECT_TRUE(p.content()->section("canvas")->isCollapsed());
    p.chooseCategory("keymap");
    EXPECT_EQ(p.content()->selectedCategory(), "keymap");
    // Leaves three things away from their starting values at once: the category, the search text
    // and the collapsed section. The reopened pane must have dropped each of them.
    p.typeSearch(QStringLiteral("can"));

    // Closed and opened again: Appearance, an empty search, nothing collapsed.
    ASSERT_NO_FATAL_FAILURE(p.closeSettings());
    ASSERT_NO_FATAL_FAILURE(p.openSettings());
    BlenderSettingsContent& c = *p.content();
    EXPECT_EQ(c.selectedCategory(), "appearance");
    EXPECT_TRUE(c.query().isEmpty());
    EXPECT_TRUE(c.searchField()->text().isEmpty());
    EXPECT_FALSE(c.isCollapsed("canvas"));
    EXPECT_FALSE(c.section("canvas")->isCollapsed());
}

TEST(BlenderSettingsPane, ASignInElsewhereUpdatesTheStatusWhileOpen)
{
    PreferencesBox box;
    StartPage p;
    ASSERT_NO_FATAL_FAILURE(p.openSettings());
    p.chooseCategory("account");
    // This page's sign-in state has no box: sign-in is unavailable until a session arrives.
    EXPECT_EQ(p.statusText(), "Sign-in isn't configured yet");
    // Sets the session on the provider itself, with no control of the pane involved, so the row
    // can change only by listening to the sign-in state.
    p.auth.setSession("token", std::string("ada@example.com"));
    test::settle();
    EXPECT_EQ(p.statusText(), "ada@example.com");
    p.auth.signOut();
    test::settle();
    EXPECT_EQ(p.statusText(), "Sign-in isn't configured yet");
}

TEST(KeymapSettings, FieldsCaptureChordsWhileTheEditorsShortcutsStandAside)
{
    PreferencesBox box;
    StartPage p;
    // One selected station under the select tool makes a leaked key visible: a cut would take the
    // station away, and 2 or 3 would change the tool.
    p.app->document().map.hydrate(1, {testing::line(1, 0xFF3A78D4)}, {}, {testing::station("st", {100, 100})});
    p.app->selection().selectStation("st");
    p.app->toolState().setActiveTool(MapTool::select);
    ASSERT_NO_FATAL_FAILURE(p.openSettings());
    p.chooseCategory("keymap");
    EXPECT_EQ(p.content()->shownSections(),
              (std::vector<QString>{"keymap-file", "keymap-edit", "keymap-tools", "keymap-view", "keymap-defaults"}));
    // Nothing is overridden yet, so there is nothing to restore.
    EXPECT_FALSE(p.content()->restoreDefaultsButton()->isActive());

    // Collects the actions in the order of allKeymapActions(), and the expected lists must follow
    // that order. It reads a field for every action, so it works only while the whole Keymap
    // category is shown.
    const auto conflicted = [&] {
        std::vector<KeymapAction> out;
        for (KeymapAction a : allKeymapActions())
            if (p.field(a)->conflictIcon())
                out.push_back(a);
        return out;
    };
    // The cases build on each other: each starts from the overrides the earlier ones left, so they
    // can't be reordered or run alone.
    struct Case {
        const char* what;
        KeymapAction action;
        std::function<void()> keys;
        QString shows;
        // The action's entry in "keymap_overrides" afterwards (none: no entry).
        std::optional<std::string> stored;
        // "reset" concerns this action's own override, "restoreEnabled" an override of any action.
        // In the escape case cut has none, yet restoring stays possible because the tool and save
        // overrides are still there.
        bool reset;
        bool restoreEnabled;
        std::vector<KeymapAction> conflicts;
    };
    // Stored chords name the modifiers first, with Ctrl written as "cmd", then the key as a
    // hexadecimal code: K gives 6b and 2 gives 32. The numpad 3 is stored as 33 without a keypad
    // mark, so it clashes with the station tool's 3. That clash is left standing, which is why the
    // later cases list it too.
    const Case cases[] = {
        {"a new chord", KeymapAction::undo, [&] { p.key(Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier); },
         "Ctrl+Shift+K", "cmd+shift+6b", true, true, {}},
        {"the default again", KeymapAction::undo, [&] { p.key(Qt::Key_Z, Qt::ControlModifier); }, "Ctrl+Z",
         std::nullopt, false, false, {}},
        {"a chord in use", KeymapAction::toolSelect, [&] { p.key(Qt::Key_2); }, "2", "32", true, true,
         {KeymapAction::toolSelect, KeymapAction::toolLine}},
        {"a numpad digit", KeymapAction::toolSelect, [&] { p.key(Qt::Key_3, Qt::KeypadModifier); }, "3", "33", true, true,
         {KeymapAction::toolSelect, KeymapAction::toolStation}},
        {"a modifier alone, then a chord", KeymapAction::save,
         [&] {
             QWidget* target = QApplication::focusWidget();
             ASSERT_TRUE(target);
             // Shift goes down and up on its own, and the field must go on waiting. Otherwise no
             // chord with a modifier could be entered, since the modifier's press always comes
             // first.
             QTest::keyPress(target, Qt::Key_Shift);
             QTest::keyRelease(target, Qt::Key_Shift);
             test::settle();
             EXPECT_EQ(p.field(KeymapAction::save)->text(), "Press keys...");
             EXPECT_TRUE(p.field(KeymapAction::save)->isCapturing());
             p.key(Qt::Key_A, Qt::ShiftModifier);
         },
         "Shift+A", "shift+61", true, true, {KeymapAction::toolSelect, KeymapAction::toolStation}},
        {"escape keeps the chord", KeymapAction::cut, [&] { p.key(Qt::Key_Escape); }, "Ctrl+X", std::nullopt, false, true,
         {KeymapAction::toolSelect, KeymapAction::toolStation}},
        {"tab is a chord", KeymapAction::cut, [&] { p.key(Qt::Key_Tab); }, "Tab", "100000009", true, true,
         {KeymapAction::toolSelect, KeymapAction::toolStation}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(p.pressField(c.action));
        ShortcutField* field = p.field(c.action);
        ASSERT_TRUE(field->isCapturing());
        EXPECT_EQ(field->text(), "Press keys...");
        EXPECT_EQ(field->button()->style().variance, ButtonVariance::primary);
        EXPECT_TRUE(shortcutCaptureActive());
        // The field itself holds the focus, not the button inside it, so that is where the keys of
        // the case arrive.
        EXPECT_EQ(QApplication::focusWidget(), field);
        c.keys();
        // Fetched again, since storing a chord may replace the fields.
        field = p.field(c.action);
        EXPECT_FALSE(field->isCapturing());
        EXPECT_FALSE(shortcutCaptureActive());
        EXPECT_EQ(field->text(), c.shows);
        EXPECT_EQ(field->button()->style().variance, ButtonVariance::secondary);
        // The default typed again removes the entry instead of storing a copy: after Ctrl+Z undo
        // has no override and no reset button.
        EXPECT_EQ(storedChord(c.action), c.stored);
        EXPECT_EQ(field->resetButton() != nullptr, c.reset);
        EXPECT_EQ(p.content()->restoreDefaultsButton()->isActive(), c.restoreEnabled);
        EXPECT_EQ(conflicted(), c.conflicts);
        // None of the keys reached the editor: the selection and the tool are as they were.
        EXPECT_EQ(p.app->document().map.stations.size(), 1u);
        // The keys 2 and 3 would have picked another tool had they got through.
        EXPECT_EQ(p.app->toolState().activeTool(), MapTool::select);
    }

    // The reset button of a field and "Restore defaults".
    ShortcutField* cut = p.field(KeymapAction::cut);
    p.reveal(cut);
    test::click(*cut->resetButton(), cut->resetButton()->rect().center());
    test::settle();
    EXPECT_EQ(p.field(KeymapAction::cut)->text(), "Ctrl+X");
    EXPECT_EQ(storedChord(KeymapAction::cut), std::nullopt);
    Button* restore = p.content()->restoreDefaultsButton();
    p.reveal(restore);
    test::click(*restore, restore->rect().center());
    test::settle();
    // Cut was reset alone just before; this button has to clear the remaining overrides, those of
    // the select tool and save. With them the clash on 3 goes as well.
    EXPECT_TRUE(RecoveryStore::getKeymap().empty());
    EXPECT_FALSE(p.content()->restoreDefaultsButton()->isActive());
    EXPECT_TRUE(conflicted().empty());
}

TEST(KeymapSettings, ACaptureEndsOnASecondPressOnFocusLossAndWithTheCategory)
{
    PreferencesBox box;
    StartPage p;
    ASSERT_NO_FATAL_FAILURE(p.openSettings());
    p.chooseCategory("keymap");
    // Each "end" finishes a capture without giving it a chord, so the old text must return and
    // nothing may be stored.
    struct Case {
        const char* what;
        std::function<void()> end;
    };
    const Case cases[] = {
        {"a second press", [&] { p.pressField(KeymapAction::undo); }},
        {"the focus taken", [&] {
             // Takes the focus away as a click on the canvas would, without pressing the field's
             // button.
             p.page()->canvas()->setFocus(Qt::MouseFocusReason);
             test::settle();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(p.pressField(KeymapAction::undo));
        ASSERT_TRUE(p.field(KeymapAction::undo)->isCapturing());
        c.end();
        EXPECT_FALSE(p.field(KeymapAction::undo)->isCapturing());
        EXPECT_FALSE(shortcutCaptureActive());
        EXPECT_EQ(p.field(KeymapAction::undo)->text(), "Ctrl+Z");
        EXPECT_TRUE(RecoveryStore::getKeymap().empty());
    }

    // Shift+Tab reaches the capturing field, not the focus chain.
    ASSERT_NO_FATAL_FAILURE(p.pressField(KeymapAction::redo));
    // Qt delivers Shift+Tab as its own key, Key_Backtab. The field turns it back into Tab with
    // Shift, so the stored code is the one that plain Tab gets.
    p.key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(p.field(KeymapAction::redo)->text(), "Shift+Tab");
    EXPECT_EQ(storedChord(KeymapAction::redo), "shift+100000009");

    // Leaving the category while a field captures ends that capture.
    ASSERT_NO_FATAL_FAILURE(p.pressField(KeymapAction::copy));
    ASSERT_TRUE(shortcutCaptureActive());
    p.chooseCategory("appearance");
    // The field is gone together with its category, so only the shared flag can be asked. If it
    // stayed set, the editor's shortcuts would remain off with no field left to end the capture.
    EXPECT_FALSE(shortcutCaptureActive());
}

// One field starting its capture while another captures: the other's end (it loses the focus) must not
// switch the editor's shortcuts back on under the new field.
TEST(KeymapSettings, AFieldStartedWhileAnotherCapturesKeepsTheKeysFromTheEditor)
{
    PreferencesBox box;
    StartPage p;
    // The selected station is the probe: if the editor saw the Delete key further down, it would
    // remove the station.
    p.app->document().map.hydrate(1, {testing::line(1, 0xFF3A78D4)}, {}, {testing::station("st", {100, 100})});
    p.app->selection().selectStation("st");
    ASSERT_NO_FATAL_FAILURE(p.openSettings());
    p.chooseCategory("keymap");
    ASSERT_NO_FATAL_FAILURE(p.pressField(KeymapAction::undo));
    ASSERT_TRUE(p.field(KeymapAction::undo)->isCapturing());
    ASSERT_NO_FATAL_FAILURE(p.pressField(KeymapAction::redo));
    EXPECT_FALSE(p.field(KeymapAction::undo)->isCapturing());
    ASSERT_TRUE(p.field(KeymapAction::redo)->isCapturing());
    // The order matters here: the first field's end and the second one's start both touch the same
    // shared flag, and it must come out set.
    EXPECT_TRUE(shortcutCaptureActive());
    p.key(Qt::Key_Delete);
    EXPECT_EQ(p.app->document().map.stations.size(), 1u);
    EXPECT_EQ(p.field(KeymapAction::redo)->text(), "Delete");
    // The first field ended without a chord, so Delete went to the second one only.
    EXPECT_EQ(p.field(KeymapAction::undo)->text(), "Ctrl+Z");
}

TEST(KeymapSettings, TheGrabShowsACapturingFieldAndTwoConflictIcons)
{
    PreferencesBox box;
    StartPage p;
    ASSERT_NO_FATAL_FAILURE(p.openSettings());
    p.chooseCategory("keymap");
    // Giving the select tool the line tool's 2 makes both fields show the icon. The bevel field
    // then captures, so a single grab holds all three.
    ASSERT_NO_FATAL_FAILURE(p.pressField(KeymapAction::toolSelect));
    p.key(Qt::Key_2);
    ASSERT_NO_FATAL_FAILURE(p.pressField(KeymapAction::toolBevel));
    ASSERT_TRUE(p.field(KeymapAction::toolBevel)->isCapturing());
    // The pointer off the button, so it shows its plain capturing look.
    test::moveTo(p.root, {5, 5});
    test::settle();
    const QImage grab = test::saveGrab(p.root, "blender_settings_keymap_capturing.png");
    const ColourScheme& scheme = p.app->settings().themeData()->colourScheme();
    // Makes sure the scheme's destructive colour is red enough for the pixel count below: its red
    // must lead the other channels by more than 100, while a pixel counts from a lead above 60,
    // which leaves room for softened edges.
    ASSERT_GT(qRed(scheme[ColourRole::destructive]) - std::max(qGreen(scheme[ColourRole::destructive]),
                                                              qBlue(scheme[ColourRole::destructive])),
              100);
    // The capturing button is filled with the primary colour; each warning icon draws in the destructive one.
    Button* capturing = p.field(KeymapAction::toolBevel)->button();
    // 3 px in from the left at half height is inside the button's fill and clear of its text.
    const QPoint inButton = capturing->mapTo(&p.root, QPoint(3, capturing->height() / 2));
    EXPECT_TRUE(test::near(grab.pixelColor(inButton), QColor::fromRgba(scheme[ColourRole::primary]), 6));
    for (KeymapAction action : {KeymapAction::toolSelect, KeymapAction::toolLine}) {
        IconLabel* icon = p.field(action)->conflictIcon();
        ASSERT_TRUE(icon);
        const QRect area(icon->mapTo(&p.root, QPoint()), icon->size());
        int destructive = 0;
        // QRect's bottom() and right() belong to the rectangle, hence the <= in both loops.
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
            {
                // The glyph's strokes are thin: any clearly red pixel is the icon's (the button is grey).
                const QColor c = grab.pixelColor(x, y);
                // The comparison adds 1 or 0. A pixel of (200, 40, 50) leads by 150 and counts; a
                // grey of (120, 120, 120) leads by 0 and doesn't.
                destructive += c.red() - std::max(c.green(), c.blue()) > 60;
            }
        EXPECT_GT(destructive, 4) << keymapActionName(action);
    }
    // Ends the capture before the page goes, so the shared capture flag isn't left set for the
    // next test.
    p.key(Qt::Key_Escape);
}

TEST(KeymapSettings, AnOverrideComesBackWithTheNextRunAndShowsInTheMenu)
{
    // Declared outside the block, so the stored keymap outlives the first program and is there for
    // the second.
    PreferencesBox box;
    {
        StartPage p;
        ASSERT_NO_FATAL_FAILURE(p.openSettings());
        p.chooseCategory("keymap");
        ASSERT_NO_FATAL_FAILURE(p.pressField(KeymapAction::undo));
        p.key(Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_EQ(storedChord(KeymapAction::undo), "cmd+shift+6b");
    }
    // The first program has been destroyed at the end of the block, so the chord can reach this
    // one only through the storage.
    StartPage next;
    const std::vector<AppMenuGroup> menus = next.page()->buildMenuDefinition();
    const AppMenuAction* undo = test::menuAction(menus, "Edit", "Undo");
    ASSERT_TRUE(undo && undo->shortcut);
    // The texts are joined with nothing between them, so the " + " comes from the list itself. The
    // menu spaces its chords out, where a field shows "Ctrl+Shift+K".
    EXPECT_EQ(menuShortcutTexts(*undo->shortcut).join(QString()), "Ctrl + Shift + K");
}

} // namespace
} // namespace vel
