// Panel lists: grouping by first appearance, the single-group flattening, the list's closing divider,
// collapsing a section, a disabled row whose control cannot be operated, and the row heights per layout.

#include "widgets/panel_layout.h"

#include "strale_ui/kit_test_support.h"
#include "strale_ui/selection_controls.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_label.h"

#include <gtest/gtest.h>

#include <QTest>

namespace vel {
namespace {

// The root is themed and shown with the page in it before a test adds a list. The default width of
// 1000 lies on the wide side of the 900/899 switch that the last test pins, so lists in a default
// fixture get 38-px rows.
struct ListFixture {
    StraleApp root{test::makeTheme()};
    QWidget* page = new QWidget;

    ListFixture(QSize window = {1000, 700})
    {
        root.setPage(page);
        test::showWindow(root, window);
    }
    // The height is taken from the size hint once, here, at a fixed width of 400. Tests that
    // collapse a section afterwards therefore compare sizeHint() and not the widget's own height.
    // The same pointer comes back so that creation and showing fit in one expression.
    PanelList* show(PanelList* list)
    {
        list->setParent(page);
        list->setGeometry(0, 0, 400, list->sizeHint().height());
        list->show();
        test::settle();
        return list;
    }
};

QWidget* text(const char* t) { return new TextLabel(QString::fromLatin1(t)); }

// A section with a header gets "+header" behind its title, so one vector comparison covers the
// order, the titles and whether flattening took the header away: {"A"} is flattened, {"A+header"}
// is not.
std::vector<QString> titles(const PanelList& list)
{
    std::vector<QString> out;
    for (const PanelSection* s : list.sections())
        out.push_back(s->title() + (s->header() ? "+header" : ""));
    return out;
}

TEST(PanelList, GroupsInOrderOfFirstAppearanceAndFlattensOnlyASingleGroup)
{
    struct Case {
        const char* what;
        std::vector<const char*> groups;
        bool flatten;
        std::vector<QString> sections;
        std::vector<int> rowsPerSection;
    };
    // In the interleaved case the third field joins the section its group opened first, which
    // gives A two rows and B one. The third case asks for flattening but has two groups, so both
    // headers stay.
    const Case cases[] = {
        {"interleaved", {"A", "B", "A"}, false, {"A+header", "B+header"}, {2, 1}},
        {"one group flattened", {"A", "A"}, true, {"A"}, {2}},
        {"two groups not flattened", {"A", "B"}, true, {"A+header", "B+header"}, {1, 1}},
        {"one group kept", {"A"}, false, {"A+header"}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ListFixture f;
        std::vector<PanelField> fields;
        int n = 0;
        for (const char* g : c.groups)
            fields.push_back({QString::fromLatin1(g), QStringLiteral("Row %1").arg(n++), text("value")});
        PanelList* list = f.show(new PanelList(fields, c.flatten, f.page));
        EXPECT_EQ(titles(*list), c.sections);
        std::vector<int> rows;
        for (const PanelSection* s : list->sections())
            rows.push_back(static_cast<int>(s->rows().size()));
        EXPECT_EQ(rows, c.rowsPerSection);
    }
    // Inside a group the rows keep the list's order.
    ListFixture f;
    PanelList* list = f.show(new PanelList({{"A", "first", text("1")}, {"B", "other", text("2")},
                                            {"A", "second", text("3")}},
                                           false, f.page));
    EXPECT_EQ(list->sections()[0]->rows()[0]->label()->text(), "first");
    EXPECT_EQ(list->sections()[0]->rows()[1]->label()->text(), "second");
}

TEST(PanelList, AnEmptyListIsTheClosingDividerAndGapAndCollapsingKeepsTheHeader)
{
    ListFixture f;
    // Without fields there are no sections, which leaves the 1-px divider and the 10-px gap that
    // also end the sums below.
    EXPECT_EQ(f.show(new PanelList({}, false, f.page))->sizeHint().height(), 1 + 10);

    PanelList* list = f.show(new PanelList({{"A", "one", text("1")}, {"A", "two", text("2")}}, false, f.page));
    PanelSection* section = list->sections()[0];
    // Measured from the widget, so the sums hold whatever height the header has.
    const int header = section->header()->height();
    const int open = list->sizeHint().height();
    // Header, its divider, two 38-px rows with a divider between, the closing divider, the gap.
    EXPECT_EQ(open, header + 1 + 38 + 1 + 38 + 1 + 10);
    test::click(*section->header(), {5, 5});
    EXPECT_FALSE(section->isExpanded());
    // Collapsing takes out the two rows and the divider between them, 38 + 1 + 38 = 77 px; the
    // header's own divider stays.
    EXPECT_EQ(list->sizeHint().height(), header + 1 + 1 + 10);
    EXPECT_FALSE(section->rows()[0]->isVisible());
    test::click(*section->header(), {5, 5});
    EXPECT_TRUE(section->isExpanded());
    EXPECT_EQ(list->sizeHint().height(), open);
}

TEST(PanelList, ADisabledRowsControlCannotBeOperated)
{
    ListFixture f;
    int changes = 0;
    // Both switches raise the same counter, so the locked one has to be clicked first: the count
    // must still be 0 then, and 1 after the free one.
    auto* off = new Switch(false, [&](bool) { ++changes; });
    auto* on = new Switch(false, [&](bool) { ++changes; });
    PanelList* list = f.show(new PanelList({{"A", "locked", atCellStart(off), false}, {"A", "free", atCellStart(on)}},
                                           false, f.page));
    test::settle();
    test::click(*off, off->rect().center());
    EXPECT_EQ(changes, 0);
    test::click(*on, on->rect().center());
    EXPECT_EQ(changes, 1);
    // The locked row's label is struck through; the free one's is not.
    EXPECT_TRUE(list->row("A", "locked")->label()->resolvedStyle().decoration->lineThrough);
    // The decoration is optional; a label with none at all passes as well as one that has it
    // without the strike.
    const auto plain = list->row("A", "free")->label()->resolvedStyle().decoration;
    EXPECT_FALSE(plain && plain->lineThrough);
    // The hatch is drawn over the locked control: its cell differs from the free one's.
    PanelRow* locked = list->row("A", "locked");
    PanelRow* free = list->row("A", "free");
    const QImage lockedShot = test::grabImage(*locked);
    const QImage freeShot = test::grabImage(*free);
    // Two pixels are cut off on each side so that the cell's edges do not count. The rectangle
    // comes from the locked row and is applied to both images.
    const QRect cell = locked->valueCell().adjusted(2, 2, -2, -2);
    int differing = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x)
            differing += test::near(lockedShot.pixelColor(x, y), freeShot.pixelColor(x, y), 8) ? 0 : 1;
    // Diagonal lines 4 px apart cover about a quarter of the cell.
    EXPECT_GT(differing, cell.width() * cell.height() / 8);
}

TEST(PanelRow, RowsAreTallerOnACompactTouchLayout)
{
    struct Case {
        int window;
        int rowHeight;
    };
    // The two widths are neighbours, so they pin the exact switch: 900 still has the low rows, 899
    // already the tall ones.
    for (const Case c : {Case{900, 38}, Case{899, 52}}) {
        SCOPED_TRACE(c.window);
        ListFixture f({c.window, 600});
        PanelList* list = f.show(new PanelList({{"A", "one", text("1")}}, true, f.page));
        EXPECT_EQ(list->sections()[0]->rows()[0]->height(), c.rowHeight);
    }
}

} // namespace
} // namespace vel
