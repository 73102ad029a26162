/*
 * Takes a font and a choice of glyphs from the input, cuts the font down to those glyphs and holds
 * the result against the face it came from. The input is split first, then the closure of the
 * chosen glyphs is worked out, and the glyphs found in the written subset are compared with that
 * closure in both directions. A font that cannot be read ends the check quietly, but after a
 * successful read an error in subsetting or rereading is a failure. The seeds use the same input
 * layout and carry real fonts that were shrunk beforehand.
 */
#include "fuzz_checks.h"

#include "rendering/export/pdf/true_type_face.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace vel::fuzz {

namespace {

// The input's glyph picks: a count byte, then two bytes per glyph id; the rest is the font file.
struct SubsetInput {
    // Ids as they stand in the input, possibly beyond the face's last glyph; the check brings them
    // into range.
    std::vector<std::uint16_t> picks;
    std::string font;
};

// Gives nothing for an input that is empty or shorter than its count byte claims. The bytes 02 00
// 07 01 2C give the picks 7 and 300 and an empty font.
std::optional<SubsetInput> splitInput(std::string_view input)
{
    if (input.empty())
        return std::nullopt;
    // The cast comes first because a plain char may be negative: FF would turn into a huge size
    // and upset the length test below. As it is, the count is at most 255.
    const std::size_t count = static_cast<unsigned char>(input[0]);
    if (input.size() < 1 + 2 * count)
        return std::nullopt;
    SubsetInput out;
    for (std::size_t i = 0; i < count; ++i)
        out.picks.push_back(static_cast<std::uint16_t>(static_cast<unsigned char>(input[1 + 2 * i]) << 8
                                                       | static_cast<unsigned char>(input[2 + 2 * i])));
    // A copy of exactly the file's size, so that a read past its end is one the sanitizer sees.
    out.font.assign(input.substr(1 + 2 * count));
    return out;
}

} // namespace

void checkTrueTypeSubset(std::string_view input)
{
    const std::optional<SubsetInput> split = splitInput(input);
    if (!split)
        return;
    std::optional<TrueTypeFace> face;
    try {
        face = TrueTypeFace::read(split->font);
    } catch (const TrueTypeError&) {
        return;
    }
    const auto count = static_cast<std::size_t>(face->glyphCount());
    GlyphSet used(count);
    // The remainder brings each pick into range, so pick 300 in a face of 256 glyphs becomes 44.
    // It needs a glyph count above zero.
    for (std::uint16_t pick : split->picks)
        used.insert(pick % count);
    const GlyphSet kept = face->closure(used);
    require(kept.contains(0), "the closure keeps .notdef");
    for (std::uint16_t id : used.ids())
        require(kept.contains(id), "the closure keeps every glyph asked for");
    // One level of components is enough to prove the whole chain: if A uses B and B uses C, B must
    // be kept because of A, and C is then asked for when the loop reaches B.
    for (std::uint16_t id : kept.ids())
        for (std::uint16_t part : face->components(id))
            require(kept.contains(part), "the closure keeps every component of what it keeps");

    std::string file;
    try {
        file = face->subset(used);
    } catch (const TrueTypeError& e) {
        require(false, std::string("a face that reads subsets: ") + e.what());
    }
    std::optional<TrueTypeFace> again;
    try {
        again = TrueTypeFace::read(file);
    } catch (const TrueTypeError& e) {
        require(false, std::string("the subset reads again: ") + e.what());
    }
    // Ids stay put and dropped glyphs merely lose their outlines, which is why one id can be
    // looked up in both faces below.
    require(again->glyphCount() == face->glyphCount(), "the subset keeps the glyph ids");
    const GlyphSet outlined = outlinedGlyphs(*again);
    for (std::uint16_t id : outlined.ids()) {
        require(kept.contains(id), "the subset holds no glyph beyond those asked for and their components");
        const std::string_view was = face->glyph(id);
        const std::string_view is = again->glyph(id);
        // A glyph of 13 bytes may come back as 16 with three zero bytes behind it. The sizes are
        // unsigned, so a glyph that came back shorter gives a huge difference and fails as well.
        require(is.substr(0, was.size()) == was && is.size() - was.size() < 4
                    && is.find_first_not_of('\0', was.size()) == std::string_view::npos,
                "a kept glyph keeps its bytes, padded to four");
    }
    // The other direction of the comparison. A glyph with no outline, such as a space, is passed
    // over because it cannot show up among the outlined ones.
    for (std::uint16_t id : kept.ids())
        require(face->glyph(id).empty() || outlined.contains(id), "every kept glyph with an outline is in the subset");
    require(again->subset(used) == file, "subsetting the subset again changes nothing");
}

std::vector<std::string> trueTypeSubsetSeeds()
{
    std::vector<std::string> seeds;
    const std::string dir = VEL_FONT_PACKAGES_DIR;
    for (const char* path : {"/@expo-google-fonts/inter/400Regular/Inter_400Regular.ttf",
                             "/@expo-google-fonts/work-sans/600SemiBold/WorkSans_600SemiBold.ttf"}) {
        // A file that does not open gives an empty string here and no error; it is left to the
        // reader to refuse it, which skips that seed.
        std::ifstream in(dir + path, std::ios::binary);
        const std::string whole{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::optional<TrueTypeFace> face;
        try {
            face = TrueTypeFace::read(whole);
        } catch (const TrueTypeError&) {
            continue;
        }
        // A small subset of the face is the seed: a few simple glyphs and composites among the first ids.
        GlyphSet some(static_cast<std::size_t>(face->glyphCount()));
        // Takes the ids 0, 7, 14 and so on up to 399, which makes 58 of them.
        for (std::size_t id = 0; id < 400; id += 7)
            some.insert(id);
        const std::string small = face->subset(some);
        // All but 1 and 120 are multiples of seven and so were asked for when the font was shrunk.
        const std::uint16_t picks[] = {1, 14, 28, 35, 120, 203, 399, 7};
        std::string seed(1, static_cast<char>(std::size(picks)));
        for (std::uint16_t id : picks) {
            // High byte first, as splitInput reads it: 399 is written as 01 8F.
            seed += static_cast<char>(id >> 8);
            seed += static_cast<char>(id & 0xFF);
        }
        seeds.push_back(seed + small);
    }
    return seeds;
}

} // namespace vel::fuzz
