/*
 * Gives paint values a readable form and does the channel arithmetic on packed ARGB colours. The
 * stream operator takes its mode name from blendModeName. The colour helpers tolerate NaN and
 * out-of-range fractions, so the channels they hand on stay within 0..255.
 */
#include "rendering/canvas/paint.h"

#include <algorithm>
#include <cmath>
#include <iomanip>

namespace vel {

const char* blendModeName(BlendMode mode)
{
    switch (mode) {
    case BlendMode::clear: return "clear";
    case BlendMode::src: return "src";
    case BlendMode::dst: return "dst";
    case BlendMode::srcOver: return "srcOver";
    case BlendMode::dstOver: return "dstOver";
    case BlendMode::srcIn: return "srcIn";
    case BlendMode::dstIn: return "dstIn";
    case BlendMode::srcOut: return "srcOut";
    case BlendMode::dstOut: return "dstOut";
    case BlendMode::srcATop: return "srcATop";
    case BlendMode::dstATop: return "dstATop";
    case BlendMode::xor_: return "xor";
    case BlendMode::plus: return "plus";
    case BlendMode::multiply: return "multiply";
    case BlendMode::screen: return "screen";
    case BlendMode::overlay: return "overlay";
    case BlendMode::darken: return "darken";
    case BlendMode::lighten: return "lighten";
    case BlendMode::colorDodge: return "colorDodge";
    case BlendMode::colorBurn: return "colorBurn";
    case BlendMode::hardLight: return "hardLight";
    case BlendMode::softLight: return "softLight";
    case BlendMode::difference: return "difference";
    case BlendMode::exclusion: return "exclusion";
    }
    return "?";
}

// The listed modes scale the destination by the source's alpha or drop it outright, so a
// transparent source erases: dstIn gives dst * 0. A mode missing from the list answers true.
bool blendModeKeepsDestinationUnderTransparent(BlendMode mode)
{
    switch (mode) {
    case BlendMode::clear:
    case BlendMode::src:
    case BlendMode::srcIn:
    case BlendMode::dstIn:
    case BlendMode::srcOut:
    case BlendMode::dstATop:
        return false;
    default:
        return true;
    }
}

// A default paint prints as "Paint(0xFF000000 fill srcOver aa)". Base, case and fill character are
// put back because they stick to the stream; the width lapses by itself after one number.
std::ostream& operator<<(std::ostream& os, const Paint& p)
{
    os << "Paint(0x" << std::hex << std::uppercase << std::setw(8) << std::setfill('0') << p.color.argb << std::dec
       << std::nouppercase << std::setfill(' ') << (p.style == PaintStyle::fill ? " fill" : " stroke");
    if (p.style == PaintStyle::stroke)
        os << " w=" << p.strokeWidth << " cap=" << static_cast<int>(p.strokeCap) << " join=" << static_cast<int>(p.strokeJoin);
    os << " " << blendModeName(p.blendMode) << (p.antiAlias ? " aa" : " noaa") << (p.shader ? " shader" : "") << ")";
    return os;
}

Color lerpColor(Color a, Color b, double t)
{
    auto channel = [t](int x, int y) {
        // Halfway from 0 to 255 is 127.5, which the cast below cuts to 127. A t outside 0..1
        // extrapolates until the clamps stop it.
        const double v = x + (y - x) * t;
        if (!(v > 0)) // NaN too
            return 0;
        // The limit is applied as a double first, since casting a double too large for int is
        // undefined.
        return std::min(255, static_cast<int>(std::min(v, 255.0)));
    };
    return Color::fromArgb(channel(a.alpha(), b.alpha()), channel(a.red(), b.red()), channel(a.green(), b.green()),
                           channel(a.blue(), b.blue()));
}

Color withAlpha(Color color, double alpha)
{
    // std::clamp would let NaN through, so NaN is turned into fully transparent beforehand.
    const double a = std::isnan(alpha) ? 0.0 : std::clamp(alpha, 0.0, 1.0);
    // Rounds where lerpColor truncates: 0.5 gives 127.5 and so 128.
    const int byte = static_cast<int>(std::lround(a * 255.0));
    return Color((color.argb & 0x00FFFFFFu) | (static_cast<std::uint32_t>(byte) << 24));
}

} // namespace vel
