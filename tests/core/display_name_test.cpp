/*
 * Table-driven checks that fileNameOfPath cuts after the last slash of either kind, and that
 * prettifyFileName turns paths and identifiers into spaced titles.
 */
#include "core/display_name.h"

#include <gtest/gtest.h>

using namespace vel;

TEST(DisplayName, FileNameOfPath)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/home/a/maps/city.vel", "city.vel"}, {"C:\\maps\\city.vel", "city.vel"}, {"C:/maps\\x/city.vel", "city.vel"},
        {"maps/", ""}, {"city.vel", "city.vel"},
    };
    // Both overloads, std::string_view and QString, must agree on each row.
    for (const auto& [path, name] : cases) {
        EXPECT_EQ(fileNameOfPath(std::string_view(path)), name) << path;
        EXPECT_EQ(fileNameOfPath(QString::fromUtf8(path)), QString::fromUtf8(name)) << path;
    }
}

TEST(DisplayName, PrettifiesPathsAndNames)
{
    struct Case {
        const char* input;
        const char* title;
    };
    // A digit after a letter starts a word but a letter after a digit does not, so "a1b2" gives "A
    // 1b 2". A capital run followed by a lowercase letter yields its last capital to the next
    // word: "NYCSubway" gives "NYC Subway". When only separators remain, as in "x\___.vel", the
    // whole input comes back, path included.
    const Case cases[] = {
        {R"(C:\Users\me\Maps\harbour_lines-2024.vel)", "Harbour Lines 2024"},
        {"/home/a/riverLineMap.VEL", "River Line Map"},
        {"HTMLParserTest", "HTML Parser Test"},
        {"NYCSubway.vel", "NYC Subway"},
        {"new york.rev3.vel", "New York Rev 3"},
        {"a1b2", "A 1b 2"},
        {"2lines", "2lines"},
        {"Untitled", "Untitled"},
        {R"(x\___.vel)", R"(x\___.vel)"},
        {"  spaced__out--name  ", "Spaced Out Name"},
        {"ABC", "ABC"},
        {"aBcD", "A Bc D"},
        {"über_bahn", "Über Bahn"},
        {"   ", "   "},
        {"", ""},
        {" .vel ", ".vel"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(prettifyFileName(c.input), c.title) << c.input;
}
