// The script editor panel in a shown window on a fake clock: the placeholder, the header, the gutter's
// width and numbers, the caret's line, the frame's states, Tab and the field's own undo, the commit on
// focus loss with its single undo step, the field following the stored source only while it holds no edit
// of its own, the kept scroll positions, the error box, and what a notification of other changes costs.

#include "pages/professional/widgets/script_editor_panel.h"

#include "history/command_engine.h"
#include "history/editor_document.h"
#include "models/canvas_objects/prefab_instance_object_data.h"
#include "pages/professional/widgets/lua_syntax_controller.h"
#include "platform/clock.h"
#include "provider/standard_map_data_services.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/typography.h"
#include "support/fake_prefab_services.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

namespace vel {
namespace {

MapDataServices withGenerator(test::FakePrefabGenerator& generator)
{
    MapDataServices services = standardMapDataServices();
    services.prefabs = &generator;
    return services;
}

struct PanelFixture {
    FakeClock clock;
    test::FakePrefabGenerator generator;
    EditorDocument doc{clock, withGenerator(generator)};
    StraleApp root{test::makeTheme()};
    QWidget* page = new QWidget;
    QLineEdit* elsewhere = new QLineEdit(page);
    ScriptEditorPanel* panel = nullptr;

    explicit PanelFixture(QSize size = {420, 380})
    {
        root.setPage(page);
        panel = new ScriptEditorPanel({doc.map, doc.selection, doc.engine, &clock}, page);
        test::showWindow(root, {size.width() + 100, size.height() + 60});
        panel->setGeometry(0, 0, size.width(), size.height());
        elsewhere->setGeometry(size.width() + 10, 10, 80, 24);
        root.activateWindow();
        (void)QTest::qWaitForWindowActive(&root);
        turn();
    }
    void turn()
    {
        clock.flush();
        test::settle();
        clock.flush();
    }
    std::string addScript(const std::string& name, const std::string& source)
    {
        const std::string id = doc.map.addScript(std::nullopt, source);
        doc.map.renameScript(id, name);
        return id;
    }
    void open(const std::string& id)
    {
        doc.selection.selectScript(id);
        turn();
    }
    QPlainTextEdit& field() const { return *panel->field(); }
    QString text() const { return field().toPlainText(); }
    const std::string& stored(const std::string& id) const
    {
        for (const ScriptPtr& script : doc.map.scripts)
            if (script->id == id)
                return script->source;
        static const std::string none;
        return none;
    }
    void focusField()
    {
        field().setFocus();
        turn();
    }
    void leaveField()
    {
        elsewhere->setFocus();
        turn();
    }
    std::size_t commands() const { return doc.engine.events().size(); }
    QColor pixel(QWidget& widget, QPoint at) { return test::grabImage(widget).pixelColor(at); }
};

std::string lines(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i ? "\n" : "") + std::string("local a") + std::to_string(i) + " = " + std::to_string(i);
    return text;
}

TEST(ScriptEditorPanel, ShowsThePlaceholderUntilAScriptOpensAndThenItsSourceWithoutACaret)
{
    PanelFixture f;
    EXPECT_TRUE(f.panel->showsPlaceholder());
    EXPECT_EQ(ScriptEditorPanel::placeholderText(), "Select a script in the explorer to edit it.");
    EXPECT_FALSE(f.panel->codeFrame()->isVisible());
    // The panel's background, and the muted text somewhere in the middle row.
    const QImage grab = test::grabImage(*f.panel);
    EXPECT_TRUE(test::near(grab.pixelColor(4, 4), QColor::fromRgba(0xFF282828)));
    const QColor text = test::farthestFrom(grab.copy(0, 180, 420, 20), QColor::fromRgba(0xFF282828));
    EXPECT_TRUE(test::near(text, QColor::fromRgba(0xFFABABAB), 40)) << text.name().toStdString();

    const std::string named = f.addScript("Signal", "local x = 1\nprint(x)");
    const std::string unnamed = f.addScript("", "-- empty");
    f.open(named);
    EXPECT_FALSE(f.panel->showsPlaceholder());
    EXPECT_EQ(f.panel->headerText(), "Signal");
    EXPECT_EQ(f.text(), "local x = 1\nprint(x)");
    EXPECT_FALSE(f.panel->currentLine());
    f.open(unnamed);
    EXPECT_EQ(f.panel->headerText(), "Unnamed script");
    EXPECT_EQ(f.text(), "-- empty");
    // The name in weight 600, cut with an ellipsis.
    EXPECT_EQ(f.panel->header()->resolvedStyle().weight, 600);

    // Closing the script, or deleting it, brings the placeholder back.
    f.doc.selection.closeScript();
    f.turn();
    EXPECT_TRUE(f.panel->showsPlaceholder());
    EXPECT_FALSE(f.panel->shownScriptId());
}

TEST(ScriptEditorPanel, TheGutterHasRoomForTheLineCountAndNumbersEachLineAtItsTop)
{
    PanelFixture f;
    struct Case {
        int lines;
        int digits;
    };
    for (const Case c : {Case{1, 2}, Case{9, 2}, Case{99, 2}, Case{100, 3}, Case{120, 3}, Case{1000, 4}}) {
        f.open(f.addScript("S", lines(c.lines)));
        EXPECT_EQ(f.panel->gutterDigits(), c.digits) << c.lines;
        const QFontMetricsF metrics(fontForStyle(luaEditorTextStyle(), f.panel->field()));
        const double numbers = metrics.horizontalAdvance(QString(c.digits, QLatin1Char('9')));
        const EdgeInsets padding = Density::compact().borderedControlPadding();
        EXPECT_NEAR(f.panel->gutter()->width(), padding.left + numbers + ScriptEditorPanel::kGutterEndGap, 1.0) << c.lines;
    }
    // Numbers sit at each line's top, in step with the text, also once it scrolls.
    f.open(f.addScript("Long", lines(120)));
    QPlainTextEdit& field = f.field();
    const auto lineTop = [&](int line) {
        QTextCursor cursor(field.document()->findBlockByNumber(line));
        return f.panel->gutter()->mapFrom(f.panel->codeFrame(),
                   field.viewport()->mapTo(f.panel->codeFrame(), field.cursorRect(cursor).topLeft())).y();
    };
    for (int line : {0, 1, 5})
        EXPECT_NEAR(f.panel->lineNumberRect(line).top(), lineTop(line), 1) << line;
    field.verticalScrollBar()->setValue(30);
    f.turn();
    EXPECT_NEAR(f.panel->lineNumberRect(31).top(), lineTop(31), 1);
    EXPECT_LT(f.panel->lineNumberRect(29).bottom(), 5);
}

TEST(ScriptEditorPanel, TheCaretsLineIsNumberedInTheTextColourAndTheFrameFollowsFocusAndHover)
{
    PanelFixture f;
    f.open(f.addScript("S", lines(9)));
    QWidget& gutter = *f.panel->gutter();
    QWidget& frame = *f.panel->codeFrame();
    const auto numberColour = [&](int line) {
        const QRect box = f.panel->lineNumberRect(line).translated(gutter.pos());
        return test::farthestFrom(test::grabImage(frame).copy(box), QColor::fromRgba(f.panel->frameBackground()));
    };
    test::moveTo(*f.page, {f.page->width() - 5, f.page->height() - 5});
    f.turn();
    EXPECT_TRUE(test::near(numberColour(0), QColor::fromRgba(0xFFABABAB), 60));
    EXPECT_EQ(f.panel->frameBackground(), 0xFF1D1D1Eu);
    EXPECT_TRUE(test::near(f.pixel(frame, {frame.width() / 2, frame.height() - 4}), QColor::fromRgba(0xFF1D1D1E)));
    EXPECT_TRUE(test::near(f.pixel(frame, {frame.width() / 2, 0}), QColor::fromRgba(0xFF3D3D3D), 6));

    test::moveTo(frame, {frame.width() / 2, frame.height() / 2});
    f.turn();
    EXPECT_EQ(f.panel->frameBackground(), 0xFF232323u);

    // A click on the third line puts the caret there.
    QTextCursor third(f.field().document()->findBlockByNumber(2));
    test::click(*f.field().viewport(), f.field().cursorRect(third).center() + QPoint(2, 0));
    f.turn();
    EXPECT_EQ(f.panel->currentLine(), 2);
    EXPECT_EQ(f.panel->frameBackground(), 0xFF181818u);
    EXPECT_TRUE(test::near(f.pixel(frame, {frame.width() / 2, frame.height() - 4}), QColor::fromRgba(0xFF181818)));
    EXPECT_TRUE(test::near(numberColour(2), QColor::fromRgba(0xFFE6E6E6), 60));
    EXPECT_TRUE(test::near(numberColour(0), QColor::fromRgba(0xFFABABAB), 60));
}

TEST(ScriptEditorPanel, TabIndentsByTwoSpacesAndCtrlZUndoesTypingInTheFieldOnly)
{
    PanelFixture f;
    const std::string id = f.addScript("S", "abcdef");
    f.open(id);
    f.focusField();
    QTextCursor cursor = f.field().textCursor();
    cursor.setPosition(1);
    cursor.setPosition(4, QTextCursor::KeepAnchor);
    f.field().setTextCursor(cursor);
    QTest::keyClick(&f.field(), Qt::Key_Tab);
    EXPECT_EQ(f.text(), "a  ef");
    EXPECT_EQ(f.field().textCursor().position(), 3);
    EXPECT_TRUE(f.field().hasFocus());

    QTest::keyClicks(&f.field(), "xy");
    EXPECT_EQ(f.text(), "a  xyef");
    QTest::keyClick(&f.field(), Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(&f.field(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(f.text(), "abcdef");
    // The document saw nothing of it.
    EXPECT_EQ(f.commands(), 0u);
    EXPECT_EQ(f.stored(id), "abcdef");
}

TEST(ScriptEditorPanel, LeavingTheFieldWritesAChangedSourceAsOneUndoableCommand)
{
    PanelFixture f;
    const std::string master = f.doc.map.addCollection();
    const std::string id = f.addScript("S", "-- one");
    const std::string prefab = f.doc.map.addPrefab(master, id);
    const std::string instance = f.doc.map.addPrefabInstance(prefab, {0, 0});
    f.open(id);
    const std::size_t before = f.commands();
    const std::vector<std::string> children = f.doc.map.instanceById(instance)->generatedChildIds;
    ASSERT_EQ(children.size(), 2u);

    // Unchanged text, or text typed and taken back: no command.
    f.focusField();
    f.leaveField();
    f.focusField();
    QTest::keyClicks(&f.field(), "x");
    QTest::keyClick(&f.field(), Qt::Key_Backspace);
    f.leaveField();
    EXPECT_EQ(f.commands(), before);

    f.focusField();
    f.field().moveCursor(QTextCursor::End);
    test::typeText(&f.field(), "\nlocal y = 2");
    f.leaveField();
    ASSERT_EQ(f.commands(), before + 1);
    EXPECT_EQ(f.stored(id), "-- one\nlocal y = 2");
    EXPECT_NE(f.doc.map.instanceById(instance)->generatedChildIds, children);
    // Leaving again writes nothing more.
    f.focusField();
    f.leaveField();
    EXPECT_EQ(f.commands(), before + 1);

    // One undo puts back the source and the instance's children together.
    f.doc.engine.undoOwnLatest();
    f.turn();
    EXPECT_EQ(f.stored(id), "-- one");
    EXPECT_EQ(f.doc.map.instanceById(instance)->generatedChildIds, children);
}

TEST(ScriptEditorPanel, TheFieldFollowsTheStoredSourceOnlyWhileItHoldsNoEditOfItsOwn)
{
    PanelFixture f;
    const std::string id = f.addScript("S", "-- old");
    f.open(id);

    // Written, then undone: the field shows the old source, and leaving it again writes nothing.
    f.focusField();
    f.field().selectAll();
    QTest::keyClicks(&f.field(), "-- new");
    f.leaveField();
    ASSERT_EQ(f.stored(id), "-- new");
    f.doc.engine.undoOwnLatest();
    f.turn();
    EXPECT_EQ(f.stored(id), "-- old");
    EXPECT_EQ(f.text(), "-- old");
    const std::size_t commands = f.commands();
    f.focusField();
    f.leaveField();
    EXPECT_EQ(f.commands(), commands);
    EXPECT_EQ(f.stored(id), "-- old");

    // Changed elsewhere (the assistant) while the field is untouched: the field follows.
    f.doc.engine.executeKind(CommandKind::updateHierarchy, [&] { f.doc.map.updateScriptSource(id, "-- agent"); });
    f.turn();
    EXPECT_EQ(f.text(), "-- agent");

    // Changed elsewhere while the field holds an edit: the edit stays, and leaving writes it.
    f.focusField();
    f.field().moveCursor(QTextCursor::End);
    QTest::keyClicks(&f.field(), " mine");
    f.doc.map.updateScriptSource(id, "-- agent again");
    f.turn();
    EXPECT_EQ(f.text(), "-- agent mine");
    f.leaveField();
    EXPECT_EQ(f.stored(id), "-- agent mine");
}

TEST(ScriptEditorPanel, OpeningAnotherScriptWritesThePendingEditReplacesTheTextAndKeepsTheScrolls)
{
    PanelFixture f;
    std::string wide = lines(200);
    wide += "\n" + std::string(400, 'w');
    const std::string first = f.addScript("A", wide);
    const std::string second = f.addScript("B", wide + "\n-- b");
    f.open(first);
    // An edit not yet written when another script opens goes to its own script.
    f.focusField();
    f.field().moveCursor(QTextCursor::End);
    QTest::keyClicks(&f.field(), " edited");
    f.turn(); // the caret is brought into view after an edit
    f.field().verticalScrollBar()->setValue(40);
    f.field().horizontalScrollBar()->setValue(60);
    f.turn();
    f.open(second);
    EXPECT_EQ(f.stored(first), wide + " edited");
    EXPECT_EQ(f.stored(second), wide + "\n-- b");
    EXPECT_TRUE(f.text().endsWith("-- b"));
    EXPECT_EQ(f.field().verticalScrollBar()->value(), 40);
    EXPECT_EQ(f.field().horizontalScrollBar()->value(), 60);
    EXPECT_FALSE(f.panel->currentLine());
}

TEST(ScriptEditorPanel, TheErrorBoxListsEachMessageOfTheScriptsInstancesOnce)
{
    PanelFixture f;
    const std::string master = f.doc.map.addCollection();
    const std::string id = f.addScript("S", "-- s");
    const std::string other = f.addScript("T", "-- t");
    const std::string prefab = f.doc.map.addPrefab(master, id);
    const std::string otherPrefab = f.doc.map.addPrefab(master, other);
    const std::string a = f.doc.map.addPrefabInstance(prefab, {0, 0});
    const std::string b = f.doc.map.addPrefabInstance(prefab, {200, 0});
    const std::string c = f.doc.map.addPrefabInstance(otherPrefab, {400, 0});
    f.open(id);
    EXPECT_FALSE(f.panel->errorBox()->isVisible());

    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> failures;
        QStringList shown;
        QString heading;
    };
    const Case cases[] = {
        {"two instances, one message", {{a, "boom"}, {b, "boom"}}, {"boom"}, "Prefab script error"},
        {"in canvas-object order", {{b, "second"}, {a, "first"}}, {"first", "second"}, "Prefab script errors"},
        {"another script's instance", {{c, "not ours"}}, {}, ""},
    };
    for (const Case& k : cases) {
        for (const std::string& instance : {a, b, c})
            f.doc.map.updatePrefabInstanceGeneration(instance, {}, {.slideChildrenIntoPlace = false});
        for (const auto& [instance, message] : k.failures)
            f.doc.map.failPrefabGeneration(instance, message);
        f.turn();
        EXPECT_EQ(f.panel->errors(), k.shown) << k.what;
        EXPECT_EQ(f.panel->errorBox()->isVisible(), !k.shown.isEmpty()) << k.what;
        if (!k.shown.isEmpty()) {
            EXPECT_EQ(f.panel->errorHeading(), k.heading) << k.what;
        }
    }

    // The box: 8 px under the frame, a 10 % tint of the error colour inside a 65 % border.
    f.doc.map.failPrefabGeneration(a, "boom");
    f.turn();
    QWidget& box = *f.panel->errorBox();
    ASSERT_TRUE(box.isVisible());
    EXPECT_EQ(box.geometry().top() - f.panel->codeFrame()->geometry().bottom() - 1, ScriptEditorPanel::kSectionGap);
    const QImage grab = test::grabImage(*f.panel);
    const QColor panelColour = QColor::fromRgba(0xFF282828);
    const QColor error = QColor::fromRgba(0xFFA9575F);
    const auto over = [&](double alpha) {
        return QColor::fromRgbF(panelColour.redF() + (error.redF() - panelColour.redF()) * alpha,
                                panelColour.greenF() + (error.greenF() - panelColour.greenF()) * alpha,
                                panelColour.blueF() + (error.blueF() - panelColour.blueF()) * alpha);
    };
    const QPoint inside = box.geometry().bottomRight() - QPoint(4, 4);
    EXPECT_TRUE(test::near(grab.pixelColor(inside), over(0.10), 3)) << grab.pixelColor(inside).name().toStdString();
    const QPoint edge(box.geometry().center().x(), box.geometry().bottom());
    EXPECT_TRUE(test::near(grab.pixelColor(edge), over(0.10 + 0.9 * 0.65), 8)) << grab.pixelColor(edge).name().toStdString();
}

TEST(ScriptEditorPanel, ANotificationOfOtherChangesColoursNothingAgain)
{
    PanelFixture f;
    const std::string id = f.addScript("S", lines(50));
    f.open(id);
    const std::int64_t coloured = f.panel->syntax()->highlightedBlocks();
    const int rebuilds = f.panel->rebuilds();
    for (int i = 0; i < 5; ++i)
        f.doc.map.addCollection();
    f.turn();
    EXPECT_EQ(f.panel->syntax()->highlightedBlocks(), coloured);
    EXPECT_EQ(f.panel->rebuilds(), rebuilds + 1);
    EXPECT_EQ(f.text().toStdString(), lines(50));

    // A theme change colours everything again, in the new scheme.
    f.root.setTheme(test::makeTheme(AppColorScheme::zinc, true));
    f.turn();
    EXPECT_EQ(f.panel->syntax()->colors(), LuaSyntaxColors::fromScheme(scheme(AppColorScheme::zinc, true)));
    EXPECT_GT(f.panel->syntax()->highlightedBlocks(), coloured);
}

} // namespace
} // namespace vel

namespace vel {
namespace {

QStringList shownNames(const ScriptEditorPanel& panel)
{
    QStringList names;
    for (const LuaSuggestion& s : panel.suggestions())
        names.push_back(s.name);
    return names;
}

QString selectedName(const ScriptEditorPanel& panel)
{
    const int i = panel.selectedSuggestion();
    return i >= 0 && i < static_cast<int>(panel.suggestions().size()) ? panel.suggestions()[static_cast<std::size_t>(i)].name
                                                                      : QString();
}

bool listShown(const ScriptEditorPanel& panel)
{
    return !panel.suggestions().empty() && panel.suggestionsList()->isVisible();
}

TEST(ScriptEditorPanel, TypingOffersCompletionsThatTheKeysMoveAcceptAndClose)
{
    PanelFixture f;
    const std::string id = f.addScript("S", "");
    f.open(id);
    f.focusField();
    QPlainTextEdit& field = f.field();
    QTest::keyClicks(&field, "ma");
    EXPECT_EQ(shownNames(*f.panel), QStringList{"math"});
    EXPECT_TRUE(listShown(*f.panel));
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(f.text(), "math");
    EXPECT_FALSE(listShown(*f.panel));

    QTest::keyClicks(&field, ".");
    ASSERT_EQ(f.panel->suggestions().size(), 27u);
    EXPECT_EQ(selectedName(*f.panel), "abs");
    // Seven rows show; moving past them scrolls the list, and the arrows wrap round.
    EXPECT_EQ(f.panel->suggestionsList()->height(), 7 * ScriptEditorPanel::kSuggestionRowHeight);
    QTest::keyClick(&field, Qt::Key_Up);
    EXPECT_EQ(selectedName(*f.panel), "ult");
    EXPECT_TRUE(f.panel->suggestionsList()->rect().contains(f.panel->suggestionRowRect(26)));
    QTest::keyClick(&field, Qt::Key_Down);
    EXPECT_EQ(selectedName(*f.panel), "abs");
    EXPECT_EQ(f.panel->suggestionRowRect(0).top(), 0);
    // Keys the list does not take go to the field.
    EXPECT_EQ(f.text(), "math.");

    QTest::keyClick(&field, Qt::Key_Escape);
    EXPECT_FALSE(listShown(*f.panel));
    QTest::keyClick(&field, Qt::Key_Down); // closed: the field's own
    QTest::keyClicks(&field, "f");
    EXPECT_EQ(shownNames(*f.panel), (QStringList{"floor", "fmod"}));
    EXPECT_EQ(f.panel->suggestionsList()->height(), 2 * ScriptEditorPanel::kSuggestionRowHeight);
    QTest::keyClick(&field, Qt::Key_Down);
    QTest::keyClick(&field, Qt::Key_Enter); // the keypad's Enter
    EXPECT_EQ(f.text(), "math.fmod");
    EXPECT_EQ(field.textCursor().position(), 9);

    // A held arrow repeats into the field: the caret moves, which closes the list.
    QTest::keyClick(&field, Qt::Key_Return);
    QTest::keyClicks(&field, "ma");
    ASSERT_TRUE(listShown(*f.panel));
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(&field, &repeat);
    EXPECT_FALSE(listShown(*f.panel));
    EXPECT_EQ(field.textCursor().position(), 11);
    // Editing again opens it; a selection closes it.
    QTest::keyClick(&field, Qt::Key_End);
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_TRUE(listShown(*f.panel));
    QTest::keyClick(&field, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_FALSE(listShown(*f.panel));

    // Tab with the list closed indents; the indent's empty word offers every name, and Tab takes the first.
    QTest::keyClick(&field, Qt::Key_End);
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(f.panel->suggestions().size(), 47u) << "a line break's empty word offers every name";
    QTest::keyClick(&field, Qt::Key_Escape);
    QTest::keyClick(&field, Qt::Key_Tab);
    EXPECT_TRUE(f.text().endsWith("\n  "));
    ASSERT_TRUE(listShown(*f.panel));
    QTest::keyClick(&field, Qt::Key_Tab);
    EXPECT_TRUE(f.text().endsWith("\n  CanvasObject"));
    // Nothing reached the document while the field kept the focus; leaving it closes the list and commits.
    EXPECT_EQ(f.commands(), 0u);
    QTest::keyClicks(&field, ".");
    ASSERT_TRUE(listShown(*f.panel));
    f.leaveField();
    EXPECT_FALSE(listShown(*f.panel));
    EXPECT_EQ(f.commands(), 1u);
}

TEST(ScriptEditorPanel, TheListSitsUnderTheCaretFollowsScrollingAndTakesClicksWithoutTheFocus)
{
    PanelFixture f;
    std::string source = lines(60) + "\nlocal box = CanvasObject.new(\"box\")\n";
    const std::string id = f.addScript("S", source);
    f.open(id);
    f.focusField();
    QPlainTextEdit& field = f.field();
    field.moveCursor(QTextCursor::End);
    f.turn();
    QTest::keyClicks(&field, "box.");
    f.turn();
    ASSERT_TRUE(listShown(*f.panel));
    QWidget& list = *f.panel->suggestionsList();
    EXPECT_EQ(list.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(list.width(), ScriptEditorPanel::kSuggestionsWidth);
    const auto caretBottomLeft = [&] {
        const QRect caret = field.cursorRect();
        return field.viewport()->mapTo(f.panel->codeFrame(), QPoint(caret.left(), caret.top() + caret.height()));
    };
    EXPECT_EQ(list.pos(), caretBottomLeft());
    // Its left edge: the frame's border, the gutter, the divider and the field's inset before the caret.
    EXPECT_EQ(list.x(), 1 + f.panel->gutter()->width() + 1 + (field.viewport()->x()) + field.cursorRect().left());

    // Drawn: the popover's background and border, the highlighted first row, then the next ones plain.
    const QImage grab = test::grabImage(list);
    EXPECT_EQ(grab.pixelColor(list.width() / 2, 0).rgb() & 0xFFFFFF, 0x2F2F2Fu);
    const QColor highlighted = grab.pixelColor(list.width() - 3, ScriptEditorPanel::kSuggestionRowHeight / 2);
    const QColor plain = grab.pixelColor(list.width() - 3, ScriptEditorPanel::kSuggestionRowHeight * 3 / 2);
    EXPECT_EQ(plain.rgb() & 0xFFFFFF, 0x181818u);
    EXPECT_GT(highlighted.blue(), plain.blue() + 10) << "the first row is tinted with the primary colour";
    test::saveGrab(list, "script-editor-suggestions.png");

    // Scrolling the field moves the list with the caret.
    field.verticalScrollBar()->setValue(field.verticalScrollBar()->value() - 3);
    f.turn();
    EXPECT_EQ(list.pos(), caretBottomLeft());

    // A click on a row accepts it; the field keeps the focus and the document sees nothing.
    const QStringList names = shownNames(*f.panel);
    const int row = static_cast<int>(names.indexOf("height"));
    ASSERT_GE(row, 0);
    field.verticalScrollBar()->setValue(field.verticalScrollBar()->maximum());
    f.turn();
    QTest::mouseClick(&list, Qt::LeftButton, Qt::NoModifier, f.panel->suggestionRowRect(row).center());
    f.turn();
    EXPECT_TRUE(f.text().endsWith("box.height"));
    EXPECT_TRUE(field.hasFocus());
    EXPECT_FALSE(listShown(*f.panel));
    EXPECT_EQ(f.commands(), 0u);
    EXPECT_EQ(f.stored(id), source);

    // Opening another script closes the list.
    QTest::keyClick(&field, Qt::Key_Return);
    QTest::keyClicks(&field, "box.");
    ASSERT_TRUE(listShown(*f.panel));
    f.open(f.addScript("T", "-- t"));
    EXPECT_FALSE(listShown(*f.panel));
}

// The assistant's turn owns the map while the lock holds: text typed before it lands first as its own
// step, the field then reads only (typing changes nothing), and takes typing again once the turn is over.
TEST(ScriptEditorPanel, TypedTextLandsBeforeTheEditLockAndTheFieldReadsOnlyWhileItHolds)
{
    PanelFixture f;
    const std::string id = f.addScript("S", "-- one");
    f.open(id);
    const std::size_t before = f.commands();
    f.focusField();
    f.field().moveCursor(QTextCursor::End);
    test::typeText(&f.field(), "\nlocal y = 2");
    f.doc.engine.setEditsLocked(true);
    EXPECT_EQ(f.stored(id), "-- one\nlocal y = 2");
    EXPECT_EQ(f.commands(), before + 1);

    EXPECT_TRUE(f.field().isReadOnly());
    f.focusField();
    test::typeText(&f.field(), "zz");
    f.leaveField();
    EXPECT_EQ(f.text(), QStringLiteral("-- one\nlocal y = 2"));
    EXPECT_EQ(f.commands(), before + 1);

    f.doc.engine.setEditsLocked(false);
    EXPECT_FALSE(f.field().isReadOnly());
    f.focusField();
    f.field().moveCursor(QTextCursor::End);
    test::typeText(&f.field(), "3");
    f.leaveField();
    EXPECT_EQ(f.stored(id), "-- one\nlocal y = 23");
}

} // namespace
} // namespace vel
