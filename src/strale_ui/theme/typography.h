#pragma once

// Text styles as Qt fonts. A line of text is always size × line-height factor tall, never what the
// font reports, so layouts do not change with the font that happens to be found.

#include "provider/theme_data.h"

#include <QColor>
#include <QFont>

class QPaintDevice;

namespace vel {

// A style that sets no height gets Geist's own line spacing: ascent 0.92, descent 0.22 and line gap 0.10
// of the size (one that sets no size gets kDefaultTextSize).
inline constexpr double kNaturalLineHeight = 1.24;

// The style in the "Geist" or "GeistMono" family, every other attribute kept.
TextStyle sansStyle(TextStyle style);
TextStyle monoStyle(TextStyle style);

// The font of a style for painting on (or measuring for) the device; the family goes through the font
// loader, so "GeistMono" finds "Geist Mono", and fractional sizes are kept.
QFont fontForStyle(const TextStyle& style, const QPaintDevice* device = nullptr);
double textSizeOf(const TextStyle& style);
double lineHeightOf(const TextStyle& style);

inline QColor toQColor(Argb colour)
{
    return QColor::fromRgba(colour);
}

} // namespace vel
