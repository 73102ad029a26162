/*
 * Pins down name completion for Lua scripts: what is read before the caret, which names are then
 * offered and in what order, and which names the text scanners find in a script. The suggestion
 * tests go through atEnd(), which puts the caret after the last character, and compare names
 * joined by spaces, so a wrong order fails as well as a wrong name. The scanners are also called
 * on their own, which fixes the spelling of the declarations they accept. Half-typed and unclosed
 * source is ordinary input here.
 */
#include "scripting/lua_completion.h"

#include "scripting/lua_tokens.h"

#include <gtest/gtest.h>

#include <string>

namespace vel {
namespace {

QStringList namesOf(const std::vector<LuaSuggestion>& suggestions)
{
    QStringList names;
    for (const LuaSuggestion& s : suggestions)
        names.push_back(s.name);
    return names;
}

std::vector<LuaSuggestion> atEnd(const QString& source)
{
    return computeSuggestions(source, source.size());
}

std::string joined(const QStringList& names)
{
    return names.join(QLatin1Char(' ')).toStdString();
}

TEST(LuaCompletionContext, FindsTheChainAndThePrefixBeforeTheCaret)
{
    // start is the offset of the prefix's first character, and equals the caret when no letter of
    // the word is typed yet. An empty link breaks the chain: in "a..b" nothing stands between the
    // dots, so a is dropped and only b at 3 remains. A caret outside the text gives an empty
    // prefix with start moved to the nearer end: 4 in "abc" gives 3, -2 gives 0.
    const struct {
        const char* source;
        qsizetype caret;
        QStringList chain;
        const char* prefix;
        qsizetype start;
    } cases[] = {
        {"a.b.c", 5, {"a", "b"}, "c", 4},
        {"x = obj.", 8, {"obj"}, "", 8},
        {"(.x", 3, {}, "x", 2},
        {"a..b", 4, {}, "b", 3},
        {"math.fl", 7, {"math"}, "fl", 5},
        {"math.floor(x)", 7, {"math"}, "fl", 5}, // only what lies before the caret counts
        {"", 0, {}, "", 0},
        {"abc", 4, {}, "", 3},
        {"abc", -2, {}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " @" + std::to_string(c.caret));
        const LuaCompletionContext context = resolveCompletionContext(QString::fromUtf8(c.source), c.caret);
        EXPECT_EQ(context.chain, c.chain);
        EXPECT_EQ(context.prefix, QString::fromUtf8(c.prefix));
        EXPECT_EQ(context.start, c.start);
    }
}

TEST(LuaCompletion, OffersTheNamesThatCompleteTheWord)
{
    // Declared out of alphabetical order, so "colour width" shows that the list is sorted. The
    // closing line break puts the text added by each case on a line of its own.
    const QString params = QStringLiteral(
        "local params = declareParams{ {name=\"width\",type=\"number\"}, {name=\"colour\",type=\"color\"} }\n");
    // A word that is already complete is not offered again: "local" leaves only localised, and "k"
    // leaves key but not the loop variable k. Members need a known owner, so the undeclared
    // params.other. gives nothing. A second argument to CanvasObject.new, or the kind circle,
    // leaves the variable without members, and declareParams followed by a parenthesis declares
    // none.
    const struct {
        QString source;
        const char* names;
    } cases[] = {
        {"math.fl", "floor"},
        {"lo", "local"},
        {"local lower = 1\nlocal longer = 2\nlo", "local longer lower"},
        {"local lower = 1\nlocal localised = 2\nlocal", "localised"},
        {params + "params.", "colour width"},
        {params + "params.width.", "value"},
        {params + "params.other.", ""},
        {params + "params.width.value.", ""},
        {"local b = CanvasObject.new(\"box\")\nb.",
         "borderColor borderWidth color cornerRadius height opacity rotation width x y zIndex"},
        {"local t = CanvasObject.new('text')\nt.", "color fontSize opacity rotation text x y zIndex"},
        {"local c = CanvasObject.new(\"box\", {})\nc.", ""},
        {"local c = CanvasObject.new(\"circle\")\nc.", ""},
        {"declareParams({ {name=\"a\"} })\nparams.", ""},
        {"string.g", "gmatch gsub"},
        {"table.", "concat insert move pack remove sort unpack"},
        {"CanvasObject.", "new"},
        {"Lines.", "all byId"},
        {"a.b.c.", ""},
        {"other.", ""},
        {"Can", "CanvasObject"},
        {"for i = 1, 3 do end\nfor key, value in pairs(t) do end\nfor k in x do end\nk", "key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        EXPECT_EQ(joined(namesOf(atEnd(c.source))), c.names);
    }
}

TEST(LuaCompletion, AnEmptyWordOffersEveryNameSortedByCodeUnitWithItsKind)
{
    const std::vector<LuaSuggestion> all = atEnd(QString());
    // Equal sizes also mean that no name is in both lists, since a shared one would be offered
    // once.
    EXPECT_EQ(all.size(), kLuaKeywords.size() + kLuaBuiltins.size());
    EXPECT_EQ(joined(namesOf(all).mid(0, 7)), "CanvasObject Lines and assert break declareParams do");
    // Strictly less, so a duplicate fails too. Code units put capitals first: C is 0x43 and a is
    // 0x61, hence CanvasObject and Lines before and.
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_LT(all[i - 1].name, all[i].name);
    EXPECT_EQ(all[0].kind, LuaSuggestionKind::builtin);
    EXPECT_EQ(all[2].kind, LuaSuggestionKind::keyword);

    // After a line break the locals join them.
    const std::vector<LuaSuggestion> afterBreak = atEnd(QStringLiteral("local zebra = 1\n"));
    EXPECT_EQ(afterBreak.size(), all.size() + 1);
    EXPECT_EQ(afterBreak.back(), (LuaSuggestion{LuaSuggestionKind::local, QStringLiteral("zebra")}));

    // A later set's kind wins: a local named like a builtin is a local, and "local function f" declares a
    // local named "function" as written.
    EXPECT_EQ(atEnd(QStringLiteral("local print=1\npri")),
              (std::vector<LuaSuggestion>{{LuaSuggestionKind::local, QStringLiteral("print")}}));
    const std::vector<LuaSuggestion> function = atEnd(QStringLiteral("local function f"));
    const auto found = std::find_if(function.begin(), function.end(), [](const LuaSuggestion& s) { return s.name == u"function"; });
    // found is read on the next line, so a missing name has to stop the test here.
    ASSERT_NE(found, function.end());
    EXPECT_EQ(found->kind, LuaSuggestionKind::local);

    // Members are members.
    const std::vector<LuaSuggestion> math = atEnd(QStringLiteral("math."));
    EXPECT_EQ(math.size(), 27u);
    EXPECT_EQ(math.front().name, QStringLiteral("abs"));
    EXPECT_EQ(math.back().name, QStringLiteral("ult"));
    EXPECT_TRUE(std::all_of(math.begin(), math.end(), [](const LuaSuggestion& s) { return s.kind == LuaSuggestionKind::member; }));
}

TEST(LuaCompletion, ExtractsLocalsParamsAndCanvasObjectsAsTheirPatternsMatch)
{
    // Names come out by form, not by place: those after local, then those of for-in, then those of
    // a numeric for, which is why i ends the list. Each appears once, though a is declared twice.
    // Only the first name of "local a, b" is taken, and "mylocal c" still yields c.
    EXPECT_EQ(joined(extractLocalNames(QStringLiteral(
                  "local a, b = 1\nfor i=1,2 do end\nfor k , v in pairs(t) do\nlocal a\nend\nmylocal c\nlocal\td\nfor x in y"))),
              "a c d k v x i");
    // "in" must end a word; a numeric for needs "=".
    EXPECT_EQ(joined(extractLocalNames(QStringLiteral("for q inside do\nfor r, s ins\nfor w == 1"))), "w");

    // Only non-empty names in double quotes at the declaration's top level count, which leaves out
    // nested and single. The mention inside the Lua comment is passed over because no brace
    // follows it.
    const struct {
        const char* source;
        const char* names;
    } params[] = {
        {"declareParams{ {name=\"a\"}, { name = \"b\", options={ {name=\"nested\"} } }, {name=\"\"}, {name='single'} }",
         "a b"},
        // Braces inside strings count like any other: this one ends the declaration early.
        {"declareParams{ {name=\"a\", label=\"}\"}, {name=\"b\"} }", "a"},
        {"x = 1 -- declareParams is called below\ndeclareParams { {name=\"late\"} }", "late"},
        {"declareParams{ {name=\"first\"} }\ndeclareParams{ {name=\"second\"} }", "first"},
        {"declareParams{ {name=\"unclosed", ""},
        {"", ""},
    };
    for (const auto& c : params) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(joined(extractParamNames(QString::fromUtf8(c.source))), c.names);
    }

    // The later assignment to a replaces box with text. b is accepted although its two quotes
    // differ, while the second argument of c and the digit in d's kind prevent a match.
    const std::map<QString, QString> kinds = extractCanvasObjectVariableKinds(QStringLiteral(
        "local a = CanvasObject.new( \"box\" )\nlocal b=CanvasObject.new('text\")\nlocal a = CanvasObject.new(\"text\")\n"
        "local c = CanvasObject.new(\"box\", {x=1})\nlocal d = CanvasObject.new(\"b0x\")"));
    EXPECT_EQ(kinds, (std::map<QString, QString>{{"a", "text"}, {"b", "text"}}));
}

} // namespace
} // namespace vel
