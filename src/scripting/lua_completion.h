#pragma once

// Completion for the script editor, from the text alone: it never runs or parses the script. Offsets are
// UTF-16 code units of the source. Every call scans the whole source; nothing is cached.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <map>
#include <vector>

namespace vel {

enum class LuaSuggestionKind : std::uint8_t { keyword, builtin, local, member };

struct LuaSuggestion {
    LuaSuggestionKind kind = LuaSuggestionKind::keyword;
    QString name;

    friend bool operator==(const LuaSuggestion&, const LuaSuggestion&) = default;
};

struct LuaCompletionContext {
    // The dotted names before the word at the caret, outermost first.
    QStringList chain;
    // The word's characters before the caret.
    QString prefix;
    // Where the word starts: an accepted suggestion replaces start…caret.
    qsizetype start = 0;

    friend bool operator==(const LuaCompletionContext&, const LuaCompletionContext&) = default;
};

LuaCompletionContext resolveCompletionContext(QStringView source, qsizetype caret);

// The names that may complete the word before the caret, sorted by code unit, each once.
std::vector<LuaSuggestion> computeSuggestions(QStringView source, qsizetype caret);

// Names declared by `local` and by `for`, each once, in order of discovery (scope is ignored).
QStringList extractLocalNames(QStringView source);

// The double-quoted names of the first `declareParams{ … }`'s entries, in source order.
QStringList extractParamNames(QStringView source);

// Locals bound to `CanvasObject.new("kind")`, to their kind; a later binding wins.
std::map<QString, QString> extractCanvasObjectVariableKinds(QStringView source);

} // namespace vel
