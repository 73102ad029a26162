/*
 * Tests reading, writing, copying and completing the three kinds of segment: straight, arc and
 * biarc. Input text becomes a JSON node, BaseSegment::fromJson picks the kind from the keys
 * present and fills gaps from the chord or the tangents, and toJson gives one canonical form back.
 * Because a segment shares its JSON node once it has one, several tests compare node identity and
 * not just content. The last test covers the one operation that may change a segment in place, and
 * the conditions under which it must make a new one.
 */
#include "json/parse.h"
#include "json/write.h"
#include "models/segments/base_segment.h"
#include "../node_keeping_cases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace vel;

namespace {

SegmentPtr read(const char* text) { return BaseSegment::fromJson(json::parse(text)); }

// Sets only what must be spelled out in the JSON; name, zLevelPadding and the caps stay at their
// defaults, so the writing test can see that those keys are left out.
SegmentFields fields(Point start, Point end, Point entry, Point exit)
{
    SegmentFields f;
    f.id = "seg_1";
    f.start = start;
    f.end = end;
    f.zIndex = 3;
    f.lineId = 7;
    f.entryTangent = entry;
    f.exitTangent = exit;
    return f;
}

} // namespace

TEST(SegmentJson, ReadsKindTangentsAndCapsFromTheKeysPresent)
{
    struct Case {
        const char* name;
        const char* json;
        SegmentKind kind;
        Point entry;
        Point exit;
        // Round is what a missing or unknown cap name gives, so only the case with a flat cap sets
        // this.
        CapStyle startCap = CapStyle::round;
    };
    // Tangents that are missing come from the chord divided by its length: (30, 40) has length 50
    // and gives (0.6, 0.8). An explicit tangent comes first, and t0/t1 are consulted only for
    // biarcs. In the fourth case entryTangent is used as given, and the exit falls back to the
    // chord (9, 0), hence (1, 0). The key pm marks a biarc by being there, even when its value is
    // null.
    const Case cases[] = {
        {"straight without tangents takes the unit chord",
         R"({"start":{"dx":0,"dy":0},"end":{"dx":30,"dy":40},"zIndex":0,"lineId":0})", SegmentKind::straight,
         {0.6, 0.8}, {0.6, 0.8}},
        {"zero-length chord falls back to (1,0)",
         R"({"start":{"dx":5,"dy":5},"end":{"dx":5,"dy":5},"zIndex":0,"lineId":0})", SegmentKind::straight,
         {1, 0}, {1, 0}},
        {"pm marks a biarc whose tangents come from t0/t1",
         R"({"start":{"dx":0,"dy":0},"end":{"dx":9,"dy":0},"zIndex":0,"lineId":0,"pm":null,
             "t0":{"dx":0,"dy":1},"t1":{"dx":0,"dy":-1}})",
         SegmentKind::biarc, {0, 1}, {0, -1}},
        {"entryTangent wins over t0",
         R"({"start":{"dx":0,"dy":0},"end":{"dx":9,"dy":0},"zIndex":0,"lineId":0,"isBiarc":true,
             "entryTangent":{"dx":-1,"dy":0},"t0":{"dx":0,"dy":1}})",
         SegmentKind::biarc, {-1, 0}, {1, 0}},
        {"straight segments ignore t0/t1 and non-object tangents",
         R"({"start":{"dx":0,"dy":0},"end":{"dx":0,"dy":2},"zIndex":0,"lineId":0,
             "t0":{"dx":1,"dy":0},"exitTangent":[1,0]})",
         SegmentKind::straight, {0, 1}, {0, 1}},
        {"isArc wins over isBiarc",
         R"({"start":{"dx":0,"dy":0},"end":{"dx":10,"dy":10},"zIndex":0,"lineId":0,"isArc":true,"isBiarc":true,
             "entryTangent":{"dx":1,"dy":0},"exitTangent":{"dx":0,"dy":1},"center":{"dx":0,"dy":10},"radius":10})",
         SegmentKind::arc, {1, 0}, {0, 1}},
        {"only the exact name flat makes a flat cap",
         R"({"start":{"dx":0,"dy":0},"end":{"dx":1,"dy":0},"zIndex":0,"lineId":0,"startCap":"flat","endCap":"Flat"})",
         SegmentKind::straight, {1, 0}, {1, 0}, CapStyle::flat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SegmentPtr s = read(c.json);
        EXPECT_EQ(s->kind(), c.kind);
        // Chord tangents come from a division, so they are compared within a tolerance and not
        // exactly.
        EXPECT_NEAR(s->entryTangent().x, c.entry.x, 1e-12);
        EXPECT_NEAR(s->entryTangent().y, c.entry.y, 1e-12);
        EXPECT_NEAR(s->exitTangent().x, c.exit.x, 1e-12);
        EXPECT_NEAR(s->exitTangent().y, c.exit.y, 1e-12);
        EXPECT_EQ(s->startCap(), c.startCap);
        EXPECT_EQ(s->endCap(), CapStyle::round);
    }
}

TEST(SegmentJson, ReadsDefaultsForMissingOptionalKeys)
{
    // A null name counts as missing and reads as empty, unlike a name of another type, which
    // throws. Whole-number coordinates are accepted and widened to double.
    const SegmentPtr s = read(R"({"start":{"dx":1,"dy":2.5},"end":{"dx":3,"dy":4},"zIndex":-2,"lineId":9,"name":null})");
    EXPECT_EQ(s->id(), "");
    EXPECT_EQ(s->name(), "");
    EXPECT_EQ(s->start(), (Point{1, 2.5}));
    EXPECT_EQ(s->zIndex(), -2);
    EXPECT_EQ(s->lineId(), 9);
    EXPECT_TRUE(s->zLevelPadding());
}

TEST(SegmentJson, ArcCircleIsRebuiltWhenNotStored)
{
    struct Case {
        const char* name;
        const char* json;
        Point center;
        double radius;
    };
    // A stored circle is used only when center is an object and radius a number; otherwise both
    // are computed again. The centre is where the normals at the two ends cross: the tangent (1,
    // 0) at (0, 0) gives the line x = 0, the tangent (0, 1) at (10, 10) gives y = 10, so the
    // centre is (0, 10) and the radius 10. With parallel tangents the normals never cross, and the
    // result is the start point with radius 1. The last case shows that a stored circle is not
    // checked against the ends, since (0, 0) is not 2 away from (4, -1).
    const Case cases[] = {
        {"center without radius is rebuilt from the tangents",
         R"({"start":{"dx":0,"dy":0},"end":{"dx":10,"dy":10},"zIndex":0,"lineId":0,"isArc":true,
             "entryTangent":{"dx":1,"dy":0},"exitTangent":{"dx":0,"dy":1},"center":{"dx":50,"dy":50}})",
         {0, 10}, 10},
        {"null radius counts as absent",
         R"({"start":{"dx":0,"dy":0},"end":{"dx":10,"dy":10},"zIndex":0,"lineId":0,"isArc":true,
             "entryTangent":{"dx":1,"dy":0},"exitTangent":{"dx":0,"dy":1},"center":{"dx":50,"dy":50},"radius":null})",
         {0, 10}, 10},
        {"a center that is no object is ignored",
         R"({"start":{"dx":0,"dy":0},"end":{"dx":10,"dy":10},"zIndex":0,"lineId":0,"isArc":true,
             "entryTangent":{"dx":1,"dy":0},"exitTangent":{"dx":0,"dy":1},"center":"x","radius":3})",
         {0, 10}, 10},
        {"arcs do not read t0/t1, and parallel chord tangents give no circle",
         R"({"start":{"dx":2,"dy":3},"end":{"dx":12,"dy":13},"zIndex":0,"lineId":0,"isArc":true,
             "t0":{"dx":1,"dy":0},"t1":{"dx":0,"dy":1}})",
         {2, 3}, 1},
        {"a stored circle is taken as read",
         R"({"start":{"dx":0,"dy":0},"end":{"dx":10,"dy":10},"zIndex":0,"lineId":0,"isArc":true,
             "center":{"dx":4,"dy":-1},"radius":2})",
         {4, -1}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SegmentPtr s = read(c.json);
        // Must stop the case here, because the pointer is dereferenced in the lines below.
        ASSERT_TRUE(s->asArc());
        EXPECT_NEAR(s->asArc()->center().x, c.center.x, 1e-9);
        EXPECT_NEAR(s->asArc()->center().y, c.center.y, 1e-9);
        EXPECT_NEAR(s->asArc()->radius(), c.radius, 1e-9);
    }
}

TEST(SegmentJson, RejectsMissingOrMistypedValues)
{
    // Optional keys may be absent, but a present value of the wrong type throws instead of giving
    // the default. Integers must be stored as integers, so a zIndex of 2.0 fails just as 2.5 does.
    // The lenient treatment of tangents and center covers values that are no object at all: once
    // there is an object, it must hold both dx and dy as numbers.
    const char* cases[] = {
        R"([])",
        R"({"end":{"dx":1,"dy":0},"zIndex":0,"lineId":0})",
        R"({"start":null,"end":{"dx":1,"dy":0},"zIndex":0,"lineId":0})",
        R"({"start":{"dx":0},"end":{"dx":1,"dy":0},"zIndex":0,"lineId":0})",
        R"({"start":{"dx":0,"dy":"0"},"end":{"dx":1,"dy":0},"zIndex":0,"lineId":0})",
        R"({"start":{"dx":0,"dy":0},"end":[1,0],"zIndex":0,"lineId":0})",
        R"({"start":{"dx":0,"dy":0},"end":{"dx":1,"dy":0},"zIndex":2.5,"lineId":0})",
        R"({"start":{"dx":0,"dy":0},"end":{"dx":1,"dy":0},"zIndex":2.0,"lineId":0})",
        R"({"start":{"dx":0,"dy":0},"end":{"dx":1,"dy":0},"zIndex":0})",
        R"({"start":{"dx":0,"dy":0},"end":{"dx":1,"dy":0},"zIndex":0,"lineId":"1"})",
        R"({"start":{"dx":0,"dy":0},"end":{"dx":1,"dy":0},"zIndex":0,"lineId":0,"id":5})",
        R"({"start":{"dx":0,"dy":0},"end":{"dx":1,"dy":0},"zIndex":0,"lineId":0,"name":true})",
        R"({"start":{"dx":0,"dy":0},"end":{"dx":1,"dy":0},"zIndex":0,"lineId":0,"zLevelPadding":"no"})",
        R"({"start":{"dx":0,"dy":0},"end":{"dx":1,"dy":0},"zIndex":0,"lineId":0,"isArc":1})",
        R"({"start":{"dx":0,"dy":0},"end":{"dx":1,"dy":0},"zIndex":0,"lineId":0,"isBiarc":"true"})",
        R"({"start":{"dx":0,"dy":0},"end":{"dx":1,"dy":0},"zIndex":0,"lineId":0,"isArc":true,
            "center":{"dx":0,"dy":0},"radius":"5"})",
        R"({"start":{"dx":0,"dy":0},"end":{"dx":1,"dy":0},"zIndex":0,"lineId":0,"isArc":true,
            "center":{"dy":0},"radius":5})",
        R"({"start":{"dx":0,"dy":0},"end":{"dx":1,"dy":0},"zIndex":0,"lineId":0,"entryTangent":{"dx":1}})",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        EXPECT_THROW(read(c), json::TypeError);
    }
}

TEST(SegmentJson, WritesKeysInOrderLeavingOutDefaults)
{
    SegmentFields plain = fields({0, 0}, {30, 40}, {0.6, 0.8}, {0.6, 0.8});
    // Every optional common field of this one differs from its default, so all the keys that are
    // otherwise left out must appear.
    SegmentFields full = fields({0, 0}, {10, 10}, {1, 0}, {0, 1});
    full.name = "Loop";
    full.zLevelPadding = false;
    full.startCap = CapStyle::flat;
    full.endCap = CapStyle::flat;
    // The negative zero must keep its sign in the text, which a plain comparison of numbers would
    // not notice.
    SegmentFields endFlat = fields({-0.0, 1}, {2, 3}, {1, 0}, {1, 0});
    endFlat.endCap = CapStyle::flat;

    struct Case {
        SegmentPtr segment;
        const char* text;
    };
    // An empty name, a true zLevelPadding and round caps are not written. The keys of a kind
    // follow the common ones: an arc adds isArc, center and radius, and a biarc adds isBiarc
    // alone. Coordinates print with a decimal point, while zIndex and lineId print as integers.
    const Case cases[] = {
        {std::make_shared<const StraightSegment>(plain),
         R"({"id":"seg_1","start":{"dx":0.0,"dy":0.0},"end":{"dx":30.0,"dy":40.0},"zIndex":3,"lineId":7,)"
         R"("entryTangent":{"dx":0.6,"dy":0.8},"exitTangent":{"dx":0.6,"dy":0.8}})"},
        {std::make_shared<const ArcSegment>(full, Point{0, 10}, 10.0),
         R"({"id":"seg_1","name":"Loop","start":{"dx":0.0,"dy":0.0},"end":{"dx":10.0,"dy":10.0},"zIndex":3,)"
         R"("lineId":7,"zLevelPadding":false,"entryTangent":{"dx":1.0,"dy":0.0},"exitTangent":{"dx":0.0,"dy":1.0},)"
         R"("startCap":"flat","endCap":"flat","isArc":true,"center":{"dx":0.0,"dy":10.0},"radius":10.0})"},
        {std::make_shared<const BiarcSegment>(endFlat),
         R"({"id":"seg_1","start":{"dx":-0.0,"dy":1.0},"end":{"dx":2.0,"dy":3.0},"zIndex":3,"lineId":7,)"
         R"("entryTangent":{"dx":1.0,"dy":0.0},"exitTangent":{"dx":1.0,"dy":0.0},"endCap":"flat","isBiarc":true})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json::write(c.segment->toJson()), c.text);
        // Reads the expected text and not the output, so the reader is checked against the same
        // fixed form as the writer.
        const SegmentPtr back = BaseSegment::fromJson(json::parse(c.text));
        EXPECT_TRUE(sameSegment(back, c.segment)) << c.text;
        EXPECT_EQ(back->toJson(), c.segment->toJson());
    }
}

TEST(SegmentJson, KeepsTheNodeReadOnlyWhenItIsExactlyWhatItWouldWrite)
{
    // Both texts are spelled exactly as the writer would spell them, with decimal points on
    // doubles, tangents present and defaults left out. The cases below depart from them by
    // replacing one piece.
    const std::string canonical = R"({"id":"s","start":{"dx":0.0,"dy":0.0},"end":{"dx":3.0,"dy":4.0},"zIndex":1,)"
                                  R"("lineId":2,"entryTangent":{"dx":0.6,"dy":0.8},"exitTangent":{"dx":0.6,"dy":0.8}})";
    const std::string arc = R"({"id":"a","start":{"dx":0.0,"dy":0.0},"end":{"dx":10.0,"dy":10.0},"zIndex":0,"lineId":0,)"
                            R"("entryTangent":{"dx":1.0,"dy":0.0},"exitTangent":{"dx":0.0,"dy":1.0},"isArc":true,)"
                            R"("center":{"dx":0.0,"dy":10.0},"radius":10.0})";
    using testing_support::replaceOnce;
    // Reading the same values is not enough for a node to be kept. A coordinate of 0 reads like
    // 0.0 but would be written as 0.0, an explicit default would be left out, and another key
    // order would be put right. An arc without its circle reads well too, yet the rebuilt centre
    // and radius would be written, so its node cannot serve as the output.
    const testing_support::NodeKeepingCase cases[] = {
        {canonical, true},
        {arc, true},
        {replaceOnce(canonical, R"("start":{"dx":0.0,"dy":0.0})", R"("start":{"dx":0,"dy":0})"), false},
        {replaceOnce(canonical, R"("zIndex":1,"lineId":2)", R"("lineId":2,"zIndex":1)"), false},
        {replaceOnce(canonical, R"("id":"s",)", R"("id":"s","name":"",)"), false},
        {replaceOnce(canonical, R"("lineId":2,)", R"("lineId":2,"zLevelPadding":true,)"), false},
        {replaceOnce(canonical, R"(})", R"(,"startCap":"round"})"), false},
        {replaceOnce(canonical, R"(})", R"(,"extra":1})"), false},
        {replaceOnce(canonical, R"("exitTangent":{"dx":0.6,"dy":0.8})", R"("exitTangent":{"dx":0.6,"dy":0.8,"dz":0.0})"), false},
        {replaceOnce(arc, R"("radius":10.0)", R"("radius":10)"), false},
        {replaceOnce(arc, R"(,"center":{"dx":0.0,"dy":10.0},"radius":10.0)", ""), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const json::Value node = json::parse(c.input);
        const SegmentPtr segment = BaseSegment::fromJson(node);
        // sameAs asks whether both are one node, so equal content in a newly built node does not
        // count as kept.
        EXPECT_EQ(segment->toJson().sameAs(node), c.kept);
        // Whatever was read, the record writes its own form.
        const SegmentPtr rebuilt = segment->copyWith(SegmentChanges{});
        // The copy was not read from this node, so equal text shows that holding on to a node
        // never alters what is written.
        EXPECT_EQ(json::write(segment->toJson()), json::write(rebuilt->toJson()));
    }
}

TEST(SegmentJson, JsonIsBuiltOnceAndShared)
{
    const auto s = std::make_shared<const StraightSegment>(fields({0, 0}, {1, 0}, {1, 0}, {1, 0}));
    EXPECT_TRUE(s->toJson().sameAs(s->toJson()));
}

TEST(SegmentCopy, ReplacesGivenFieldsAndKeepsTheRest)
{
    const auto arc = std::make_shared<const ArcSegment>(fields({0, 0}, {10, 10}, {1, 0}, {0, 1}), Point{0, 10}, 10.0);
    // The arc's own copyWith takes a centre after the common changes; the radius is not given and
    // so stays 10.
    const auto moved = arc->copyWith({.name = "N"}, Point{1, 11});
    EXPECT_EQ(moved->center(), (Point{1, 11}));
    EXPECT_EQ(moved->radius(), 10.0);
    EXPECT_EQ(moved->entryTangent(), (Point{1, 0}));
    EXPECT_EQ(moved->exitTangent(), (Point{0, 1}));
    EXPECT_EQ(moved->name(), "N");
    EXPECT_EQ(moved->id(), "seg_1");

    // Through the base interface an arc keeps its centre too.
    const SegmentPtr generic = static_cast<const BaseSegment&>(*arc).copyWith({.zIndex = 5});
    ASSERT_TRUE(generic->asArc());
    EXPECT_EQ(generic->asArc()->center(), (Point{0, 10}));
    EXPECT_EQ(generic->zIndex(), 5);

    const auto biarc = std::make_shared<const BiarcSegment>(fields({0, 0}, {20, 10}, {1, 0}, {1, 0}));
    // Moving the start must not pull the tangents towards the new chord; both stay (1, 0).
    const SegmentPtr movedBiarc = biarc->copyWith({.start = Point{0, 2}});
    EXPECT_TRUE(movedBiarc->isBiarc());
    EXPECT_EQ(movedBiarc->entryTangent(), (Point{1, 0}));
    EXPECT_EQ(movedBiarc->exitTangent(), (Point{1, 0}));
    ASSERT_TRUE(movedBiarc->asBiarc()->resolveGeometry());
    // With equal tangents at both ends the arcs meet halfway along the chord, so y is (2 + 10) / 2
    // = 6. A junction carried over from the source, whose start was at y = 0, would give 5.
    EXPECT_NEAR(movedBiarc->asBiarc()->resolveGeometry()->junction.y, 6, 1e-12);

    const auto straight = std::make_shared<const StraightSegment>(fields({0, 0}, {1, 0}, {1, 0}, {1, 0}));
    // An empty optional keeps the entry tangent, and only the exit turns. The result is no longer
    // parallel to the chord, and copyWith does not force it back.
    const auto turned = straight->copyWith({.startCap = CapStyle::flat}, std::nullopt, Point{0, 1});
    EXPECT_EQ(turned->entryTangent(), (Point{1, 0}));
    EXPECT_EQ(turned->exitTangent(), (Point{0, 1}));
    EXPECT_EQ(turned->startCap(), CapStyle::flat);
    EXPECT_FALSE(sameSegment(turned, straight));
    // A copy without changes is a separate object, so this equality must come from the values and
    // not the pointers.
    EXPECT_TRUE(sameSegment(straight->copyWith({}), straight));
}

// Filling in a record in place is only right while nothing else can see it: any other holder, a built JSON
// node or a record made elsewhere must keep what it had.
TEST(SegmentFillIdentity, FillsInPlaceOnlyARecordJustReadAndHeldOnce)
{
    // Without tangents: the node is not what the record writes, so it is not kept as its JSON.
    const char* unnamed = R"({"id":"seg_1","start":{"dx":0,"dy":0},"end":{"dx":4,"dy":0},"zIndex":0,"lineId":0})";
    // The two flags prepare the segment before the call: shareFirst adds a second owner,
    // buildJsonFirst makes the segment hold a finished JSON node. inPlace expects the same object
    // afterwards.
    struct Case {
        const char* name;
        std::function<SegmentPtr()> make;
        bool shareFirst;
        bool buildJsonFirst;
        bool inPlace;
    };
    // The last case has one owner and no JSON built, yet it is still replaced: having been made
    // directly and not read is enough to rule out changing it.
    const Case cases[] = {
        {"just read, held once", [&] { return read(unnamed); }, false, false, true},
        {"just read, held elsewhere too", [&] { return read(unnamed); }, true, false, false},
        {"just read, its JSON built", [&] { return read(unnamed); }, false, true, false},
        {"made directly",
         [] { return std::make_shared<const StraightSegment>(fields({0, 0}, {4, 0}, {1, 0}, {1, 0})); }, false, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SegmentPtr segment = c.make();
        // A raw pointer on purpose, since another SegmentPtr would count as a second holder and
        // change the outcome being tested.
        const BaseSegment* before = segment.get();
        const SegmentPtr other = c.shareFirst ? segment : nullptr;
        if (c.buildJsonFirst) {
            // Besides checking that the empty name is left out, this call builds the node. Filling
            // the name in afterwards on the same object would leave that node without it.
            EXPECT_EQ(json::write(segment->toJson()).find("\"name\""), std::string::npos);
        }

        // The missing id leaves seg_1 alone while the name is set. The pointer is passed by
        // reference because it may be made to point to a new segment.
        BaseSegment::fillIdentity(segment, std::nullopt, "Segment.001");
        EXPECT_EQ(segment.get() == before, c.inPlace);
        EXPECT_EQ(segment->id(), "seg_1");
        EXPECT_EQ(segment->name(), "Segment.001");
        // Holds on both routes: whether changed in place or replaced, the segment must write the
        // new name and not an earlier node.
        EXPECT_NE(json::write(segment->toJson()).find("\"name\":\"Segment.001\""), std::string::npos);
        if (other) {
            // The second owner still points to the first object, which must keep its empty name.
            EXPECT_EQ(other->name(), "");
        }
    }
}
