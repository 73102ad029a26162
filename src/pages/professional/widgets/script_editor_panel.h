#pragma once

// The editor of the script open in the selection: its name, a code field with line numbers and Lua
// colouring, and under it the generation errors of the prefab instances that run the script. The field's
// text is written back as one undoable command when the field loses focus. When the stored source changes
// elsewhere (an undo, the assistant) while the field holds no edit of its own, the field shows the new
// source, so a later focus loss cannot write the old text back. Changes of the document and the selection
// are looked at once per event-loop turn, and only the script, its prefabs and their instances are read.
// While the field has the focus, each edit offers the names that complete the word before the caret in a
// list under it (a child of the frame that never takes the focus, so a click on it leaves the field be).

#include "core/change_notifier.h"
#include "provider/colour_scheme.h"
#include "scripting/lua_completion.h"
#include "strale_ui/kit_widget.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QKeyEvent;
class QPlainTextEdit;

namespace vel {

class CommandEngine;
class LuaSyntaxController;
class MapDataProvider;
class Scheduler;
class SelectionProvider;
class TextLabel;
struct ScriptData;

class ScriptEditorPanel : public KitWidget {
    Q_OBJECT
public:
    static constexpr int kPadding = 10;
    static constexpr int kSectionGap = 8;
    static constexpr double kFrameRadius = 6.0;
    static constexpr int kGutterEndGap = 8;
    static constexpr int kTabWidth = 2;
    static constexpr int kSuggestionsWidth = 220;
    static constexpr int kSuggestionRowHeight = 22;
    static constexpr int kSuggestionRowsShown = 7;

    struct Services {
        MapDataProvider& map;
        SelectionProvider& selection;
        CommandEngine& history;
        // Coalesced rebuilds; null: the event loop's own.
        Scheduler* scheduler = nullptr;
    };

    explicit ScriptEditorPanel(Services services, QWidget* parent = nullptr);
    ~ScriptEditorPanel() override;

    static QString placeholderText();
    static QString unnamedText();

    // The script whose source the field holds; none while no script is open.
    const std::optional<std::string>& shownScriptId() const { return shownId_; }
    bool showsPlaceholder() const;
    QString headerText() const;
    QPlainTextEdit* field() const;
    LuaSyntaxController* syntax() const { return syntax_; }
    QWidget* codeFrame() const;
    QWidget* gutter() const;
    QWidget* errorBox() const;
    TextLabel* header() const { return header_; }
    // Digits the gutter has room for.
    int gutterDigits() const;
    // The line (from 0) whose number is drawn in the text colour; none while the field has no caret.
    std::optional<int> currentLine() const;
    // Where the number of a line (from 0) is drawn, in the gutter's coordinates.
    QRect lineNumberRect(int line) const;
    // The errors shown under the field, and their heading.
    const QStringList& errors() const { return errors_; }
    QString errorHeading() const;
    // The code frame's background as it is now (focused, hovered or idle).
    Argb frameBackground() const;
    // The field holds text that differs from what it last loaded or wrote.
    bool hasUncommittedEdit() const;
    // Rebuilds run so far.
    int rebuilds() const { return rebuilds_; }
    // The completion list shown under the caret (empty: closed), its highlighted row and the widget.
    const std::vector<LuaSuggestion>& suggestions() const { return suggestions_; }
    int selectedSuggestion() const { return selectedSuggestion_; }
    QWidget* suggestionsList() const;
    // Where a row of the list is, in the list's coordinates (it scrolls past seven rows).
    QRect suggestionRowRect(int index) const;

    // Writes the field's text to the shown script as one command, when it changed (also before another
    // script, or none, is shown).
    void commit();

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;

private:
    class CodeField;
    class Gutter;
    class CodeFrame;
    class ErrorBox;
    class SuggestionsList;

    Scheduler& scheduler() const;
    // Runs the work on the next turn, once however often it is asked for before then.
    void postOnce(bool& posted, void (ScriptEditorPanel::*work)());
    void scheduleRebuild();
    void rebuildNow();
    void load(const std::string& source);
    // A focus loss commits.
    void fieldFocusChanged(bool focused);
    // Every change of the field's text or selection.
    void fieldChanged();
    void recomputeSuggestions();
    void closeSuggestions();
    void placeSuggestions();
    // The keys the open list takes; true when handled.
    bool handleSuggestionKey(QKeyEvent* event);
    void acceptSuggestion(int index);
    // Scrolls the caret, with 4 px around it, into view.
    void ensureCaretVisible();
    void applyTheme();
    std::shared_ptr<const ScriptData> scriptById(const std::optional<std::string>& id) const;

    Services services_;
    TextLabel* placeholder_ = nullptr;
    TextLabel* header_ = nullptr;
    CodeFrame* frame_ = nullptr;
    CodeField* field_ = nullptr;
    Gutter* gutter_ = nullptr;
    ErrorBox* errorBox_ = nullptr;
    SuggestionsList* suggestionsList_ = nullptr;
    LuaSyntaxController* syntax_ = nullptr;

    std::optional<std::string> shownId_;
    // The stored source the field last loaded or wrote, and the field's text right after.
    std::string loadedSource_;
    QString loadedText_;
    // The script record last looked at: the same pointer means the same name and source.
    std::shared_ptr<const ScriptData> seenScript_;
    QStringList errors_;
    std::vector<LuaSuggestion> suggestions_;
    int selectedSuggestion_ = 0;
    // The text and selection at the last change seen: an edit recomputes the list, a move closes it.
    QString lastSeenText_;
    int lastAnchor_ = 0;
    int lastPosition_ = 0;
    bool textDirty_ = false;
    bool accepting_ = false;
    bool caretCheckPosted_ = false;
    bool hasCaret_ = false;
    bool loading_ = false;
    bool rebuildPosted_ = false;
    int rebuilds_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Subscription mapSubscription_;
    Subscription selectionSubscription_;
    Subscription editLockClosing_;
    Subscription editLockChanges_;
};

} // namespace vel
