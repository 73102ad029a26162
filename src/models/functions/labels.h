#pragma once

// Station label placement: where the label box goes around a station, its bounds and its text alignment.
// Label angles are degrees, 0 up (north) and positive clockwise; the direction of angle a is
// (sin a, -cos a) with y pointing down.

#include "core/point.h"
#include "core/rect.h"
#include "models/canvas_objects/text_label_object_data.h"

#include <array>
#include <optional>
#include <string_view>

namespace vel {

// The outline a label is placed around, relative to the station position: the rectangle
// |u| <= halfWidth, |v| <= halfLength in the frame (widthAxis, lengthAxis) centred on `center`.
struct StationBlobGeom {
    Point center;
    double halfWidth = 0.0;
    double halfLength = 0.0;
    Point widthAxis{1, 0};
    Point lengthAxis{0, 1};

    // The axis-aligned square of side `size` around the station.
    static StationBlobGeom square(double size);

    // Where the ray from the centre in direction d leaves the outline, relative to the station position.
    Point boundaryPoint(Point direction) const;
};

struct LabelTransform {
    Point localAnchor; // the attached point inside the label box, from its top-left corner
    Point worldAnchor; // where that point lies in the world
};

struct LabelDirectionPreset {
    std::string_view name;
    double labelAngle;
    Point labelAnchor;
};

// Gap kept between the outline and the label.
inline constexpr double kLabelGap = 3.0;

// Compass presets, each with the anchor on the side of the box facing the station.
extern const std::array<LabelDirectionPreset, 8> labelDirectionPresets;

// Left below 0.33, right above 0.66, centre otherwise.
TextAlign textAlignForAnchor(Point labelAnchor);

// `outline` absent: the square of side stationSize around the station.
LabelTransform getLabelTransform(Point stationPosition, Point labelAnchor, const std::optional<StationBlobGeom>& outline,
    double labelAngle, double stationSize, double labelWidth, double labelHeight);

// Axis-aligned bounds of the label box turned by labelRotation (degrees, clockwise) about its anchor.
Rect getLabelBounds(Point stationPosition, Point labelAnchor, double labelAngle, double labelRotation,
    double stationSize, double labelWidth, double labelHeight, const std::optional<StationBlobGeom>& blob = std::nullopt);

// The preset the placement matches, or nothing for a custom placement (or any rotation).
std::optional<std::string_view> labelDirectionPresetName(Point labelAnchor, double labelAngle, double labelRotation);

} // namespace vel
