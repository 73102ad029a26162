/*
 * Checks how canvas objects of five kinds go from JSON text to typed records and back. Most tests
 * start from a short piece of JSON: it is parsed, made into a record by the kind it names, cast to
 * that kind's own type, and then compared field by field. Others build records directly, write
 * them, and read the result back, or copy them with a few fields changed. Between them they pin
 * down which input falls back to a default, which is refused with an exception, and which fields a
 * kind holds fixed whatever it is given.
 */
#include "core/debug_log.h"
#include "json/parse.h"
#include "json/write.h"
#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/canvas_objects/prefab_instance_object_data.h"
#include "models/canvas_objects/reference_image_object_data.h"
#include "models/canvas_objects/render_target_object_data.h"
#include "models/canvas_objects/text_label_object_data.h"

#include <gtest/gtest.h>

using namespace vel;

namespace {

// Errors of both steps, the parse and the reading of the record, reach the caller as exceptions,
// which the rejection tests rely on.
CanvasObjectPtr read(const std::string& text) { return CanvasObjectData::fromJson(json::parse(text)); }

// Members without braces or an outer comma, so a test must add a comma on whichever side it puts
// more members.
const std::string kBox = R"("position":{"dx":5,"dy":6},"width":40,"height":20)";

// Keeps the record alive: the caller holds the returned pointer.
template <class T>
std::shared_ptr<const T> as(const CanvasObjectPtr& object)
{
    // The cast pointer shares ownership with the one passed in, so a temporary from read() may be
    // given here directly.
    auto typed = std::dynamic_pointer_cast<const T>(object);
    // A failed cast gives null; throwing ends the test with a message, where returning it would
    // make the next field access undefined.
    if (!typed)
        throw std::runtime_error("wrong kind");
    return typed;
}

} // namespace

TEST(CanvasObjectData, DispatchesOnKindAndDefaultsZByKind)
{
    struct Case {
        std::string kind; // JSON fragment, empty for none
        CanvasObjectKind expected;
        std::int64_t z;
    };
    // Kind names match by exact case: "Text" is as unknown as "hologram", and both become images.
    // Images start at z -1, below the 0 of the other kinds.
    const Case cases[] = {
        {"", CanvasObjectKind::image, -1},
        {R"("kind":"image",)", CanvasObjectKind::image, -1},
        {R"("kind":"Text",)", CanvasObjectKind::image, -1},
        {R"("kind":"hologram",)", CanvasObjectKind::image, -1},
        {R"("kind":"text",)", CanvasObjectKind::text, 0},
        {R"("kind":"box",)", CanvasObjectKind::box, 0},
        {R"("kind":"renderTarget",)", CanvasObjectKind::renderTarget, 0},
        {R"("kind":"prefabInstance",)", CanvasObjectKind::prefabInstance, 0},
    };
    for (const auto& c : cases) {
        // Every row carries data because the ones that end up as images would throw without it;
        // the other kinds accept the extra member.
        const auto object = read("{" + c.kind + kBox + R"(,"data":""})");
        EXPECT_EQ(object->kind(), c.expected) << c.kind;
        EXPECT_EQ(object->zIndex, c.z) << c.kind;
        EXPECT_EQ(object->anchorX, 0.5);
        EXPECT_EQ(object->opacity, 1.0);
    }
    // An image needs its file.
    EXPECT_THROW(read("{" + kBox + "}"), json::TypeError);
    // The unknown kind is read as an image, so the image's need for data applies to it too.
    EXPECT_THROW(read(R"({"kind":"Text",)" + kBox + "}"), json::TypeError);
}

TEST(CanvasObjectData, KindDefaults)
{
    const auto text = as<TextLabelObjectData>(read(R"({"kind":"text",)" + kBox + "}"));
    EXPECT_EQ(text->fontFamily, "Inter");
    EXPECT_EQ(text->fontSize, 11.0);
    EXPECT_EQ(text->color, Color(0xFF444466u));
    EXPECT_EQ(text->textAlign, TextAlign::center);
    EXPECT_EQ(text->verticalAlign, TextVerticalAlign::top);
    const auto box = as<DecoratedBoxObjectData>(read(R"({"kind":"box",)" + kBox + "}"));
    EXPECT_EQ(box->fillColor, Color(0xFFFFFFFFu));
    EXPECT_EQ(box->borderColor, Color(0xFF333333u));
    EXPECT_EQ(box->borderWidth, 2.0);
    EXPECT_EQ(box->cornerRadius, 8.0);
    const auto image = as<ReferenceImageObjectData>(read("{" + kBox + R"(,"data":"AAEC"})"));
    // Four base64 characters give three bytes: AAEC is 0, 1, 2. The explicit length is needed
    // because the first byte is zero and would otherwise end the literal at once.
    EXPECT_EQ(image->bytes.bytes(), std::string("\0\1\2", 3));
    EXPECT_EQ(image->format, "png");
    // A render target ignores the 1.2 and keeps rotation 0, and a null preset reads as no preset.
    const auto target = as<RenderTargetObjectData>(
        read(R"({"kind":"renderTarget","rotation":1.2,"aspectRatioPresetId":null,)" + kBox + "}"));
    EXPECT_EQ(target->rotation, 0.0);
    EXPECT_FALSE(target->aspectRatioPresetId);
}

TEST(CanvasObjectData, PrefabInstanceReadsLeniently)
{
    // Three kinds of leniency in one text: the 3 among the ids is dropped while its neighbours
    // stay, a paramValues that is no object reads as empty, and the given rotation and opacity
    // give way to 0 and 1.
    const auto inst = as<PrefabInstanceObjectData>(read(
        R"({"kind":"prefabInstance","rotation":2,"opacity":0.3,"generatedChildIds":["a",3,"b"],"paramValues":5,)" + kBox
        + "}"));
    EXPECT_EQ(inst->generatedChildIds, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(inst->paramValuesJson.size(), 0u);
    EXPECT_EQ(inst->rotation, 0.0);
    EXPECT_EQ(inst->opacity, 1.0);
    EXPECT_TRUE(inst->exposeChildren);

    // The error message lives in the record but is left out of its JSON, so it is gone after a
    // round trip. exposeChildren is left out here as well, while it has its default of true.
    auto withError = inst->copyWith({.errorMessage = "boom"});
    EXPECT_EQ(withError->errorMessage, "boom");
    const std::string written = json::write(withError->toJson());
    EXPECT_EQ(written.find("boom"), std::string::npos);
    EXPECT_EQ(written.find("exposeChildren"), std::string::npos);
    EXPECT_FALSE(as<PrefabInstanceObjectData>(CanvasObjectData::fromJson(withError->toJson()))->errorMessage);
    // When both are given, clearing wins over the new message.
    EXPECT_FALSE(withError->copyWith({.errorMessage = "x", .clearError = true})->errorMessage);
}

TEST(CanvasObjectData, BadAlignmentLogsAndFallsBack)
{
    // The capture must exist before the read whose log lines it is to collect.
    DebugLogCapture log;
    const auto text =
        as<TextLabelObjectData>(read(R"({"kind":"text","textAlign":"middle","verticalAlign":"bottom",)" + kBox + "}"));
    EXPECT_EQ(text->textAlign, TextAlign::center);
    EXPECT_EQ(text->verticalAlign, TextVerticalAlign::bottom);
    // Exactly one line: the valid "bottom" logs nothing, only "middle" does.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains("TextLabelObjectData: bad textAlign 'middle', defaulting to center: "));
    log.clear();
    read(R"({"kind":"text","verticalAlign":"Middle",)" + kBox + "}");
    EXPECT_TRUE(log.contains("TextLabelObjectData: bad verticalAlign 'Middle', defaulting to top: "));
}

TEST(CanvasObjectData, RejectsMistypedValues)
{
    // Wrong types and missing geometry are refused, not defaulted. A kind of 7 throws although an
    // unknown kind name does not, and a string for generatedChildIds throws although a wrong item
    // inside the list is dropped. The last two have no kind, so they are read as images: one has
    // characters outside base64, the other has three characters where base64 goes in fours.
    const std::string bad[] = {
        R"({"kind":"box","position":{"dx":5,"dy":6},"width":40})",
        R"({"kind":"box","position":{"dx":5},"width":40,"height":2})",
        R"({"kind":"box","width":40,"height":2})",
        R"({"kind":"box","lockAspectRatio":1,)" + kBox + "}",
        R"({"kind":"box","fillColor":"red",)" + kBox + "}",
        R"({"kind":"text","fontSize":"11",)" + kBox + "}",
        R"({"kind":"prefabInstance","generatedChildIds":"a",)" + kBox + "}",
        R"({"kind":"renderTarget","aspectRatioPresetId":4,)" + kBox + "}",
        R"({"kind":7,)" + kBox + "}",
        R"({"data":"not base64!",)" + kBox + "}",
        R"({"data":"AAE",)" + kBox + "}",
    };
    // Exceptions derived from std::runtime_error pass too, so the exact type is left open.
    for (const auto& text : bad)
        EXPECT_THROW(read(text), std::runtime_error) << text;
}

TEST(CanvasObjectData, EveryKindRoundTripsWithKeysInOrder)
{
    TextLabelObjectData text;
    text.id = "txt_1";
    text.text = "Hello {b}world{/b}";
    text.color = Color(0x80FF0000u);
    text.textAlign = TextAlign::justify;
    text.verticalAlign = TextVerticalAlign::center;
    text.labelPadding = true;
    // Four different numbers, so that two sides swapped in writing would show.
    text.padding = {1, 2, 3, 4};
    text.width = 100;
    text.height = 30;
    // Compared as text, which fixes key order and number form too: doubles keep a ".0", zIndex is
    // a plain integer, and the color 0x80FF0000 is written as unsigned decimal 2164195328.
    EXPECT_EQ(json::write(text.toJson()),
              R"({"kind":"text","id":"txt_1","name":"","position":{"dx":0.0,"dy":0.0},"width":100.0,"height":30.0,)"
              R"("anchorX":0.5,"anchorY":0.5,"lockAspectRatio":false,"rotation":0.0,"opacity":1.0,"zIndex":0,)"
              R"("text":"Hello {b}world{/b}","fontFamily":"Inter","fontSize":11.0,"color":2164195328,)"
              R"("textAlign":"justify","verticalAlign":"center","labelPadding":true,"paddingLeft":1.0,)"
              R"("paddingTop":2.0,"paddingRight":3.0,"paddingBottom":4.0})");

    DecoratedBoxObjectData box;
    box.rotation = 0.5;
    box.opacity = 0.25;
    box.zIndex = 4;
    box.fillColor = Color(0);
    ReferenceImageObjectData image;
    // The length of 6 keeps the zero byte and the one after it, which a plain literal would lose.
    image.bytes = EmbeddedBytes(std::string("\x89PNG\0\1", 6));
    image.format = "webp";
    image.renderGridOver = true;
    RenderTargetObjectData target;
    target.aspectRatioPresetId = "a4";
    PrefabInstanceObjectData inst;
    inst.prefabId = "prefab_1";
    inst.paramValuesJson = json::parse(R"({"b":1,"a":"x"})");
    inst.generatedChildIds = {"k1", "k2"};
    inst.exposeChildren = false;
    RenderTargetObjectData bare;

    const CanvasObjectData* all[] = {&text, &box, &image, &target, &inst, &bare};
    for (const CanvasObjectData* object : all) {
        const auto back = CanvasObjectData::fromJson(json::parse(json::write(object->toJson())));
        // Compared through the base type, so equality has to look at the fields of the actual
        // kind.
        EXPECT_EQ(*back, *object) << json::write(object->toJson());
        EXPECT_EQ(json::write(back->toJson()), json::write(object->toJson()));
    }
    // A missing preset is written as an explicit null, not left out.
    EXPECT_NE(json::write(bare.toJson()).find(R"("aspectRatioPresetId":null)"), std::string::npos);
    EXPECT_FALSE(box == target);
}

TEST(CanvasObjectData, CopiesKeepFixedFieldsAndShareImageBytes)
{
    RenderTargetObjectData target;
    target.aspectRatioPresetId = "a4";
    // A render target holds only rotation fixed; further down its opacity does change, while a
    // prefab instance holds both.
    EXPECT_EQ(target.copyWithCommon({.rotation = 1.0})->rotation, 0.0);
    EXPECT_FALSE(target.copyWith({.aspectRatioPresetId = "b", .clearAspectRatioPreset = true})->aspectRatioPresetId);
    EXPECT_EQ(target.copyWith({.aspectRatioPresetId = "b"})->aspectRatioPresetId, "b");

    PrefabInstanceObjectData inst;
    // The position is taken over, which shows that the copy is made and just the fixed fields are
    // ignored.
    const auto moved = inst.copyWithCommon({.position = Point{3, 4}, .rotation = 1.0, .opacity = 0.5});
    EXPECT_EQ(moved->position, (Point{3, 4}));
    EXPECT_EQ(moved->rotation, 0.0);
    EXPECT_EQ(moved->opacity, 1.0);
    // The kind's own copy ignores the fixed fields just the same.
    const auto own = inst.copyWith({.common = {.rotation = 1.0, .opacity = 0.5}, .exposeChildren = false});
    EXPECT_EQ(own->rotation, 0.0);
    EXPECT_EQ(own->opacity, 1.0);
    EXPECT_FALSE(own->exposeChildren);
    const auto faded = target.copyWith({.common = {.rotation = 1.0, .opacity = 0.5}});
    EXPECT_EQ(faded->rotation, 0.0);
    EXPECT_EQ(faded->opacity, 0.5);

    ReferenceImageObjectData image;
    image.bytes = EmbeddedBytes(std::string(3000, 'x'));
    const auto shifted = image.copyWith({.position = Point{1, 1}});
    // Moving an image re-uses the encoded file instead of encoding it again.
    EXPECT_TRUE(shifted->toJson()["data"].sameAs(image.toJson()["data"]));
    // The object around the shared data is built anew, since its position differs.
    EXPECT_FALSE(shifted->toJson().sameAs(image.toJson()));
}
