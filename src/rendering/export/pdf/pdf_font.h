#pragma once

// A font of a PDF document: a TrueType face embedded as a Type0 font (Identity-H, so text is written as
// glyph ids; /W and ToUnicode list the glyphs used), subset to the glyphs the text used unless asked to
// embed it whole, or one of the standard Helvetica faces (WinAnsi, Latin-1 only, widths from their
// metric-compatible AFMs). Glyph ids and advances are looked up once per character and face; the glyphs
// used are gathered as a bitset while writing and the subset is made once, at save.

#include "rendering/export/pdf/true_type_face.h"

#include <QByteArray>
#include <QRawFont>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vel {

class PdfFont {
public:
    struct Glyph {
        std::uint16_t code = 0;  // glyph id, or the WinAnsi byte
        double advance = 0.0;    // thousandths of the font size
    };

    // An embedded face; invalid() (with error()) when the bytes are not a TrueType face both our reader
    // and Qt accept.
    PdfFont(int object, QByteArray trueType);
    // A standard face; characters it lacks are written as "?" and noted once each in missed.
    PdfFont(int object, std::string baseName, std::shared_ptr<std::set<char32_t>> missed);

    bool valid() const;
    const std::string& error() const { return error_; }
    const QByteArray& bytes() const { return bytes_; }
    // Glyph ids the text used so far (embedded faces).
    const GlyphSet& usedGlyphs() const { return usedGlyphs_; }
    bool standard() const { return standard_; }
    int object() const { return object_; }
    std::string name() const { return "F" + std::to_string(object_); }
    const std::string& baseName() const { return baseName_; }
    bool used() const { return !used_.empty(); }

    Glyph glyph(char32_t character);
    // The advance of the text in thousandths of the font size.
    double advanceOf(std::u32string_view text);
    // Appends the glyph's code as hex digits (four for embedded faces, two for standard ones).
    void appendCode(std::string& out, const Glyph& glyph) const;

    // The dictionaries and streams of the face, given object numbers to use after its own; returns each
    // (object, dictionary, stream bytes or empty, stream to deflate).
    struct Part {
        int object = 0;
        std::string dictionary;
        std::string stream;
        bool hasStream = false;
    };
    std::vector<Part> parts(const std::function<int()>& reserve, bool subset = true) const;

private:
    int object_ = 0;
    bool standard_ = false;
    std::string baseName_;
    QByteArray bytes_;
    QRawFont raw_;
    std::optional<TrueTypeFace> face_;
    std::string error_;
    GlyphSet usedGlyphs_;
    const std::uint16_t* widths_ = nullptr; // standard faces: codes 32 to 255
    std::shared_ptr<std::set<char32_t>> missed_;
    std::unordered_map<char32_t, Glyph> cache_;
    std::map<std::uint16_t, std::pair<double, char32_t>> used_; // code → (advance, first character)
};

} // namespace vel
