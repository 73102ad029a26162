/*
 * Shows gaps and dividers in small windows and checks the sizes the layouts give them and the
 * pixels they paint. The gap tests build a parent chain, show the window so that the layouts run,
 * then compare the gap's size or size hint, or the message it logged. The divider tests grab the
 * shown widget as an image and look at single pixels. Showing comes before each size check,
 * because a widget has no laid-out geometry until then.
 */
#include "strale_ui/kit_test_support.h"

#include "core/debug_log.h"
#include "strale_ui/misc.h"
#include "strale_ui/theme/strale_theme.h"

#include <QBoxLayout>
#include <QScrollArea>

#include <gtest/gtest.h>

namespace vel {
namespace {

TEST(Gap, TakesItsAxisFromTheRowOrColumnElseTheScrollArea)
{
    struct Case {
        const char* name;
        std::function<QWidget*(QWidget* window, Gap* gap)> place; // returns the widget whose layout holds it
        QSize size;
    };
    const Case cases[] = {
        {"in a row, stretched to the row's height",
         [](QWidget* window, Gap* gap) {
             auto* row = new QHBoxLayout(window);
             row->setContentsMargins(0, 0, 0, 0);
             row->addWidget(gap);
             row->addStretch();
             return window;
         },
         {8, 40}},
        {"in a column",
         [](QWidget* window, Gap* gap) {
             auto* column = new QVBoxLayout(window);
             column->setContentsMargins(0, 0, 0, 0);
             column->addWidget(gap);
             column->addStretch();
             return window;
         },
         {100, 8}},
        {"in a row nested in a column",
         [](QWidget* window, Gap* gap) {
             // The gap's parent widget is the window, whose own layout is the outer column. A
             // result of 8 by 40, not 100 by 8, shows that the axis came from the inner row.
             auto* column = new QVBoxLayout(window);
             column->setContentsMargins(0, 0, 0, 0);
             auto* row = new QHBoxLayout;
             column->addLayout(row);
             row->addWidget(gap);
             row->addStretch();
             return window;
         },
         {8, 40}},
        {"in a padding inside a vertical scroll area",
         [](QWidget* window, Gap* gap) {
             auto* scroll = new QScrollArea(window);
             scroll->setGeometry(0, 0, 100, 40);
             // The padding has no layout of its own, so the axis can only come from the scroll
             // area further up.
             auto* padding = new QWidget;
             gap->setParent(padding);
             scroll->setWidget(padding);
             return window;
         },
         {0, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* gap = new Gap(8);
        c.place(&window, gap);
        test::showWindow(window, {100, 40});
        // Only a direct child of the window is sized by its layouts. The gap inside the padding is
        // not laid out by anything, so its hint is compared instead.
        if (gap->parentWidget() == &window) {
            EXPECT_EQ(gap->size(), c.size);
        } else {
            EXPECT_EQ(gap->sizeHint(), c.size);
        }
    }
}

TEST(Gap, WithoutADirectionItLogsAndTakesNoSpace)
{
    DebugLogCapture log;
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    auto* padding = new QWidget;
    // The row holds the padding, not the gap. A row one level further up gives no direction, so
    // the extent of 8 must not show up in the hint.
    row->addWidget(padding);
    auto* gap = new Gap(8, padding);
    test::showWindow(window, {100, 40});
    EXPECT_EQ(gap->direction(), std::nullopt);
    EXPECT_EQ(gap->sizeHint(), QSize(0, 0));
    EXPECT_TRUE(log.contains("a gap must be placed directly inside a row or column or must have a fallback direction"));
}

// Counts the layout requests a widget is posted.
struct LayoutRequests : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::LayoutRequest)
            ++count;
        // False passes the event on, so counting does not change what the window receives.
        return false;
    }
};

TEST(Gap, ASameExtentDoesNotLayOutAgain)
{
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    auto* gap = new Gap(8);
    row->addWidget(gap);
    test::showWindow(window, {100, 40});
    LayoutRequests requests;
    // Installed after the window is shown, so that requests from building it are not counted.
    window.installEventFilter(&requests);
    gap->setExtent(8);
    // Layout requests are posted, so the count could not change before events are processed.
    QCoreApplication::processEvents();
    EXPECT_EQ(requests.count, 0);
    // The counterpart to the check above: a changed extent must give one request, which also
    // proves that the filter counts.
    gap->setExtent(12);
    QCoreApplication::processEvents();
    EXPECT_EQ(requests.count, 1);
    EXPECT_EQ(gap->width(), 12);
}

TEST(Divider, DrawsAOnePixelLineAtHalfItsHeight)
{
    const auto theme = test::makeTheme();
    const QColor line = test::role(theme, ColourRole::divider);
    struct Case {
        double height;
        int lineRow;
    };
    for (const Case& c : {Case{1.0, 0}, Case{5.0, 2}, Case{9.0, 4}}) {
        SCOPED_TRACE(c.height);
        StraleTheme root(theme);
        // Blue shows wherever the divider paints nothing, so a line that is too thick or in the
        // wrong row fails on that row.
        test::fillBackground(root, Qt::blue);
        auto* column = new QVBoxLayout(&root);
        column->setContentsMargins(0, 0, 0, 0);
        auto* divider = new Divider(nullptr, std::nullopt, c.height);
        column->addWidget(divider);
        column->addStretch();
        test::showWindow(root, {50, 30});
        EXPECT_EQ(divider->size(), QSize(50, int(c.height)));
        const QImage image = test::grabImage(*divider);
        for (int y = 0; y < image.height(); ++y) {
            // Column 25 is the middle of the 50-px width. For a height of 5, row 2 must have the
            // line's colour and rows 0, 1, 3 and 4 must stay blue.
            const QColor pixel = image.pixelColor(25, y);
            if (y == c.lineRow)
                EXPECT_TRUE(test::near(pixel, line, 1)) << y;
            else
                EXPECT_EQ(pixel, QColor(Qt::blue)) << y;
        }
    }
}

TEST(VerticalDivider, DrawsAOnePixelLineDownItsMiddle)
{
    const auto theme = test::makeTheme();
    StraleTheme root(theme);
    auto* row = new QHBoxLayout(&root);
    row->setContentsMargins(0, 0, 0, 0);
    auto* divider = new VerticalDivider(nullptr, 0xFFFF0000);
    row->addWidget(divider);
    // The stretch takes the other 49 px, so the divider keeps its width of 1 while the row gives
    // it the full height of 30.
    row->addStretch();
    test::showWindow(root, {50, 30});
    EXPECT_EQ(divider->size(), QSize(1, 30));
    EXPECT_EQ(test::grabImage(*divider).pixelColor(0, 15), QColor(255, 0, 0));
}

} // namespace
} // namespace vel
