// The window headers in the running program: "/standard" with the professional header without its tool
// row, "/professional" with it, "/" with the start layout's header over the same caption buttons; the
// title, the tool row, the read-out's place in the drag area, and the close button's way through the
// unsaved-changes question. Grabs go to velloria-grabs in the temporary folder.

#include "editor_shared/chrome/professional_header.h"

#include "editor_shared/chrome/blender_header.h"
#include "editor_shared/chrome/header_perf_metrics.h"
#include "editor_shared/chrome/header_title_box.h"
#include "editor_shared/editor_page_fixture.h"
#include "history/command_engine.h"
#include "pages/map/widgets/window_controls.h"
#include "platform/fake_window_host.h"
#include "provider/map_data_fixtures.h"
#include "storage/window_persistence.h"
#include "strale_ui/button.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/kit_fonts.h"
#include "strale_ui/theme/typography.h"
#include "strale_ui/tooltip.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace vel::test {
namespace {

// Compares the header that a route puts on the page with exact pixel positions, the tool state and
// colours sampled from a grab. Geometry is read after settle(), and input goes through simulated
// mouse moves and clicks. The three layout tests share the page fixture; the closing test
// assembles the program by hand because its platform needs a fake window host before the app is
// constructed. headerOf gives null when the page carries another kind of header, so tests assert
// it before use.
ProfessionalHeader* headerOf(EditorPageFixture& f) { return qobject_cast<ProfessionalHeader*>(f.page()->header()); }

// The text belongs to a child label of the button; a button without one gives an empty string,
// which would show up as a gap in the label list.
QString toolLabel(Toggle* button)
{
    const auto* label = button->findChild<TextLabel*>();
    return label ? label->text() : QString();
}

TEST(ProfessionalHeader, TheStandardLayoutHasTheHeaderWithoutItsToolRow)
{
    loadKitFonts();
    EditorPageFixture f({1280, 800}, "/standard");
    ASSERT_TRUE(f.showPastSplash({640, 500}));
    ProfessionalHeader* header = headerOf(f);
    ASSERT_TRUE(header);
    EXPECT_FALSE(f.root.findChild<BlenderHeader*>());
    EXPECT_FALSE(header->toolRow());
    EXPECT_TRUE(header->toolButtons().empty());
    EXPECT_EQ(header->fileTitle(), "Untitled");
    test::settle();

    // One row as tall as the caption buttons, over a 1-px border; the canvas right under it.
    EXPECT_EQ(header->height(), WindowControls::kNaturalHeight + 1);
    EXPECT_EQ(header->mapTo(&f.root, QPoint()), QPoint(0, 0));
    EXPECT_EQ(f.page()->canvas()->mapTo(&f.root, QPoint()).y(), header->height());
    WindowControls* controls = header->windowControls();
    // The buttons are flush with the top right corner: in a header 1280 px wide they start at x =
    // 1122.
    EXPECT_EQ(controls->geometry(), QRect(header->width() - 158, 0, 158, 44));
    const QRect title = header->titleBox()->geometry();
    EXPECT_EQ(title.width(), ProfessionalHeader::kTitleWidth);
    // QRect::right() is the last pixel inside, so right() + 1 is the first one past the box. The 6
    // + 1 after it leave 7 px before the buttons: with those at 1122, the title box ends on pixel
    // 1114.
    EXPECT_EQ(title.right() + 1 + 6 + 1, controls->x());
    // The read-out sits at the right end of the drag area, in front of the title.
    const QRect metrics(header->perfMetrics()->mapTo(header, QPoint()), header->perfMetrics()->size());
    EXPECT_TRUE(header->dragArea()->geometry().contains(metrics));
    // By the same count, 17 px (8 + 1 + 8) lie between the read-out and the title box.
    EXPECT_EQ(metrics.right() + 1 + 8 + 1 + 8, title.left());
    // The figures vary from run to run, so just the form is matched: padded numbers with one
    // decimal, such as " 60.0 fps •  16.7 ms".
    EXPECT_TRUE(QRegularExpression("^ *[0-9]+\\.[0-9] fps • +[0-9]+\\.[0-9] ms$").match(header->perfMetrics()->frameText()).hasMatch())
        << header->perfMetrics()->frameText().toStdString();

    // The drag area takes presses but the read-out inside it keeps its hover: the saveLayer tooltip shows.
    auto* tip = header->perfMetrics()->findChild<Tooltip*>();
    ASSERT_TRUE(tip);
    test::moveTo(*tip, tip->rect().center());
    // shown() is null until the hover has lasted long enough for the popup to appear.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tip->shown() != nullptr; }, 3000));
    bool totals = false;
    // The total after the prefix varies, so one label that begins with the prefix is enough.
    for (TextLabel* label : tip->shown()->findChildren<TextLabel*>())
        totals = totals || label->text().startsWith("saveLayer total: ");
    EXPECT_TRUE(totals);
    // Takes the pointer off the read-out, so its hover does not carry over into the grab.
    test::moveTo(f.root, {640, 500});

    const QImage grab = test::saveGrab(*header, "standard_header.png");
    // The expected colours come from the running theme, so a changed palette does not break the
    // samples below.
    const ColourScheme& scheme = f.app->settings().themeData()->colourScheme();
    EXPECT_TRUE(test::near(grab.pixelColor(title.left() + 4, 4), toQColor(scheme[ColourRole::border]), 2));
    EXPECT_TRUE(test::near(grab.pixelColor(header->dragArea()->x() + 20, 4), toQColor(scheme[ColourRole::background]), 2));
    // The last pixel row is the border that makes the header one pixel taller than the caption
    // buttons.
    EXPECT_TRUE(test::near(grab.pixelColor(20, header->height() - 1), toQColor(scheme[ColourRole::border]), 2));
}

TEST(ProfessionalHeader, TheProfessionalToolRowSetsAndClearsTheActiveTool)
{
    loadKitFonts();
    EditorPageFixture f({1280, 800}, "/professional");
    ASSERT_TRUE(f.showPastSplash({640, 500}));
    ProfessionalHeader* header = headerOf(f);
    ASSERT_TRUE(header);
    ASSERT_TRUE(header->toolRow());
    const std::vector<Toggle*>& buttons = header->toolButtons();
    QStringList labels;
    for (Toggle* b : buttons)
        labels << toolLabel(b);
    EXPECT_EQ(labels, (QStringList{"Select", "Line", "Station", "Bevel", "Delete"}));
    test::settle();
    for (Toggle* b : buttons)
        EXPECT_EQ(b->height(), ProfessionalHeader::kToolButtonHeight) << toolLabel(b).toStdString();
    EXPECT_EQ(header->toolRow()->x(), 12);
    // Around the tool row lie 54 fixed pixels: 44 for the caption row, then 1 and 4 above it, 4
    // and 1 below. A change to any of these spacings has to be made here too.
    EXPECT_EQ(header->height(), 44 + 1 + 4 + header->toolRow()->height() + 4 + 1);

    ToolStateProvider& tools = f.app->toolState();
    // The active tool shows as the primary style. Returning a list instead of one name also
    // catches two buttons highlighted at once.
    const auto primaries = [&] {
        QStringList out;
        for (Toggle* b : buttons)
            if (b->style().variance == ButtonVariance::primary)
                out << toolLabel(b);
        return out;
    };
    tools.setActiveTool(MapTool::line);
    // No event loop turn lies between setting the tool and this check, so the buttons must restyle
    // within the call.
    EXPECT_EQ(primaries(), QStringList{"Line"});
    test::click(*buttons[2], buttons[2]->rect().center());
    EXPECT_EQ(tools.activeTool(), MapTool::station);
    EXPECT_EQ(primaries(), QStringList{"Station"});
    // A second click on the active tool's button clears it to none.
    test::click(*buttons[2], buttons[2]->rect().center());
    EXPECT_EQ(tools.activeTool(), MapTool::none);
    EXPECT_TRUE(primaries().isEmpty());
    test::click(*buttons[4], buttons[4]->rect().center());
    EXPECT_EQ(tools.activeTool(), MapTool::delete_);

    // Each button's tooltip shows its digit as a key cap.
    auto* tip = qobject_cast<Tooltip*>(buttons[3]->parentWidget());
    // The tooltip wraps its button and is therefore the button's parent widget.
    ASSERT_TRUE(tip);
    test::moveTo(*buttons[3], buttons[3]->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return tip->shown() != nullptr; }, 3000));
    auto* keys = tip->shown()->findChild<KeyboardDisplay*>();
    ASSERT_TRUE(keys);
    // Index 3 is Bevel, the fourth tool, hence the digit 4.
    EXPECT_EQ(keys->labels(), QStringList{"4"});

    // The grab: the tool row, and the close button under the pointer.
    tools.setActiveTool(MapTool::line);
    QWidget* close = header->windowControls()->closeButton();
    test::moveTo(*close, close->rect().center());
    test::settle();
    const QImage grab = test::saveGrab(*header, "professional_header.png");
    // The grab covers the header, so the point 6 px inside the button's left edge is mapped to
    // header coordinates first.
    const QPoint closeAt = close->mapTo(header, QPoint(6, close->height() / 2));
    EXPECT_TRUE(test::near(grab.pixelColor(closeAt), QColor::fromRgba(WindowControls::kCloseHover), 2));
}

TEST(ProfessionalHeader, TheStartLayoutKeepsItsHeaderWithTheSameCaptionButtons)
{
    EditorPageFixture f({1280, 800}, "/");
    auto* header = qobject_cast<BlenderHeader*>(f.page()->header());
    ASSERT_TRUE(header);
    EXPECT_FALSE(f.root.findChild<ProfessionalHeader*>());
    f.root.show();
    // The splash stays up in this test; the window just has to be exposed before its geometry
    // means anything.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.root));
    test::settle();
    const QRect controls = header->windowControls()->geometry();
    // Here the buttons take the height of the start header, not the 44 px they have in the
    // standard one.
    EXPECT_EQ(controls.height(), BlenderHeader::kHeight);
    EXPECT_EQ(controls.right(), header->width() - 1);
}

TEST(ProfessionalHeader, CloseWithUnsavedChangesAsksAndKeepsTheWindow)
{
    // The window and its listener are declared before the app, so they outlive it when the test
    // returns early on a failed assertion.
    FakeWindowHost window;
    WindowPersistenceListener persistence(window);
    // Interception must be on once the listener exists; the question asked further down depends on
    // it.
    ASSERT_TRUE(window.closeIntercepted);
    AuthProvider auth;
    StraleApp root{nullptr};
    root.resize(1280, 800);
    AppPlatform platform = offlinePlatform();
    platform.window = &window;
    auto app = std::make_unique<VelloriaApp>(root, auth, [] { return std::make_unique<SettingsProvider>(nullptr); },
                                             platform);
    app->router().go("/standard");
    auto* page = qobject_cast<EditorCoreState*>(root.page());
    ASSERT_TRUE(page);
    test::showWindow(root, {1280, 800});
    page->closeSplash();
    // The splash goes away over later event loop turns and would otherwise still cover the page.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->splashOverlay()->isVisible(); }, 2000));
    EditorDocument& d = app->document();
    // The edit runs through the engine as a command, and that makes the document count as changed.
    d.engine.executeKind(CommandKind::addSegmentPath, [&] { d.map.addLineSegment({0, 0}, {100, 0}); });
    ASSERT_TRUE(page->hasUnsavedChanges());

    auto* header = qobject_cast<ProfessionalHeader*>(page->header());
    ASSERT_TRUE(header);
    QWidget* close = header->windowControls()->closeButton();
    test::click(*close, close->rect().center());
    EXPECT_NE(std::find(window.calls.begin(), window.calls.end(), "requestClose"), window.calls.end());
    // The question appears some time after the click, so the whole tree under the root is searched
    // for its visible title until it turns up or five seconds pass.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (TextLabel* label : root.findChildren<TextLabel*>())
            if (label->isVisibleTo(&root) && label->text() == "Unsaved changes")
                return true;
        return false;
    }, 5000));
    EXPECT_FALSE(window.destroyed);
    // The app goes before the root and the fake window it refers to; draining afterwards runs the
    // UI tasks it left behind.
    app.reset();
    drainUiTasks();
}

} // namespace
} // namespace vel::test
