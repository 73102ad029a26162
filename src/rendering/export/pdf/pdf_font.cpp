/*
 * Turns characters into the codes and advances that text drawing needs, and at save time writes
 * the PDF objects describing the font. Each first lookup of a character is cached and also
 * recorded as used; that record later drives the subset, the width list and the ToUnicode map. So
 * the parts must be made after the last text has been written. An embedded face works with glyph
 * ids, a standard face with single WinAnsi bytes.
 */
#include "rendering/export/pdf/pdf_font.h"

#include "core/debug_log.h"
#include "rendering/export/pdf/pdf_writer.h"

#include <QList>
#include <QString>

#include <cstdio>

namespace vel {

namespace {

#include "rendering/export/pdf/helvetica_widths.inc"

// Tables start at code 32, so callers subtract 32 from the code. A name not listed gets the
// regular widths.
const std::uint16_t* standardWidths(std::string_view name)
{
    if (name == "Helvetica-Bold")
        return kHelveticaBoldWidths;
    if (name == "Helvetica-Oblique")
        return kHelveticaObliqueWidths;
    if (name == "Helvetica-BoldOblique")
        return kHelveticaBoldObliqueWidths;
    return kHelveticaWidths;
}

// A PDF name made of the letters, digits and hyphens of text.
std::string nameOf(const QString& text)
{
    // Other characters would need escaping in a PDF name. "Noto Sans" becomes "NotoSans", and a
    // name with none of the allowed characters becomes "Font".
    std::string out;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-')
            out += static_cast<char>(u);
    }
    return out.empty() ? "Font" : out;
}

// Big-endian and signed: bytes FF F6 give -10. A read past the end gives 0, so a missing table
// yields zeros instead of a failure.
int readInt16(const QByteArray& table, int at)
{
    if (at + 2 > table.size())
        return 0;
    return static_cast<std::int16_t>((static_cast<unsigned char>(table[at]) << 8) | static_cast<unsigned char>(table[at + 1]));
}

// The mask undoes the sign extension: -10 becomes 65526.
int readUint16(const QByteArray& table, int at) { return readInt16(table, at) & 0xFFFF; }

void appendHex4(std::string& out, unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
    out += text;
}

std::string utf8Of(char32_t c) { return QString::fromUcs4(&c, 1).toStdString(); }

} // namespace

PdfFont::PdfFont(int object, QByteArray trueType) : object_(object), bytes_(std::move(trueType))
{
    // Our reader checks the untrusted bytes before Qt sees them.
    try {
        face_ = TrueTypeFace::read(std::string_view(bytes_.constData(), static_cast<std::size_t>(bytes_.size())));
    } catch (const TrueTypeError& e) {
        // The face stays empty here, which is what valid() tests, so callers learn of the failure
        // through valid() and error() and not by an exception.
        error_ = e.what();
        return;
    }
    // At a pixel size of 1000 the advances and metrics come out directly in thousandths of the
    // font size, the unit PDF widths use. Hinting is off so that they are not fitted to a pixel
    // grid.
    raw_ = QRawFont(bytes_, 1000, QFont::PreferNoHinting);
    if (!raw_.isValid()) {
        error_ = "the font engine cannot read it";
        // Dropped so that valid() is true only when both readers accept the bytes.
        face_.reset();
        return;
    }
    baseName_ = nameOf(raw_.familyName()) + "-" + nameOf(raw_.styleName());
    usedGlyphs_ = GlyphSet(static_cast<std::size_t>(face_->glyphCount()));
}

// The widths are looked up from the member, not from the parameter, which has been moved from;
// this relies on the name being declared before the widths.
PdfFont::PdfFont(int object, std::string baseName, std::shared_ptr<std::set<char32_t>> missed)
    : object_(object), standard_(true), baseName_(std::move(baseName)), widths_(standardWidths(baseName_)),
      missed_(std::move(missed))
{
}

bool PdfFont::valid() const
{
    if (standard_)
        return true;
    return face_.has_value();
}

PdfFont::Glyph PdfFont::glyph(char32_t character)
{
    // A hit skips the recording below, which is fine because the first lookup already did it.
    if (const auto found = cache_.find(character); found != cache_.end())
        return found->second;
    Glyph g;
    if (standard_) {
        // The two ranges where the WinAnsi byte equals the Unicode value. Codes 127 to 159 are
        // left out because WinAnsi differs from Unicode there.
        if ((character >= 32 && character < 127) || (character >= 160 && character <= 255)) {
            g.code = static_cast<std::uint16_t>(character);
        } else {
            g.code = '?';
            // The insert succeeds once per character, which keeps the log to one line each even
            // when several faces share the set.
            if (missed_ && missed_->insert(character).second) {
                char code[16];
                std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(character));
                debugLog("PdfDrawTarget: '" + utf8Of(character) + "' (" + code + ") is not in " + baseName_
                         + ", writing ? instead");
            }
        }
        g.advance = widths_[g.code - 32];
    } else {
        const QList<quint32> ids = raw_.glyphIndexesForString(QString::fromUcs4(&character, 1));
        // Glyph 0 is the face's missing-glyph shape and is used when the engine returns no id.
        g.code = ids.isEmpty() ? 0 : static_cast<std::uint16_t>(ids.front());
        const QList<QPointF> advances = raw_.advancesForGlyphIndexes(QList<quint32>{g.code});
        g.advance = advances.isEmpty() ? 0.0 : advances.front().x();
    }
    cache_.emplace(character, g);
    // Keeps the first entry. When two characters share a glyph, text copied from the PDF yields
    // the one that was looked up first.
    used_.emplace(g.code, std::make_pair(g.advance, character));
    if (!standard_)
        usedGlyphs_.insert(g.code);
    return g;
}

// Measuring counts as use: these lookups put the glyphs into the subset even if the text is never
// drawn.
double PdfFont::advanceOf(std::u32string_view text)
{
    double total = 0.0;
    for (char32_t c : text)
        total += glyph(c).advance;
    return total;
}

void PdfFont::appendCode(std::string& out, const Glyph& glyph) const
{
    if (standard_) {
        char text[4];
        std::snprintf(text, sizeof text, "%02X", glyph.code & 0xFF);
        out += text;
    } else {
        appendHex4(out, glyph.code);
    }
}

// The embedded branch needs a valid face. It reads the used glyphs as they stand, so glyphs looked
// up later are missing from the result.
std::vector<PdfFont::Part> PdfFont::parts(const std::function<int()>& reserve, bool subset) const
{
    std::vector<Part> out;
    if (standard_) {
        out.push_back({object_, "<< /Type /Font /Subtype /Type1 /BaseFont /" + baseName_ + " /Encoding /WinAnsiEncoding >>", {}, false});
        return out;
    }
    std::string fileBytes;
    std::string name = baseName_;
    if (subset) {
        fileBytes = face_->subset(usedGlyphs_);
        // The tag is made from the closure, which is the glyph set the subset really needs. The
        // tagged name must be the same in the font, its descendant and the descriptor.
        name = subsetTag(baseName_, face_->closure(usedGlyphs_)) + baseName_;
    } else {
        fileBytes = bytes_.toStdString();
    }
    // The dictionaries refer to one another, so their numbers are taken before the first one is
    // written.
    const int cid = reserve();
    const int descriptor = reserve();
    const int file = reserve();
    const int toUnicode = reserve();
    out.push_back({object_,
                   "<< /Type /Font /Subtype /Type0 /BaseFont /" + name + " /Encoding /Identity-H /DescendantFonts ["
                       + std::to_string(cid) + " 0 R] /ToUnicode " + std::to_string(toUnicode) + " 0 R >>",
                   {}, false});

    std::string widths = "[";
    // Each used glyph gets its own entry, in rising order of id: glyph 36 with advance 667 is
    // written as "36 [667]". The identity mapping means these ids must be the ones in the font
    // file.
    for (const auto& [code, entry] : used_) {
        widths += ' ' + std::to_string(code) + " [";
        appendPdfNumber(widths, entry.first);
        widths += ']';
    }
    widths += " ]";
    out.push_back({cid,
                   "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + name
                       + " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor "
                       + std::to_string(descriptor) + " 0 R /CIDToGIDMap /Identity /DW 1000 /W " + widths + " >>",
                   {}, false});

    const QByteArray head = raw_.fontTable("head");
    const double unitsPerEm = face_->unitsPerEm();
    // From font units to thousandths: with 2048 units per em, -512 becomes -250.
    const auto scaled = [unitsPerEm](int v) { return pdfNumber(v * 1000.0 / unitsPerEm); };
    const QByteArray post = raw_.fontTable("post");
    // A 16.16 fixed-point number whose high half is signed and low half is not: -9.5 is stored as
    // -10 and 32768, and -10 + 0.5 gives it back.
    const double italicAngle = readInt16(post, 4) + readUint16(post, 6) / 65536.0;
    // 32 marks a nonsymbolic font, 64 an italic one.
    const int flags = 32 | (italicAngle != 0.0 ? 64 : 0);
    out.push_back({descriptor,
                   "<< /Type /FontDescriptor /FontName /" + name + " /Flags " + std::to_string(flags) + " /FontBBox ["
                       + scaled(readInt16(head, 36)) + ' ' + scaled(readInt16(head, 38)) + ' ' + scaled(readInt16(head, 40))
                       + ' ' + scaled(readInt16(head, 42)) + "] /ItalicAngle " + pdfNumber(italicAngle) + " /Ascent "
                       + pdfNumber(raw_.ascent()) + " /Descent " + pdfNumber(-raw_.descent()) + " /CapHeight "
                       + pdfNumber(raw_.capHeight()) + " /StemV 80 /FontFile2 " + std::to_string(file) + " 0 R >>",
                   {}, false});
    // The length before deflating. Braced initializers run left to right, so the size is read
    // before the bytes are moved away.
    out.push_back({file, "<< /Length1 " + std::to_string(fileBytes.size()) + " >>", std::move(fileBytes), true});

    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo << /Registry (Adobe) /Ordering "
        "(UCS) /Supplement 0 >> def\n/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n1 begincodespacerange\n<0000> "
        "<FFFF>\nendcodespacerange\n";
    std::vector<std::pair<std::uint16_t, char32_t>> mapped;
    for (const auto& [code, entry] : used_)
        if (code != 0)
            mapped.emplace_back(code, entry.second);
    // A bfchar block may hold at most 100 entries; 250 glyphs make blocks of 100, 100 and 50.
    for (std::size_t i = 0; i < mapped.size(); i += 100) {
        const std::size_t n = std::min<std::size_t>(100, mapped.size() - i);
        cmap += std::to_string(n) + " beginbfchar\n";
        for (std::size_t j = i; j < i + n; ++j) {
            cmap += '<';
            appendHex4(cmap, mapped[j].first);
            cmap += "> <";
            // Targets are UTF-16, so a character above U+FFFF is written as two units: U+1F600
            // becomes D83DDE00.
            const QString unit = QString::fromUcs4(&mapped[j].second, 1);
            for (QChar c : unit)
                appendHex4(cmap, c.unicode());
            cmap += ">\n";
        }
        cmap += "endbfchar\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    out.push_back({toUnicode, "<< >>", std::move(cmap), true});
    return out;
}

} // namespace vel
