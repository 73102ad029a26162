/*
 * Colours Lua text block by block on top of Qt's highlighter. Colours per token kind are turned
 * into ready text formats; highlightBlock scans a block's tokens, paints them as runs through
 * colourRun and stores what is still open as the block's state. That state is the only link
 * between blocks, so each pass has to set it.
 */
#include "pages/professional/widgets/lua_syntax_controller.h"

#include "strale_ui/theme/typography.h"

namespace vel {

LuaSyntaxColors LuaSyntaxColors::fromScheme(const ColourScheme& scheme)
{
    LuaSyntaxColors colors;
    const auto set = [&](LuaTokenKind kind, ColourRole role) { colors.byKind[static_cast<std::size_t>(kind)] = scheme[role]; };
    set(LuaTokenKind::comment, ColourRole::mutedForeground);
    set(LuaTokenKind::plain, ColourRole::foreground);
    set(LuaTokenKind::keyword, ColourRole::red);
    set(LuaTokenKind::string, ColourRole::green);
    set(LuaTokenKind::builtin, ColourRole::blue);
    set(LuaTokenKind::number, ColourRole::yellow);
    return colors;
}

TextStyle luaEditorTextStyle()
{
    TextStyle style;
    style.size = 12.0;
    style.weight = 300;
    return monoStyle(style);
}

LuaSyntaxController::LuaSyntaxController(QTextDocument* document) : QSyntaxHighlighter(document)
{
    for (std::size_t i = 0; i < formats_.size(); ++i)
        formats_[i].setForeground(toQColor(colors_.byKind[i]));
}

void LuaSyntaxController::setColors(const LuaSyntaxColors& colors)
{
    if (colors == colors_)
        return;
    colors_ = colors;
    // The formats must be renewed before rehighlight, which runs highlightBlock at once and reads
    // them.
    for (std::size_t i = 0; i < formats_.size(); ++i)
        formats_[i].setForeground(toQColor(colors_.byKind[i]));
    rehighlight();
}

void LuaSyntaxController::colourRun(qsizetype start, qsizetype end, LuaTokenKind kind)
{
    if (end > start)
        setFormat(static_cast<int>(start), static_cast<int>(end - start), formats_[static_cast<std::size_t>(kind)]);
}

void LuaSyntaxController::highlightBlock(const QString& text)
{
    ++highlightedBlocks_;
    const QStringView view(text);
    qsizetype pos = 0;
    BlockState open = openNothing;
    // A long bracket opened in an earlier block goes on until its "]]".
    const int previous = previousBlockState();
    // The first block has no predecessor and gets -1 here, which matches neither state, so it
    // starts with nothing open.
    if (previous == openComment || previous == openString) {
        const LuaTokenKind kind = previous == openComment ? LuaTokenKind::comment : LuaTokenKind::string;
        bool closed = false;
        pos = luaLongBracketEnd(view, 0, &closed);
        colourRun(0, pos, kind);
        if (!closed)
            open = static_cast<BlockState>(previous);
    }
    // Neighbouring tokens of one kind are coloured as one run.
    qsizetype runStart = pos;
    // The first run is empty and plain. If the first token is of another kind, colourRun gets an
    // empty range and drops it.
    LuaTokenKind runKind = LuaTokenKind::plain;
    while (pos < view.size()) {
        bool unclosed = false;
        const LuaToken token = scanLuaToken(view, pos, &unclosed);
        if (token.kind != runKind) {
            colourRun(runStart, token.start, runKind);
            runStart = token.start;
            runKind = token.kind;
        }
        if (unclosed)
            open = token.kind == LuaTokenKind::comment ? openComment : openString;
        pos = token.end;
    }
    colourRun(runStart, view.size(), runKind);
    // When this differs from the block's earlier state, Qt goes on to the next block. That is how
    // an opened or closed long bracket recolours the text after it.
    setCurrentBlockState(open);
}

} // namespace vel
