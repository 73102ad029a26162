// The properties panel over a real document: which editor the selection calls for (and its key), a fresh
// editor for another object but the same one after a document change, the node's cap style as one
// undoable command on one end only, the scroll container that stops scrolling below 140 px, and the focus
// registration that never shows an empty set while the focus moves between fields.

#include "widgets/properties/properties_fixture.h"

#include "strale_ui/select.h"
#include "strale_ui/text_field.h"
#include "widgets/panel_layout.h"
#include "widgets/properties/multi_properties.h"
#include "widgets/properties/segment_properties.h"
#include "widgets/properties/station_properties.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

namespace vel {
namespace {

using test::PanelFixture;

std::string node(Point p) { return nodeIdForOffset(p); }

TEST(PropertiesPanelDispatch, EachSelectionGetsItsEditorAndKey)
{
    PanelFixture f;
    const int s1 = f.indexOfSegment("s1");
    const int a1 = f.indexOfSegment("a1");
    const int b1 = f.indexOfSegment("b1");
    struct Case {
        const char* what;
        IdSet nodes, segments, stations;
        PropertiesEditorKind kind;
        QString key;
        int index = -1;
        bool atStart = false;
    };
    const Case cases[] = {
        {"nothing", {}, {}, {}, PropertiesEditorKind::empty, ""},
        {"a station", {}, {}, {"st2"}, PropertiesEditorKind::station, "station_props_st2", 1},
        {"a station no longer there", {}, {}, {"gone"}, PropertiesEditorKind::empty, ""},
        {"a straight segment", {}, {"s1"}, {}, PropertiesEditorKind::segment, "segment_props_s1", s1},
        {"an arc", {}, {"a1"}, {}, PropertiesEditorKind::segment, "segment_props_a1", a1},
        {"a biarc", {}, {"b1"}, {}, PropertiesEditorKind::biarc, "biarc_props_b1", b1},
        {"a segment no longer there", {}, {"gone"}, {}, PropertiesEditorKind::empty, ""},
        {"a node where one segment starts", {node({0, 0})}, {}, {}, PropertiesEditorKind::node,
         QString::fromStdString("node_props_" + node({0, 0})), s1, true},
        {"a node where one segment ends", {node({300, 100})}, {}, {}, PropertiesEditorKind::node,
         QString::fromStdString("node_props_" + node({300, 100})), a1, false},
        {"a node where two segments meet", {node({100, 0})}, {}, {}, PropertiesEditorKind::junction,
         QString::fromStdString("node_props_" + node({100, 0}))},
        {"a node on a closed segment", {node({600, 0})}, {}, {}, PropertiesEditorKind::junction,
         QString::fromStdString("node_props_" + node({600, 0}))},
        {"a node where no segment ends", {node({700, 700})}, {}, {}, PropertiesEditorKind::junction,
         QString::fromStdString("node_props_" + node({700, 700}))},
        {"a node id that does not parse", {"not-a-node"}, {}, {}, PropertiesEditorKind::empty, ""},
        {"a station and a node", {node({0, 0})}, {}, {"st2"}, PropertiesEditorKind::multi, "multi_1_"},
        {"segments and a missing station", {}, {"s2", "s1"}, {"gone"}, PropertiesEditorKind::multi,
         QStringLiteral("multi__%1%2").arg(f.indexOfSegment("s2")).arg(s1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        f.doc.selection.setMultiSelection(c.nodes, c.segments, c.stations);
        const PropertiesTarget t = resolvePropertiesTarget(f.doc.selection, f.doc.map);
        EXPECT_EQ(t.kind, c.kind);
        EXPECT_EQ(t.key, c.key);
        if (c.kind != PropertiesEditorKind::multi) {
            EXPECT_EQ(t.index, c.index);
        }
        if (c.kind == PropertiesEditorKind::node) {
            EXPECT_EQ(t.atStart, c.atStart);
        }
        // The panel shows the same.
        f.panel->rebuildNow();
        if (c.kind == PropertiesEditorKind::empty) {
            EXPECT_EQ(f.panel->editor(), nullptr);
        } else {
            ASSERT_NE(f.panel->editor(), nullptr) << c.what;
            EXPECT_EQ(f.panel->editor()->key(), c.key);
        }
    }
}

// Stations at the indices 1 and 23 give the key multi_123_: the indices are written without separator.
TEST(PropertiesPanelDispatch, MultiKeyJoinsIndicesWithoutSeparator)
{
    EditorDocument doc;
    std::vector<StationDataPtr> stations;
    for (int i = 0; i < 24; ++i)
        stations.push_back(test::station("st" + std::to_string(i), {i * 10.0, 0}));
    doc.map.hydrate(0, {test::line(0, "Red")}, {}, stations);
    doc.selection.setMultiSelection({}, {}, {"st1", "st23"});
    const PropertiesTarget t = resolvePropertiesTarget(doc.selection, doc.map);
    EXPECT_EQ(t.key, "multi_123_");
    EXPECT_EQ(t.stationIndices, (std::vector<int>{1, 23}));
    // A large selection finds the same indices through its table, in selection order.
    std::vector<std::string> many;
    for (int i = 23; i >= 0; i -= 2)
        many.push_back("st" + std::to_string(i));
    doc.selection.setMultiSelection({}, {}, IdSet(many.begin(), many.end()));
    const PropertiesTarget big = resolvePropertiesTarget(doc.selection, doc.map);
    ASSERT_EQ(big.stationIndices.size(), many.size());
    EXPECT_EQ(big.stationIndices.front(), 23);
    EXPECT_EQ(big.stationIndices.back(), 1);
}

TEST(PropertiesPanel, AnotherObjectGetsAFreshEditorAndADocumentChangeKeepsIt)
{
    PanelFixture f;
    f.select({}, {"s1"}, {});
    auto* first = qobject_cast<SegmentProperties*>(f.panel->editor());
    ASSERT_TRUE(first);
    // Text typed but not committed lives in the editor's state.
    first->zIndexField()->setText("7");

    // A document change hands the same editor the fresh record.
    const int i = f.indexOfSegment("s1");
    SegmentChanges rename;
    rename.name = "renamed";
    f.doc.map.updateSegmentAt(i, f.doc.map.segments[i]->copyWith(rename));
    f.settle();
    EXPECT_EQ(f.panel->editor(), first);
    EXPECT_EQ(first->segment()->name(), "renamed");
    EXPECT_EQ(first->nameField()->text(), "renamed");

    // Another segment: a fresh editor showing its own values.
    f.select({}, {"s2"}, {});
    auto* second = qobject_cast<SegmentProperties*>(f.panel->editor());
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->zIndexField()->text(), "3");

    // Another station too.
    f.select({}, {}, {"st1"});
    QPointer<PropertiesEditor> stationEditor = f.panel->editor();
    ASSERT_TRUE(qobject_cast<StationProperties*>(stationEditor));
    f.select({}, {}, {"st2"});
    EXPECT_TRUE(stationEditor.isNull());
    auto* st2 = qobject_cast<StationProperties*>(f.panel->editor());
    ASSERT_TRUE(st2);
    EXPECT_EQ(st2->station()->id, "st2");

    // Nothing selected: "No selection" painted in the middle, no editor.
    f.select({}, {}, {});
    EXPECT_EQ(f.panel->editor(), nullptr);
    const QImage image = test::grabImage(*f.panel);
    const QColor muted = test::role(f.root.theme(), ColourRole::mutedForeground);
    int inMiddle = 0;
    const QPoint centre = f.panel->rect().center();
    for (int y = centre.y() - 20; y < centre.y() + 20; ++y)
        for (int x = centre.x() - 60; x < centre.x() + 60; ++x)
            inMiddle += test::near(image.pixelColor(x, y), muted, 60) ? 1 : 0;
    EXPECT_GT(inMiddle, 20);
}

// Stations 1 and 2 and station 12 with a node give the same key; the editor must still edit the items
// now selected.
TEST(PropertiesPanel, SeveralItemsUnderTheSameKeyGetTheirOwnIndices)
{
    PanelFixture f;
    std::vector<StationDataPtr> stations;
    for (int i = 0; i < 13; ++i)
        stations.push_back(test::station("st" + std::to_string(i), {i * 10.0, 0}));
    f.doc.map.hydrate(0, {test::line(0, "Red")}, {}, stations);
    f.select({}, {}, {"st1", "st2"});
    auto* first = qobject_cast<MultiProperties*>(f.panel->editor());
    ASSERT_TRUE(first);
    ASSERT_EQ(first->key(), "multi_12_");
    f.select({node({0, 0})}, {}, {"st12"});
    auto* second = qobject_cast<MultiProperties*>(f.panel->editor());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->key(), "multi_12_");
    EXPECT_EQ(second->stationIndices(), (std::vector<int>{12}));
}

void chooseFromSelect(Select* select, int row)
{
    select->open();
    test::settle();
    ASSERT_TRUE(select->popup());
    QWidget* item = select->popup()->row(row);
    ASSERT_TRUE(item);
    test::click(*item, item->rect().center());
    test::settle();
}

TEST(PropertiesPanel, ChoosingACapChangesOnlyThatEndAsOneUndoableCommand)
{
    struct Case {
        const char* what;
        std::string segment;
        Point node;
        bool atStart;
    };
    const Case cases[] = {
        {"start of a straight", "s1", {0, 0}, true},
        {"end of an arc", "a1", {300, 100}, false},
        {"start of a biarc", "b1", {400, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PanelFixture f;
        f.select({node(c.node)}, {}, {});
        auto* editor = qobject_cast<NodeProperties*>(f.panel->editor());
        ASSERT_TRUE(editor);
        const SegmentPtr before = f.doc.map.segments[f.indexOfSegment(c.segment)];
        EXPECT_EQ(editor->capSelect()->value()->toInt(), static_cast<int>(CapStyle::round));

        chooseFromSelect(editor->capSelect(), 1);
        const BaseSegment& after = f.segment(c.segment);
        EXPECT_EQ(after.kind(), before->kind());
        EXPECT_EQ(c.atStart ? after.startCap() : after.endCap(), CapStyle::flat);
        EXPECT_EQ(c.atStart ? after.endCap() : after.startCap(), CapStyle::round);
        EXPECT_EQ(after.start(), before->start());
        EXPECT_EQ(after.end(), before->end());
        ASSERT_EQ(f.commands(), 1u);
        EXPECT_EQ(f.lastKind(), CommandKind::setSegmentCapStyle);
        // The editor follows the document.
        EXPECT_EQ(editor->capSelect()->value()->toInt(), static_cast<int>(CapStyle::flat));

        // Choosing the cap it has records nothing.
        chooseFromSelect(editor->capSelect(), 1);
        EXPECT_EQ(f.commands(), 1u);

        f.doc.engine.undoOwnLatest();
        EXPECT_EQ(f.segment(c.segment).startCap(), CapStyle::round);
        EXPECT_EQ(f.segment(c.segment).endCap(), CapStyle::round);
    }
}

TEST(PropertiesPanel, JunctionNoticeIsCentredMutedText)
{
    PanelFixture f;
    f.select({node({100, 0})}, {}, {});
    ASSERT_TRUE(qobject_cast<NodeJunctionState*>(f.panel->editor()));
    EXPECT_EQ(NodeJunctionState::text(), "Junction node - segments meet flat here and can't be adjusted.");
    const QImage image = test::grabImage(*f.panel);
    const QColor muted = test::role(f.root.theme(), ColourRole::mutedForeground);
    // Text within 16 px of the edges would break the inset; the middle band has it.
    int edge = 0;
    int middle = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const bool ink = test::near(image.pixelColor(x, y), muted, 60);
            if (!ink)
                continue;
            if (x < 16 || x >= image.width() - 16 || y < 16 || y >= image.height() - 16)
                ++edge;
            else if (std::abs(y - image.height() / 2) < 30)
                ++middle;
        }
    EXPECT_EQ(edge, 0);
    EXPECT_GT(middle, 40);
}

// Sends a wheel turn (down) to the middle of the widget.
void wheelDown(QWidget* target)
{
    const QPoint local = target->rect().center();
    QWheelEvent event(QPointF(local), QPointF(target->mapToGlobal(local)), {}, {0, -240}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

TEST(PropertiesScrollView, BelowOneHundredFortyPixelsTheContentDoesNotScroll)
{
    struct Case {
        int height;
        bool scrolls;
    };
    for (const Case c : {Case{120, false}, Case{139, false}, Case{140, true}, Case{200, true}}) {
        SCOPED_TRACE(c.height);
        PanelFixture f(true, {320, c.height});
        f.select({}, {"s1"}, {});
        auto* editor = qobject_cast<SegmentProperties*>(f.panel->editor());
        ASSERT_TRUE(editor);
        PropertiesScrollView* view = editor->scrollView();
        ASSERT_TRUE(view->usesOwnScrollArea());
        EXPECT_EQ(view->userScrollEnabled(), c.scrolls);
        QScrollBar* bar = view->scrollArea()->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0) << "the rows are taller than the view";
        wheelDown(view->scrollArea()->viewport());
        f.settle();
        EXPECT_EQ(bar->value() > 0, c.scrolls);
    }
}

TEST(PropertiesEditing, MovingTheFocusBetweenFieldsNeverEmptiesTheFieldSet)
{
    EditorDocument doc;
    doc.map.hydrate(0, {test::line(0, "Red")}, {test::straight("s1", {0, 0}, {100, 0})}, {});
    StraleApp root{test::makeTheme()};
    auto* page = new QWidget;
    root.setPage(page);
    PropertiesEditingController controller;
    auto* panel = new PropertiesPanel({doc.map, doc.geometry, doc.selection, doc.engine}, true);
    auto* scope = new PropertiesEditingScope(controller, panel, page);
    test::showWindow(root, {600, 600});
    scope->setGeometry(0, 0, 320, 500);
    root.activateWindow();
    (void)QTest::qWaitForWindowActive(&root);
    doc.selection.selectSegment(std::string("s1"));
    test::settle();
    auto* editor = qobject_cast<SegmentProperties*>(panel->editor());
    ASSERT_TRUE(editor);

    std::vector<std::size_t> seen;
    Subscription watch = controller.addListener([&] { seen.push_back(controller.focusedFieldCount()); });
    editor->zIndexField()->requestFocus();
    test::settle();
    EXPECT_EQ(controller.focusedFieldCount(), 1u);
    editor->nameField()->requestFocus();
    test::settle();
    editor->zIndexField()->requestFocus();
    test::settle();
    EXPECT_EQ(controller.focusedFieldCount(), 1u);
    ASSERT_FALSE(seen.empty());
    // The next field registers before the last one leaves.
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_GE(seen[i], 1u) << "notification " << i;

    // Focus outside the fields, then another selection: nothing stays registered.
    page->setFocus();
    test::settle();
    EXPECT_FALSE(controller.anyFieldFocused());
    editor->nameField()->requestFocus();
    test::settle();
    doc.selection.clearSelection();
    test::settle();
    EXPECT_FALSE(controller.anyFieldFocused());
}

TEST(PropertiesEditing, AFocusedFieldScrollsToTheMiddleOfTheOverlaysView)
{
    EditorDocument doc;
    doc.map.hydrate(0, {test::line(0, "Red")}, {test::straight("s1", {0, 0}, {100, 0})}, {});
    StraleApp root{test::makeTheme()};
    auto* page = new QWidget;
    root.setPage(page);
    // The overlay's own view, handed down by the scope; the panel scrolls in it rather than in its own.
    auto* area = new QScrollArea(page);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    auto* panel = new PropertiesPanel({doc.map, doc.geometry, doc.selection, doc.engine}, true);
    auto* scope = new PropertiesScrollControllerScope(panel, area, false);
    area->setWidget(scope);
    test::showWindow(root, {600, 600});
    area->setGeometry(0, 0, 320, 150);
    root.activateWindow();
    (void)QTest::qWaitForWindowActive(&root);
    doc.selection.selectSegment(std::string("s1"));
    test::settle();
    auto* editor = qobject_cast<SegmentProperties*>(panel->editor());
    ASSERT_TRUE(editor);
    EXPECT_FALSE(editor->scrollView()->usesOwnScrollArea());
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 100) << "the rows are taller than the view";
    EXPECT_EQ(bar->value(), 0);

    // The name field lies below the view; focusing it brings it to the middle after the wait and the scroll.
    QWidget* wrapper = editor->nameField()->parentWidget();
    ASSERT_TRUE(qobject_cast<EnsureVisibleWhenFocused*>(wrapper));
    editor->nameField()->requestFocus();
    QTest::qWait(EnsureVisibleWhenFocused::kDelayMillis + EnsureVisibleWhenFocused::kScrollMillis + 200);
    const int top = wrapper->mapTo(area->viewport(), QPoint()).y();
    const int middle = top + wrapper->height() / 2;
    EXPECT_NEAR(middle, area->viewport()->height() / 2, 2);
    EXPECT_GT(bar->value(), 0);

    // With the keyboard open the view is 70 px high: no wheel scrolling there, yet the focused field was
    // brought into view.
    area->setGeometry(0, 0, 320, 70);
    scope->setKeyboardOpen(true);
    test::settle();
    EXPECT_FALSE(editor->scrollView()->userScrollEnabled());
    const int before = bar->value();
    wheelDown(area->viewport());
    EXPECT_EQ(bar->value(), before);
    QTest::qWait(EnsureVisibleWhenFocused::kDelayMillis + EnsureVisibleWhenFocused::kScrollMillis + 200);
    const int top70 = wrapper->mapTo(area->viewport(), QPoint()).y();
    EXPECT_NEAR(top70 + wrapper->height() / 2, 35, 2);
}

TEST(PropertiesEditing, CentredOffsetStaysWithinTheRange)
{
    struct Case {
        int current, top, box, view, maximum, expected;
    };
    const Case cases[] = {
        {0, 300, 40, 200, 500, 220},  // below the view: its middle goes to the middle
        {200, -100, 40, 200, 500, 20}, // above it
        {0, 10, 40, 200, 500, 0},     // near the start: clamped at 0
        {400, 300, 40, 200, 500, 500}, // near the end: clamped at the maximum
        {0, 50, 40, 200, 0, 0},       // nothing to scroll
    };
    for (const Case& c : cases)
        EXPECT_EQ(EnsureVisibleWhenFocused::centredOffset(c.current, c.top, c.box, c.view, c.maximum), c.expected)
            << c.current << " " << c.top;
}

} // namespace
} // namespace vel
