/*
 * Turns numbers, colours and text into the fragments of SVG and CSS that the export writes. The
 * append functions add to the caller's string, so a document can grow in one buffer. Element text
 * and attribute values share one escaping routine with a flag for the stricter attribute rules,
 * and CSS strings have their own, but both leave out the characters that invalidAt reports.
 */
#include "rendering/export/svg_markup.h"

#include "core/debug_log.h"
#include "rendering/export/plain_number.h"

#include <charconv>
#include <cmath>

namespace vel {

void appendSvgNumber(std::string& out, double value)
{
    appendPlainNumber(out, value, 3, "SvgDrawTarget");
}

std::string svgNumber(double value)
{
    std::string out;
    appendSvgNumber(out, value);
    return out;
}

void appendSvgHexColor(std::string& out, Color color)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    out += '#';
    // Each channel gives two digits, high half first: 171 is 10 * 16 + 11 and becomes "ab". Alpha
    // is not written.
    for (const int c : {color.red(), color.green(), color.blue()}) {
        out += kDigits[(c >> 4) & 0xF];
        out += kDigits[c & 0xF];
    }
}

namespace {

// The length of the XML-invalid character at text[i] (C0 controls other than tab and line breaks, U+FFFE,
// U+FFFF), or 0.
std::size_t invalidAt(std::string_view text, std::size_t i)
{
    // Compared as unsigned, since UTF-8 bytes from 0x80 up could otherwise be negative and pass
    // for control characters.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
        return 1;
    // U+FFFE is EF BF BE and U+FFFF is EF BF BF in UTF-8; masking the lowest bit matches both. The
    // length check keeps a cut-off sequence at the end from being read past.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF
        && (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE)
        return 3;
    return 0;
}

// Copies unescaped stretches whole instead of byte by byte. For "a<b" the loop appends "a" and
// "&lt;" at index 1, sets plain to 2, and the tail "b" follows after the loop.
void appendEscaped(std::string& out, std::string_view text, bool attribute)
{
    bool dropped = false;
    std::size_t plain = 0; // start of the pending stretch that needs no escape
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char* replacement = nullptr;
        switch (c) {
        case '&': replacement = "&amp;"; break;
        case '<': replacement = "&lt;"; break;
        case '>': replacement = "&gt;"; break;
        case '"': replacement = attribute ? "&quot;" : nullptr; break;
        case '\'': replacement = attribute ? "&apos;" : nullptr; break;
        // Kept as characters, an attribute's line breaks would read back as blanks.
        case '\n': replacement = attribute ? "&#10;" : nullptr; break;
        // Escaped in element text too, because an XML parser turns a raw carriage return into a
        // line feed.
        case '\r': replacement = "&#13;"; break;
        case '\t': replacement = attribute ? "&#9;" : nullptr; break;
        default: break;
        }
        const std::size_t invalid = replacement ? 0 : invalidAt(text, i);
        if (!replacement && !invalid)
            continue;
        out.append(text.substr(plain, i - plain));
        if (replacement) {
            out += replacement;
        } else {
            dropped = true;
            // Together with the loop's own increment this passes the whole character: three bytes
            // at index 4 move i to 6, and plain to 7.
            i += invalid - 1;
        }
        plain = i + 1;
    }
    out.append(text.substr(plain));
    if (dropped)
        debugLog("SvgDrawTarget: dropped characters XML does not allow from a text");
}

} // namespace

void appendXmlText(std::string& out, std::string_view text) { appendEscaped(out, text, false); }

void appendXmlAttribute(std::string& out, std::string_view text) { appendEscaped(out, text, true); }

std::string cssStringContent(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\\': out += "\\\\"; continue;
        case '\'': out += "\\'"; continue;
        // Written as a code because a backslash before the quote would leave the quote itself in
        // the text, where it could end an attribute. The blank ends the code, so that a following
        // digit or letter such as "b" is not read as part of it.
        case '"': out += "\\22 "; continue;
        case '<': out += "\\3C "; continue;
        case '>': out += "\\3E "; continue;
        case '&': out += "\\26 "; continue;
        case '\n': out += "\\A "; continue;
        case '\r': out += "\\D "; continue;
        case '\f': out += "\\C "; continue;
        default: break;
        }
        // Form feed and the line breaks were escaped above and never get here; other invalid
        // characters are dropped without a log entry.
        if (const std::size_t invalid = invalidAt(text, i)) {
            i += invalid - 1;
            continue;
        }
        out += c;
    }
    return out;
}

} // namespace vel
