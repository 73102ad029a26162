/*
 * Turns the bytes of a TrueType font into a directory of table views, decoded glyph offsets and
 * lists of composite parts, and writes smaller fonts from them. All validation happens in read, so
 * glyph, closure and subset index the stored offsets and component lists without checking them
 * again. A subset is built by widening the wanted glyphs with closure, rebuilding glyf and loca,
 * blanking the metrics of dropped glyphs and laying the tables out behind a new directory. The
 * checksum over the whole file comes last, because it covers everything written before it.
 */
#include "rendering/export/pdf/true_type_face.h"

#include <algorithm>
#include <bit>

namespace vel {

namespace {

// Packs the first character into the highest byte, so the result compares directly with a tag read
// by u32. Short text is padded with spaces: "cvt" and "cvt " both give 0x63767420.
constexpr std::uint32_t tagOf(std::string_view text)
{
    std::uint32_t tag = 0;
    for (std::size_t i = 0; i < 4; ++i)
        tag = tag << 8 | static_cast<unsigned char>(i < text.size() ? text[i] : ' ');
    return tag;
}

// Reads past the end fail the face; callers check sizes first where a short table is not an error.
std::uint32_t u8(std::string_view b, std::size_t at)
{
    if (at >= b.size())
        throw TrueTypeError("truncated table");
    // Without the unsigned cast a byte such as 0xFF could widen to 0xFFFFFFFF and spoil the shifts
    // in u16 and u32.
    return static_cast<unsigned char>(b[at]);
}
std::uint32_t u16(std::string_view b, std::size_t at) { return u8(b, at) << 8 | u8(b, at + 1); }
std::uint32_t u32(std::string_view b, std::size_t at) { return u16(b, at) << 16 | u16(b, at + 2); }
// Narrowing to 16 bits restores the sign: 0xFFFF reads as -1, the kind of negative contour count
// by which componentsOf recognises a composite.
std::int32_t s16(std::string_view b, std::size_t at) { return static_cast<std::int16_t>(u16(b, at)); }

void put16(std::string& out, std::uint32_t v)
{
    out += static_cast<char>(v >> 8 & 0xFF);
    out += static_cast<char>(v & 0xFF);
}
void put32(std::string& out, std::uint32_t v)
{
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}
// Overwrites bytes that already exist and checks no bounds, so the caller must know that at + 1
// lies inside the string.
void set16(std::string& out, std::size_t at, std::uint32_t v)
{
    out[at] = static_cast<char>(v >> 8 & 0xFF);
    out[at + 1] = static_cast<char>(v & 0xFF);
}
void set32(std::string& out, std::size_t at, std::uint32_t v)
{
    set16(out, at, v >> 16);
    set16(out, at + 2, v & 0xFFFF);
}

// Adds big-endian 32-bit words modulo 2^32. A short tail counts as if padded with zeros (a lone
// byte 0x01 adds 0x01000000), so a table sums the same before and after subset pads it.
std::uint32_t checksum(std::string_view b)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < b.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t j = 0; j < 4; ++j)
            word = word << 8 | (i + j < b.size() ? static_cast<unsigned char>(b[i + j]) : 0u);
        sum += word;
    }
    return sum;
}

// Bytes outside printable ASCII become '?', since the tag comes from the file and ends up in an
// error message.
std::string tagText(std::uint32_t tag)
{
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>(tag >> shift & 0xFF);
        out += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return out;
}

// Component flags of a composite glyph.
constexpr std::uint32_t kArgsAreWords = 0x0001;
constexpr std::uint32_t kHaveScale = 0x0008;
constexpr std::uint32_t kMoreComponents = 0x0020;
constexpr std::uint32_t kHaveXYScale = 0x0040;
constexpr std::uint32_t kHaveTwoByTwo = 0x0080;

std::vector<std::uint16_t> componentsOf(std::string_view glyph, int glyphCount)
{
    std::vector<std::uint16_t> out;
    // A blank glyph, or one whose contour count is not negative, has no components, so an empty
    // result also means "not composite".
    if (glyph.size() < 10 || s16(glyph, 0) >= 0)
        return out;
    std::size_t at = 10;
    for (;;) {
        const std::uint32_t flags = u16(glyph, at);
        const std::uint32_t component = u16(glyph, at + 2);
        if (component >= static_cast<std::uint32_t>(glyphCount))
            throw TrueTypeError("composite glyph names glyph " + std::to_string(component) + " past the last");
        out.push_back(static_cast<std::uint16_t>(component));
        // Flags and glyph id take four bytes, the two arguments four or two more, and a transform
        // may follow. With word arguments and separate x and y scales the record is 4 + 4 + 4 = 12
        // bytes.
        at += 4 + ((flags & kArgsAreWords) ? 4 : 2);
        if (flags & kHaveScale)
            at += 2;
        else if (flags & kHaveXYScale)
            at += 4;
        else if (flags & kHaveTwoByTwo)
            at += 8;
        // The arguments and transform are skipped, not read, so u8 would not notice that they are
        // cut off. A record ending exactly at the glyph's end is accepted.
        if (at > glyph.size())
            throw TrueTypeError("truncated composite glyph");
        if (!(flags & kMoreComponents))
            break;
    }
    return out;
}

} // namespace

// Each step takes the lowest set bit and then clears it, so ids come out ascending: bits 0 and 3
// of word 1 give 64 and 67. subsetTag relies on this order.
std::vector<std::uint16_t> GlyphSet::ids() const
{
    std::vector<std::uint16_t> out;
    for (std::size_t w = 0; w < words_.size(); ++w)
        for (std::uint64_t bits = words_[w]; bits; bits &= bits - 1)
            out.push_back(static_cast<std::uint16_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits))));
    return out;
}

TrueTypeFace TrueTypeFace::read(std::string_view bytes)
{
    TrueTypeFace face;
    if (bytes.size() < 12)
        throw TrueTypeError("not a font file (" + std::to_string(bytes.size()) + " bytes)");
    const std::uint32_t version = u32(bytes, 0);
    if (version == tagOf("OTTO"))
        throw TrueTypeError("CFF outlines (OTTO) cannot be embedded, only TrueType (glyf) ones");
    if (version == tagOf("ttcf"))
        throw TrueTypeError("a font collection, not one font");
    if (version != 0x00010000u && version != tagOf("true"))
        throw TrueTypeError("not a TrueType font");
    const std::size_t tableCount = u16(bytes, 4);
    if (12 + tableCount * 16 > bytes.size())
        throw TrueTypeError("table directory outside the file");
    for (std::size_t i = 0; i < tableCount; ++i) {
        const std::size_t record = 12 + i * 16;
        const std::uint32_t tag = u32(bytes, record);
        // Held in 64 bits so that the sum below cannot wrap: offset 0xFFFFFFF0 with length 0x20
        // would be 0x10 in 32 bits and pass the check.
        const std::uint64_t offset = u32(bytes, record + 8);
        const std::uint64_t length = u32(bytes, record + 12);
        if (offset + length > bytes.size())
            throw TrueTypeError("table '" + tagText(tag) + "' outside the file");
        face.tables_.push_back({tag, bytes.substr(offset, length)});
    }

    // table returns an empty view both for an absent table and for one of no bytes, so either is
    // reported as missing. The minimum sizes cover the fixed offsets read below and the head field
    // that subset overwrites.
    const auto required = [&face](std::string_view tag, std::size_t minimum) {
        const std::string_view t = face.table(tag);
        if (t.size() < minimum)
            throw TrueTypeError(t.empty() ? "no '" + std::string(tag) + "' table" : "'" + std::string(tag) + "' table too short");
        return t;
    };
    const std::string_view head = required("head", 54);
    const std::string_view maxp = required("maxp", 6);
    const std::string_view hhea = required("hhea", 36);
    const std::string_view hmtx = required("hmtx", 4);
    const std::string_view loca = required("loca", 2);
    // A glyf table of no bytes is a face of blank glyphs (a subset may be one); no table is other outlines.
    const auto glyfRecord = std::find_if(face.tables_.begin(), face.tables_.end(),
                                         [](const Table& t) { return t.tag == tagOf("glyf"); });
    if (glyfRecord == face.tables_.end())
        throw TrueTypeError("no 'glyf' table: only TrueType outlines can be embedded");
    const std::string_view glyf = glyfRecord->bytes;

    face.unitsPerEm_ = static_cast<int>(u16(head, 18));
    if (face.unitsPerEm_ < 16 || face.unitsPerEm_ > 16384)
        throw TrueTypeError("units per em out of range");
    const std::int32_t locaFormat = s16(head, 50);
    if (locaFormat != 0 && locaFormat != 1)
        throw TrueTypeError("unknown loca format");
    face.longLoca_ = locaFormat == 1;
    face.glyphCount_ = static_cast<int>(u16(maxp, 4));
    if (face.glyphCount_ < 1)
        throw TrueTypeError("no glyphs");
    const std::size_t metricsCount = u16(hhea, 34);
    const auto glyphs = static_cast<std::size_t>(face.glyphCount_);
    // The first metricsCount glyphs have four bytes each and the rest two: 100 glyphs with 10 full
    // metrics need 40 + 180 = 220 bytes. subset writes into a copy of this table unchecked and
    // depends on this test.
    if (metricsCount < 1 || metricsCount > glyphs || hmtx.size() < metricsCount * 4 + (glyphs - metricsCount) * 2)
        throw TrueTypeError("'hmtx' does not cover the glyphs");

    const std::size_t entry = face.longLoca_ ? 4 : 2;
    // One entry more than there are glyphs, because a glyph ends where the next entry begins.
    if (loca.size() < (glyphs + 1) * entry)
        throw TrueTypeError("'loca' does not cover the glyphs");
    face.loca_.resize(glyphs + 1);
    for (std::size_t i = 0; i <= glyphs; ++i) {
        // The short form stores half the byte offset, so an entry of 50 means byte 100.
        const std::uint32_t offset = face.longLoca_ ? u32(loca, i * 4) : u16(loca, i * 2) * 2;
        // Ascending order keeps the unsigned size subtractions from wrapping. Equal neighbours are
        // allowed and mean a blank glyph.
        if (i > 0 && offset < face.loca_[i - 1])
            throw TrueTypeError("'loca' out of order at glyph " + std::to_string(i));
        if (offset > glyf.size())
            throw TrueTypeError("'loca' points outside 'glyf' at glyph " + std::to_string(i));
        face.loca_[i] = offset;
    }

    face.components_.resize(glyphs);
    bool composites = false;
    for (std::size_t i = 0; i < glyphs; ++i) {
        // A glyph holds at least its header; shorter bytes would read differently once padded.
        if (const std::size_t size = face.loca_[i + 1] - face.loca_[i]; size > 0 && size < 10)
            throw TrueTypeError("glyph " + std::to_string(i) + " shorter than its header");
        face.components_[i] = componentsOf(face.glyph(static_cast<int>(i)), face.glyphCount_);
        composites = composites || !face.components_[i].empty();
    }
    if (composites) {
        // Depth of each composite, with glyphs on the current path marked to catch cycles.
        enum : std::uint8_t { unseen, onPath, done };
        std::vector<std::uint8_t> state(glyphs, unseen);
        std::vector<std::uint8_t> depth(glyphs, 0);
        // A glyph being walked and the index of its next component, so the walk can resume there
        // once a child is finished. An explicit stack takes the place of recursion.
        struct Frame {
            std::uint16_t glyph;
            std::size_t next;
        };
        std::vector<Frame> stack;
        for (std::size_t root = 0; root < glyphs; ++root) {
            if (state[root] != unseen)
                continue;
            stack.push_back({static_cast<std::uint16_t>(root), 0});
            state[root] = onPath;
            while (!stack.empty()) {
                Frame& top = stack.back();
                const auto& parts = face.components_[top.glyph];
                if (top.next < parts.size()) {
                    // The index advances before the push below, which may move the stack's storage
                    // and leave top dangling; the loop then fetches top afresh.
                    const std::uint16_t child = parts[top.next++];
                    // A child still on the path closes a cycle. One already done is merely shared
                    // between composites, and its stored depth is reused.
                    if (state[child] == onPath)
                        throw TrueTypeError("composite glyph " + std::to_string(child) + " contains itself");
                    if (state[child] == unseen) {
                        if (static_cast<int>(stack.size()) > kMaxCompositeDepth)
                            throw TrueTypeError("composite glyphs nested deeper than " + std::to_string(kMaxCompositeDepth));
                        state[child] = onPath;
                        stack.push_back({child, 0});
                    }
                    continue;
                }
                std::uint8_t d = 0;
                for (std::uint16_t child : parts)
                    d = std::max<std::uint8_t>(d, static_cast<std::uint8_t>(depth[child] + 1));
                // The stack test alone is not enough: a child finished earlier with depth 16 gives
                // its parent depth 17 while the stack holds a single frame.
                if (d > kMaxCompositeDepth)
                    throw TrueTypeError("composite glyphs nested deeper than " + std::to_string(kMaxCompositeDepth));
                depth[top.glyph] = d;
                state[top.glyph] = done;
                stack.pop_back();
            }
        }
    }
    return face;
}

// With duplicate tags the first record in the directory wins, the same one that read picks for
// glyf.
std::string_view TrueTypeFace::table(std::string_view tag) const
{
    const std::uint32_t wanted = tagOf(tag);
    for (const Table& t : tables_)
        if (t.tag == wanted)
            return t.bytes;
    return {};
}

// read calls this while it fills components_, so the tables, glyph count and offsets must be in
// place before that loop.
std::string_view TrueTypeFace::glyph(int id) const
{
    if (id < 0 || id >= glyphCount_)
        return {};
    const auto i = static_cast<std::size_t>(id);
    const std::string_view glyf = table("glyf");
    return loca_[i + 1] > loca_[i] ? glyf.substr(loca_[i], loca_[i + 1] - loca_[i]) : std::string_view();
}

const std::vector<std::uint16_t>& TrueTypeFace::components(int id) const
{
    // Gives ids out of range something to refer to that outlives the call.
    static const std::vector<std::uint16_t> none;
    return id >= 0 && id < glyphCount_ ? components_[static_cast<std::size_t>(id)] : none;
}

// Works through a list of pending ids; the test against kept handles shared components once. If
// glyph 5 is made of 2 and 3, asking for 5 alone gives 0, 2, 3 and 5.
GlyphSet TrueTypeFace::closure(const GlyphSet& used) const
{
    GlyphSet kept(static_cast<std::size_t>(glyphCount_));
    std::vector<std::uint16_t> todo = used.ids();
    todo.push_back(0);
    while (!todo.empty()) {
        const std::uint16_t g = todo.back();
        todo.pop_back();
        // The range test matters because the set passed in may have been sized for more glyphs
        // than this face has.
        if (g >= glyphCount_ || kept.contains(g))
            continue;
        kept.insert(g);
        for (std::uint16_t child : components_[g])
            todo.push_back(child);
    }
    return kept;
}

std::string TrueTypeFace::subset(const GlyphSet& used) const
{
    const GlyphSet kept = closure(used);
    const auto glyphs = static_cast<std::size_t>(glyphCount_);

    std::string glyf;
    std::string loca;
    // Halving loses nothing, as the offsets are multiples of four. A short entry too large for 16
    // bits is cut here, but the size test after the loop then rejects the whole subset.
    const auto putLoca = [this, &loca](std::size_t offset) {
        if (longLoca_)
            put32(loca, static_cast<std::uint32_t>(offset));
        else
            put16(loca, static_cast<std::uint32_t>(offset / 2));
    };
    for (std::size_t g = 0; g < glyphs; ++g) {
        // Written for dropped glyphs too, which get the same start as their successor and so no
        // length. With three glyphs, keeping 0 (30 bytes) and 2 (10 bytes) gives offsets 0, 32, 32
        // and 44.
        putLoca(glyf.size());
        if (!kept.contains(g))
            continue;
        glyf += glyph(static_cast<int>(g));
        // Each glyph starts on a four-byte boundary, which both loca forms can express.
        glyf.resize((glyf.size() + 3) & ~std::size_t{3}, '\0');
    }
    putLoca(glyf.size());
    // The short form counts words up to 0xFFFF: the subset is never longer than the face's own glyf.
    if (!longLoca_ && glyf.size() / 2 > 0xFFFF)
        throw TrueTypeError("subset too large for the short 'loca' form");

    // Metrics of dropped glyphs are zeroed; the PDF carries its own widths.
    std::string hmtx(table("hmtx"));
    // hhea is copied unchanged, so hmtx must keep its split and size; entries are blanked in
    // place, not removed.
    const std::size_t metricsCount = u16(table("hhea"), 34);
    for (std::size_t g = 0; g < glyphs; ++g) {
        if (kept.contains(g))
            continue;
        if (g < metricsCount) {
            set32(hmtx, g * 4, 0);
        } else {
            // Glyphs past the full metrics own only a two-byte bearing: with 10 full metrics,
            // glyph 12 has its own at 40 + 4 = 44.
            set16(hmtx, metricsCount * 4 + (g - metricsCount) * 2, 0);
        }
    }

    std::string head(table("head"));
    set32(head, 8, 0); // checkSumAdjustment, set once the file is whole

    std::vector<std::pair<std::string_view, std::string>> out;
    // The directory must be sorted by tag, and capitals sort before small letters. A new table has
    // to be added in its sorted place.
    for (const std::string_view tag : {"OS/2", "cvt ", "fpgm", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "prep"}) {
        if (tag == "glyf")
            out.emplace_back(tag, std::move(glyf));
        else if (tag == "head")
            out.emplace_back(tag, std::move(head));
        else if (tag == "hmtx")
            out.emplace_back(tag, std::move(hmtx));
        else if (tag == "loca")
            out.emplace_back(tag, std::move(loca));
        else if (const std::string_view t = table(tag); !t.empty())
            out.emplace_back(tag, std::string(t));
    }

    std::string file;
    const auto count = static_cast<std::uint32_t>(out.size());
    // Finds the largest power of two not above the table count, for the directory's binary search
    // fields. Ten tables give 8, so the fields are 128, 3 and 32.
    std::uint32_t power = 1;
    std::uint32_t log2 = 0;
    while (power * 2 <= count) {
        power *= 2;
        ++log2;
    }
    put32(file, 0x00010000u);
    put16(file, count);
    put16(file, power * 16);
    put16(file, log2);
    put16(file, count * 16 - power * 16);
    std::size_t offset = 12 + out.size() * 16;
    std::size_t headOffset = 0;
    for (const auto& [tag, bytes] : out) {
        put32(file, tagOf(tag));
        put32(file, checksum(bytes));
        put32(file, static_cast<std::uint32_t>(offset));
        put32(file, static_cast<std::uint32_t>(bytes.size()));
        if (tag == "head")
            headOffset = offset;
        // The directory records the true length, while the offset moves on by the padded one. The
        // loop below must use the same order and padding, or the offsets would point at the wrong
        // bytes.
        offset += (bytes.size() + 3) & ~std::size_t{3};
    }
    for (const auto& [tag, bytes] : out) {
        file += bytes;
        file.resize((file.size() + 3) & ~std::size_t{3}, '\0');
    }
    // The field was zero while the sum was taken and sits on a word boundary, so the words of the
    // finished file add up to this constant modulo 2^32.
    set32(file, headOffset + 8, 0xB1B0AFBAu - checksum(file));
    return file;
}

// A kept glyph without an outline, such as a space, cannot be told from a dropped one here, so the
// result may be smaller than the closure the subset was made from.
GlyphSet outlinedGlyphs(const TrueTypeFace& face)
{
    GlyphSet out(static_cast<std::size_t>(face.glyphCount()));
    out.insert(0);
    for (int g = 0; g < face.glyphCount(); ++g)
        if (!face.glyph(g).empty())
            out.insert(static_cast<std::size_t>(g));
    return out;
}

// The same name and glyphs give the same tag, whatever order the glyphs were inserted in, because
// ids returns them sorted.
std::string subsetTag(std::string_view baseName, const GlyphSet& kept)
{
    // FNV-1a over the name and the kept ids, spelt in base 26.
    std::uint64_t hash = 1469598103934665603ull;
    const auto mix = [&hash](unsigned char c) {
        hash ^= c;
        hash *= 1099511628211ull;
    };
    for (char c : baseName)
        mix(static_cast<unsigned char>(c));
    for (std::uint16_t id : kept.ids()) {
        mix(static_cast<unsigned char>(id >> 8));
        mix(static_cast<unsigned char>(id & 0xFF));
    }
    std::string tag;
    for (int i = 0; i < 6; ++i) {
        // The lowest digit comes first: a hash of 27 would be spelt "BBAAAA".
        tag += static_cast<char>('A' + hash % 26);
        hash /= 26;
    }
    return tag + "+";
}

} // namespace vel
