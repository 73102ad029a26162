// The slot list in a shown window on a fake clock: its inner height, the rows' insets and looks, and the
// reveal of a newly selected row, which eases over 120 ms and leaves a scrolled list alone otherwise.

#include "pages/professional/widgets/blender_slots_list.h"

#include "platform/clock.h"
#include "strale_ui/animation.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_label.h"

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>

namespace vel {
namespace {

struct SlotsFixture {
    FakeClock clock;
    StraleApp root;
    QWidget* page = new QWidget;
    BlenderSlotsList* list = nullptr;
    std::vector<int> taps;

    explicit SlotsFixture(DensityMode density = DensityMode::compact, int count = 20, std::optional<int> selected = {})
        : root(test::makeTheme(AppColorScheme::zinc, false, density))
    {
        root.setPage(page);
        list = new BlenderSlotsList(rows(count, selected), QStringLiteral("No slots"), selected, {new QWidget}, false,
                                    page);
        list->setTiming(clock, clock);
        test::showWindow(root, {400, 300});
        list->setGeometry(0, 0, 300, BlenderSlotsList::kHeight);
        turn();
    }
    std::vector<QWidget*> rows(int count, std::optional<int> selected)
    {
        std::vector<QWidget*> out;
        for (int i = 0; i < count; ++i)
            out.push_back(new BlenderSelectableListRow(new QWidget, QStringLiteral("Slot %1").arg(i), selected == i,
                                                       [this, i] { taps.push_back(i); }, 6));
        return out;
    }
    void select(std::optional<int> index)
    {
        list->setItems(rows(20, index), index.value_or(-1));
        turn();
    }
    void turn()
    {
        clock.flush();
        test::settle();
    }
    int offset() const { return list->scrollArea()->verticalScrollBar()->value(); }
};

TEST(BlenderSlotsList, ANewSelectionEasesIntoViewAndAnythingElseKeepsTheScroll)
{
    SlotsFixture f;
    EXPECT_EQ(f.list->scrollArea()->viewport()->height(), BlenderSlotsList::kInnerHeight);
    ASSERT_EQ(f.offset(), 0);

    // Row 10 of 23 px rows in a 114 px view: brought to the bottom, 10 × 23 + 23 − 114 = 139.
    f.select(10);
    f.clock.advance(BlenderSlotsList::kRevealMillis / 2);
    test::settle();
    EXPECT_GT(f.offset(), 139 / 2); // ease-out: more than half the way at half the time
    EXPECT_LT(f.offset(), 139);
    f.clock.advance(BlenderSlotsList::kRevealMillis / 2 + AnimationController::kFrameMillis);
    test::settle();
    EXPECT_EQ(f.offset(), 139);
    f.select(0);
    f.clock.advance(BlenderSlotsList::kRevealMillis + AnimationController::kFrameMillis);
    EXPECT_EQ(f.offset(), 0);

    // The same index, or none, scrolls nothing, even with the selected row out of view.
    f.list->scrollArea()->verticalScrollBar()->setValue(200);
    for (const std::optional<int> same : {std::optional<int>(0), std::optional<int>()}) {
        f.select(same);
        f.clock.advance(BlenderSlotsList::kRevealMillis + AnimationController::kFrameMillis);
        EXPECT_EQ(f.offset(), 200);
    }
    // A row already in view needs no scroll.
    f.select(12);
    f.clock.advance(BlenderSlotsList::kRevealMillis + AnimationController::kFrameMillis);
    EXPECT_EQ(f.offset(), 200);
}

TEST(BlenderSlotsList, RowsAreInsetByDensityAndLookSelectedOrHovered)
{
    struct Case {
        DensityMode density;
        int height, left, right;
    };
    for (const Case& c : {Case{DensityMode::compact, 23, 6, 10}, Case{DensityMode::normal, 27, 12, 14}}) {
        SCOPED_TRACE(c.height);
        SlotsFixture f(c.density, 3, 1);
        auto* row = qobject_cast<BlenderSelectableListRow*>(f.list->rows()[0].data());
        ASSERT_TRUE(row);
        EXPECT_EQ(row->height(), c.height);
        EXPECT_EQ(QRectF(row->leading()->geometry()).center().x(), c.left + 9);
        EXPECT_EQ(row->label()->geometry().left(), c.left + BlenderSelectableListRow::kLeadingCell + 6);
        EXPECT_EQ(row->label()->geometry().right() + 1, row->width() - c.right);

        const auto theme = test::makeTheme(AppColorScheme::zinc, false, c.density);
        auto* selected = qobject_cast<BlenderSelectableListRow*>(f.list->rows()[1].data());
        const QImage look = test::grabImage(*selected);
        EXPECT_TRUE(test::near(look.pixelColor(1, 1), test::role(theme, ColourRole::primary), 1));

        // Hover: a box inset 2 in the hover colour; a change of selection drops it.
        test::moveTo(*row, row->rect().center());
        test::settle();
        ASSERT_TRUE(row->isHovered());
        QImage hovered = test::grabImage(*row);
        EXPECT_TRUE(test::near(hovered.pixelColor(1, row->height() / 2), test::role(theme, ColourRole::panel), 1));
        EXPECT_TRUE(test::near(hovered.pixelColor(4, row->height() / 2), test::role(theme, ColourRole::secondaryHovered), 1));
        row->setSelected(true);
        row->setSelected(false);
        EXPECT_FALSE(row->isHovered());
        test::click(*row, row->rect().center());
        EXPECT_EQ(f.taps, std::vector<int>{0});
    }
}

TEST(BlenderSlotsList, AnEmptyListShowsItsTextBesideTheSideControls)
{
    SlotsFixture f(DensityMode::compact, 0);
    ASSERT_TRUE(f.list->emptyLabel()->isVisible());
    EXPECT_EQ(f.list->emptyLabel()->text(), QStringLiteral("No slots"));
    EXPECT_FALSE(f.list->scrollArea()->isVisible());
    f.select(3);
    EXPECT_FALSE(f.list->emptyLabel()->isVisible());
    EXPECT_TRUE(f.list->scrollArea()->isVisible());
}

} // namespace
} // namespace vel
