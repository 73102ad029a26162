/*
 * Fills an EditorDocument by calling its own store methods and offers two helpers for judging the
 * result. buildRichMap first lays out lines and bevels corners, then adds stations, assets,
 * collections, canvas objects and scripts, and only then changes visibility, locks, z-order and
 * settings, because the later steps pick their targets from what the earlier ones created.
 * freshDocumentJson serialises the document's current state from scratch, giving a tree to hold
 * against one obtained another way. firstDifference walks two such trees side by side and returns
 * a path such as $.a[2] with what differs there.
 */
#pragma once

// Generated maps with a little of every kind the map file holds, built through the store's own operations,
// and a comparison that names the first place two documents differ.

#include "core/id.h"
#include "history/editor_document.h"
#include "json/write.h"
#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/canvas_objects/prefab_instance_object_data.h"
#include "models/canvas_objects/reference_image_object_data.h"
#include "models/canvas_objects/render_target_object_data.h"
#include "models/canvas_objects/text_label_object_data.h"
#include "models/functions/bevel.h"
#include "provider/map_data_fixtures.h"

#include <random>
#include <string>

namespace vel::testing {

// "" when equal; otherwise the path of the first difference and both values there (cut short).
inline std::string firstDifference(const json::Value& a, const json::Value& b, const std::string& path = "$")
{
    // Equality is tested first at each level, so identical branches are left at once and the text
    // below is built only for values that do differ.
    if (a == b)
        return {};
    // Cuts long values to their first 300 bytes and adds three dots, so a 1000-byte text shows as
    // 303 bytes. It goes through json::write, which throws WriteError for a NaN or infinity inside
    // the value.
    const auto show = [](const json::Value& v) {
        std::string text = json::write(v);
        return text.size() > 300 ? text.substr(0, 300) + "..." : text;
    };
    if (a.isObject() && b.isObject()) {
        const auto& am = a.members();
        const auto& bm = b.members();
        // Runs to the longer member list, so an extra trailing key is reported as well: {a}
        // against {a, b} gives "keys differ at 1: (none) / b". Members are compared by position,
        // so the same keys in another order count as a difference.
        for (std::size_t i = 0; i < std::max(am.size(), bm.size()); ++i) {
            if (i >= am.size() || i >= bm.size() || am[i].key != bm[i].key)
                return path + ": keys differ at " + std::to_string(i) + ": "
                       + (i < am.size() ? am[i].key : "(none)") + " / " + (i < bm.size() ? bm[i].key : "(none)");
            if (std::string d = firstDifference(am[i].value, bm[i].value, path + "." + am[i].key); !d.empty())
                return d;
        }
    }
    if (a.isArray() && b.isArray()) {
        // Items are compared up to the shorter length first, so a changed item is named before a
        // changed count. [1,2] against [1,3,4] reports $[1]; [1,2] against [1,2,3] gets past the
        // loop and reports "2 items / 3".
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
            if (std::string d = firstDifference(a.at(i), b.at(i), path + "[" + std::to_string(i) + "]"); !d.empty())
                return d;
        }
        return path + ": " + std::to_string(a.size()) + " items / " + std::to_string(b.size());
    }
    // Reached by scalars that differ and by values of different types, such as an object against
    // an array.
    return path + ": " + show(a) + " / " + show(b);
}

// What the document's state serialises to without any memo: what every capture must equal.
inline json::Value freshDocumentJson(const EditorDocument& d)
{
    // Each setting is copied by hand from its getter. A setting missing from this list would keep
    // the struct's default in the output whatever the document holds, so a new one has to be added
    // here too.
    MapCanvasSettings c;
    c.showGrid = d.canvas.showGrid();
    c.showWatermark = d.canvas.showWatermark();
    c.gridZLevel = d.canvas.gridZLevel();
    c.canvasUnbounded = d.canvas.canvasUnbounded();
    c.canvasWidth = d.canvas.canvasWidth();
    c.canvasHeight = d.canvas.canvasHeight();
    c.stationLabelFontSize = d.canvas.stationLabelFontSize();
    c.stationLabelSubtitleFontSize = d.canvas.stationLabelSubtitleFontSize();
    c.stationLabelSubtitleFontScale = d.canvas.stationLabelSubtitleFontScale();
    c.stationLabelSubtitleScalesWithLabel = d.canvas.stationLabelSubtitleScalesWithLabel();
    c.stationLabelFontFamily = d.canvas.stationLabelFontFamily();
    const MapDocumentSource source{d.map.segments, d.map.metroLines, d.map.stations, d.map.activeLineId,
                                   d.map, d.geometry, c};
    return MapSerialisation::documentJson(source, {}, nullptr, DerivedLists::omit);
}

inline std::string randomBytes(std::mt19937& rng, std::size_t n)
{
    // One generator draw per byte, of which only the low eight bits are kept. The result can hold
    // NUL and bytes that are not valid UTF-8, and asking for 64 bytes moves the generator on by 64
    // draws for whatever follows.
    std::string bytes(n, '\0');
    for (char& c : bytes)
        c = static_cast<char>(rng());
    return bytes;
}

// Lines walking a grid with straight segments, quarter arcs, biarcs and bevelled corners; stations with
// labels and stretches; every kind of canvas object, a prefab with an instance, nested collections,
// scripts, an embedded font and glyph; hidden, locked and z-ordered items; canvas settings off their
// defaults. The history is empty afterwards.
inline void buildRichMap(EditorDocument& d, unsigned seed, int lines = 3, int segmentsPerLine = 14)
{
    // The standard fixes what mt19937 yields for a seed, so equal arguments give equal segment
    // lengths and bytes. Adding or moving a draw changes everything drawn after it.
    std::mt19937 rng(seed);
    MapDataProvider& m = d.map;
    std::vector<MetroLinePtr> metroLines;
    for (int l = 1; l <= lines; ++l)
        metroLines.push_back(line(l, 0xFF000000u | (0x1F4E79u * static_cast<std::uint32_t>(l + 3) & 0xFFFFFFu),
                                  l % 2 ? LineStyle::single : LineStyle::dashed, 6 + l));
    m.hydrate(1, metroLines, {}, {});

    // Neighbouring entries are perpendicular, so adding 1 modulo 4 turns a quarter one way and
    // adding 3 turns a quarter the other way.
    const Point directions[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    std::vector<Point> corners;
    for (int l = 1; l <= lines; ++l) {
        m.setActiveLineId(l);
        Point at{l * 400.0, 0};
        int dir = l % 4;
        for (int k = 0; k < segmentsPerLine; ++k) {
            const Point d1 = directions[dir];
            // With 14 segments this holds for k = 4 and 9. Moving 40 along each direction makes a
            // quarter circle of radius 40: from (400, 0) with tangents (0, 1) and (-1, 0) it ends
            // at (360, 40).
            if (k % 5 == 4) {
                // A quarter turn: the arc's circle comes from its tangents.
                const int next = (dir + 1) % 4;
                const Point d2 = directions[next];
                const Point end = at + d1 * 40 + d2 * 40;
                m.addLineSegment(at, end, true, LineSegmentArc{.entryTangent = d1, .exitTangent = d2});
                at = end;
                dir = next;
            } else {
                // The factor is 2 to 5, so a straight leg is 40, 60, 80 or 100 long.
                const Point end = at + d1 * (20.0 * static_cast<double>(2 + rng() % 4));
                m.addLineSegment(at, end);
                // Each straight end is noted, including those where the line runs straight on;
                // findBevelTarget decides later which can be bevelled.
                corners.push_back(end);
                at = end;
                if (k % 3 == 1)
                    dir = (dir + 3) % 4; // a right-angle corner
            }
            // The biarc branches off without moving the current point, so the next segment starts
            // where the biarc does.
            if (k % 6 == 2)
                m.addSegment(biarc(generateId("seg"), at, at + Point{35, 25}, l, k));
        }
    }
    // Bevel a few corners where two straight legs of one line meet.
    int bevelled = 0;
    for (const Point& corner : corners) {
        if (bevelled == 3)
            break;
        // The target is looked up anew for each corner, so it sees the bevels already made. A
        // corner allowing less than 10 is passed over; a limit of 12 is used as 12, one of 40 as
        // 15.
        if (const auto target = findBevelTarget(m.segments, m.stations, corner); target && target->maxRadius >= 10)
            bevelled += m.applyBevel(*target, d.geometry, d.selection, std::min(15.0, target->maxRadius)) ? 1 : 0;
    }

    for (std::size_t i = 0; i < m.segments.size(); i += 3) {
        const BaseSegment& s = *m.segments[i];
        if (s.isBiarc())
            continue;
        // The fixture's station is copied into a new object, so its fields can be set before the
        // store receives it. The remainders of i mix the variants: i = 15 gets a subtitle, a title
        // that follows the name, angle 315 and the interchange state, while i = 12 gets "Title
        // 12", angle 180 and the normal state.
        auto st = std::make_shared<StationData>(*station("", s.start(), m.nextDefaultStationName(), {s.lineId()}));
        st->subtitle = i % 2 ? "Interchange" : "";
        st->title = i % 4 ? "" : "Title " + std::to_string(i);
        st->titleFollowsName = i % 4 != 0;
        st->labelAngle = static_cast<double>(45 * (i % 8));
        st->stationState = i % 5 ? StationState::normal : StationState::interchange;
        if (i % 7 == 0) {
            st->stretchForward = 12.5;
            st->stretchAngle = 0.25;
            st->excludedLineIds = {s.lineId() + 1};
        }
        m.addStation(st, d.selection);
    }

    const std::string fontId = m.addCustomFont(randomBytes(rng, 64), "ttf", "House Sans");
    m.addGlyph("star", R"(<svg viewBox="0 0 10 10"><rect width="10" height="10"/></svg>)", "svg");
    m.addGlyph("logo", randomBytes(rng, 48), "png");

    const std::string outer = m.addCollection();
    const std::string inner = m.addCollection(outer);
    const std::string master = m.addCollection();
    auto label = std::make_shared<TextLabelObjectData>();
    label->position = {-120, -80};
    label->width = 140;
    label->height = 30;
    label->text = "North :star: Depot";
    label->fontFamily = fontId;
    m.addCanvasObject(label);
    // No id was set on the label, so it is read back from the end of the list straight after
    // adding, before another object takes that place.
    const std::string labelId = m.canvasObjects.back()->id;
    auto box = std::make_shared<DecoratedBoxObjectData>();
    box->id = "box_master";
    box->position = {-300, -300};
    box->width = 60;
    box->height = 40;
    box->cornerRadius = 12;
    m.addCanvasObject(box);
    // The box has to be in the master collection before addPrefab is called on that collection
    // below.
    m.reparentImage("box_master", master);
    auto image = std::make_shared<ReferenceImageObjectData>();
    image->id = "img_ref";
    image->width = 200;
    image->height = 150;
    image->bytes = EmbeddedBytes(randomBytes(rng, 300));
    m.addCanvasObject(image);
    auto target = std::make_shared<RenderTargetObjectData>();
    target->position = {500, 500};
    target->width = 800;
    target->height = 450;
    target->aspectRatioPresetId = "16:9";
    m.addCanvasObject(target);
    const std::string prefab = m.addPrefab(master);
    const std::string instance = m.addPrefabInstance(prefab, {900, -200});
    m.setPrefabInstanceParamValues(instance, json::Value::object({{"size", 3}, {"label", "A"}}));
    const std::string script = m.addScript(inner, "-- draws nothing\n");

    // Small maps wrap around.
    const auto seg = [&m](std::size_t i) -> const BaseSegment& { return *m.segments[i % m.segments.size()]; };
    // The remainder needs a non-empty list, so the map must have at least one segment and one
    // station by now.
    const auto stationId = [&m](std::size_t i) { return m.stations[i % m.stations.size()]->id; };
    m.reparentStation(stationId(0), inner);
    m.reparentSegment(seg(1).id(), outer);
    m.reparentImage(labelId, outer);
    m.reparentScript(script, outer);

    GeometryProvider& g = d.geometry;
    g.toggleSegmentVisibility(seg(2).id());
    g.toggleStationVisibility(stationId(1));
    g.toggleStubVisibility(seg(3).start(), seg(3).end());
    // Junctions and stubs are addressed by points rather than ids, so the coordinates are read
    // here, after bevelling.
    g.toggleArcVisibility(JunctionKey::make(seg(4).end(), seg(4).start(), seg(5).end()));
    g.setArcZIndex(JunctionKey::make(seg(6).end(), seg(6).start(), seg(7).end()), 4);
    g.setStubZIndex(seg(8).start(), seg(8).end(), -2);
    g.toggleCollectionVisibility(inner);
    g.toggleImageVisibility("img_ref");
    g.toggleSegmentSelectionLock(seg(9).id());
    g.toggleStationSelectionLock(stationId(2));
    g.toggleImageSelectionLock("box_master");

    d.canvas.setShowGrid(false);
    d.canvas.setGridZLevel(2);
    d.canvas.setCanvasUnbounded(true);
    d.canvas.setCanvasWidth(500);
    d.canvas.setCanvasHeight(350);
    d.canvas.setStationLabelFontSize(13);
    d.canvas.setStationLabelFontFamily(fontId);
    // Clearing comes last because calls above were handed the selection or went through the store;
    // a step added below would break the promise of an empty history.
    d.selection.clearSelection();
    d.engine.clear();
}

} // namespace vel::testing
