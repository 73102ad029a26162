/*
 * Turns a path or file name into a readable title. prettifyFileName takes the last path component,
 * drops the extension, lets a chain of passes insert spaces at word boundaries and then
 * capitalises each word. For example, "maps/myHTTPMap_v2.vel" becomes "My HTTP Map V 2".
 */
#include "core/display_name.h"

#include <QString>
#include <QStringList>

namespace vel {

std::string_view fileNameOfPath(std::string_view path)
{
    // Both separators count on every platform. A path that ends in one gives an empty name.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

QString fileNameOfPath(const QString& path)
{
    // A missing separator gives -1, so with neither present the text is taken from position 0,
    // whole.
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(slash + 1);
}

namespace {

// These tests cover ASCII only, so accented letters are neither case and do not cause a split.
bool isLower(QChar c) { return c >= u'a' && c <= u'z'; }
bool isUpper(QChar c) { return c >= u'A' && c <= u'Z'; }
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool isLetter(QChar c) { return isLower(c) || isUpper(c); }

// Each pass below replaces non-overlapping matches from left to right, as one regex replace-all would.

QString collapseSeparators(const QString& s)
{
    QString out;
    out.reserve(s.size());
    bool inRun = false;
    for (QChar c : s) {
        // A mixed run such as "_-" becomes one space.
        const bool separator = c == u'_' || c == u'-' || c == u'.' || c.isSpace();
        if (separator) {
            if (!inRun)
                out += u' ';
            inRun = true;
        } else {
            out += c;
            inRun = false;
        }
    }
    return out;
}

// A space between each non-overlapping pair of a character matching `first` followed by one matching
// `second`, e.g. ([a-z0-9])([A-Z]) -> "$1 $2".
template <typename First, typename Second>
QString splitPairs(const QString& s, First first, Second second)
{
    QString out;
    qsizetype i = 0;
    while (i < s.size()) {
        if (i + 1 < s.size() && first(s[i]) && second(s[i + 1])) {
            out += s[i];
            out += u' ';
            out += s[i + 1];
            // Both characters are consumed, so the second cannot begin another pair. "a1b2"
            // becomes "a 1b 2" with letter and digit pairs, as a digit before a letter is no
            // match.
            i += 2;
        } else {
            out += s[i++];
        }
    }
    return out;
}

QString splitLowerUpper(const QString& s)
{
    return splitPairs(s, [](QChar c) { return isLower(c) || isDigit(c); }, isUpper);
}

QString splitLetterDigit(const QString& s)
{
    return splitPairs(s, isLetter, isDigit);
}

// ([A-Z]+)([A-Z][a-z]) -> "$1 $2": a run of capitals followed by a lower-case letter splits before its last capital.
QString splitCapitalRuns(const QString& s)
{
    QString out;
    qsizetype i = 0;
    while (i < s.size()) {
        if (!isUpper(s[i])) {
            out += s[i++];
            continue;
        }
        qsizetype end = i;
        while (end < s.size() && isUpper(s[end]))
            ++end;
        // In "HTTPServer" the run ends at index 5: "HTTP" is copied, then a space and "Se", and
        // scanning resumes at index 6. A lone capital, as in "Server", has nothing to split off.
        if (end - i >= 2 && end < s.size() && isLower(s[end])) {
            out += s.mid(i, end - 1 - i);
            out += u' ';
            out += s.mid(end - 1, 2);
            i = end + 1;
        } else {
            out += s.mid(i, end - i);
            i = end;
        }
    }
    return out;
}

} // namespace

std::string prettifyFileName(std::string_view pathOrName)
{
    const QString input = QString::fromUtf8(pathOrName.data(), static_cast<qsizetype>(pathOrName.size()));
    const QString trimmed = input.trimmed();
    // Blank input comes back unchanged, with its spaces.
    if (trimmed.isEmpty())
        return std::string(pathOrName);

    QString name = fileNameOfPath(trimmed);
    // Has to precede the passes, which would turn the dot into a space and leave "vel" as a word.
    if (name.endsWith(QStringLiteral(".vel"), Qt::CaseInsensitive))
        name.chop(4);

    name = splitLetterDigit(splitCapitalRuns(splitLowerUpper(collapseSeparators(name))));

    QStringList words;
    for (const QString& word : name.split(u' ', Qt::SkipEmptyParts)) {
        // Only the first letter is raised and the rest keeps its case, so inner capitals survive.
        if (word == word.toUpper())
            words << word;
        else
            words << word.left(1).toUpper() + word.mid(1);
    }
    // Names such as ".vel" or "___" leave no words, so the trimmed input is shown instead of an
    // empty title.
    if (words.isEmpty())
        return trimmed.toStdString();
    return words.join(u' ').toStdString();
}

} // namespace vel
