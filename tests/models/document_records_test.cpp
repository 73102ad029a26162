// Collections, scripts, prefabs, fonts and glyphs.
#include "json/parse.h"
#include "json/write.h"
#include "models/collection_data.h"
#include "models/fonts/custom_font_data.h"
#include "models/glyphs/glyph_data.h"
#include "models/json_fields.h"
#include "models/prefab/prefab_data.h"
#include "models/prefab/script_data.h"

#include <gtest/gtest.h>

using namespace vel;

TEST(DocumentRecords, WriteInOrderAndRoundTrip)
{
    CollectionData collection{"col_1", "Stops", {}};
    ScriptData script{"script_1", "Grid", "return {}\n", {}};
    // A prefab without a script still writes its scriptId key, with null as the value.
    PrefabData stamped{"prefab_1", "Sign", "col_1", std::nullopt, {}};
    PrefabData scripted{"prefab_2", "Gen", "col_2", "script_1", {}};
    // The explicit length of 4 is needed because the first byte is zero, and a plain C string
    // would end there. The bytes 0, 1, 2, 3 come out as the base64 text AAECAw==.
    CustomFontData font{"font_1", "Mono", EmbeddedBytes(std::string("\0\1\2\3", 4)), "otf", {}};
    GlyphData glyph{"glyph_1", "lift", EmbeddedBytes("<svg/>"), "svg", 2.5, {}};

    EXPECT_EQ(json::write(collection.toJson()), R"({"id":"col_1","name":"Stops"})");
    EXPECT_EQ(json::write(script.toJson()), R"({"id":"script_1","name":"Grid","source":"return {}\n"})");
    EXPECT_EQ(json::write(stamped.toJson()),
              R"({"id":"prefab_1","name":"Sign","masterCollectionId":"col_1","scriptId":null})");
    EXPECT_EQ(json::write(font.toJson()), R"({"id":"font_1","name":"Mono","bytes":"AAECAw==","format":"otf"})");
    EXPECT_EQ(json::write(glyph.toJson()),
              R"({"id":"glyph_1","alias":"lift","bytes":"PHN2Zy8+","format":"svg","scale":2.5})");

    // Going through real text, not just the value tree, also tests string escapes such as the
    // newline in the script source and the way numbers are printed.
    const auto text = [](const json::Value& v) { return json::parse(json::write(v)); };
    // The readers return pointers, so they are dereferenced here to compare contents instead of
    // addresses.
    EXPECT_EQ(*CollectionData::fromJson(text(collection.toJson())), collection);
    EXPECT_EQ(*ScriptData::fromJson(text(script.toJson())), script);
    EXPECT_EQ(*PrefabData::fromJson(text(stamped.toJson())), stamped);
    EXPECT_EQ(*PrefabData::fromJson(text(scripted.toJson())), scripted);
    EXPECT_EQ(*CustomFontData::fromJson(text(font.toJson())), font);
    EXPECT_EQ(*GlyphData::fromJson(text(glyph.toJson())), glyph);
}

TEST(DocumentRecords, EmptyRecordsTakeDefaults)
{
    // A missing key is not an error: each reader fills in its own default, and a missing scriptId
    // reads as no script.
    const json::Value empty = json::parse("{}");
    const auto glyph = GlyphData::fromJson(empty);
    EXPECT_EQ(glyph->alias, "glyph");
    EXPECT_EQ(glyph->format, "png");
    EXPECT_TRUE(glyph->bytes.empty());
    EXPECT_EQ(glyph->scale, 1.0);
    const auto font = CustomFontData::fromJson(empty);
    EXPECT_EQ(font->name, "Custom Font");
    EXPECT_EQ(font->format, "ttf");
    EXPECT_TRUE(font->bytes.empty());
    EXPECT_FALSE(PrefabData::fromJson(empty)->scriptId);
    EXPECT_EQ(ScriptData::fromJson(empty)->source, "");
}

TEST(DocumentRecords, GlyphScaleIsClampedOnReadOnly)
{
    struct Case {
        const char* json;
        double scale;
    };
    // Reading limits the scale to 0.25 through 4, so 10 becomes 4, 0.1 becomes 0.25, and 2 passes
    // unchanged.
    const Case cases[] = {{R"({"scale":10})", 4}, {R"({"scale":0.1})", 0.25}, {R"({"scale":2})", 2}};
    for (const auto& c : cases)
        EXPECT_EQ(GlyphData::fromJson(json::parse(c.json))->scale, c.scale) << c.json;

    // Copying applies no limit, and neither does writing. A scale of 6 therefore lives in memory
    // but comes back from JSON as 4, so such a record does not survive a round trip unchanged.
    const auto big = GlyphData().copyWith({.scale = 6.0});
    EXPECT_EQ(big->scale, 6.0);
    EXPECT_EQ(GlyphData::fromJson(big->toJson())->scale, 4.0);
}

TEST(DocumentRecords, RejectMistypedKeys)
{
    const struct {
        const char* json;
        // Lambdas without captures convert to this plain function pointer. Turning each result
        // back into JSON gives the readers one common signature although their record types
        // differ.
        json::Value (*read)(const json::Value&);
    } cases[] = {
        {R"({"id":1})", [](const json::Value& v) { return CollectionData::fromJson(v)->toJson(); }},
        {R"({"source":[]})", [](const json::Value& v) { return ScriptData::fromJson(v)->toJson(); }},
        {R"({"scriptId":5})", [](const json::Value& v) { return PrefabData::fromJson(v)->toJson(); }},
        {R"({"bytes":"@@@@"})", [](const json::Value& v) { return CustomFontData::fromJson(v)->toJson(); }},
        {R"({"bytes":12})", [](const json::Value& v) { return GlyphData::fromJson(v)->toJson(); }},
        {R"({"scale":"2"})", [](const json::Value& v) { return GlyphData::fromJson(v)->toJson(); }},
        {R"([])", [](const json::Value& v) { return GlyphData::fromJson(v)->toJson(); }},
    };
    // The check accepts whatever derives from std::runtime_error, so wrong JSON types and
    // undecodable base64 can share one table.
    for (const auto& c : cases)
        EXPECT_THROW(c.read(json::parse(c.json)), std::runtime_error) << c.json;
    // Three characters are one short of a base64 group of four. Here the exact error type matters,
    // not just its base.
    EXPECT_THROW(CustomFontData::fromJson(json::parse(R"({"bytes":"AAE"})")), FormatError);
}

TEST(DocumentRecords, CopiesKeepIdentityFields)
{
    const PrefabData prefab{"prefab_1", "Sign", "col_1", "script_1", {}};
    // An empty scriptId in the changes means "keep the old one", as the copy that only sets a name
    // shows. Removing the script therefore needs its own flag, and that flag wins even when a new
    // id is given with it.
    const auto cleared = prefab.copyWith({.scriptId = "script_2", .clearScriptId = true});
    EXPECT_FALSE(cleared->scriptId);
    EXPECT_EQ(cleared->masterCollectionId, "col_1");
    EXPECT_EQ(prefab.copyWith({.scriptId = "script_2"})->scriptId, "script_2");
    EXPECT_EQ(prefab.copyWith({.name = "New"})->scriptId, "script_1");

    const CustomFontData font{"font_1", "Mono", EmbeddedBytes("abc"), "otf", {}};
    // Only the name is replaced; id, format and bytes come from the source record.
    const auto renamed = font.copyWith("Serif");
    EXPECT_EQ(renamed->id, "font_1");
    EXPECT_EQ(renamed->format, "otf");
    EXPECT_EQ(renamed->bytes, font.bytes);
    // The extra parentheses keep the commas inside the braces from being read as separators of
    // macro arguments.
    EXPECT_EQ((CollectionData{"col_1", "A", {}}.copyWith("B")->id), "col_1");
}
