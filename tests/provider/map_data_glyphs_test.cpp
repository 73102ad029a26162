/*
 * Checks how the store adds, renames, scales and deletes custom fonts and glyphs, and how it
 * refuses to delete one still in use. Use is read from the document itself: a font through a
 * label's font family, a glyph through its alias between colons in label and station texts. The
 * tests load such texts through the fixture, call the store, then compare the records, the
 * returned values and the notification count. The count is zeroed after setup wherever adding a
 * glyph would blur it.
 */
#include "map_data_fixtures.h"

#include "models/canvas_objects/text_label_object_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vel {
namespace {

using namespace vel::testing;

// The family may be a font family's name or the id of a custom font; the latter is what puts a
// custom font in use.
CanvasObjectPtr label(std::string id, std::string text, std::string family = "Inter")
{
    auto l = std::make_shared<TextLabelObjectData>();
    l->id = std::move(id);
    l->text = std::move(text);
    l->fontFamily = std::move(family);
    return l;
}

// The cast is unchecked, so the object at this index must be a text label.
const TextLabelObjectData& labelAt(const MapDataProvider& map, std::size_t i)
{
    return static_cast<const TextLabelObjectData&>(*map.canvasObjects[i]);
}

StationDataPtr titled(std::string id, std::string name, std::string title, std::string subtitle)
{
    auto s = std::make_shared<StationData>(*station(std::move(id), {0, 0}, std::move(name)));
    s->title = std::move(title);
    s->subtitle = std::move(subtitle);
    return s;
}

// Ids pile up over all calls, so a font registered twice would show up twice.
struct FakeFontLoader : DocumentFontLoader {
    std::vector<std::string> registered;
    void registerAll(const std::vector<CustomFontPtr>& fonts) override
    {
        for (const auto& font : fonts)
            registered.push_back(font->id);
    }
};

TEST(MapDataFonts, AddRegistersAndRenameKeepsTheId)
{
    FakeFontLoader loader;
    MapFixture f;
    f.map.setServices({&loader, nullptr, nullptr});
    // The length is given because the first byte is zero and would otherwise end the string at
    // once.
    const std::string id = f.map.addCustomFont(std::string("\x00\x01", 2), "otf", "Display");
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(id.rfind("font_", 0), 0u);
    ASSERT_EQ(f.map.customFonts.size(), 1u);
    EXPECT_EQ(f.map.customFonts[0]->name, "Display");
    EXPECT_EQ(f.map.customFonts[0]->format, "otf");
    EXPECT_EQ(loader.registered, std::vector<std::string>{id});
    f.map.renameCustomFont("unknown", "X");
    // The one notification is from adding the font; renaming an unknown id sends none.
    EXPECT_EQ(f.notified, 1);
    f.map.renameCustomFont(id, "");
    EXPECT_EQ(f.map.customFonts[0]->name, "");
    EXPECT_EQ(f.map.customFonts[0]->id, id);
    EXPECT_EQ(f.notified, 2);
}

TEST(MapDataFonts, FontInUseCannotBeDeleted)
{
    MapFixture f;
    const std::string id = f.map.addCustomFont("bytes", "ttf", "Font");
    MapDocumentExtras extras;
    extras.canvasObjects = {label("t", "Hello", id)};
    // Loading replaces the document's fonts, so the one just added is carried over to keep its id
    // valid for the label.
    extras.customFonts = f.map.customFonts;
    f.load({}, {}, {makeDefaultMetroLine()}, std::move(extras));
    EXPECT_TRUE(f.map.customFontIsInUse(id));
    EXPECT_FALSE(f.map.deleteCustomFont(id));
    EXPECT_EQ(f.map.customFonts.size(), 1u);
    EXPECT_EQ(f.notified, 0);

    // Replacing the label drops the last use of the font id, after which deletion goes through.
    f.map.canvasObjects[0] = label("t", "Hello", "Inter");
    EXPECT_TRUE(f.map.deleteCustomFont(id));
    EXPECT_TRUE(f.map.customFonts.empty());
    EXPECT_TRUE(f.map.deleteCustomFont("font_none")); // nothing to delete still counts as deleted
    // The two calls that returned true account for both notifications; the refusal above left the
    // count at 0.
    EXPECT_EQ(f.notified, 2);
}

TEST(MapDataGlyphs, AddTrimsAndRefuses)
{
    MapFixture f;
    const auto star = f.map.addGlyph(" star ", "<svg/>", "svg");
    ASSERT_TRUE(star);
    EXPECT_EQ(star->rfind("glyph_", 0), 0u);
    EXPECT_EQ(f.map.glyphs[0]->alias, "star");
    EXPECT_EQ(f.map.glyphs[0]->scale, 1.0);
    // In turn: the alias in use apart from case, a space inside, nothing, nothing after trimming,
    // and a colon, which marks the ends of a reference in text.
    for (const char* refused : {"STAR", "my star", "", "  ", "a:b"})
        EXPECT_FALSE(f.map.addGlyph(refused, "x", "png")) << refused;
    EXPECT_TRUE(f.map.addGlyph("a-b", "x", "png"));
    EXPECT_EQ(f.map.glyphs.size(), 2u);
    // Two glyphs were added; the five refusals notified nobody.
    EXPECT_EQ(f.notified, 2);
}

TEST(MapDataGlyphs, UseIsFoundInLabelsAndStationTexts)
{
    struct Case {
        const char* name;
        std::vector<CanvasObjectPtr> objects;
        std::vector<StationDataPtr> stations;
        bool inUse;
    };
    // A reference is the alias between two colons in any case, and it needs no space around it:
    // "a:star:b" counts. The bare word does not, and ":stars:" names another alias.
    const Case cases[] = {
        {"station subtitle in capitals", {}, {titled("s", "", "", "Go :STAR: now")}, true},
        {"without colons", {}, {titled("s", "star", "star", "star")}, false},
        {"label text", {label("t", "a:star:b")}, {}, true},
        {"station name", {}, {titled("s", ":Star:", "", "")}, true},
        {"other alias", {label("t", ":stars:")}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapFixture f;
        MapDocumentExtras extras;
        extras.canvasObjects = c.objects;
        f.load({}, c.stations, {makeDefaultMetroLine()}, std::move(extras));
        // The glyph is added after the texts that mention it, so use has to come from the texts as
        // they stand and not from a record made when they were written.
        const auto id = f.map.addGlyph("star", "x", "svg");
        EXPECT_EQ(f.map.glyphIsInUse(*id), c.inUse);
        // Deletion succeeds exactly when the glyph is not in use.
        EXPECT_EQ(f.map.deleteGlyph(*id), !c.inUse);
    }
    MapDataProvider empty;
    EXPECT_FALSE(empty.glyphIsInUse("glyph_none"));
}

TEST(MapDataGlyphs, HyphenatedAliasMatchesLiterally)
{
    MapFixture f;
    MapDocumentExtras extras;
    // This text would match if the hyphen in "a-b" could stand for another character.
    extras.canvasObjects = {label("t", ":aXb:")};
    f.load({}, {}, {makeDefaultMetroLine()}, std::move(extras));
    const auto dash = f.map.addGlyph("a-b", "x", "svg");
    EXPECT_FALSE(f.map.glyphIsInUse(*dash));
    f.map.canvasObjects[0] = label("t", "x :A-B: y");
    EXPECT_TRUE(f.map.glyphIsInUse(*dash));
}

TEST(MapDataGlyphs, RenameRewritesReferences)
{
    MapFixture f;
    MapDocumentExtras extras;
    // In the first label the second "star" has no colon after it, so it is plain text and must
    // outlive the rename.
    extras.canvasObjects = {label("t", "go :STAR:star"), label("u", "no refs")};
    // Kept to compare pointers later: a record without references must stay the same object, not
    // become an equal copy.
    const StationDataPtr untouched = titled("u", "plain", "", "");
    f.load({}, {titled("s", "Central :star: :Star:", "star", ":star::star:"), untouched}, {makeDefaultMetroLine()},
           std::move(extras));
    const CanvasObjectPtr unchangedLabel = f.map.canvasObjects[1];
    const auto id = *f.map.addGlyph("star", "x", "svg");
    // Drops the notification from adding the glyph, so that the rename is counted alone.
    f.notified = 0;

    EXPECT_TRUE(f.map.renameGlyph(id, " sun "));
    EXPECT_EQ(f.map.glyphs[0]->alias, "sun");
    EXPECT_EQ(f.map.stations[0]->name, "Central :sun: :sun:");
    EXPECT_EQ(f.map.stations[0]->title, "star");
    // Neighbouring references each have their own pair of colons, and both are rewritten.
    EXPECT_EQ(f.map.stations[0]->subtitle, ":sun::sun:");
    EXPECT_EQ(labelAt(f.map, 0).text, "go :sun:star");
    EXPECT_EQ(f.map.canvasObjects[1], unchangedLabel);
    EXPECT_EQ(f.map.stations[1], untouched);
    // The glyph, the label and the station change under a single notification.
    EXPECT_EQ(f.notified, 1);

    // A change of case alone renames only the glyph.
    EXPECT_TRUE(f.map.renameGlyph(id, "SUN"));
    EXPECT_EQ(f.map.glyphs[0]->alias, "SUN");
    // The texts can keep ":sun:" because references are matched without regard to case.
    EXPECT_EQ(f.map.stations[0]->name, "Central :sun: :sun:");
}

TEST(MapDataGlyphs, RenameRefusals)
{
    MapFixture f;
    const auto star = *f.map.addGlyph("star", "x", "svg");
    f.map.addGlyph("moon", "x", "svg");
    f.notified = 0;
    EXPECT_FALSE(f.map.renameGlyph("glyph_none", "sun"));
    // Another glyph holds this alias in lower case, which is enough for a clash.
    EXPECT_FALSE(f.map.renameGlyph(star, "MOON"));
    EXPECT_FALSE(f.map.renameGlyph(star, "two words"));
    EXPECT_FALSE(f.map.renameGlyph(star, " "));
    EXPECT_EQ(f.notified, 0);
    // A glyph does not clash with itself, so its own alias in another case is accepted.
    EXPECT_TRUE(f.map.renameGlyph(star, "Star"));
}

TEST(MapDataGlyphs, ScaleIsClamped)
{
    struct Case {
        double scale;
        bool accepted;
        double stored;
        int notified;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Finite scales are held between 0.25 and 4: 10 is stored as 4 and 0.1 as 0.25. A scale of 1
    // equals the initial one, so it is accepted without a notification. Infinities and NaN are
    // refused and leave the stored scale alone.
    const Case cases[] = {
        {10, true, 4, 1}, {0.1, true, 0.25, 1}, {2.5, true, 2.5, 1}, {1, true, 1, 0},
        {inf, false, 1, 0}, {-inf, false, 1, 0}, {std::nan(""), false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        MapFixture f;
        const auto id = *f.map.addGlyph("star", "x", "svg");
        f.notified = 0;
        EXPECT_EQ(f.map.setGlyphScale(id, c.scale), c.accepted);
        EXPECT_EQ(f.map.glyphs[0]->scale, c.stored);
        EXPECT_EQ(f.notified, c.notified);
    }
    MapFixture f;
    EXPECT_FALSE(f.map.setGlyphScale("glyph_none", 2));
}

} // namespace
} // namespace vel
