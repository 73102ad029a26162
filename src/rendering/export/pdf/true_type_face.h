#pragma once

// A TrueType (glyf) font file read defensively, and the subset of it that a PDF embeds. The bytes may come
// from a map file or the network: every table, loca entry and composite component is checked against the
// file before use, and reading fails with TrueTypeError rather than reading outside the bytes.
//
// A subset keeps the glyph ids of the whole face (so text written with the face's own ids stays valid):
// glyphs outside the kept set become empty, and only the tables a CIDFontType2 needs are written.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

class TrueTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Glyph ids of one face as a bitset; ids at or past size() are not set.
class GlyphSet {
public:
    GlyphSet() = default;
    explicit GlyphSet(std::size_t glyphCount) : words_((glyphCount + 63) / 64, 0), size_(glyphCount) {}

    std::size_t size() const { return size_; }
    bool contains(std::size_t glyph) const { return glyph < size_ && (words_[glyph / 64] >> (glyph % 64) & 1u); }
    void insert(std::size_t glyph)
    {
        if (glyph < size_)
            words_[glyph / 64] |= std::uint64_t{1} << (glyph % 64);
    }
    std::vector<std::uint16_t> ids() const;
    friend bool operator==(const GlyphSet&, const GlyphSet&) = default;

private:
    std::vector<std::uint64_t> words_;
    std::size_t size_ = 0;
};

class TrueTypeFace {
public:
    // Nesting of composite glyphs beyond this fails the face.
    static constexpr int kMaxCompositeDepth = 16;

    // Fails with TrueTypeError: not an sfnt, CFF outlines ("OTTO"), a table outside the file, a missing
    // table, loca out of order or outside glyf, a glyph shorter than its header, a composite naming a
    // glyph past the end, nested too deep or in a cycle. The bytes must outlive the face.
    static TrueTypeFace read(std::string_view bytes);

    int glyphCount() const { return glyphCount_; }
    int unitsPerEm() const { return unitsPerEm_; }
    // A table's bytes, empty when the face has none.
    std::string_view table(std::string_view tag) const;
    // The outline bytes of a glyph (empty for a blank glyph or an id past the end).
    std::string_view glyph(int id) const;
    // The glyphs a composite glyph names directly; none for a simple one.
    const std::vector<std::uint16_t>& components(int id) const;

    // The glyphs plus every glyph their composites name, at any depth, and .notdef.
    GlyphSet closure(const GlyphSet& used) const;
    // A TrueType file of the same glyph ids holding the outlines of closure(used) only (each padded to four
    // bytes), with head, hhea, hmtx, maxp, loca (in head's form), glyf and, when present, OS/2, cvt, fpgm
    // and prep.
    std::string subset(const GlyphSet& used) const;

private:
    struct Table {
        std::uint32_t tag = 0;
        std::string_view bytes;
    };

    std::vector<Table> tables_;
    int glyphCount_ = 0;
    int unitsPerEm_ = 0;
    bool longLoca_ = false;
    std::vector<std::uint32_t> loca_; // glyphCount + 1 offsets into glyf
    // Components per glyph; only composites have any.
    std::vector<std::vector<std::uint16_t>> components_;
};

// The subset file's glyph set read back: every glyph with outline bytes, and .notdef.
GlyphSet outlinedGlyphs(const TrueTypeFace& face);

// The six capitals and "+" that name a subset, from the face's name and the glyphs it keeps.
std::string subsetTag(std::string_view baseName, const GlyphSet& kept);

} // namespace vel
