/*
 * Places a label box around a station's outline and names the placement when it matches a compass
 * preset. getLabelTransform turns the label angle into a direction, follows it to the outline
 * through boundaryPoint and adds the gap; getLabelBounds then turns the box about that anchor.
 */
#include "models/functions/labels.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace vel {
namespace {

constexpr double kDegrees = std::numbers::pi / 180.0;
constexpr double kPresetTolerance = 0.001;

} // namespace

const std::array<LabelDirectionPreset, 8> labelDirectionPresets = {{
    {"North", 0, {0.5, 1.0}},
    {"North East", 45, {0.0, 1.0}},
    {"East", 90, {0.0, 0.5}},
    {"South East", 135, {0.0, 0.0}},
    {"South", 180, {0.5, 0.0}},
    {"South West", -135, {1.0, 0.0}},
    {"West", -90, {1.0, 0.5}},
    {"North West", -45, {1.0, 1.0}},
}};

StationBlobGeom StationBlobGeom::square(double size) { return {{0, 0}, size / 2, size / 2, {1, 0}, {0, 1}}; }

// Scales d until it meets the nearer pair of sides. With half sizes 4 and 10 on the default axes,
// d = (1, 1) gives tA 4 and tB 10, so the point is center + (4, 4). A direction parallel to one
// pair of sides never meets it, hence the infinity; d must not be (0, 0).
Point StationBlobGeom::boundaryPoint(Point d) const
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double a = dot(widthAxis, d);
    const double tA = std::abs(a) >= 1e-9 ? halfWidth / std::abs(a) : inf;
    const double b = dot(lengthAxis, d);
    const double tB = std::abs(b) >= 1e-9 ? halfLength / std::abs(b) : inf;
    const double t = std::min(tA, tB);
    return center + widthAxis * (a * t) + lengthAxis * (b * t);
}

// The East preset has anchor x 0 and so gets left-aligned text, which starts on the station's
// side.
TextAlign textAlignForAnchor(Point labelAnchor)
{
    if (labelAnchor.x < 0.33)
        return TextAlign::left;
    if (labelAnchor.x > 0.66)
        return TextAlign::right;
    return TextAlign::center;
}

// For angle 90, station size 20, anchor (0, 0.5) and a 40 by 10 label, the local anchor is (0, 5)
// and the world anchor lies 10 + 3 = 13 to the right of the station.
LabelTransform getLabelTransform(Point stationPosition, Point labelAnchor, const std::optional<StationBlobGeom>& outline,
    double labelAngle, double stationSize, double labelWidth, double labelHeight)
{
    const double theta = labelAngle * kDegrees;
    const Point dir(std::sin(theta), -std::cos(theta));
    const StationBlobGeom shape = outline ? *outline : StationBlobGeom::square(stationSize);
    return {{labelAnchor.x * labelWidth, labelAnchor.y * labelHeight},
        stationPosition + shape.boundaryPoint(dir) + dir * kLabelGap};
}

Rect getLabelBounds(Point stationPosition, Point labelAnchor, double labelAngle, double labelRotation,
    double stationSize, double labelWidth, double labelHeight, const std::optional<StationBlobGeom>& blob)
{
    const LabelTransform t =
        getLabelTransform(stationPosition, labelAnchor, blob, labelAngle, stationSize, labelWidth, labelHeight);
    const double rho = labelRotation * kDegrees;
    const double c = std::cos(rho);
    const double s = std::sin(rho);
    auto toWorld = [&](Point q) {
        const Point v = q - t.localAnchor;
        return t.worldAnchor + Point(v.x * c - v.y * s, v.x * s + v.y * c);
    };
    return Rect::bounding({toWorld({0, 0}), toWorld({labelWidth, 0}), toWorld({labelWidth, labelHeight}),
        toWorld({0, labelHeight})});
}

// Angles are compared as given, without wrapping: South West matches -135, not 225.
std::optional<std::string_view> labelDirectionPresetName(Point labelAnchor, double labelAngle, double labelRotation)
{
    if (std::abs(labelRotation) > kPresetTolerance)
        return std::nullopt;
    for (const auto& preset : labelDirectionPresets) {
        if (std::abs(labelAngle - preset.labelAngle) < kPresetTolerance
            && (labelAnchor - preset.labelAnchor).distance() < kPresetTolerance)
            return preset.name;
    }
    return std::nullopt;
}

} // namespace vel
