// The properties panel in the running editor page: selecting a segment opens the overlay's panel area with
// the compact segment editor (no Name row), scrolling in the overlay's own view, its fields registered with
// the page's editing controller, and an edit made there is one command of the page's history.

#include "widgets/properties/properties_fixture.h"

#include "backend/auth_provider.h"
#include "editor_shared/editor_core.h"
#include "editor_shared/overlays/mobile_overlay_stack.h"
#include "editor_shared/editor_page_fixture.h"
#include "editor_shared/velloria_app.h"
#include "rendering/canvas/ui_tasks.h"
#include "strale_ui/surface.h"
#include "strale_ui/text_field.h"
#include "strale_ui/theme/kit_fonts.h"
#include "widgets/properties/segment_properties.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QScrollArea>

#include <iostream>

namespace vel {
namespace {

using PageFixture = test::EditorPageFixture;

TEST(PropertiesPanelPage, ASelectedSegmentOpensTheCompactEditorInTheOverlay)
{
    // The icon font too, so the grab shows the icons.
    loadKitFonts();
    PageFixture f({1200, 800});
    f.root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.root));
    EditorCoreState* page = f.page();
    ASSERT_TRUE(page);
    page->closeSplash();
    QTest::qWait(1000);
    QTest::mouseMove(f.root.windowHandle(), QPoint(600, 300));
    test::settle();

    EditorDocument& doc = f.app->document();
    doc.map.hydrate(0, {test::line(0, "Red"), test::line(1, "Blue", 0xFF3FA16B)},
                    {test::straight("s1", {100, 100}, {400, 100}, 0, 2), test::straight("s2", {400, 100}, {400, 300}, 1)},
                    {});
    doc.engine.clear();
    doc.selection.selectSegment(std::string("s1"));
    QTest::qWait(400);

    MobileOverlayStack* stack = page->mobileOverlayStack();
    ASSERT_TRUE(stack);
    EXPECT_TRUE(stack->panelOpen());
    MobilePropertiesOverlay* overlay = stack->propertiesOverlay();
    ASSERT_TRUE(overlay && overlay->isVisible());
    auto* editor = overlay->findChild<SegmentProperties*>();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->key(), "segment_props_s1");
    EXPECT_EQ(editor->nameField(), nullptr) << "the compact panel has no Name row";
    EXPECT_FALSE(editor->scrollView()->usesOwnScrollArea());
    EXPECT_EQ(editor->scrollView()->scrollArea(), overlay->scrollArea());
    EXPECT_EQ(editor->zIndexField()->text(), "2");

    // The grab of the panel area: the outlined box over the canvas with the editor's rows.
    QWidget* box = stack->panelBox();
    ASSERT_TRUE(box);
    const QImage image = test::grabImage(*stack);
    image.save(QStringLiteral("/tmp/h1_properties_segment.png"));
    std::cout << "grab: /tmp/h1_properties_segment.png " << image.width() << "x" << image.height() << "\n";
    // The box has its rows: text in the muted colour at the label cells' place.
    const QRect boxRect(box->mapTo(stack, QPoint()), box->size());
    EXPECT_GE(boxRect.height(), 150);
    const QColor muted = test::role(f.root.theme(), ColourRole::mutedForeground);
    int labelInk = 0;
    for (int y = boxRect.top() + 4; y < boxRect.bottom() - 4; ++y)
        for (int x = boxRect.left() + 12; x < boxRect.left() + 100; ++x)
            labelInk += test::near(image.pixelColor(x, y), muted, 50) ? 1 : 0;
    EXPECT_GT(labelInk, 50);

    // Typing a z-index in the overlay: the field is registered with the page while it holds the focus, and
    // Enter records one command in the page's history.
    TextField* z = editor->zIndexField();
    z->requestFocus();
    test::settle();
    EXPECT_TRUE(page->propertiesEditing().anyFieldFocused());
    z->lineEdit()->selectAll();
    QTest::keyClicks(z->lineEdit(), "6");
    QTest::keyClick(z->lineEdit(), Qt::Key_Return);
    test::settle();
    EXPECT_EQ(doc.map.segments[0]->zIndex(), 6);
    ASSERT_EQ(doc.engine.events().size(), 1u);
    EXPECT_EQ(doc.engine.events().back().kind, CommandKind::setSegmentZ);
    EXPECT_FALSE(page->propertiesEditing().anyFieldFocused());

    // Another segment: a fresh editor with its own values.
    doc.selection.selectSegment(std::string("s2"));
    test::settle();
    auto* second = overlay->findChild<SegmentProperties*>();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->key(), "segment_props_s2");
    EXPECT_EQ(second->zIndexField()->text(), "0");
}

} // namespace
} // namespace vel
