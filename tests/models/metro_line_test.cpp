/*
 * Pins down how a metro line passes through JSON: exact key order and number spelling going out,
 * defaults and widening coming in, and errors for unfit input. Text enters through json::parse and
 * MetroLine::fromJson by way of read(), and results are compared as fields or as the text
 * json::write gives.
 */
#include "json/parse.h"
#include "json/write.h"
#include "models/metro_line.h"

#include <gtest/gtest.h>

using namespace vel;

namespace {
MetroLinePtr read(const char* text) { return MetroLine::fromJson(json::parse(text)); }
} // namespace

TEST(MetroLine, WritesEveryKeyInOrderAndReadsBack)
{
    MetroLine line;
    line.id = 3;
    line.name = "Harbour";
    line.color = Color(0xFFD1495Bu);
    line.style = LineStyle::doubleTrack;
    line.width = 8;
    line.padding = 4.5;
    // The colour is written as its unsigned 32-bit ARGB number, 0xFFD1495B being 4291905883, and
    // width prints as 8.0 although it was set from 8.
    EXPECT_EQ(json::write(line.toJson()),
              R"({"id":3,"name":"Harbour","color":4291905883,"style":"doubleTrack","width":8.0,"padding":4.5})");
    EXPECT_EQ(*MetroLine::fromJson(line.toJson()), line);
    // The node is built once and shared.
    EXPECT_TRUE(line.toJson().sameAs(line.toJson()));
}

TEST(MetroLine, ReadsDefaultsAndWidensNumbers)
{
    const auto line = read(R"({"id":1,"name":"A","color":4278190080,"style":"road","width":6})");
    EXPECT_EQ(line->padding, 5.0);
    EXPECT_EQ(line->width, 6.0);
    EXPECT_EQ(line->style, LineStyle::road);
    EXPECT_EQ(line->color.alpha(), 255);
    // A negative colour keeps its low 32 bits, so -1 reads as 0xFFFFFFFF.
    EXPECT_EQ(read(R"({"id":1,"name":"A","color":-1,"style":"road","width":6})")->color, Color(0xFFFFFFFFu));
}

TEST(MetroLine, RejectsMissingOrMistypedFields)
{
    // Padding may be left out, yet a string there still throws. An id must be an integer, so 1.0
    // fails, and style names are case-sensitive.
    const char* bad[] = {
        R"({"name":"A","color":1,"style":"single","width":1})",
        R"({"id":1.0,"name":"A","color":1,"style":"single","width":1})",
        R"({"id":1,"color":1,"style":"single","width":1})",
        R"({"id":1,"name":"A","color":1.5,"style":"single","width":1})",
        R"({"id":1,"name":"A","color":1,"style":"Dashed","width":1})",
        R"({"id":1,"name":"A","color":1,"style":"single"})",
        R"({"id":1,"name":"A","color":1,"style":"single","width":1,"padding":"5"})",
        R"([1])",
    };
    for (const char* text : bad)
        EXPECT_THROW(read(text), std::runtime_error) << text;
}

TEST(MetroLine, CopyKeepsIdAndUnchangedFields)
{
    const auto line = read(R"({"id":7,"name":"A","color":1,"style":"single","width":2,"padding":3})");
    const auto copy = line->copyWith({.name = "B", .style = LineStyle::dashed});
    EXPECT_EQ(copy->id, 7);
    EXPECT_EQ(copy->name, "B");
    EXPECT_EQ(copy->style, LineStyle::dashed);
    EXPECT_EQ(copy->padding, 3.0);
    EXPECT_EQ(json::write(copy->toJson()),
              R"({"id":7,"name":"B","color":1,"style":"dashed","width":2.0,"padding":3.0})");
    // The type name goes in front here, whereas the JSON holds the bare "doubleTrack".
    EXPECT_EQ(toString(LineStyle::doubleTrack), "LineStyle.doubleTrack");
}
