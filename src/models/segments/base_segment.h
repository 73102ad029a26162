#pragma once

// Segments of a map line: straight runs, circular arcs and biarcs. Records are immutable and shared
// (SegmentPtr); every edit makes a new record through copyWith. Each record builds its JSON once.

#include "core/point.h"
#include "json/value.h"
#include "models/cap_style.h"
#include "models/json_memo.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vel {

namespace json {
class FlatValue;
}

class BaseSegment;
class StraightSegment;
class ArcSegment;
class BiarcSegment;

using SegmentPtr = std::shared_ptr<const BaseSegment>;

enum class SegmentKind { straight, arc, biarc };

// The fields every kind has. Tangents are directions of travel at start and end (unit vectors).
struct SegmentFields {
    std::string id;
    std::string name;
    Point start;
    Point end;
    std::int64_t zIndex = 0;
    std::int64_t lineId = 0;
    bool zLevelPadding = true;
    Point entryTangent{1, 0};
    Point exitTangent{1, 0};
    CapStyle startCap = CapStyle::round;
    CapStyle endCap = CapStyle::round;

    friend bool operator==(const SegmentFields&, const SegmentFields&) = default;
};

// Arguments of copyWith that every kind accepts; a field left empty is copied.
struct SegmentChanges {
    std::optional<std::string> id{};
    std::optional<std::string> name{};
    std::optional<Point> start{};
    std::optional<Point> end{};
    std::optional<std::int64_t> zIndex{};
    std::optional<std::int64_t> lineId{};
    std::optional<bool> zLevelPadding{};
    std::optional<CapStyle> startCap{};
    std::optional<CapStyle> endCap{};
};

// (end - start) / its length, or (1, 0) when that length is not positive or not a number.
Point unitChord(const Point& start, const Point& end);

// One oriented circular arc resolved from an arc segment.
struct ArcGeometry {
    Point start;
    Point end;
    Point center;
    double radius = 0.0;
    bool clockwise = false; // runs from start to end with increasing angle
    Point endTangent;       // unit direction of travel at end
};

// The two tangent-continuous arcs of a biarc. Each arc runs from its start angle through its signed span.
struct BiarcGeometry {
    Point junction;
    Point junctionTangent;
    Point center0;
    double radius0 = 0.0;
    double startAngle0 = 0.0;
    double span0 = 0.0;
    Point center1;
    double radius1 = 0.0;
    double startAngle1 = 0.0;
    double span1 = 0.0;
};

class BaseSegment {
public:
    virtual ~BaseSegment() = default;
    BaseSegment(const BaseSegment&) = delete;
    BaseSegment& operator=(const BaseSegment&) = delete;

    SegmentKind kind() const { return kind_; }
    bool isStraight() const { return kind_ == SegmentKind::straight; }
    bool isArc() const { return kind_ == SegmentKind::arc; }
    bool isBiarc() const { return kind_ == SegmentKind::biarc; }
    // The record as its kind, or nullptr.
    const ArcSegment* asArc() const;
    const BiarcSegment* asBiarc() const;

    const SegmentFields& fields() const { return fields_; }
    const std::string& id() const { return fields_.id; }
    const std::string& name() const { return fields_.name; }
    const Point& start() const { return fields_.start; }
    const Point& end() const { return fields_.end; }
    std::int64_t zIndex() const { return fields_.zIndex; }
    std::int64_t lineId() const { return fields_.lineId; }
    bool zLevelPadding() const { return fields_.zLevelPadding; }
    const Point& entryTangent() const { return fields_.entryTangent; }
    const Point& exitTangent() const { return fields_.exitTangent; }
    CapStyle startCap() const { return fields_.startCap; }
    CapStyle endCap() const { return fields_.endCap; }

    // A new record of the same kind with the given fields replaced. Arcs keep their radius and tangents,
    // biarcs their tangents (a biarc is re-solved for moved end points).
    virtual SegmentPtr copyWith(const SegmentChanges& changes) const = 0;

    // Gives the record the id and the name (each when given), in place when `segment` is a record fromJson
    // made that nothing else holds yet and whose JSON is not built: a document read from a file names its
    // unnamed segments right after reading them, and a copy of each would cost as much as the reading.
    // Any other record is replaced by a copy.
    static void fillIdentity(SegmentPtr& segment, std::optional<std::string> id, std::optional<std::string> name);

    // The JSON object, built on first use and shared afterwards (thread-safe).
    const json::Value& toJson() const;

    // Reads any kind; throws json::TypeError on a missing or mistyped required value. A value that is
    // exactly what toJson() would give becomes the record's JSON node.
    static SegmentPtr fromJson(const json::Value& value);
    // The same from a value laid out flat; the JSON node is built when first asked for.
    static SegmentPtr fromJson(const json::FlatValue& value);

    friend bool operator==(const BaseSegment& a, const BaseSegment& b);

protected:
    BaseSegment(SegmentKind kind, SegmentFields fields) : kind_(kind), fields_(std::move(fields)) {}

private:
    template <class Sink>
    void describeJson(Sink& sink) const;
    template <class V>
    static SegmentPtr read(const V& value);

    SegmentKind kind_;
    // Made by read() as a record that may be filled in while unshared (see fillIdentity).
    bool fillable_ = false;
    // Before the fields: naming a document read from a file looks at the memo, the id and the name of
    // every record, and they then share as few cache lines as they can.
    JsonMemo json_;
    SegmentFields fields_;
};

// Equal kinds and fields; null pointers equal only each other.
bool sameSegment(const SegmentPtr& a, const SegmentPtr& b);

class StraightSegment final : public BaseSegment {
public:
    explicit StraightSegment(SegmentFields fields) : BaseSegment(SegmentKind::straight, std::move(fields)) {}

    using BaseSegment::copyWith;
    SegmentPtr copyWith(const SegmentChanges& changes) const override;
    std::shared_ptr<const StraightSegment> copyWith(const SegmentChanges& changes, std::optional<Point> entryTangent,
                                                    std::optional<Point> exitTangent) const;

};

class ArcSegment final : public BaseSegment {
public:
    ArcSegment(SegmentFields fields, Point center, double radius)
        : BaseSegment(SegmentKind::arc, std::move(fields)), center_(center), radius_(radius)
    {
    }

    const Point& center() const { return center_; }
    double radius() const { return radius_; }

    using BaseSegment::copyWith;
    SegmentPtr copyWith(const SegmentChanges& changes) const override;
    std::shared_ptr<const ArcSegment> copyWith(const SegmentChanges& changes, std::optional<Point> center) const;

    // The arc as explicit circle geometry; nothing for a radius below 1 or a vanishing sweep. The sense of
    // rotation comes from the entry tangent alone.
    std::optional<ArcGeometry> resolveGeometry() const;


private:
    Point center_;
    double radius_;
};

class BiarcSegment final : public BaseSegment {
public:
    explicit BiarcSegment(SegmentFields fields) : BaseSegment(SegmentKind::biarc, std::move(fields)) {}

    using BaseSegment::copyWith;
    SegmentPtr copyWith(const SegmentChanges& changes) const override;

    // Solves the two arcs from the end points and tangents; nothing when no candidate fits.
    std::optional<BiarcGeometry> resolveGeometry() const;

};

// The biarc solver behind BiarcSegment::resolveGeometry, for shapes that are not records yet (a biarc
// being drawn). The tangents are used as given.
std::optional<BiarcGeometry> resolveBiarc(const Point& start, const Point& startTangent, const Point& end,
                                          const Point& endTangent);

} // namespace vel
