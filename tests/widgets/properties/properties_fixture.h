#pragma once

// A small map in a real document (store, geometry, selection, history bound to it) and a shown window
// holding a properties panel over it.

#include "history/editor_document.h"
#include "models/functions/geometry.h"
#include "models/metro_line.h"
#include "models/segments/base_segment.h"
#include "models/station_data.h"
#include "provider/map_data_fixtures.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/strale_app.h"
#include "widgets/properties/properties_panel.h"

#include <QApplication>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace vel::test {

// The store tests' builders, with the names these tests show: a line's own name, "<id> name" for segments and
// stations.
inline MetroLinePtr line(std::int64_t id, std::string name, std::uint32_t colour = 0xFF3A78D4)
{
    return testing::line(id, std::move(name), colour);
}

inline SegmentFields segmentFields(std::string id, Point a, Point b, std::int64_t lineId, std::int64_t z)
{
    std::string name = id + " name";
    return testing::segmentFields(std::move(id), a, b, lineId, z, std::move(name));
}

inline SegmentPtr straight(std::string id, Point a, Point b, std::int64_t lineId = 0, std::int64_t z = 0)
{
    return std::make_shared<StraightSegment>(segmentFields(std::move(id), a, b, lineId, z));
}

// A quarter circle from a to b about the centre.
inline SegmentPtr arc(std::string id, Point a, Point b, Point centre, std::int64_t lineId = 0)
{
    SegmentFields f = segmentFields(std::move(id), a, b, lineId, 0);
    return std::make_shared<ArcSegment>(f, centre, std::hypot(a.x - centre.x, a.y - centre.y));
}

inline SegmentPtr biarc(std::string id, Point a, Point b, std::int64_t lineId = 0, std::int64_t z = 0)
{
    SegmentFields f = segmentFields(std::move(id), a, b, lineId, z);
    f.entryTangent = Point{1, 0};
    f.exitTangent = Point{0, 1};
    return std::make_shared<BiarcSegment>(f);
}

inline StationDataPtr station(std::string id, Point at, double labelAngle = 90.0, Point anchor = {0.0, 0.5})
{
    std::string name = id + " name";
    auto s = std::make_shared<StationData>(*testing::station(std::move(id), at, std::move(name), {0}));
    s->nodeId.clear();
    s->labelAngle = labelAngle;
    s->labelAnchor = anchor;
    return s;
}

struct PanelFixture {
    EditorDocument doc;
    StraleApp root{makeTheme()};
    QWidget* page = new QWidget;
    PropertiesPanel* panel = nullptr;

    // The map: lines 0 ("Red") and 1 (no name); a straight s1 (0,0)-(100,0) and s2 (100,0)-(100,100) meeting at
    // (100,0); an arc a1 (200,0)-(300,100); a biarc b1 (400,0)-(500,100); a closed straight c1 at (600,0)
    // (both ends on one point); stations st1 at (0,0) and st2 at (50,50).
    explicit PanelFixture(bool showNameFields = true, QSize panelSize = {320, 540})
    {
        doc.map.hydrate(0, {line(0, "Red"), line(1, "", 0xFFD1495B)},
                        {straight("s1", {0, 0}, {100, 0}, 0, 1), straight("s2", {100, 0}, {100, 100}, 1, 3),
                         arc("a1", {200, 0}, {300, 100}, {200, 100}), straight("c1", {600, 0}, {600, 0}),
                         biarc("b1", {400, 0}, {500, 100})},
                        {station("st1", {0, 0}), station("st2", {50, 50})});
        doc.engine.clear();
        root.setPage(page);
        panel = new PropertiesPanel(services(), showNameFields, page);
        showWindow(root, {800, 600});
        panel->setGeometry(0, 0, panelSize.width(), panelSize.height());
        settle();
        root.activateWindow();
        (void)QTest::qWaitForWindowActive(&root);
    }

    PropertiesServices services() { return {doc.map, doc.geometry, doc.selection, doc.engine}; }

    int indexOfSegment(const std::string& id) const
    {
        for (std::size_t i = 0; i < doc.map.segments.size(); ++i)
            if (doc.map.segments[i]->id() == id)
                return static_cast<int>(i);
        return -1;
    }
    const BaseSegment& segment(const std::string& id) const
    {
        return *doc.map.segments[static_cast<std::size_t>(indexOfSegment(id))];
    }
    // Selects and lets the panel follow.
    void select(IdSet nodes, IdSet segments, IdSet stations)
    {
        doc.selection.setMultiSelection(std::move(nodes), std::move(segments), std::move(stations));
        settle();
    }
    void settle() { test::settle(); }
    std::size_t commands() const { return doc.engine.events().size(); }
    CommandKind lastKind() const { return doc.engine.events().back().kind; }
};

} // namespace vel::test
