// The explorer in the running program's professional layout: real clicks, Shift-clicks, a double click
// that shows the script window, an F2 rename, and the glyph list of Canvas Settings keeping its scroll
// through a rename.

#include "editor_shared/editor_page_fixture.h"
#include "pages/professional/explorer_fixture.h"
#include "pages/professional/professional_window_manager.h"
#include "pages/professional/widgets/blender_slots_list.h"
#include "pages/professional/widgets/explorer_panel.h"
#include "rendering/text/web_font_loader.h"
#include "strale_ui/theme/kit_fonts.h"
#include "strale_ui/text_field.h"
#include "widgets/canvas_settings_content.h"
#include "widgets/custom_glyphs_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QBuffer>
#include <QDir>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

namespace vel::test {
namespace {

std::string pngBytes()
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

struct ExplorerPage {
    EditorPageFixture f{{1600, 1000}, "/professional"};
    ExplorerPanel* panel = nullptr;
    std::unique_ptr<ExplorerScene> scene;

    bool open()
    {
        if (!f.showPastSplash({800, 500}))
            return false;
        scene = std::make_unique<ExplorerScene>(f.app->mapData());
        panel = f.root.findChild<ExplorerPanel*>();
        return panel && QTest::qWaitFor([&] { return panel->isVisible() && panel->builds() > 0; }, 2000);
    }
    QWidget& viewport() const { return *panel->list()->viewport(); }
    void click(int row, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseClick(viewport().window()->windowHandle(), Qt::LeftButton, modifiers,
                          inWindow(viewport(), panel->labelCell(row).center()));
    }
    int rowOf(const std::string& key)
    {
        for (int i = 0; i < static_cast<int>(panel->visibleRows().size()); ++i)
            if (panel->rowKey(i) == key)
                return i;
        return -1;
    }
    std::vector<std::string> stations() const
    {
        const IdSet ids = f.app->selection().selectedStationIds();
        return {ids.begin(), ids.end()};
    }
};

TEST(ExplorerPage, RowsAnswerClicksShiftClicksDoubleClicksAndF2)
{
    ExplorerPage p;
    ASSERT_TRUE(p.open());
    ProfessionalWindowManager& windows = p.f.app->windowManager();
    // The explorer is the first tab of the right dock.
    EXPECT_EQ(windows.splitStateFor(ProfessionalDockSlot::right)->children[0].panelIds.front(), "explorer");
    ASSERT_EQ(p.panel->visibleRows().size(), 11u);

    p.click(p.rowOf("s:st_beta"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.stations() == std::vector<std::string>{"st_beta"}; }, 2000));
    QTest::qWait(ExplorerPanel::kMultiClickMillis + 50);
    p.click(p.rowOf("s:st_gamma"), Qt::ShiftModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.stations().size() == 3; }, 2000));
    EXPECT_EQ(p.f.app->selection().selectedSegmentIds().size(), 0u);

    // A double click on the script opens it in the Script window, floating in the middle of the window.
    QTest::qWait(ExplorerPanel::kMultiClickMillis + 50);
    const int script = p.rowOf("x:" + p.scene->script);
    p.click(script);
    p.click(script);
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows.isPanelFloating("script-editor"); }, 2000));
    EXPECT_EQ(windows.panelById("script-editor")->floatingOffset, Point((1600 - 420) / 2.0, (1000 - 380) / 2.0));
    EXPECT_EQ(p.f.app->selection().selectedScriptId(), p.scene->script);

    // F2 renames the selected station in place; Enter commits it as one undoable command.
    QTest::qWait(ExplorerPanel::kMultiClickMillis + 50);
    p.click(p.rowOf("s:st_gamma"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.stations() == std::vector<std::string>{"st_gamma"}; }, 2000));
    QTest::keyClick(p.f.root.windowHandle(), Qt::Key_F2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.panel->renameField()->lineEdit()->hasFocus(); }, 2000));
    EXPECT_EQ(p.panel->renamingKey(), "s:st_gamma");
    QTest::keyClicks(p.panel->renameField()->lineEdit(), "Gamma Square");
    QTest::keyClick(p.f.root.windowHandle(), Qt::Key_Return);
    settle();
    EXPECT_EQ(p.f.app->mapData().stations[2]->name, "Gamma Square");
    EXPECT_FALSE(p.panel->renamingKey());
    p.f.app->history().undoOwnLatest();
    EXPECT_EQ(p.f.app->mapData().stations[2]->name, "Gamma");

    // The grab with the program's own fonts and icons (each test runs in a process of its own under ctest).
    loadKitFonts();
    WebFontLoader::instance().registerBundledFonts();
    QDir().mkpath(QStringLiteral("/tmp/velloria-grabs"));
    p.click(p.rowOf("c:" + p.scene->b));
    QTest::qWait(ExplorerPanel::kMultiClickMillis + 50);
    moveTo(p.viewport(), p.panel->labelCell(p.rowOf("s:st_alpha")).center());
    settle();
    p.panel->grab().save(QStringLiteral("/tmp/velloria-grabs/explorer.png"));
}

TEST(ExplorerPage, AGlyphRenameInCanvasSettingsKeepsItsListScrolled)
{
    ExplorerPage p;
    ASSERT_TRUE(p.open());
    MapDataProvider& map = p.f.app->mapData();
    for (int i = 0; i < 12; ++i)
        map.addGlyph("glyph" + std::to_string(i), pngBytes(), "png");
    p.f.app->windowManager().showPanelFloatingCentered("canvas-settings", {1600, 1000});
    CustomGlyphsPanel* glyphs = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto* content = p.f.root.findChild<CanvasSettingsContent*>();
        glyphs = content ? content->glyphsPanel() : nullptr;
        return glyphs && glyphs->isVisible() && glyphs->slotsList();
    }, 3000));
    glyphs->selectGlyph(*map.glyphs[11]);
    QScrollBar* bar = glyphs->slotsList()->scrollArea()->verticalScrollBar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->value() == bar->maximum() && bar->maximum() > 0; }, 2000));
    const int scrolled = bar->value();

    TextField* alias = glyphs->aliasField();
    alias->requestFocus();
    alias->lineEdit()->selectAll();
    QTest::keyClicks(alias->lineEdit(), "renamed");
    QTest::keyClick(alias->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return map.glyphs[11]->alias == "renamed"; }, 2000));
    QTest::qWait(BlenderSlotsList::kRevealMillis + 50);
    EXPECT_EQ(bar->value(), scrolled);
}

} // namespace
} // namespace vel::test
