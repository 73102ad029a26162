/*
 * Checks three small lookups: aspect ratio presets by id, the prefixed keys that tell kinds of
 * scene items apart, and the width below which a layout counts as compact. The tests are
 * independent of one another and compare exact values, since a changed ratio, prefix or limit
 * would alter what callers get.
 */
#include "models/functions/device_layout.h"
#include "models/functions/render_target_aspect_presets.h"
#include "models/functions/scene_key.h"

#include <gtest/gtest.h>

#include <set>

using namespace vel;

namespace {

TEST(RenderTargetAspectPresets, RatiosAreTheExactDoubles)
{
    struct Case {
        const char* id;
        double ratio;
    };
    // Compared with exact equality, not a tolerance. US letter portrait, for example, is 8.5 / 11
    // = 0.7727272727272727.
    const Case cases[] = {{"a3_portrait", 0.7071067811865475}, {"a4_portrait", 0.7071067811865475},
        {"a5_landscape", 1.4142135623730951}, {"us_letter_portrait", 0.7727272727272727},
        {"us_letter_landscape", 1.2941176470588236}, {"us_legal_portrait", 0.6071428571428571},
        {"us_legal_landscape", 1.6470588235294117}, {"r16_9", 1.7777777777777777}, {"r9_16", 0.5625},
        {"r4_3", 1.3333333333333333}, {"r3_4", 0.75}, {"square", 1.0}};
    for (const Case& c : cases)
        EXPECT_EQ(renderTargetAspectRatioForPreset(c.id), c.ratio) << c.id;
    // Differs from the expected A4 ratio only in the last printed digit, so a table value rounded
    // the other way fails here.
    EXPECT_NE(renderTargetAspectRatioForPreset("a4_portrait"), 0.7071067811865476);
}

TEST(RenderTargetAspectPresets, UnknownIdsGiveNothing)
{
    // Ids must match in full: other letter case, a shortened id or a trailing space all give
    // nothing.
    for (const char* id : {"A4_PORTRAIT", "A4_portrait", "", "a4", "square "})
        EXPECT_FALSE(renderTargetAspectRatioForPreset(id).has_value()) << id;
    EXPECT_FALSE(renderTargetAspectRatioForPreset(std::nullopt).has_value());
    EXPECT_EQ(renderTargetAspectPresetLabel("square"), "1:1 (Square)");
    EXPECT_EQ(renderTargetAspectPresetLabel("r9_16"), "9:16 (Portrait)");
    EXPECT_FALSE(renderTargetAspectPresetLabel("letter").has_value());
}

TEST(RenderTargetAspectPresets, TableOrderAndUniqueIds)
{
    const auto presets = renderTargetAspectPresets();
    ASSERT_EQ(presets.size(), 15u);
    EXPECT_EQ(presets.front().id, "a3_portrait");
    EXPECT_EQ(presets.back().id, "square");
    std::set<std::string_view> ids;
    for (const auto& p : presets)
        ids.insert(p.id);
    EXPECT_EQ(ids.size(), presets.size());
}

TEST(SceneKeyTest, PrefixesKeepKindsApart)
{
    // The id itself holds a colon and an underscore, showing that it goes into the key unescaped
    // after the prefix.
    const std::string id = "a:b_1";
    const std::string keys[] = {SceneKey::forStation(id), SceneKey::forSegment(id), SceneKey::forCollection(id),
        SceneKey::forImage(id), SceneKey::forScript(id), SceneKey::forPrefab(id)};
    const char* expected[] = {"s:a:b_1", "g:a:b_1", "c:a:b_1", "i:a:b_1", "x:a:b_1", "p:a:b_1"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(keys[i], expected[i]);
    EXPECT_EQ(std::set<std::string>(std::begin(keys), std::end(keys)).size(), 6u);

    // Usable as plain functions from id to key.
    std::string (*asFunction)(std::string_view) = &SceneKey::forImage;
    // An empty id is not refused; the key is then just the prefix.
    EXPECT_EQ(asFunction(""), "i:");
}

TEST(DeviceLayout, CompactBelowNineHundredLogicalPixels)
{
    struct Case {
        double width;
        bool compact;
    };
    // The limit itself is not compact: 899.5 is, 900 is not.
    for (const Case c : {Case{899.5, true}, Case{900.0, false}, Case{0.0, true}, Case{1920.0, false}})
        EXPECT_EQ(isCompactTouchLayout(c.width), c.compact) << c.width;
}

} // namespace
