/*
 * Checks how parameter values are read from hex text, from raw defaults and from stored JSON, for
 * each kind of parameter. The two value routes differ in strictness: resolveDefault replaces some
 * unfit input with a fallback, while paramValueFromJson throws on a value of the wrong kind.
 * Tables drive most tests, and failures print the input or the case index.
 */
#include "json/value.h"
#include "models/json_fields.h"
#include "models/prefab/param_schema.h"

#include <gtest/gtest.h>

using namespace vel;

TEST(ParamSchema, ParseHexColor)
{
    struct Case {
        const char* input;
        std::uint32_t argb;
    };
    // Outer whitespace and one leading # are dropped and letter case does not matter. Six digits
    // get alpha FF; eight carry their own alpha first, so 80FF0000 is half-transparent red.
    const Case good[] = {
        {" #d1495b ", 0xFFD1495B},
        {"D1495B", 0xFFD1495B},
        {"80FF0000", 0x80FF0000},
        {"#00000000", 0x00000000},
        {"\t#aBcDeF\n", 0xFFABCDEF},
    };
    for (const auto& c : good)
        EXPECT_EQ(parseHexColor(c.input), Color(c.argb)) << c.input;

    // Caught by hand because the message text matters too; FAIL() ends the test if nothing was
    // thrown.
    try {
        parseHexColor("#FFF");
        FAIL();
    } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), "bad color hex, expected 6 or 8 digits: #FFF");
    }
    // The last entry has eight characters, so it is the x and not the length that rules it out.
    for (const char* bad : {"", "#", "##d1495b", "d1495g", "#1234567", "0xd1495b"})
        EXPECT_THROW(parseHexColor(bad), FormatError) << bad;
}

TEST(ParamSchema, ColorToHexDropsAlpha)
{
    EXPECT_EQ(colorToHex(Color(0xFF444466u)), "#444466");
    EXPECT_EQ(colorToHex(Color(0x80FF0000u)), "#ff0000");
    EXPECT_EQ(colorToHex(Color(0x00000001u)), "#000001");
    // The round trip holds for opaque colours only, since six digits are read back with alpha FF.
    EXPECT_EQ(parseHexColor(colorToHex(Color(0xFFD1495Bu))), Color(0xFFD1495Bu));
}

TEST(ParamSchema, ResolveDefault)
{
    const ParamType select = SelectParamType{{"a", "b"}};
    struct Case {
        ParamType type;
        ParamValue raw;
        ParamValue expected;
    };
    // A select value outside the options becomes the first option, or an empty string when there
    // are none. A colour given as neither text nor colour becomes opaque black, and an unset value
    // becomes the zero of its kind.
    const Case cases[] = {
        {select, std::string("b"), std::string("b")},
        {select, std::string("c"), std::string("a")},
        {select, true, std::string("a")},
        {SelectParamType{}, std::string("x"), std::string()},
        {ColorParamType{}, std::int64_t{12}, Color(0xFF000000u)},
        {ColorParamType{}, std::monostate{}, Color(0xFF000000u)},
        {ColorParamType{}, std::string("#102030"), Color(0xFF102030u)},
        {ColorParamType{}, Color(0x11223344u), Color(0x11223344u)},
        {BooleanParamType{}, std::monostate{}, false},
        {BooleanParamType{}, true, true},
        {NumberParamType{}, std::monostate{}, std::int64_t{0}},
        {NumberParamType{}, 2.5, 2.5},
        {StringParamType{}, std::monostate{}, std::string()},
        {StringParamType{}, std::string("x"), std::string("x")},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(resolveDefault(cases[i].type, cases[i].raw), cases[i].expected) << "case " << i;

    // No fallback applies to a set value of the wrong kind here, and colour text that cannot be
    // parsed throws instead of turning black.
    EXPECT_THROW(resolveDefault(BooleanParamType{}, std::string("true")), json::TypeError);
    EXPECT_THROW(resolveDefault(NumberParamType{}, std::string("1")), json::TypeError);
    EXPECT_THROW(resolveDefault(StringParamType{}, 1.0), json::TypeError);
    EXPECT_THROW(resolveDefault(ColorParamType{}, std::string("red")), FormatError);
}

TEST(ParamSchema, StoredValuesConvertByKindAndKeepIntegersApartFromDoubles)
{
    struct Case {
        ParamType type;
        json::Value stored;
        ParamValue value; // read, and written back as stored
    };
    // A stored choice is not checked against the options, so "Z" survives although only "A" is
    // offered; resolveDefault would have replaced it.
    const Case cases[] = {
        {ColorParamType{}, json::Value(4294901760ll), Color(0xFFFF0000u)},
        {ColorParamType{}, json::Value(0), Color(0x00000000u)},
        {NumberParamType{}, json::Value(3), std::int64_t{3}},
        {NumberParamType{}, json::Value(2.0), 2.0},
        {SelectParamType{{"A"}}, json::Value("Z"), std::string("Z")},
        {StringParamType{}, json::Value(""), std::string()},
        {BooleanParamType{}, json::Value(false), false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const ParamValue read = paramValueFromJson(cases[i].type, cases[i].stored);
        EXPECT_EQ(read, cases[i].value) << "case " << i;
        EXPECT_EQ(paramValueToJson(read), cases[i].stored) << "case " << i;
    }
    EXPECT_TRUE(paramValueToJson(ParamValue{}).isNull());

    // Values of another kind, and integers that are no ARGB value, do not fit.
    struct Misfit {
        ParamType type;
        json::Value stored;
    };
    // Colours must be integers from 0 to 4294967295: -1 and 4294967296 lie one step outside, and
    // 1.0 fails for being a double.
    const Misfit misfits[] = {
        {ColorParamType{}, json::Value("#ff0000")}, {ColorParamType{}, json::Value(1.0)},
        {ColorParamType{}, json::Value(-1)},        {ColorParamType{}, json::Value(4294967296ll)},
        {NumberParamType{}, json::Value("1")},      {BooleanParamType{}, json::Value(1)},
        {StringParamType{}, json::Value()},         {SelectParamType{{"A"}}, json::Value(true)},
    };
    for (std::size_t i = 0; i < std::size(misfits); ++i)
        EXPECT_THROW(paramValueFromJson(misfits[i].type, misfits[i].stored), json::TypeError) << "misfit " << i;
}
