// The line option row: its text and swatch for a named line, an unnamed one and no line, drawn on a page,
// and its width following the text.

#include "widgets/line_option.h"

#include "strale_ui/kit_test_support.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_label.h"

#include "provider/map_data_fixtures.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

TEST(LineOption, ShowsNameOrIdBesideTheSwatch)
{
    struct Case {
        const char* what;
        MetroLinePtr line;
        std::int64_t id;
        QString text;
        QRgb swatch;
    };
    const std::vector<Case> cases{
        {"named", testing::line(3, "Harbour", 0xFFD1495B), 9, "Harbour", 0xFFD1495B},
        // The line's own id wins over the one given.
        {"unnamed", testing::line(4, "", 0xFF3FA16B), 9, "Line 4", 0xFF3FA16B},
        {"no line", nullptr, 12, "Line 12", 0xFF888888},
    };
    StraleApp root(test::makeTheme());
    auto* page = new QWidget;
    root.setPage(page);
    test::showWindow(root, {400, 200});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* option = new LineOption(c.line, c.id, page);
        EXPECT_EQ(option->text(), c.text);
        EXPECT_EQ(option->swatchColour(), c.swatch);
        // Twenty pixels high, so y 10 in the pixel checks below is the middle of the row.
        option->setGeometry(20, 20, option->sizeHint().width(), 20);
        option->show();
        test::settle();
        const QImage image = test::grabImage(*option);
        // The last argument is the tolerance: 2 demands the swatch colour itself, while the
        // negative checks with 30 demand a clear difference from it.
        EXPECT_TRUE(test::near(image.pixelColor(6, 10), QColor::fromRgba(c.swatch), 2));
        // The rounded corner leaves the swatch's corner pixel mostly uncovered; the gap shows the page.
        EXPECT_FALSE(test::near(image.pixelColor(0, 4), QColor::fromRgba(c.swatch), 30));
        EXPECT_FALSE(test::near(image.pixelColor(14, 10), QColor::fromRgba(c.swatch), 30));
        EXPECT_EQ(option->label()->resolvedStyle().size, 12.0);
        // Takes the option off the page before the next case puts its own at the same place.
        delete option;
    }
}

TEST(LineOption, TakesOnlyTheWidthItsTextNeeds)
{
    StraleApp root(test::makeTheme());
    auto* page = new QWidget;
    root.setPage(page);
    test::showWindow(root, {400, 200});
    auto* shortName = new LineOption(testing::line(1, "A", 0xFF3A78D4), 1, page);
    auto* longName = new LineOption(testing::line(2, "Airport Express", 0xFF3A78D4), 2, page);
    test::settle();
    // The swatch and the gap after it take 18 pixels; the rest is the label's own hint.
    EXPECT_EQ(shortName->sizeHint().width(), 18 + shortName->label()->sizeHint().width());
    EXPECT_GT(longName->sizeHint().width(), shortName->sizeHint().width() + 40);
    // Maximum makes the hint the upper limit, so a layout with room to spare doesn't stretch the
    // option.
    EXPECT_EQ(shortName->sizePolicy().horizontalPolicy(), QSizePolicy::Maximum);
}

TEST(LineOption, SearchMatchesTheShownTextIgnoringCase)
{
    const std::vector<MetroLinePtr> lines{testing::line(1, "Harbour", 0xFF3A78D4), testing::line(4, "", 0xFFD1495B),
                                          testing::line(14, "harbour loop", 0xFF3FA16B)};
    struct Case {
        QString search;
        std::vector<std::int64_t> ids;
    };
    for (const Case& c : {Case{"", {1, 4, 14}}, Case{"HARB", {1, 14}}, Case{"line 4", {4}}, Case{"Line", {4}},
                          Case{"loop", {14}}, Case{"metro", {}}}) {
        SCOPED_TRACE(c.search.toStdString());
        std::vector<std::int64_t> ids;
        for (const MetroLinePtr& line : linesMatching(lines, c.search))
            ids.push_back(line->id);
        EXPECT_EQ(ids, c.ids);
    }
}

} // namespace
} // namespace vel
