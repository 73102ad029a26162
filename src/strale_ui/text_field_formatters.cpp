// Number literals, the small arithmetic of numeric fields and the stock input formatters: text rules
// with no widget behind them.

#include "strale_ui/text_field.h"

#include "json/format_double.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

namespace vel {

namespace {

bool isSpaceChar(QChar c)
{
    return c.isSpace();
}

// Returns a view into the caller's characters, not a copy, so the original text must outlive the
// result. A text of white space alone gives an empty view.
QStringView trimmed(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isSpaceChar(text[start]))
        ++start;
    while (end > start && isSpaceChar(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

// A strict decimal literal without white space: [+-] (digits [. digits*] | . digits) [(e|E) [+-] digits].
std::optional<double> parseBareLiteral(QStringView text)
{
    // Needed before the sign check below, which reads the first character without testing the
    // length.
    if (text.isEmpty())
        return std::nullopt;
    std::string ascii;
    ascii.reserve(static_cast<std::size_t>(text.size()));
    qsizetype i = 0;
    // Counts ASCII digits only. Digits of other scripts end the run, which keeps the later
    // conversion to char lossless.
    const auto digitsAt = [&text](qsizetype at) {
        qsizetype n = 0;
        while (at + n < text.size() && text[at + n] >= u'0' && text[at + n] <= u'9')
            ++n;
        return n;
    };
    if (text[i] == u'+' || text[i] == u'-')
        ++i;
    const qsizetype whole = digitsAt(i);
    i += whole;
    qsizetype fraction = 0;
    if (i < text.size() && text[i] == u'.') {
        ++i;
        fraction = digitsAt(i);
        i += fraction;
    }
    // One side of the point may be empty, so "5." and ".5" pass, but a lone ".", "+" or "-" has no
    // digit at all and fails.
    if (whole == 0 && fraction == 0)
        return std::nullopt;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
            ++i;
        const qsizetype exponent = digitsAt(i);
        if (exponent == 0)
            return std::nullopt;
        i += exponent;
    }
    // The grammar must use up the whole text: "12px" stops at index 2 of 4 and is refused.
    if (i != text.size())
        return std::nullopt;
    for (QChar c : text)
        ascii.push_back(static_cast<char>(c.unicode()));
    // from_chars takes no leading '+'.
    const char* begin = ascii.data() + (ascii[0] == '+' ? 1 : 0);
    double value = 0.0;
    // A literal beyond the range of a double, such as "1e999", sets an error here and so gives no
    // value.
    const auto [end, error] = std::from_chars(begin, ascii.data() + ascii.size(), value);
    if (error != std::errc() || end != ascii.data() + ascii.size())
        return std::nullopt;
    return value;
}

// Every failure inside the parser is thrown as this type, so evaluateMathExpression has one thing
// to catch.
class ParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Recursive descent over the expression grammar; only U+0020 is skipped.
class ExprParser {
public:
    // Keeps only a view of the text, which must outlive the parser. The position and depth are
    // never reset, so one parser reads one text once.
    explicit ExprParser(QStringView text) : text_(text) {}

    // Anything left after a complete expression is an error: "2 3" reads 2, stops before the 3 and
    // throws.
    double parse()
    {
        const double value = expression();
        skipSpaces();
        if (pos_ != text_.size())
            throw ParseError("unexpected text");
        return value;
    }

private:
    void skipSpaces()
    {
        while (pos_ < text_.size() && text_[pos_] == u' ')
            ++pos_;
    }
    bool take(char16_t c)
    {
        skipSpaces();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Each nested parenthesis or unary sign is one level deeper.
    struct Depth {
        // Counts a level for as long as the object lives, so returns and exceptions both give it
        // back. The limit bounds the recursion, as a long run of "(" or "-" would otherwise
        // exhaust the stack.
        explicit Depth(int& depth) : depth_(depth)
        {
            if (++depth_ > kMaxExpressionDepth)
                throw ParseError("expression nested too deeply");
        }
        ~Depth() { --depth_; }
        int& depth_;
    };

    // The loop groups from the left: "10-4-3" is 6 and then 3. Products are read whole by term()
    // first, so "2+3*4" is 14.
    double expression()
    {
        double value = term();
        for (;;) {
            if (take(u'+'))
                value += term();
            else if (take(u'-'))
                value -= term();
            else
                return value;
        }
    }
    // Also groups from the left, so "12/3*2" is 8. Division by zero is not stopped here; the
    // infinity or NaN it yields is refused by evaluateMathExpression.
    double term()
    {
        double value = unary();
        for (;;) {
            if (take(u'*'))
                value *= unary();
            else if (take(u'/'))
                value /= unary();
            else
                return value;
        }
    }
    // A sign binds tighter than * and /, and may follow them: "2*-3" is -6. Signs may repeat, with
    // "--3" giving 3 two levels deep.
    double unary()
    {
        skipSpaces();
        if (take(u'-')) {
            Depth d(depth_);
            return -unary();
        }
        if (take(u'+')) {
            Depth d(depth_);
            return unary();
        }
        return primary();
    }
    double primary()
    {
        skipSpaces();
        if (take(u'(')) {
            Depth d(depth_);
            const double value = expression();
            if (!take(u')'))
                throw ParseError("expected )");
            return value;
        }
        return number();
    }
    double number()
    {
        skipSpaces();
        const qsizetype start = pos_;
        // Takes the whole run of digits and points, so "1.2.3" reaches the literal parser in one
        // piece and is refused there. Exponents are not read, so "1e3+1" fails at the "e".
        while (pos_ < text_.size() && ((text_[pos_] >= u'0' && text_[pos_] <= u'9') || text_[pos_] == u'.'))
            ++pos_;
        if (pos_ == start)
            throw ParseError("expected a number");
        const auto value = parseBareLiteral(text_.mid(start, pos_ - start));
        if (!value)
            throw ParseError("bad number literal");
        return *value;
    }

    QStringView text_;
    qsizetype pos_ = 0;
    int depth_ = 0;
};

// Turns "12.500" into "12.5" and "3.0" into "3". A text without a point is left alone, as the
// zeros of "100" count, and so is one with an exponent, whose last zeros belong to the exponent.
QString stripFractionZeros(QString text)
{
    if (!text.contains(u'.') || text.contains(u'e') || text.contains(u'E'))
        return text;
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

} // namespace

std::optional<double> parseNumberLiteral(QStringView text)
{
    const auto value = parseBareLiteral(trimmed(text));
    // Beyond a double's range is no number.
    if (value && !std::isfinite(*value))
        return std::nullopt;
    return value;
}

QString formatStepNumber(double value)
{
    return stripFractionZeros(QString::fromStdString(json::formatDouble(value)));
}

std::optional<double> evaluateMathExpression(QStringView text)
{
    const QStringView t = trimmed(text);
    if (t.isEmpty())
        return std::nullopt;
    // Tried before the expression parser because it also accepts exponents: "1e3" gives 1000 here,
    // though the parser below can't read it.
    if (const auto plain = parseBareLiteral(t)) {
        if (!std::isfinite(*plain))
            return std::nullopt;
        return plain;
    }
    try {
        const double value = ExprParser(t).parse();
        // Catches results such as "1/0" or "0/0", which parse without an error but have no finite
        // value.
        if (!std::isfinite(value))
            return std::nullopt;
        return value;
    } catch (const ParseError&) {
        return std::nullopt;
    }
}

QString formatResolvedNumber(double value)
{
    // The bound keeps the cast to long long within range. NaN and infinity fail this test and go
    // on to the branch below.
    if (value == std::round(value) && std::abs(value) < 1e15) {
        const double whole = value == 0.0 ? 0.0 : value; // no "-0"
        return QString::number(static_cast<long long>(whole));
    }
    QString text = stripFractionZeros(QString::fromStdString(json::formatFixed(value, 4)));
    // A tiny negative value written as "-0.0000" is stripped to "-0", so the sign is dropped here.
    return text == QStringLiteral("-0") ? QStringLiteral("0") : text;
}

namespace TextInputFormatters {

TextInputFormatter allowOnly(std::function<bool(QChar)> allowed)
{
    return [allowed = std::move(allowed)](const TextEditingValue&, const TextEditingValue& value) {
        TextEditingValue result;
        int removedBeforeStart = 0;
        int removedBeforeEnd = 0;
        for (int i = 0; i < value.text.size(); ++i) {
            if (allowed(value.text[i])) {
                result.text.append(value.text[i]);
                continue;
            }
            // Only characters removed before a selection edge move it. For "1a2b" with selection 1
            // to 3, the "a" at index 1 moves the end but not the start, giving "12" with selection
            // 1 to 2.
            if (i < value.selectionStart)
                ++removedBeforeStart;
            if (i < value.selectionEnd)
                ++removedBeforeEnd;
        }
        result.selectionStart = value.selectionStart - removedBeforeStart;
        result.selectionEnd = value.selectionEnd - removedBeforeEnd;
        return result;
    };
}

// Filters single characters and does not check the grammar, so an unfinished input such as "2*("
// can be typed.
TextInputFormatter mathExpression()
{
    return allowOnly([](QChar c) {
        return (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'*' || c == u'/' || c == u'(' || c == u')' ||
               c == u'.' || c == u'%' || c.isSpace();
    });
}

TextInputFormatter mathExpressionEvaluator()
{
    return [](const TextEditingValue&, const TextEditingValue& value) {
        const QStringView t = trimmed(value.text);
        // A plain number stays exactly as typed, so "1.50" is not rewritten to "1.5" and the
        // selection is kept.
        if (parseBareLiteral(t))
            return value;
        const auto result = evaluateMathExpression(t);
        // An expression that can't be worked out, such as "2*", is left in place for the user to
        // go on with; "2*3" is replaced by "6" with the caret behind it.
        if (!result)
            return value;
        return TextEditingValue::caretAtEnd(formatResolvedNumber(*result));
    };
}

} // namespace TextInputFormatters

} // namespace vel
