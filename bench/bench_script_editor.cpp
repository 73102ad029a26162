// The script editor over generated scripts of 2,000 and 20,000 lines: tokenizing the whole source;
// completion at the end of the source (it scans the whole text at every edit); one keystroke in the shown
// panel (the edit, the colouring of what it changed, the completion list, the field's layout and the
// repaint of the field and its gutter), also with the list open under the caret; and the open panel
// following a station drag step on the huge map, a document change that touches no script (the
// notification and the panel's look on the next turn).

#include "history/editor_document.h"
#include "json/write.h"
#include "pages/professional/widgets/lua_syntax_controller.h"
#include "pages/professional/widgets/script_editor_panel.h"
#include "platform/clock.h"
#include "provider/app_color_scheme.h"
#include "scripting/lua_completion.h"
#include "scripting/lua_tokens.h"
#include "strale_ui/strale_app.h"
#include "support/editor_bench.h"
#include "support/map_generator.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextBlock>

#include <map>

using namespace vel;

namespace {

// A prefab script as people write them: a parameter table, helpers, loops over lines, strings, numbers,
// comments and now and then a block comment, repeated to the length asked for.
std::string generateScript(int lineCount)
{
    static const char* const body[] = {
        "-- Draws a row of platform markers along the instance's width.",
        "declareParams {",
        "  { name = \"count\", type = \"integer\", default = 4 },",
        "  { name = \"colour\", type = \"color\", default = 0xFF2890FF },",
        "  { name = \"label\", type = \"string\", default = 'Platform' },",
        "}",
        "",
        "local function marker(x, y, size)",
        "  local box = CanvasObject.new(\"box\")",
        "  box.x = x; box.y = y",
        "  box.width = size * 1.5e0",
        "  box.height = size",
        "  box.cornerRadius = size / 4 -- rounded ends",
        "  box.color = params.colour.value",
        "  return box",
        "end",
        "",
        "--[[ Lay the markers out evenly;",
        "     the last one sits flush with the right edge. ]]",
        "local step = instance.width / math.max(1, params.count.value - 1)",
        "for i = 0, params.count.value - 1 do",
        "  local m = marker(i * step, 0, 12)",
        "  if i % 2 == 0 then m.opacity = 0.75 else m.opacity = 1 end",
        "end",
        "",
        "local text = CanvasObject.new('text')",
        "text.text = string.format(\"%s %d\", params.label.value, params.count.value)",
        "text.fontSize = 11",
        "for _, line in ipairs(Lines.all()) do print(line.name, #line.stations) end",
        "",
    };
    std::string source;
    for (int i = 0; i < lineCount; ++i) {
        source += body[static_cast<std::size_t>(i) % std::size(body)];
        if (i + 1 < lineCount)
            source += '\n';
    }
    return source;
}

void BM_TokenizeLua(benchmark::State& state)
{
    const QString source = QString::fromStdString(generateScript(static_cast<int>(state.range(0))));
    std::size_t tokens = 0;
    for (auto _ : state) {
        const std::vector<LuaToken> result = tokenizeLua(source);
        tokens = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["tokens"] = static_cast<double>(tokens);
    state.counters["codeUnits"] = static_cast<double>(source.size());
}
BENCHMARK(BM_TokenizeLua)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_ComputeSuggestions(benchmark::State& state)
{
    // A plain word at the end: every local of the source is looked for.
    const QString source = QString::fromStdString(generateScript(static_cast<int>(state.range(0)))) + QStringLiteral("\nma");
    std::size_t shown = 0;
    for (auto _ : state) {
        const std::vector<LuaSuggestion> result = computeSuggestions(source, source.size());
        shown = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["suggestions"] = static_cast<double>(shown);
}
BENCHMARK(BM_ComputeSuggestions)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

// The panel shown in a window with a script of the given length open and the caret in its middle.
struct Editor {
    FakeClock clock;
    EditorDocument doc{clock};
    StraleApp root{std::make_shared<const ThemeData>(scheme(AppColorScheme::zinc, false), Density::compact())};
    QWidget* page = new QWidget;
    ScriptEditorPanel* panel = nullptr;
    std::string scriptId;

    explicit Editor(int lineCount, bench::MapSize map = bench::MapSize::Small)
    {
        doc.hydrateFromJsonString(json::write(bench::generateMapEnvelope(map)));
        scriptId = doc.map.addScript(std::nullopt, generateScript(lineCount));
        root.setPage(page);
        panel = new ScriptEditorPanel({doc.map, doc.selection, doc.engine, &clock}, page);
        root.resize(520, 480);
        root.show();
        // The list opens only while the field has the focus, which needs an active window.
        root.activateWindow();
        panel->setGeometry(0, 0, 420, 380);
        doc.selection.selectScript(scriptId);
        settle();
        QPlainTextEdit* field = panel->field();
        field->setFocus();
        QTextCursor cursor(field->document()->findBlockByNumber(lineCount / 2));
        cursor.movePosition(QTextCursor::EndOfBlock);
        field->setTextCursor(cursor);
        field->centerCursor();
        settle();
    }
    // Each editor has a window of its own: the one typed in is made the active one.
    void focus()
    {
        root.activateWindow();
        panel->field()->setFocus();
        settle();
    }
    void settle()
    {
        for (int i = 0; i < 4; ++i) {
            clock.flush();
            QCoreApplication::processEvents();
        }
    }
};

Editor& editorOf(int lineCount)
{
    static std::map<int, Editor*> editors;
    Editor*& editor = editors[lineCount];
    if (!editor)
        editor = new Editor(lineCount);
    return *editor;
}

void BM_ScriptEditorKeystroke(benchmark::State& state)
{
    Editor& e = editorOf(static_cast<int>(state.range(0)));
    e.focus();
    QPlainTextEdit* field = e.panel->field();
    const std::int64_t coloured = e.panel->syntax()->highlightedBlocks();
    bool type = true;
    for (auto _ : state) {
        // Typing and deleting in turn keeps the script as it was.
        QKeyEvent press(QEvent::KeyPress, type ? Qt::Key_X : Qt::Key_Backspace, Qt::NoModifier,
                        type ? QStringLiteral("x") : QString());
        QCoreApplication::sendEvent(field, &press);
        field->viewport()->repaint();
        e.panel->gutter()->repaint();
        type = !type;
    }
    state.counters["blocksColouredPerKey"] = benchmark::Counter(
        static_cast<double>(e.panel->syntax()->highlightedBlocks() - coloured) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ScriptEditorKeystroke)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

// A key typed after "math." and taken back in turn: the list stays open, with two names and with 27.
void BM_ScriptEditorKeystrokeWithSuggestionsOpen(benchmark::State& state)
{
    Editor& e = editorOf(static_cast<int>(state.range(0)));
    e.focus();
    QPlainTextEdit* field = e.panel->field();
    const QTextBlock block = field->document()->findBlockByNumber(static_cast<int>(state.range(0)) / 2);
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.insertText(QStringLiteral(" math."));
    field->setTextCursor(cursor);
    e.settle();
    bool type = true;
    std::size_t shownAfterTyping = 0;
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, type ? Qt::Key_F : Qt::Key_Backspace, Qt::NoModifier,
                        type ? QStringLiteral("f") : QString());
        QCoreApplication::sendEvent(field, &press);
        field->viewport()->repaint();
        e.panel->gutter()->repaint();
        e.panel->suggestionsList()->repaint();
        if (type)
            shownAfterTyping = e.panel->suggestions().size();
        type = !type;
    }
    state.counters["shownAfterTyping"] = static_cast<double>(shownAfterTyping);
    // Leave the script as the other benchmarks expect it.
    cursor = field->textCursor();
    cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.insertText(block.text().left(block.text().size() - 6));
    e.settle();
}
BENCHMARK(BM_ScriptEditorKeystrokeWithSuggestionsOpen)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

void BM_ScriptEditorFollowsStationDrag(benchmark::State& state)
{
    static Editor* e = new Editor(2000, bench::MapSize::Huge);
    MapDataProvider& map = e->doc.map;
    std::vector<StationDataPtr> moved = map.stations;
    for (std::size_t i = 0; i < 1000 && i < moved.size(); ++i) {
        auto copy = std::make_shared<StationData>(*moved[i]);
        copy->position = copy->position + Point{10, 0};
        moved[i] = copy;
    }
    const std::int64_t coloured = e->panel->syntax()->highlightedBlocks();
    const int rebuilds = e->panel->rebuilds();
    for (auto _ : state) {
        std::swap(map.stations, moved);
        map.notifyListeners();
        e->clock.flush();
    }
    state.counters["blocksColoured"] = static_cast<double>(e->panel->syntax()->highlightedBlocks() - coloured);
    state.counters["rebuilds"] = static_cast<double>(e->panel->rebuilds() - rebuilds);
}
BENCHMARK(BM_ScriptEditorFollowsStationDrag)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) { return vel::bench::runEditorBenchmarks(argc, argv); }
