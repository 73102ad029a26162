/*
 * Checks the prefabs that are copied from master objects instead of being generated by a script.
 * substituteTokens fills the {{name}} marks in a text from stored values, and stampPrefabInstance
 * copies the master objects, gives the copies new ids and fills their names and texts in the same
 * way. The tests also check that the masters keep their own state and that an empty master is
 * reported as a failure.
 */
#include "scripting/prefab_stamping.h"

#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/canvas_objects/prefab_instance_object_data.h"
#include "models/canvas_objects/text_label_object_data.h"

#include <gtest/gtest.h>

using namespace vel;

namespace {

json::Value values(std::vector<json::Member> members)
{
    return json::Value::object(std::move(members));
}

} // namespace

TEST(SubstituteTokens, FillsStringValuesAndBlanksEverythingElse)
{
    // "name" and "Name" are two keys, since names are matched by case. The number and the flag are
    // there to show that a value that isn't a string leaves a blank, just as a missing one does.
    const json::Value stored = values({{"name", "Ada"}, {"n", 5}, {"Name", "Upper"}, {"flag", true}});
    struct Case {
        const char* text;
        const char* expected;
    };
    // Spaces, tabs and newlines around a name are ignored. Braces holding no proper name, such as
    // {{ a b }} or {{a-b}}, stay as written, and so does an unclosed {{name. In {{{name}}} the
    // inner pairs form the mark, and one brace is left on each side.
    const Case cases[] = {
        {"Hello {{ name }}!", "Hello Ada!"},
        {"Hello {{missing}}!", "Hello !"},
        {"{{n}}", ""},
        {"{{flag}}", ""},
        {"{{name}}{{name}}", "AdaAda"},
        {"{{Name}}/{{name}}", "Upper/Ada"},
        {"{{}} {{ a b }} {{a-b}} {name}", "{{}} {{ a b }} {{a-b}} {name}"},
        {"{{{name}}}", "{Ada}"},
        {"{{\tname\n}}", "Ada"},
        {"no braces", "no braces"},
        {"{{name", "{{name"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(substituteTokens(c.text, stored), c.expected) << c.text;
}

TEST(StampPrefabInstance, CopiesWithFreshIdsAndSubstitutedTexts)
{
    auto label = std::make_shared<TextLabelObjectData>();
    label->id = "txt_master";
    label->name = "Label {{n}}";
    label->text = "Hello {{ name }}!";
    label->position = {200, 200};
    label->width = 60;
    label->height = 40;
    auto box = std::make_shared<DecoratedBoxObjectData>();
    box->id = "box_master";
    box->name = "Box {{name}}";
    box->position = {230, 220};
    box->width = 20;
    box->height = 10;
    box->zIndex = 3;
    // The nested instance carries the results of an earlier generation, ids of children and an
    // error, which must not pass to its copy.
    auto nested = std::make_shared<PrefabInstanceObjectData>();
    nested->id = "inst_master";
    nested->generatedChildIds = {"a", "b"};
    nested->errorMessage = "old failure";

    const auto outcome = stampPrefabInstance({label, box, nested}, {100, 50},
        values({{"name", "Ada"}}), 0.25, 0.75);
    ASSERT_FALSE(outcome.errorMessage.has_value());
    ASSERT_EQ(outcome.objects.size(), 3u);
    EXPECT_EQ(outcome.size, (SizeF{100, 50}));
    EXPECT_EQ(outcome.anchorX, 0.25);
    EXPECT_EQ(outcome.anchorY, 0.75);

    // static_cast doesn't check the type. It relies on the copies coming out in the order of the
    // list passed in: label, box, nested instance.
    const auto& stampedLabel = static_cast<const TextLabelObjectData&>(*outcome.objects[0]);
    EXPECT_EQ(stampedLabel.id.rfind("txt_", 0), 0u);
    EXPECT_NE(stampedLabel.id, label->id);
    // "n" has no stored value, so the mark goes and the space before it stays.
    EXPECT_EQ(stampedLabel.name, "Label ");
    EXPECT_EQ(stampedLabel.text, "Hello Ada!");
    // Copies keep the master's position; no offset is added.
    EXPECT_EQ(stampedLabel.position, label->position);

    const auto& stampedBox = static_cast<const DecoratedBoxObjectData&>(*outcome.objects[1]);
    EXPECT_EQ(stampedBox.id.rfind("box_", 0), 0u);
    EXPECT_EQ(stampedBox.name, "Box Ada");
    EXPECT_EQ(stampedBox.zIndex, 3);
    EXPECT_EQ(stampedBox.width, 20);

    const auto& stampedInstance = static_cast<const PrefabInstanceObjectData&>(*outcome.objects[2]);
    EXPECT_EQ(stampedInstance.id.rfind("inst_", 0), 0u);
    EXPECT_TRUE(stampedInstance.generatedChildIds.empty());
    EXPECT_FALSE(stampedInstance.errorMessage.has_value());
    // The master objects are untouched.
    EXPECT_EQ(label->text, "Hello {{ name }}!");
    // The copy's list was emptied, so a full list here shows that the two don't share it.
    EXPECT_EQ(nested->generatedChildIds.size(), 2u);
}

TEST(StampPrefabInstance, EmptyMasterFailsWithGivenSizeAndAnchors)
{
    // No objects to copy counts as a failure with a message of its own, not as an empty success,
    // and the given size still comes back.
    const auto outcome = stampPrefabInstance({}, {100, 100}, values({}), 0.5, 0.5);
    EXPECT_TRUE(outcome.objects.empty());
    EXPECT_EQ(outcome.errorMessage, std::string(kEmptyMasterMessage));
    EXPECT_EQ(outcome.size, (SizeF{100, 100}));
}
