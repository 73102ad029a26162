// The overlay stack at the bottom of the editor on an injected clock: the keyboard followed through
// injected insets, the panel area opening and closing with the selection, the More row and the Lines
// toggle, sliding between properties and lines, shrinking while the keyboard is open (the scroll offset
// kept), and the focus of a property field dropped when nothing is left to edit. Then on the running
// editor page: the stack's placement on the desktop and the touch layout, the tool bar's flags and the
// footer under it (grabs saved).

#include "editor_shared/overlays/mobile_overlay_stack.h"

#include "editor_shared/editor_core.h"
#include "editor_shared/editor_page_fixture.h"
#include "editor_shared/velloria_app.h"
#include "pages/mobile/mobile_menu_dialog.h"
#include "strale_ui/overlay.h"
#include "provider/selection_state.h"
#include "provider/tool_state.h"
#include "rendering/canvas/ui_tasks.h"
#include "strale_ui/button.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/surface.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <iostream>

namespace vel {
namespace {

TEST(KeyboardInset, ThePeakFollowsTheInsetUntilItIsZero)
{
    struct Step {
        double inset;
        bool open;
        double peak;
        double visibility;
    };
    KeyboardInset keyboard;
    for (const Step s : {Step{0, false, 0, 1.0}, Step{300, true, 300, 0.0}, Step{120, false, 300, 0.6},
                         Step{150, false, 300, 0.5}, Step{151, true, 300, 1.0 - 151.0 / 300.0},
                         Step{0, false, 0, 1.0}}) {
        SCOPED_TRACE(s.inset);
        keyboard.update(s.inset);
        EXPECT_EQ(keyboard.open(), s.open);
        EXPECT_EQ(keyboard.peak, s.peak);
        EXPECT_DOUBLE_EQ(chromeVisibility(keyboard.inset, keyboard.peak), s.visibility);
    }
}

TEST(MobileOverlayStack, ThePanelAreaIsWantedAndSized)
{
    struct Case {
        bool selection, more, lines, keyboard;
        bool wanted;
        double height;
    };
    for (const Case c : {
             Case{false, false, false, false, false, 0},
             Case{true, false, false, false, true, 200},
             Case{true, false, false, true, true, 70},
             Case{true, true, false, false, false, 0},
             Case{false, false, true, true, true, 200},
             Case{true, true, true, false, true, 200},
         }) {
        SCOPED_TRACE(::testing::Message() << c.selection << c.more << c.lines << c.keyboard);
        EXPECT_EQ(panelWanted(c.selection, c.more, c.lines), c.wanted);
        EXPECT_EQ(panelHeight(c.selection, c.more, c.lines, c.keyboard), c.height);
    }
}

// A fixed-height row standing in for the tool bar.
class Row : public QWidget {
public:
    explicit Row(int height) : height_(height) {}
    QSize sizeHint() const override { return {100, height_}; }

private:
    int height_;
};

struct StackFixture {
    FakeClock clock;
    std::shared_ptr<const ThemeData> theme = test::makeTheme(AppColorScheme::zinc, true);
    StraleApp root{theme};
    QWidget* page = new QWidget;
    QLineEdit* outside = new QLineEdit(page);
    SelectionProvider selection;
    ToolStateProvider tools{MapTool::select};
    MobileOverlayStack* stack = nullptr;
    QLineEdit* field = nullptr;
    int closeMoreCalls = 0;

    explicit StackFixture(MobileOverlayStack::Settings settings = {})
    {
        MobileOverlayStack::Panels panels;
        panels.properties = [this] {
            auto* content = new QWidget;
            content->setMinimumHeight(600);
            auto* layout = new QVBoxLayout(content);
            field = new QLineEdit;
            layout->addWidget(field);
            layout->addStretch();
            return content;
        };
        panels.lines = [this](std::function<void()> onCloseMore) {
            auto* lines = new Button(QStringLiteral("Done"), ButtonStyle{}, std::move(onCloseMore));
            (void)this;
            return lines;
        };
        settings.onCloseMore = [this] { ++closeMoreCalls; };
        stack = new MobileOverlayStack(selection, tools, MobileOverlayStack::Placement::compact, settings,
                                       {new Row(70)}, nullptr, panels, clock, clock, page);
        root.setPage(page);
        test::showWindow(root, {600, 700});
        outside->setGeometry(0, 0, 100, 24);
        place();
    }

    void place()
    {
        test::settle();
        const int h = stack->sizeHint().height();
        stack->setGeometry(0, page->height() - h, page->width(), h);
        test::settle();
    }
    void run(std::int64_t ms)
    {
        clock.advance(ms);
        place();
    }
    void apply(MobileOverlayStack::Settings settings)
    {
        settings.onCloseMore = [this] { ++closeMoreCalls; };
        stack->setSettings(settings);
        place();
    }
};

MobileOverlayStack::Settings flags(bool more, bool lines)
{
    MobileOverlayStack::Settings s;
    s.moreOpen = more;
    s.linesOpen = lines;
    return s;
}

TEST(MobileOverlayStack, ASelectionOpensThePropertiesAndClearingItClosesThemAndDropsTheFieldsFocus)
{
    StackFixture f;
    EXPECT_FALSE(f.stack->panelOpen());
    // Closed: only the tool bar part (gap and row).
    EXPECT_EQ(f.stack->sizeHint().height(), MobileOverlayStack::kToolbarGap + 70);
    f.selection.selectStation(std::string("s1"));
    EXPECT_TRUE(f.stack->panelOpen());
    f.run(125);
    const int halfway = f.stack->sizeHint().height();
    EXPECT_GT(halfway, 80 + 20);
    EXPECT_LT(halfway, 80 + 190);
    f.run(200);
    EXPECT_EQ(f.stack->sizeHint().height(), 80 + 8 + 200);
    EXPECT_TRUE(f.stack->propertiesOverlay()->isVisible());
    EXPECT_EQ(f.stack->panelBox()->height(), 200);
    EXPECT_EQ(f.stack->panelBox()->width(), 600 - 20);

    // A property field holds the focus: clearing the selection takes it away; the panel closes.
    f.field->setFocus();
    test::settle();
    ASSERT_TRUE(f.field->hasFocus());
    f.selection.clearSelection();
    EXPECT_FALSE(f.field->hasFocus());
    EXPECT_FALSE(f.stack->panelOpen());
    f.run(300);
    EXPECT_EQ(f.stack->sizeHint().height(), 80);

    // The focus outside the stack (the canvas's) is left where it is.
    f.selection.selectStation(std::string("s1"));
    f.outside->setFocus();
    test::settle();
    f.selection.clearSelection();
    EXPECT_TRUE(f.outside->hasFocus());
}

TEST(MobileOverlayStack, ACanvasObjectAloneOpensAnEmptyArea)
{
    StackFixture f;
    f.selection.selectImage(std::string("img"));
    f.run(300);
    EXPECT_TRUE(f.stack->panelOpen());
    EXPECT_EQ(f.stack->targetPanelHeight(), 200);
    EXPECT_FALSE(f.stack->propertiesOverlay()->isVisible());
}

TEST(MobileOverlayStack, LinesOpenDirectlyOrSlideOverTheProperties)
{
    // Closed area: the lines panel opens straight away, no slide.
    {
        StackFixture f;
        f.apply(flags(false, true));
        EXPECT_EQ(f.stack->subValue(), 1.0);
        f.run(300);
        EXPECT_TRUE(f.stack->linesPanel()->isVisible());
        // Its close action reaches the host.
        test::click(*f.stack->linesPanel(), f.stack->linesPanel()->rect().center());
        EXPECT_EQ(f.closeMoreCalls, 1);
        f.apply(flags(false, false));
        EXPECT_FALSE(f.stack->panelOpen());
    }
    // With the properties shown: slide to the lines and back, the area staying open.
    {
        StackFixture f;
        f.selection.selectSegment(std::string("seg"));
        f.run(300);
        f.apply(flags(false, true));
        f.run(130);
        EXPECT_GT(f.stack->subValue(), 0.3);
        EXPECT_LT(f.stack->subValue(), 0.7);
        // Mid-slide the properties leave to the left as the lines come in from the right.
        EXPECT_LT(f.stack->propertiesOverlay()->x(), 0);
        EXPECT_GT(f.stack->linesPanel()->parentWidget()->x(), 0);
        f.run(200);
        EXPECT_EQ(f.stack->subValue(), 1.0);
        EXPECT_TRUE(f.stack->panelOpen());
        f.apply(flags(false, false));
        f.run(300);
        EXPECT_EQ(f.stack->subValue(), 0.0);
        EXPECT_TRUE(f.stack->panelOpen());
    }
}

TEST(MobileOverlayStack, TheMoreRowClosesThePropertiesButNotTheLines)
{
    StackFixture f;
    f.selection.selectNode(std::string("n"));
    f.run(300);
    f.apply(flags(true, false));
    EXPECT_FALSE(f.stack->panelOpen());
    f.run(300);
    EXPECT_EQ(f.stack->sizeHint().height(), 80);
    f.apply(flags(true, true));
    EXPECT_TRUE(f.stack->panelOpen());
    EXPECT_EQ(f.stack->targetPanelHeight(), 200);
}

TEST(MobileOverlayStack, TheKeyboardHidesTheToolBarShrinksTheAreaAndKeepsTheScrollOffset)
{
    StackFixture f;
    f.selection.selectStation(std::string("s1"));
    f.run(300);
    QScrollBar* bar = f.stack->propertiesOverlay()->scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 150);
    bar->setValue(150);

    MobileOverlayStack::Settings open;
    open.keyboardOpen = true;
    open.keyboardInset = 300;
    open.keyboardInsetPeak = 300;
    f.apply(open);
    // The tool bar goes at once; the area heads for 70 with the 8-pixel gap under it.
    EXPECT_EQ(f.stack->chromeValue(), 0.0);
    EXPECT_EQ(f.stack->targetPanelHeight(), 70);
    EXPECT_EQ(f.stack->propertiesOverlay()->savedScrollOffset(), 150);
    f.run(300);
    EXPECT_EQ(f.stack->sizeHint().height(), 8 + 70 + MobileOverlayStack::kKeyboardGap);

    // Scrolled while the keyboard is up; closing it slides the tool bar back with it, grows the area back
    // and returns to the remembered offset.
    bar->setValue(0);
    MobileOverlayStack::Settings closing = open;
    closing.keyboardInset = 150;
    closing.keyboardOpen = false;
    f.apply(closing);
    EXPECT_DOUBLE_EQ(f.stack->chromeValue(), 0.5);
    f.apply(MobileOverlayStack::Settings{});
    EXPECT_EQ(f.stack->chromeValue(), 1.0);
    f.run(300);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.stack->targetPanelHeight(), 200);
    EXPECT_EQ(bar->value(), 150);
    EXPECT_EQ(f.stack->sizeHint().height(), 80 + 8 + 200);
}

TEST(MobileOverlayStack, TheDrawPanelShowsAboveTheToolBarWithTheLineTool)
{
    FakeClock clock;
    StraleApp root{test::makeTheme()};
    auto* page = new QWidget;
    SelectionProvider selection;
    ToolStateProvider tools{MapTool::select};
    MobileOverlayStack::Panels panels;
    panels.draw = [] { return new Row(40); };
    auto* stack = new MobileOverlayStack(selection, tools, MobileOverlayStack::Placement::desktop, {}, {new Row(50)},
                                         nullptr, panels, clock, clock, page);
    root.setPage(page);
    test::showWindow(root, {400, 400});
    EXPECT_EQ(stack->sizeHint().height(), 10 + 50);
    tools.setActiveTool(MapTool::line);
    EXPECT_EQ(stack->sizeHint().height(), 10 + 40 + 8 + 50);
    stack->setGeometry(0, 0, 400, stack->sizeHint().height());
    test::settle();
    EXPECT_TRUE(stack->drawPanel()->isVisible());
    EXPECT_EQ(stack->drawPanel()->geometry().left(), 10);
}

// ---- On the running editor page ----

using PageFixture = test::EditorPageFixture;

QImage saveGrab(QWidget& widget, const char* name)
{
    const QImage image = test::grabImage(widget);
    QDir().mkpath(QStringLiteral("/tmp/velloria-grabs"));
    const QString file = QStringLiteral("/tmp/velloria-grabs/") + QLatin1String(name);
    image.save(file);
    std::cout << "grab: " << file.toStdString() << "\n";
    return image;
}

TEST(MobileOverlayStackPage, TheStackSitsAtTheBottomLeftOnTheDesktopAndAcrossTheBottomOnTouch)
{
    struct Case {
        const char* name;
        int width;
        bool touch;
    };
    for (const Case c : {Case{"desktop", 1200, false}, Case{"touch", 600, true}}) {
        SCOPED_TRACE(c.name);
        PageFixture f({c.width, 800});
        f.root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.root));
        EditorCoreState* page = f.page();
        ASSERT_TRUE(page);
        page->closeSplash();
        QTest::qWait(1000);
        // The pointer rests over the canvas, away from the footer's hover card.
        QTest::mouseMove(f.root.windowHandle(), QPoint(c.width / 2, 300));
        test::settle();
        MobileOverlayStack* stack = page->mobileOverlayStack();
        ASSERT_TRUE(stack);
        MobileToolbar* bar = page->toolbar();
        ASSERT_TRUE(bar);
        EXPECT_EQ(bar->config().desktop, !c.touch);
        const QRect canvas(page->canvas()->mapTo(&f.root, QPoint()), page->canvas()->size());
        const QRect s(stack->mapTo(&f.root, QPoint()), stack->size());
        EXPECT_EQ(s.bottom(), canvas.bottom());
        EXPECT_EQ(s.left(), canvas.left());
        EXPECT_EQ(s.width(), c.touch ? canvas.width() : 400);
        const QRect b(bar->mapTo(&f.root, QPoint()), bar->size());
        EXPECT_EQ(b.left(), s.left() + 10);
        EXPECT_EQ(b.right(), s.right() - 10);
        if (c.touch) {
            // The compact footer lies under the bar; the canvas frames above the stack.
            ASSERT_TRUE(page->hudWidget());
            EXPECT_TRUE(stack->isAncestorOf(page->hudWidget()));
            EXPECT_EQ(b.bottom() + 1 + 10, page->hudWidget()->mapTo(&f.root, QPoint()).y());
            ASSERT_TRUE(page->canvasState().mobileOverlayHeight);
            EXPECT_EQ(page->canvasState().mobileOverlayHeight(), stack->height());
            // No tool bar cell takes the focus on its own.
            for (Button* cell : bar->firstRowCells())
                EXPECT_EQ(cell->focusPolicy(), Qt::NoFocus);
        } else {
            EXPECT_EQ(b.bottom() + 1 + 10, s.bottom() + 1);
            EXPECT_EQ(b.height(), std::lround(MobileToolbar::kCellHeight * 0.8) + 2);
        }

        // The bar's More and Lines reach the page's flags and come back to the bar.
        if (c.touch) {
            Button* more = bar->firstRowCells().back();
            test::click(*more, more->rect().center());
            test::settle();
            EXPECT_TRUE(page->mobileMoreOpen());
            EXPECT_TRUE(page->toolbar()->config().showMore);
            QTest::qWait(350);
            EXPECT_EQ(page->toolbar()->slideValue(), 1.0);
            Button* lines = page->toolbar()->secondRowCells().back();
            test::click(*lines, lines->rect().center());
            test::settle();
            EXPECT_TRUE(page->mobileLinesOpen());
            EXPECT_TRUE(stack->settings().linesOpen);
            EXPECT_TRUE(stack->panelOpen());
            Button* back = page->toolbar()->secondRowCells().front();
            test::click(*back, back->rect().center());
            test::settle();
            EXPECT_FALSE(page->mobileMoreOpen());
            EXPECT_FALSE(page->mobileLinesOpen());
            QTest::qWait(350);
            // Menu opens the menu as a dialog of tiles, the editor's groups among them.
            Button* menu = page->toolbar()->firstRowCells().front();
            test::click(*menu, menu->rect().center());
            QTest::qWait(250);
            DialogRoute* route = DialogRoute::topOf(page);
            ASSERT_TRUE(route);
            auto* dialog = route->findChild<MobileMenuDialog*>();
            ASSERT_TRUE(dialog);
            EXPECT_GE(dialog->entries().size(), 4u);
            saveGrab(f.root, "overlay_stack_touch_menu.png");
            route->close();
        } else {
            Button* lines = bar->desktopRowCells().back();
            // The footer's hover card, if the pointer left it just now, closes first.
            const auto reaches = [&] {
                QWidget* hit = f.root.childAt(test::inWindow(*lines, lines->rect().center()));
                return hit == lines || lines->isAncestorOf(hit);
            };
            QTRY_VERIFY_WITH_TIMEOUT(reaches(), 3000);
            test::click(*lines, lines->rect().center());
            test::settle();
            EXPECT_TRUE(page->mobileLinesOpen());
            EXPECT_TRUE(page->toolbar()->config().linesOpen);
            Button* station = bar->desktopRowCells()[2];
            test::click(*station, station->rect().center());
            EXPECT_EQ(f.app->toolState().activeTool(), MapTool::station);
        }
        QTest::qWait(300);
        saveGrab(f.root, c.touch ? "overlay_stack_touch.png" : "overlay_stack_desktop.png");
    }
}

TEST(MobileOverlayStackPage, TheKeyboardInsetHidesTheTouchToolBarButNeverTheDesktopOne)
{
    for (const int width : {1200, 600}) {
        SCOPED_TRACE(width);
        PageFixture f({width, 800});
        f.root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.root));
        EditorCoreState* page = f.page();
        page->closeSplash();
        QTest::qWait(1000);
        page->setKeyboardInset(300);
        test::settle();
        MobileOverlayStack* stack = page->mobileOverlayStack();
        ASSERT_TRUE(stack);
        EXPECT_TRUE(page->keyboardInset().open());
        EXPECT_EQ(stack->chromeValue(), width < 900 ? 0.0 : 1.0);
        EXPECT_EQ(stack->settings().keyboardOpen, width < 900);
        page->setKeyboardInset(0);
        test::settle();
        EXPECT_EQ(stack->chromeValue(), 1.0);
    }
}

} // namespace
} // namespace vel
