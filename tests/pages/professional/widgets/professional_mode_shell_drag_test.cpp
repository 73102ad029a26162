// Drag-to-dock in a shown shell, driven by the pointer: tabs pulled out of their strips, floating windows
// carried by their title bars over strips, split zones and edge targets, and where the release docks them.

#include "pages/professional/widgets/dock_drag_feedback.h"
#include "pages/professional/widgets/floating_panel_window.h"
#include "pages/professional/widgets/shell_fixture.h"

#include <QTest>

#include <gtest/gtest.h>

namespace vel::test {
namespace {

using Slot = ProfessionalDockSlot;

// One press carried through moves to its release, in window coordinates (the workspace fills the window).
struct Gesture {
    ShellFixture& f;
    explicit Gesture(ShellFixture& fixture, QPoint at) : f(fixture)
    {
        QTest::mousePress(f.theme.windowHandle(), Qt::LeftButton, {}, at);
    }
    Gesture& to(QPoint at)
    {
        QTest::mouseMove(f.theme.windowHandle(), at);
        return *this;
    }
    void release(QPoint at) { QTest::mouseRelease(f.theme.windowHandle(), Qt::LeftButton, {}, at); }
};

// The hidden "float" window shown at (120, 120), 320 × 260; its title bar is grabbed at (200, 137).
constexpr QPoint kTitle(200, 137);
void showFloater(ShellFixture& f, PanelSize size = {320, 260})
{
    f.manager.togglePanelVisibility("float");
    f.manager.resizeFloatingPanelBy({1600, 900}, {size.width - 320, size.height - 260}, FloatingResizeEdge::bottomRight,
                                    "float");
}

std::vector<std::string> panelsOf(ShellFixture& f, Slot slot, std::size_t leaf = 0)
{
    const auto split = f.manager.splitStateFor(slot);
    return split && leaf < split->children.size() ? split->children[leaf].panelIds : std::vector<std::string>{};
}

TEST(DockDrag, OnlyTheVerticalDistanceTakesATabOutOfItsStrip)
{
    struct Case {
        const char* panel;
        QPoint start;
        QPoint delta;
        bool detached;
    };
    const QPoint alpha(60, 20);      // first tab on the left
    const QPoint out(281 + 60, 700); // the bottom slot's only tab
    const std::vector<Case> cases{
        {"a", alpha, {0, 20}, false}, {"out", out, {0, -20}, false}, {"a", alpha, {0, 21}, true},
        {"out", out, {0, -21}, true}, {"a", alpha, {5, 25}, true},   {"a", alpha, {300, 15}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.panel) + " moved " + std::to_string(c.delta.x()) + "," + std::to_string(c.delta.y()));
        ShellFixture f;
        const QPoint end = c.start + c.delta;
        Gesture g(f, c.start);
        g.to(c.start + QPoint(c.delta.x() / 2, 0)).to(end);
        EXPECT_EQ(f.manager.isPanelFloating(c.panel), c.detached);
        QPoint last = end;
        if (c.detached) {
            // The window's corner stays 24 px left of and 16 px above the pointer, move after move.
            EXPECT_EQ(f.manager.panelById(c.panel)->floatingOffset, Point(end.x() - 24, end.y() - 16));
            last = end + QPoint(400, 100); // over the canvas
            g.to(last);
            EXPECT_EQ(f.manager.panelById(c.panel)->floatingOffset, Point(last.x() - 24, last.y() - 16));
            EXPECT_EQ(f.shell->tabDragPanelId(), c.panel);
        }
        if (c.detached && std::string(c.panel) == "out") {
            // The bottom slot lost its only tab: no room, no divider, no strip; the canvas takes it at once.
            EXPECT_EQ(f.canvas->height(), 900);
            EXPECT_FALSE(f.pane("leaf-bottom-0"));
            EXPECT_TRUE(!f.shell->geometry().docks[2] || !f.shell->geometry().docks[2]->divider);
            EXPECT_EQ(f.shell->geometry().strips.size(), 2u);
        }
        if (!c.detached && c.delta.x() == 300) {
            EXPECT_EQ(f.pane("leaf-left-0")->tabOrder(), (std::vector<std::string>{"b", "c", "a"}));
        }
        g.release(last);
        // Released over nothing: it floats on, and the drag is over.
        EXPECT_EQ(f.manager.isPanelFloating(c.panel), c.detached);
        EXPECT_FALSE(f.shell->draggingPanelId());
        EXPECT_FALSE(f.shell->tabDragPanelId());
    }
}

TEST(DockDrag, AReorderThatTurnsIntoADetachLeavesNoReorderBehind)
{
    ShellFixture f;
    Gesture g(f, {60, 20});
    g.to({120, 20}).to({200, 20});
    EXPECT_EQ(f.pane("leaf-left-0")->tabOrder(), (std::vector<std::string>{"b", "a", "c"}));
    g.to({200, 45});
    ASSERT_TRUE(f.manager.isPanelFloating("a"));
    g.to({600, 400});
    g.release({600, 400});
    EXPECT_EQ(f.pane("leaf-left-0")->tabOrder(), (std::vector<std::string>{"b", "c"}));

    // Carried back by its title bar onto the strip's second place, it slides into that slot.
    const Point at = f.manager.panelById("a")->floatingOffset;
    const QPoint title(static_cast<int>(at.x) + 60, static_cast<int>(at.y) + 15);
    Gesture back(f, title);
    back.to({250, 300}).to({175, 20});
    back.release({175, 20});
    EXPECT_EQ(f.pane("leaf-left-0")->tabOrder(), (std::vector<std::string>{"b", "a", "c"}));
    DockTab* a = f.pane("leaf-left-0")->tab("a");
    ASSERT_TRUE(a);
    EXPECT_TRUE(QTest::qWaitFor([&] { return a->x() == 152; }, 1000)) << a->x();
}

TEST(DockDrag, ADropOntoAStripTakesThePlaceUnderThePointer)
{
    struct Case {
        QPoint at;
        const char* leaf;
        Slot slot;
        std::vector<std::string> order;
    };
    const std::vector<Case> cases{
        {{10 + 152 * 2 + 1, 20}, "leaf-left-0", Slot::left, {"a", "b", "float", "c"}},
        {{100, 20}, "leaf-left-0", Slot::left, {"float", "a", "b", "c"}},
        {{161, 30}, "leaf-left-0", Slot::left, {"float", "a", "b", "c"}},
        // Past the last tab, and a strip wins over the right edge it lies at.
        {{1280 + 300, 20}, "leaf-right-0", Slot::right, {"empty", "float"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at.x());
        ShellFixture f;
        f.manager.setLeftWidth(420);
        showFloater(f);
        Gesture g(f, kTitle);
        g.to({700, 400}).to(c.at);
        EXPECT_EQ(f.shell->dockHover().previewLeaf, c.leaf);
        EXPECT_FALSE(f.shell->dockHover().nearEdge);
        FloatingPanelWindow* frame = f.shell->floatingWindow("float");
        ASSERT_TRUE(frame);
        EXPECT_TRUE(frame->isGhost());
        EXPECT_TRUE(frame->testAttribute(Qt::WA_TransparentForMouseEvents));
        g.release(c.at);
        EXPECT_FALSE(f.manager.isPanelFloating("float"));
        EXPECT_EQ(panelsOf(f, c.slot), c.order);
        EXPECT_EQ(f.manager.splitStateFor(c.slot)->children[0].activePanelId, "float");
        EXPECT_FALSE(f.shell->dockHover().previewPanel);
    }
}

TEST(DockDrag, ADropOntoASplitZoneMakesANewGroupOnThatSide)
{
    struct Case {
        QPoint at;
        Slot slot;
        DockAxis axis;
        std::vector<std::vector<std::string>> groups;
    };
    // Left dock 420 wide, right dock 480: the zones near the outer edges lie within 96 px of them.
    const std::vector<Case> cases{
        {{400, 400}, Slot::left, DockAxis::horizontal, {{"a", "b", "c"}, {"float"}}},
        {{1150, 400}, Slot::right, DockAxis::horizontal, {{"float"}, {"empty"}}},
        {{200, 34 + 50}, Slot::left, DockAxis::vertical, {{"float"}, {"a", "b", "c"}}},
        {{200, 750}, Slot::left, DockAxis::vertical, {{"a", "b", "c"}, {"float"}}},
        {{200, 450}, Slot::left, DockAxis::vertical, {{"a", "b", "c", "float"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.at.x()) + "," + std::to_string(c.at.y()));
        ShellFixture f;
        f.manager.setLeftWidth(420);
        f.manager.setRightWidth(480);
        showFloater(f);
        Gesture g(f, kTitle);
        g.to({700, 400}).to(c.at);
        EXPECT_TRUE(f.shell->dockHover().split);
        g.release(c.at);
        const auto split = f.manager.splitStateFor(c.slot);
        ASSERT_TRUE(split);
        std::vector<std::vector<std::string>> groups;
        for (const DockLeafState& leaf : split->children)
            groups.push_back(leaf.panelIds);
        EXPECT_EQ(groups, c.groups);
        if (c.groups.size() > 1) {
            EXPECT_EQ(split->axis, c.axis);
        }
        EXPECT_FALSE(f.manager.isPanelFloating("float"));
    }
    // The centre joins the group as its selected tab.
    ShellFixture f;
    showFloater(f);
    Gesture g(f, kTitle);
    g.to({140, 450});
    g.release({140, 450});
    EXPECT_EQ(f.manager.splitStateFor(Slot::left)->children[0].activePanelId, "float");
}

TEST(DockDrag, AnEdgeTargetDocksWithTheWindowsSize)
{
    struct Case {
        QPoint at;
        Slot slot;
        PanelSize window;
        double dockSize;
    };
    const std::vector<Case> cases{
        {{36, 450}, Slot::left, {500, 300}, 420},
        {{36, 450}, Slot::left, {250, 300}, 250},
        {{1600 - 36, 450}, Slot::right, {500, 300}, 480},
        {{800, 900 - 36}, Slot::bottom, {400, 300}, 300},
        {{800, 900 - 36}, Slot::bottom, {400, 140}, 140},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.at.x()) + "," + std::to_string(c.at.y()));
        ShellFixture f;
        showFloater(f, c.window);
        Gesture g(f, kTitle);
        g.to({700, 400}).to(c.at);
        EXPECT_TRUE(f.shell->dockHover().nearEdge);
        EXPECT_EQ(f.shell->dockHover().target, c.slot);
        EXPECT_TRUE(f.shell->edgeTarget(c.slot)->isActive());
        g.release(c.at);
        const double size = c.slot == Slot::left    ? f.manager.leftWidth()
                            : c.slot == Slot::right ? f.manager.rightWidth()
                                                    : f.manager.bottomHeight();
        EXPECT_EQ(size, c.dockSize);
        EXPECT_EQ(panelsOf(f, c.slot).back(), "float") << "joins the slot's first group";
        EXPECT_FALSE(f.shell->edgeTarget(c.slot)->isActive());
    }
}

TEST(DockDrag, OverNothingTheReleaseKeepsTheWindowFloatingInsideTheWorkspace)
{
    struct Case {
        const char* what;
        QPoint at;
    };
    // Left dock 420 wide: its body is 420 × 866 from y 34.
    const std::vector<Case> cases{
        {"the ring below the centre", {200, 34 + 662}},
        {"the ring left of the centre", {100, 450}},
        {"near the left edge, off the target", {50, 200}},
        {"near the bottom edge, off the target", {700, 880}},
        {"the canvas", {900, 600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShellFixture f;
        f.manager.setLeftWidth(420);
        showFloater(f);
        Gesture g(f, kTitle);
        g.to({700, 400}).to(c.at);
        EXPECT_FALSE(f.shell->dockHover().split);
        EXPECT_FALSE(f.shell->dockHover().target);
        for (const Slot slot : kProfessionalDockSlots)
            EXPECT_FALSE(f.shell->edgeTarget(slot)->isActive());
        g.release(c.at);
        ASSERT_TRUE(f.manager.isPanelFloating("float"));
        const ProfessionalPanel p = *f.manager.panelById("float");
        EXPECT_GE(p.floatingOffset.x, 0);
        EXPECT_GE(p.floatingOffset.y, 0);
        EXPECT_LE(p.floatingOffset.x + p.floatingSize.width, 1600);
        EXPECT_LE(p.floatingOffset.y + p.floatingSize.height, 900);
    }
}

TEST(DockDrag, TheShellFollowsOnlyChangesOfWhatIsHovered)
{
    ShellFixture f;
    showFloater(f);
    Gesture g(f, kTitle);
    g.to({700, 400});
    const auto updates = [&] { return f.shell->dockFeedbackUpdates(); };
    int n = updates();
    g.to({140, 300});
    EXPECT_EQ(f.shell->dockHover().split, DockSplitDir::center);
    EXPECT_EQ(updates(), ++n);
    EXPECT_TRUE(f.pane("leaf-left-0")->splitOverlay()->isTarget());
    EXPECT_FALSE(f.pane("leaf-right-0")->splitOverlay()->isTarget());
    EXPECT_TRUE(f.pane("leaf-right-0")->splitOverlay()->isVisible()) << "every body shows the overlay";
    g.to({150, 320});
    EXPECT_EQ(updates(), n) << "the same zone";

    // Onto the left strip: the preview shows at once and follows the pointer without a new hover result.
    g.to({200, 20});
    EXPECT_EQ(updates(), ++n);
    DockLeafPane* left = f.pane("leaf-left-0");
    ASSERT_TRUE(left->previewTab() && left->previewTab()->isVisible());
    EXPECT_EQ(left->previewIndex(), 1);
    EXPECT_EQ(left->previewTab()->x(), 200 - 86);
    EXPECT_EQ(left->previewTab()->panelId(), "__virtual_dock__");
    g.to({240, 22});
    EXPECT_EQ(updates(), n);
    EXPECT_EQ(left->previewTab()->x(), 240 - 86);

    // Straight onto another strip: the preview goes, and shows there at the next move.
    g.to({1400, 20});
    EXPECT_EQ(updates(), ++n);
    EXPECT_FALSE(f.shell->dockHover().previewPanel);
    EXPECT_EQ(f.shell->dockHover().stripLeaf, "leaf-right-0");
    EXPECT_FALSE(left->previewTab()->isVisible());
    g.to({1410, 20});
    EXPECT_EQ(updates(), ++n);
    EXPECT_EQ(f.shell->dockHover().previewLeaf, "leaf-right-0");

    // The canvas, then an edge without a square, then the left square.
    g.to({700, 400});
    EXPECT_EQ(updates(), ++n);
    g.to({40, 300});
    EXPECT_EQ(updates(), ++n);
    EXPECT_TRUE(f.shell->dockHover().nearEdge);
    EXPECT_FALSE(f.shell->dockHover().split) << "no zone within 96 px of an edge";
    g.to({45, 310});
    EXPECT_EQ(updates(), n);
    g.to({36, 450});
    EXPECT_EQ(updates(), ++n);
    g.release({900, 400});
    EXPECT_FALSE(f.pane("leaf-left-0")->splitOverlay()->isVisible());
}

// The program losing the pointer mid-drag drops the tab where it hovers, as a release would.
TEST(DockDrag, ATabDragCutShortDropsLikeARelease)
{
    ShellFixture f;
    Gesture g(f, {60, 20});
    g.to({60, 45}).to({36, 450});
    ASSERT_EQ(f.shell->dockHover().target, Slot::left);
    QEvent deactivate(QEvent::ApplicationDeactivate);
    QCoreApplication::sendEvent(qApp, &deactivate);
    EXPECT_FALSE(f.shell->tabDragPanelId());
    EXPECT_FALSE(f.manager.isPanelFloating("a"));
    EXPECT_EQ(panelsOf(f, Slot::left), (std::vector<std::string>{"b", "c", "a"}));
    g.release({36, 450});
    EXPECT_EQ(panelsOf(f, Slot::left), (std::vector<std::string>{"b", "c", "a"}));
}

// A drop for a window that is not the one being dragged, or that the manager does not know, only ends the drag.
TEST(DockDrag, ADropForAnotherWindowOnlyEndsTheDrag)
{
    ShellFixture f;
    showFloater(f);
    Gesture g(f, kTitle);
    g.to({36, 450});
    ASSERT_EQ(f.shell->dockHover().target, Slot::left);
    for (const char* id : {"a", "nobody"}) {
        f.shell->finishFloatingDrag(id);
        EXPECT_FALSE(f.shell->draggingPanelId());
        EXPECT_FALSE(f.shell->dockHover().target);
    }
    EXPECT_TRUE(f.manager.isPanelFloating("float"));
    g.release({36, 450});
    EXPECT_TRUE(f.manager.isPanelFloating("float")) << "the drag was already over";
}

QColor over(QColor base, QColor top, double alpha)
{
    return QColor::fromRgbF(base.redF() * (1 - alpha) + top.redF() * alpha,
                            base.greenF() * (1 - alpha) + top.greenF() * alpha,
                            base.blueF() * (1 - alpha) + top.blueF() * alpha);
}

TEST(DockDrag, FeedbackPixels)
{
    ShellFixture f;
    showFloater(f);
    const auto theme = makeTheme();
    const QColor primary = role(theme, ColourRole::primary);
    const QColor background = role(theme, ColourRole::background);
    Gesture g(f, kTitle);

    // A lit split zone: the window (now at x ≥ 110) leaves the top zone's left part in view.
    g.to({200, 100});
    const QPoint inTopZone(60, 150);
    EXPECT_TRUE(near(grabImage(f.theme).pixelColor(inTopZone), background, 3)) << "not lit before its 100 ms";
    f.clock.advance(120);
    QImage image = grabImage(f.theme);
    EXPECT_TRUE(near(image.pixelColor(inTopZone), over(background, primary, 0.22), 3));
    // Another group's body: a faint primary frame.
    EXPECT_TRUE(near(image.pixelColor(1280, 500), over(background, primary, 0.06), 3));
    EXPECT_TRUE(near(image.pixelColor(1290, 500), background, 3));

    // The left edge target slides in over 170 ms, and its 2 px outline is primary.
    g.to({36, 450});
    const QPoint outline(36, 423);
    EXPECT_FALSE(near(grabImage(f.theme).pixelColor(outline), primary, 30));
    f.clock.advance(200);
    image = grabImage(f.theme);
    EXPECT_TRUE(near(image.pixelColor(outline), primary, 12)) << image.pixelColor(outline).name().toStdString();
    EXPECT_EQ(f.shell->edgeTarget(Slot::left)->standing(), QPointF(10, 424));

    // Over the strip: the band turns towards primary, the preview stands at x − 86 as the selected tab, the
    // body shows the slot's placeholder and the window's frame is gone.
    g.to({200, 20});
    f.clock.advance(200);
    image = grabImage(f.theme);
    // The band is primary at 8 % over the pane's own header tint, over what lies under the shell.
    const QColor base = image.pixelColor(800, 300);
    const QColor band = over(over(base, role(theme, ColourRole::secondary), 0.35), primary, 0.08);
    EXPECT_TRUE(near(image.pixelColor(275, 3), band, 3)) << image.pixelColor(275, 3).name().toStdString();
    EXPECT_TRUE(near(image.pixelColor(240, 25), over(band, background, 0.86), 4));
    DockLeafPane* left = f.pane("leaf-left-0");
    const auto placeholder = left->findChild<DockPlaceholderPanel*>();
    ASSERT_TRUE(placeholder);
    EXPECT_TRUE(placeholder->isVisible());
    EXPECT_EQ(placeholder->title(), "Left Dock");
    EXPECT_FALSE(f.shell->contentOf("b")->isVisible());
    EXPECT_FALSE(left->tab("b")->isActive());
    EXPECT_TRUE(f.shell->floatingWindow("float")->isGhost());
    g.release({900, 400});
    EXPECT_TRUE(f.shell->contentOf("b")->isVisible());
    EXPECT_TRUE(left->tab("b")->isActive());
}

} // namespace
} // namespace vel::test
