#pragma once

// Text and icon glyphs drawn straight onto a painter, for widgets that paint their rows themselves
// rather than holding a label widget per part (menus, toasts, property rows).

#include "provider/theme_data.h"

#include <QColor>
#include <QRectF>
#include <QString>

#include <string_view>

class QPainter;
class QPaintDevice;

namespace vel {

// The advance of the text in the style.
double textAdvance(const QString& text, const TextStyle& style, const QPaintDevice* device);

// One line of text vertically centred in the box (its line being the style's size × line height), placed
// by the horizontal alignment and cut with an ellipsis when elide is set and it does not fit.
void paintTextLine(QPainter& painter, const QRectF& box, const QString& text, const TextStyle& style,
                   Qt::Alignment horizontal = Qt::AlignLeft, bool elide = false);

// An icon of the icon font by name, its em square of the given size centred in the box.
void paintIconGlyph(QPainter& painter, const QRectF& box, std::string_view name, double size, QColor colour);

} // namespace vel

namespace vel {

// Text broken into lines at word boundaries to fit the width, each line the style's size × line height.
double wrappedTextHeight(const QString& text, const TextStyle& style, double width, const QPaintDevice* device);
void paintWrappedText(QPainter& painter, const QRectF& box, const QString& text, const TextStyle& style);

} // namespace vel
