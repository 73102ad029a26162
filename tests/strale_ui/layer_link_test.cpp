/*
 * Checks that a LayerFollower keeps a widget in a RootOverlay placed against a target widget
 * somewhere inside the page. Each test builds a Fixture, ties its follower to the target through
 * the LayerLink and compares the follower's position in the overlay. Expected points are worked
 * out by hand from the fixture's geometry, so changing one of its numbers changes the expected
 * points too.
 */
#include "strale_ui/kit_test_support.h"

#include "strale_ui/layer_link.h"
#include "strale_ui/root_overlay.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

class Sized : public QWidget {
public:
    explicit Sized(QSize hint) : hint_(hint) {}
    QSize sizeHint() const override { return hint_; }

private:
    QSize hint_;
};

struct Fixture {
    RootOverlay overlay;
    QWidget* page = new QWidget;
    QWidget* holder = new QWidget(page); // an ancestor of the target that moves
    QWidget* target = new QWidget(holder);
    LayerLink link;
    QWidget* follower = nullptr;

    // The target's place in the overlay is its own position plus the holder's: (20 + 10, 30 + 10).
    // The follower takes its 30 by 10 size from the hint, because it is inserted with
    // EntrySize::content.
    Fixture()
    {
        overlay.setPages(page);
        holder->setGeometry(20, 30, 200, 100);
        target->setGeometry(10, 10, 40, 20); // at (30, 40) in the overlay
        link.setTarget(target);
        follower = overlay.insert(new Sized({30, 10}), RootOverlay::EntrySize::content);
        test::showWindow(overlay, {400, 300});
    }
};

TEST(LayerFollower, PlacesItsAnchorOnTheTargetsAnchor)
{
    struct Case {
        const char* name;
        Alignment targetAnchor;
        Alignment followerAnchor;
        QPointF offset;
        QPoint at;
    };
    // For the second case the target's top centre is (30 + 20, 40) and the follower's bottom
    // centre lies (15, 10) from its own corner, so it lands at (35, 30).
    const Case cases[] = {
        {"below, left edges", Alignment::bottomLeft(), Alignment::topLeft(), {0, 4}, {30, 64}},
        {"above, centred", Alignment::topCenter(), Alignment::bottomCenter(), {}, {35, 30}},
        {"right of it", Alignment::centerRight(), Alignment::centerLeft(), {2, 0}, {72, 45}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        new LayerFollower(&f.link, f.follower, c.targetAnchor, c.followerAnchor, c.offset);
        EXPECT_EQ(f.follower->pos(), c.at);
        EXPECT_TRUE(f.follower->isVisible());
    }
}

TEST(LayerFollower, TracksTheTargetAndHidesWithIt)
{
    Fixture f;
    new LayerFollower(&f.link, f.follower, Alignment::bottomLeft(), Alignment::topLeft());
    EXPECT_EQ(f.follower->pos(), QPoint(30, 60));

    struct Step {
        const char* name;
        std::function<void()> act;
        bool visible;
        QPoint at; // when visible
    };
    // Steps build on each other, so their order matters. After the first two the target's bottom
    // left is (20 + 50, 30 + 0 + 60) = (70, 90). Deleting the target has to come last.
    const Step steps[] = {
        {"target moves", [&] { f.target->move(50, 0); }, true, {70, 50}},
        {"target grows", [&] { f.target->resize(40, 60); }, true, {70, 90}},
        {"an ancestor moves", [&] { f.holder->move(0, 0); }, true, {50, 60}},
        {"target hidden", [&] { f.target->hide(); }, false, {}},
        {"target shown again", [&] { f.target->show(); }, true, {50, 60}},
        {"an ancestor hidden", [&] { f.holder->hide(); }, false, {}},
        {"the ancestor shown", [&] { f.holder->show(); }, true, {50, 60}},
        {"overlay resized, the page re-laid out", [&] {
             f.overlay.resize(500, 400);
             f.holder->move(100, 100);
         }, true, {150, 160}},
        {"target reparented elsewhere", [&] {
             // QWidget::setParent hides the widget, so it must be shown again.
             f.target->setParent(f.page);
             f.target->move(5, 5);
             f.target->show();
         }, true, {5, 65}},
        {"target deleted", [&] { delete f.target; }, false, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        QCoreApplication::processEvents();
        EXPECT_EQ(f.follower->isVisible(), s.visible);
        if (s.visible) {
            EXPECT_EQ(f.follower->pos(), s.at);
        }
    }
}

TEST(LayerFollower, FollowsItsOwnNewSize)
{
    Fixture f;
    new LayerFollower(&f.link, f.follower, Alignment::topRight(), Alignment::bottomRight());
    EXPECT_EQ(f.follower->pos(), QPoint(70 - 30, 40 - 10));
    // No events are run before the next check, so the follower has to be moved during the resize
    // itself.
    f.follower->resize(50, 20);
    EXPECT_EQ(f.follower->pos(), QPoint(70 - 50, 40 - 20));
}

} // namespace
} // namespace vel
