#pragma once

// What a draw call paints with, and the small geometry values of the drawing layer that the model's
// Point and Rect do not cover.

#include "core/point.h"
#include "core/rect.h"
#include "models/color.h"

#include <cstdint>
#include <memory>
#include <ostream>

namespace vel {

class PaintShader;

enum class PaintStyle : std::uint8_t { fill, stroke };
enum class StrokeCap : std::uint8_t { butt, round, square };
enum class StrokeJoin : std::uint8_t { miter, round, bevel };
enum class FilterQuality : std::uint8_t { none, low, medium, high };
// How drawPoints reads its list: each point alone, pairs as lines, or one polyline.
enum class PointMode : std::uint8_t { points, lines, polygon };

// Porter-Duff and separable blend modes; each has a QPainter composition mode.
enum class BlendMode : std::uint8_t {
    clear,
    src,
    dst,
    srcOver,
    dstOver,
    srcIn,
    dstIn,
    srcOut,
    dstOut,
    srcATop,
    dstATop,
    xor_,
    plus,
    multiply,
    screen,
    overlay,
    darken,
    lighten,
    colorDodge,
    colorBurn,
    hardLight,
    softLight,
    difference,
    exclusion,
};

const char* blendModeName(BlendMode mode);
// Whether a fully transparent source leaves the destination unchanged under the mode.
bool blendModeKeepsDestinationUnderTransparent(BlendMode mode);

// The small fields sit together: recorded pictures hold a paint in most operations.
struct Paint {
    Color color{0xFF000000u};
    PaintStyle style = PaintStyle::fill;
    StrokeCap strokeCap = StrokeCap::butt;
    StrokeJoin strokeJoin = StrokeJoin::miter;
    BlendMode blendMode = BlendMode::srcOver;
    double strokeWidth = 0.0; // 0: a one-device-pixel hairline
    // Longest miter, as a multiple of the stroke width, before the join is bevelled (the SVG measure).
    double strokeMiterLimit = 4.0;
    bool antiAlias = true;
    FilterQuality filterQuality = FilterQuality::none;
    // A filled rectangle takes its colours from the shader instead of `color` (drawRect only).
    std::shared_ptr<const PaintShader> shader{};

    static Paint fill(Color color)
    {
        Paint p;
        p.color = color;
        return p;
    }
    static Paint stroke(Color color, double width)
    {
        Paint p;
        p.color = color;
        p.style = PaintStyle::stroke;
        p.strokeWidth = width;
        return p;
    }

    friend bool operator==(const Paint&, const Paint&) = default;
};

std::ostream& operator<<(std::ostream& os, const Paint& paint);

struct Radius {
    double x = 0.0;
    double y = 0.0;

    static constexpr Radius circular(double r) { return {r, r}; }
    friend bool operator==(const Radius&, const Radius&) = default;
};

// A rectangle with an elliptical radius per corner.
struct RRect {
    Rect rect;
    Radius topLeft;
    Radius topRight;
    Radius bottomRight;
    Radius bottomLeft;

    static RRect fromRectAndRadius(const Rect& rect, Radius radius) { return {rect, radius, radius, radius, radius}; }
    bool isUniform() const { return topLeft == topRight && topLeft == bottomRight && topLeft == bottomLeft; }
    friend bool operator==(const RRect&, const RRect&) = default;
};

// ---- Colours ----

// Moves each channel of a the fraction t of the way to b; channels are truncated and clamped to 0..255.
// The one mix every painter uses.
Color lerpColor(Color a, Color b, double t);
// The colour with its alpha replaced by round(alpha * 255), alpha clamped to 0..1.
Color withAlpha(Color color, double alpha);
// Alpha as 0..1.
inline double alphaOf(Color color) { return color.alpha() / 255.0; }

} // namespace vel
