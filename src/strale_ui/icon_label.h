#pragma once

#include "strale_ui/kit_widget.h"
#include "strale_ui/theme/support.h"

#include <QString>

class QPainter;
class QRectF;
#include <QWidget>

#include <optional>
#include <string_view>

namespace vel {

// One glyph of the icon font, sized and coloured by the icon theme inherited from above (the theme's:
// size 20 in `foreground`), by an extension's tokens merged into it, and by its own explicit size or
// colour over both. Without a theme above it logs the failed lookup and draws at 16.
class IconLabel : public QWidget {
    Q_OBJECT
public:
    // An icon by its name in the icon font ("check", "chevron-down"); an unknown name draws nothing.
    explicit IconLabel(std::string_view name, QWidget* parent = nullptr);

    void setGlyph(std::string_view name);
    const QString& glyph() const { return glyph_; }
    void setExplicitSize(std::optional<double> size);
    void setExplicitColour(std::optional<Argb> colour);
    void setExtension(std::optional<IconExtension> extension);

    // The size and colour the icon draws with now.
    double resolvedSize() const;
    Argb resolvedColour() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    IconStyle resolved() const;

    QString glyph_;
    IconStyle explicit_;
    std::optional<IconExtension> extension_;
    mutable bool lookupFailureLogged_ = false;
};

// Draws an icon font glyph (`lucideGlyph`) centred in the box, `size` pixels tall, for a widget that
// paints several icons itself.
void paintIconGlyph(QPainter& painter, const QRectF& box, const QString& glyph, double size, Argb colour,
                    const QWidget* context);

class TextLabel;

// An icon (optional) over a one-line label, both centred, with a gap between them: the content of tiles
// and tool bar cells. Passes pointer input to the button around it.
class IconOverLabel : public KitWidget {
    Q_OBJECT
public:
    // icon may be null; both become children of this widget.
    IconOverLabel(IconLabel* icon, TextLabel* label, int gap, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void relayout() override;

private:
    IconLabel* icon_;
    TextLabel* label_;
    int gap_;
};

} // namespace vel
