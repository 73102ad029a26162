/*
 * Turns positions into node ids and back, measures distances to segments and arcs, lists segments
 * by their end points, bounds arcs and computes a greatest common divisor. Both id readers split
 * the text through nodeIdCoordinates and differ on bad numbers: offsetFromNodeId gives up the
 * whole id when parseNumber fails, while offsetFromNodeIdCanvas puts 0 in that place.
 * buildPointIndex fills a PointIndex, whose map leads from a point to its slot in an ordered entry
 * list. Angles are in radians, and the free functions keep no state between calls.
 */
#include "models/functions/geometry.h"

#include "json/format_double.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>

namespace vel {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTurn = 2 * std::numbers::pi;

double angleOf(const Point& v) { return std::atan2(v.y, v.x); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads an optional sign followed by "NaN", "Infinity" or a decimal with optional fraction and exponent.
// Nothing else is accepted (no blanks, no hex). Values beyond the double range become infinity or zero.
std::optional<double> parseNumber(std::string_view text)
{
    bool negative = false;
    std::string_view body = text;
    // The sign is taken off by hand because std::from_chars accepts a minus but no plus.
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body == "NaN")
        return std::numeric_limits<double>::quiet_NaN();
    if (body == "Infinity")
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();

    std::size_t i = 0;
    std::size_t intDigits = 0;
    std::size_t firstNonZero = std::string_view::npos; // position among all mantissa digits
    std::size_t digitCount = 0;
    std::size_t pointAt = std::string_view::npos;       // digits before the decimal point
    // This pass checks the shape and counts digits; std::from_chars does the conversion later. For
    // "0.05" it leaves digitCount 3, pointAt 1 and firstNonZero 2.
    while (i < body.size() && (isDigit(body[i]) || (body[i] == '.' && pointAt == std::string_view::npos))) {
        if (body[i] == '.') {
            pointAt = digitCount;
        } else {
            if (body[i] != '0' && firstNonZero == std::string_view::npos)
                firstNonZero = digitCount;
            ++digitCount;
        }
        ++i;
    }
    // Turns away "", "." and "e5", and also spellings such as "inf" that std::from_chars would
    // take.
    if (digitCount == 0)
        return std::nullopt;
    intDigits = pointAt == std::string_view::npos ? digitCount : pointAt;
    long long exponent = 0;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < body.size() && (body[i] == '+' || body[i] == '-'))
            negativeExponent = body[i++] == '-';
        if (i == body.size())
            return std::nullopt;
        // The cap keeps a very long exponent from overflowing the integer, and is still far
        // outside what a double can hold.
        for (; i < body.size() && isDigit(body[i]); ++i)
            exponent = std::min<long long>(exponent * 10 + (body[i] - '0'), 1'000'000'000);
        if (negativeExponent)
            exponent = -exponent;
    }
    if (i != body.size())
        return std::nullopt;

    double value = 0.0;
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (error == std::errc::result_out_of_range) {
        // Decimal exponent of the leading digit decides between overflow and underflow.
        const long long magnitude = exponent + static_cast<long long>(intDigits) -
                                    static_cast<long long>(firstNonZero) - 1;
        // "1e400" has magnitude 400 + 1 - 0 - 1 = 400 and becomes infinity; "0.001e-400" has -400
        // + 1 - 3 - 1 = -403 and becomes 0.
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (error != std::errc() || end != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

} // namespace

std::string nodeIdForOffset(const Point& point)
{
    std::string id;
    id.reserve(40); // one allocation for the usual lengths
    id += "node_";
    json::appendDouble(id, point.x);
    id += '_';
    json::appendDouble(id, point.y);
    return id;
}

namespace {

// The coordinate texts of a node id ("node_" x "_" y), or nothing when the text does not have that shape.
std::optional<std::pair<std::string_view, std::string_view>> nodeIdCoordinates(std::string_view id)
{
    constexpr std::string_view prefix = "node_";
    if (!id.starts_with(prefix))
        return std::nullopt;
    const std::string_view rest = id.substr(prefix.size());
    // The first underscore splits the pair, so a further one stays in the y text: "node_1_2_3"
    // gives "1" and "2_3", and the second does not parse as a number.
    const std::size_t split = rest.find('_');
    if (split == std::string_view::npos || split == 0 || split + 1 >= rest.size())
        return std::nullopt;
    return std::pair{rest.substr(0, split), rest.substr(split + 1)};
}

} // namespace

std::optional<Point> offsetFromNodeId(std::string_view id)
{
    const auto texts = nodeIdCoordinates(id);
    if (!texts)
        return std::nullopt;
    const std::optional<double> x = parseNumber(texts->first);
    const std::optional<double> y = parseNumber(texts->second);
    if (!x || !y)
        return std::nullopt;
    return Point{*x, *y};
}

// Each coordinate falls back on its own, so "node_7_abc" gives (7, 0). A value outside the double
// range also becomes 0 here, where parseNumber would give infinity or zero.
Point offsetFromNodeIdCanvas(std::string_view id)
{
    const auto texts = nodeIdCoordinates(id);
    if (!texts)
        return {0, 0};
    const auto number = [](std::string_view part) {
        if (!part.empty() && part.front() == '+')
            part.remove_prefix(1);
        double value = 0;
        const auto result = std::from_chars(part.data(), part.data() + part.size(), value);
        return result.ec == std::errc() && result.ptr == part.data() + part.size() ? value : 0.0;
    };
    return {number(texts->first), number(texts->second)};
}

// Projects the point on the line and clamps the fraction to the segment. For a = (0, 0), b = (10,
// 0) and point (13, 4) the fraction 1.3 becomes 1, so q is (10, 0) and the distance 5. A segment
// shorter than 0.01 is treated as the point a, which avoids dividing by a length near zero.
double distToSegment(const Point& point, const Point& a, const Point& b)
{
    const Point d = b - a;
    const double lengthSquared = d.distanceSquared();
    Point q = a;
    if (lengthSquared >= 1e-4)
        q = a + d * std::clamp(dot(point - a, d) / lengthSquared, 0.0, 1.0);
    return (point - q).distance();
}

// Finds the circle's centre from the chord, then checks whether the point's projection on the
// circle falls within the sweep. If it does, the distance is measured along the radius, otherwise
// to the nearer end. For start (0, 0), end (6, 0), radius 5 and clockwise, h is 4 and the centre
// (3, 4).
double distToArc(const Point& point, const Point& start, const Point& end, bool clockwise, double radius)
{
    const Point chord = end - start;
    const double c = chord.distance();
    if (c < 0.001)
        return (point - start).distance();
    const double rest = radius * radius - (c / 2) * (c / 2);
    // A radius shorter than half the chord puts the centre on the chord's midpoint.
    const double h = rest > 0 ? std::sqrt(rest) : 0.0;
    const double s = clockwise ? 1.0 : -1.0;
    const Point centre = (start + end) / 2 + Point{-chord.y, chord.x} * (s * h / c);

    const Point v = point - centre;
    const double r = v.distance();
    // At the centre there is no direction to project along, and the circle is one radius away on
    // every side.
    if (r < 0.001)
        return radius;
    const Point projection = centre + v * (radius / r);

    const double a0 = angleOf(start - centre);
    // The raw difference can go the long way round; a whole turn brings it back to at most half a
    // turn. From 170 to -170 degrees it is -340, which becomes 20.
    double sweep = angleOf(end - centre) - a0;
    if (sweep > kPi)
        sweep -= kTurn;
    else if (sweep < -kPi)
        sweep += kTurn;

    // t comes from two atan2 values, so these loops run at most twice.
    double t = angleOf(projection - centre) - a0;
    bool onArc = false;
    // t has to be measured in the same direction as sweep before the two can be compared, hence
    // the mirrored branches.
    if (sweep >= 0) {
        while (t < 0)
            t += kTurn;
        while (t > kTurn)
            t -= kTurn;
        onArc = t >= 0 && t <= sweep;
    } else {
        while (t > 0)
            t -= kTurn;
        while (t < -kTurn)
            t += kTurn;
        onArc = t >= sweep && t <= 0;
    }
    if (onArc)
        return std::fabs(r - radius);
    return std::min((point - start).distance(), (point - end).distance());
}

Point normalize(const Point& vector)
{
    const double length = vector.distance();
    if (length < 1e-4)
        return {0, 0};
    return vector / length;
}

// The slot number is the entry count before the push, so it is the index of the entry pushed next.
// For a known point try_emplace changes nothing and the existing slot is used.
void PointIndex::add(const Point& point, std::size_t segmentIndex)
{
    const auto [slot, inserted] = slots_.try_emplace(point, entries_.size());
    if (inserted)
        entries_.push_back({point, {}});
    entries_[slot->second].segments.push_back(segmentIndex);
}

// The pointer leads into entries_, so a later add of a new point can invalidate it.
const std::vector<std::size_t>* PointIndex::find(const Point& point) const
{
    const auto slot = slots_.find(point);
    return slot == slots_.end() ? nullptr : &entries_[slot->second].segments;
}

// Segments A-B and B-C give the entries A: 0, B: 0 and 1, C: 1.
PointIndex buildPointIndex(const std::vector<SegmentPtr>& segments)
{
    PointIndex index;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (!segments[i]) // a null record has no ends; the others keep their positions
            continue;
        index.add(segments[i]->start(), i);
        index.add(segments[i]->end(), i);
    }
    return index;
}

// The extremes of an arc lie at its two ends or where it crosses an axis direction, so only those
// angles are tried. From 45 to 135 degrees, that is both ends and 90 degrees.
Rect arcBounds(const Point& center, double radius, double startAngle, double sweep)
{
    const double lo = std::min(startAngle, startAngle + sweep);
    const double hi = std::max(startAngle, startAngle + sweep);
    constexpr double inf = std::numeric_limits<double>::infinity();
    Rect box(inf, inf, -inf, -inf);
    auto consider = [&](double angle) {
        const Point p = center + Point{std::cos(angle), std::sin(angle)} * radius;
        box.left = std::min(box.left, p.x);
        box.right = std::max(box.right, p.x);
        box.top = std::min(box.top, p.y);
        box.bottom = std::max(box.bottom, p.y);
    };
    consider(lo);
    consider(hi);
    // The search below needs finite limits to step between. NaN coordinates from a non-finite
    // angle have not changed the box, since std::min and std::max keep their first argument then.
    if (!std::isfinite(lo) || !std::isfinite(hi))
        return box;
    for (const double axis : {0.0, kPi / 2, kPi, 3 * kPi / 2}) {
        double a = axis;
        // Far-off angles jump close first; the bounded loops then settle as whole-turn steps would.
        if (std::fabs(lo - a) > 64 * kTurn)
            a += std::floor((lo - a) / kTurn) * kTurn;
        // Together the two loops settle on the first copy of the axis angle at or after lo; if
        // that one lies past hi, the arc does not reach the axis. The count limit ends them even
        // where adding a turn no longer changes a huge value.
        for (int i = 0; a < lo && i < 256; ++i)
            a += kTurn;
        for (int i = 0; a - kTurn >= lo && i < 256; ++i)
            a -= kTurn;
        if (a <= hi)
            consider(a);
    }
    return box;
}

std::int64_t gcd(std::int64_t a, std::int64_t b)
{
    while (b != 0) {
        // x % -1 overflows for the smallest int64; the remainder is 0 anyway.
        std::int64_t r = b == -1 ? 0 : a % b;
        // C++ remainders take the sign of a, so a negative one is moved up by the size of b: -4 %
        // 6 is -4 and becomes 2.
        if (r < 0)
            r = b > 0 ? r + b : r - b;
        a = b;
        b = r;
    }
    return a;
}

} // namespace vel
