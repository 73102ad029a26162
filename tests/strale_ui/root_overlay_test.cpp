/*
 * Checks how the root overlay stacks, sizes and hit-tests what is put above the pages. Named pads
 * fill the overlay or sit in it at their own size, and each appends its name to a shared list when
 * pressed, so a click shows which entry was on top. Routes and directly inserted entries are added
 * in mixed order, and the stack is compared from bottom to top.
 */
#include "strale_ui/kit_test_support.h"

#include "strale_ui/root_overlay.h"

#include <QMouseEvent>

#include <gtest/gtest.h>

#include <map>

namespace vel {
namespace {

// Records which widget took each press.
class Pad : public QWidget {
public:
    // The list is borrowed, so it must outlive the pad; the tests declare it before the overlay
    // that owns the pads. The name also becomes the object name, by which names() reads the stack.
    Pad(const char* name, std::vector<std::string>* presses, QSize hint = {40, 20})
        : name_(name), presses_(presses), hint_(hint)
    {
        setObjectName(QString::fromLatin1(name));
    }
    QSize sizeHint() const override { return hint_; }
    void setHint(QSize hint)
    {
        hint_ = hint;
        // Tells the parent that the size hint changed, which is how an entry sized by its content
        // comes to be resized.
        updateGeometry();
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        presses_->push_back(name_);
        // An accepted press is not passed on to the parent, so each click records one name at
        // most.
        event->accept();
    }

private:
    std::string name_;
    std::vector<std::string>* presses_;
    QSize hint_;
};

std::vector<std::string> names(const std::vector<QWidget*>& widgets)
{
    std::vector<std::string> result;
    for (const QWidget* w : widgets)
        result.push_back(w->objectName().toStdString());
    return result;
}

// A pushed route goes just above the last route, or below all direct entries if there is none,
// while insert() goes on top. So dialog2 lands between dialog1 and toasts although the menu was
// added before it.
TEST(RootOverlay, RoutesGoAboveTheLastRouteAndBelowEntriesInsertedDirectly)
{
    std::vector<std::string> presses;
    RootOverlay overlay;
    overlay.setPages(new Pad("pages", &presses));
    test::showWindow(overlay, {200, 100});

    struct Step {
        const char* name;
        bool route;
        std::vector<std::string> stack; // bottom to top after the step
    };
    const Step steps[] = {
        {"toasts", false, {"toasts"}},
        {"dialog1", true, {"dialog1", "toasts"}},
        {"menu", false, {"dialog1", "toasts", "menu"}},
        {"dialog2", true, {"dialog1", "dialog2", "toasts", "menu"}},
    };
    std::map<std::string, QWidget*> made;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        auto* pad = new Pad(s.name, &presses);
        made[s.name] = s.route ? overlay.pushRoute(pad) : overlay.insert(pad);
        EXPECT_EQ(names(overlay.stack()), s.stack);
        // The top of the stack takes a press anywhere (every entry here fills the overlay).
        presses.clear();
        test::click(overlay, {100, 50});
        EXPECT_EQ(presses, std::vector<std::string>{s.stack.back()});
    }
    // Removing the menu leaves the toast host above both dialogs.
    overlay.remove(made["menu"]);
    presses.clear();
    test::click(overlay, {100, 50});
    EXPECT_EQ(presses, std::vector<std::string>{"toasts"});
    // A route deleted directly leaves the stack too; the next route still goes above the last one.
    delete made["dialog2"];
    // The deleted dialog2 was the topmost route, so the overlay must fall back to dialog1 as the
    // one to stack above.
    overlay.pushRoute(new Pad("dialog3", &presses));
    EXPECT_EQ(names(overlay.stack()), (std::vector<std::string>{"dialog1", "dialog3", "toasts"}));
    // The lookup works from an entry as well as from the overlay itself.
    EXPECT_EQ(RootOverlay::of(made["dialog1"]), &overlay);
    EXPECT_EQ(RootOverlay::of(&overlay), &overlay);
}

TEST(RootOverlay, FillingEntriesFollowTheOverlayAndContentEntriesTheirOwnSize)
{
    std::vector<std::string> presses;
    RootOverlay overlay;
    overlay.setPages(new Pad("pages", &presses));
    test::showWindow(overlay, {200, 100});
    // With no size given an entry fills the overlay and follows its resizes; the card takes its
    // size from its hint instead.
    auto* barrier = overlay.insert(new Pad("barrier", &presses));
    auto* card = static_cast<Pad*>(overlay.insert(new Pad("card", &presses, {60, 30}), RootOverlay::EntrySize::content));
    EXPECT_EQ(barrier->geometry(), QRect(0, 0, 200, 100));
    EXPECT_EQ(overlay.pages()->geometry(), QRect(0, 0, 200, 100));
    EXPECT_EQ(card->size(), QSize(60, 30));

    overlay.resize(300, 150);
    QCoreApplication::processEvents();
    EXPECT_EQ(barrier->geometry(), QRect(0, 0, 300, 150));
    EXPECT_EQ(overlay.pages()->geometry(), QRect(0, 0, 300, 150));
    card->setHint({80, 44});
    // The new hint reaches the overlay through a posted layout request, so events have to run
    // before the size is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(card->size(), QSize(80, 44));
}

TEST(RootOverlay, AnEntryThatLetsThePointerThroughCoversOnlyItsContent)
{
    std::vector<std::string> presses;
    RootOverlay overlay;
    overlay.setPages(new Pad("pages", &presses));
    test::showWindow(overlay, {200, 100});
    auto* tip = overlay.insert(new Pad("tooltip", &presses, {50, 20}), RootOverlay::EntrySize::content);
    tip->move(10, 10);
    auto* card = overlay.insert(new Pad("card", &presses, {50, 20}), RootOverlay::EntrySize::content);
    card->move(100, 10);
    // Set after the entry was inserted, so the overlay has to honour the attribute as it stands
    // when the press comes.
    tip->setAttribute(Qt::WA_TransparentForMouseEvents);

    struct Case {
        QPoint at;
        const char* taker;
    };
    // The first point is inside the tooltip, which spans x 10 to 59, yet the pages take it. The
    // second is inside the card, and the third is outside both, so neither entry may cover more
    // than its own rectangle.
    for (const Case& c : {Case{{20, 15}, "pages"}, Case{{110, 15}, "card"}, Case{{180, 80}, "pages"}}) {
        presses.clear();
        test::click(overlay, c.at);
        EXPECT_EQ(presses, std::vector<std::string>{c.taker}) << c.at.x() << "," << c.at.y();
    }
}

} // namespace
} // namespace vel
