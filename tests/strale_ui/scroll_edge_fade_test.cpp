#include "strale_ui/kit_test_support.h"

#include "strale_ui/scroll_edge_fade.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

TEST(ScrollEdgeFade, KeepsTheMasksAlphaOfEachRow)
{
    struct Case {
        int height;
        double fraction;
        std::vector<std::pair<int, std::pair<int, int>>> rows; // row -> alpha range
    };
    const Case cases[] = {
        // A 10-pixel child fades over its whole height: clear at both edges, opaque only in the middle.
        {10, 0.5, {{0, {0, 30}}, {9, {0, 30}}, {4, {200, 255}}, {5, {200, 255}}, {2, {60, 160}}}},
        // A tall child fades over 6 pixels at each edge.
        {100, 0.06, {{0, {0, 30}}, {99, {0, 30}}, {3, {90, 170}}, {7, {250, 255}}, {50, {255, 255}}, {92, {250, 255}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        QWidget window;
        auto* child = new QWidget;
        test::fillBackground(*child, Qt::red);
        auto* fade = new ScrollEdgeFade(child, 6.0, &window);
        fade->setGeometry(0, 0, 40, c.height);
        test::showWindow(window, {40, c.height});
        EXPECT_DOUBLE_EQ(fade->fadeFraction(), c.fraction);
        const QImage image = fade->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.height(), c.height);
        for (const auto& [row, range] : c.rows) {
            const int alpha = qAlpha(image.pixel(20, row));
            EXPECT_GE(alpha, range.first) << "row " << row;
            EXPECT_LE(alpha, range.second) << "row " << row;
        }
    }
}

} // namespace
} // namespace vel
