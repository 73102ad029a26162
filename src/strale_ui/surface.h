#pragma once

#include "provider/theme_data.h"
#include "strale_ui/box_shadow.h"
#include "strale_ui/kit_widget.h"

#include <QPointer>

#include <optional>
#include <vector>

class QPainterPath;

namespace vel {

enum class ClipBehavior { none, hardEdge, antiAlias };

// The pixels of a rounded rectangle of the size: those whose centres lie inside it. Hit-testing and
// painting of a widget masked with it stop at its corners.
QRegion roundedRectRegion(QSize size, const BorderRadius& radius);

// The outline of a rectangle with each corner's radius clamped to half its shorter side.
QPainterPath roundedRectPath(const QRectF& r, const BorderRadius& radius);

// A filled, outlined box with rounded corners holding one child, which can be clipped to the inside of
// the outline. A hard-edged clip cuts the child to whole pixels; an anti-aliased one draws the outline
// over the child's cut edge, so no child pixel shows outside the inner rounded rectangle and the edge
// is smooth.
class RoundedBox : public KitWidget {
    Q_OBJECT
public:
    void setChild(QWidget* child);
    QWidget* child() const { return child_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    struct Look {
        Argb fill = 0;
        Argb border = 0;
        double borderWidth = 0.0;
        BorderRadius radius;
        ClipBehavior clip = ClipBehavior::none;
        BorderRadius clipRadius; // of the child's box, inside the outline
        EdgeInsets padding;
    };

    explicit RoundedBox(QWidget* parent = nullptr);
    virtual Look look() const = 0;

    void relayout() override;
    void paintEvent(QPaintEvent* event) override;

private:
    friend class RoundedBoxOutline;
    friend class RoundedBoxHost;
    void childSizeChanged();
    int inset(const Look& look) const;
    void paintOutline(QPainter& painter, const Look& look) const;

    QWidget* clipHost_;
    QWidget* outline_;
    QPointer<QWidget> child_;
    QSize maskedSize_;
    BorderRadius maskedRadius_;
    bool masked_ = false;
};

// The kit's general rounded container: fill (default `background`), outline (default `muted`, width 1),
// corner radius (default 10), anti-aliased clip of the child to the radius less the outline width, and
// padding around the child.
class OutlinedContainer : public RoundedBox {
    Q_OBJECT
public:
    explicit OutlinedContainer(QWidget* child = nullptr, QWidget* parent = nullptr);

    void setBackgroundColor(std::optional<Argb> colour);
    void setBorderColor(std::optional<Argb> colour);
    void setClipBehavior(ClipBehavior clip);
    void setBorderRadius(std::optional<BorderRadius> radius);
    void setBorderWidth(double width);
    void setPadding(EdgeInsets padding);
    // A fixed width; nothing leaves the width to the layout.
    void setBoxWidth(std::optional<int> width);
    // A shadow drawn under the box, beyond its edges, by a sibling (none by default).
    void setShadow(std::optional<BoxShadow> shadow);
    BoxShadowFollower* shadowFollower() const { return shadow_; }

protected:
    Look look() const override;

private:
    QPointer<BoxShadowFollower> shadow_;
    std::optional<Argb> background_;
    std::optional<Argb> border_;
    ClipBehavior clip_ = ClipBehavior::antiAlias;
    std::optional<BorderRadius> radius_;
    double borderWidth_ = 1.0;
    EdgeInsets padding_;
};

// A child laid out inside a padding.
class DensityContainerPadding : public KitWidget {
    Q_OBJECT
public:
    DensityContainerPadding(EdgeInsets padding, QWidget* child, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void relayout() override;

private:
    EdgeInsets padding_;
    QPointer<QWidget> child_;
};

// A page on a colour (default `background`) with optional header and footer rows above and below it.
class Scaffold : public KitWidget {
    Q_OBJECT
public:
    explicit Scaffold(QWidget* child, std::vector<QWidget*> headers = {}, std::vector<QWidget*> footers = {},
                      QWidget* parent = nullptr);
    void setBackgroundColor(std::optional<Argb> colour);
    QSize sizeHint() const override;

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;

private:
    QRect childRect() const;

    QPointer<QWidget> child_;
    std::vector<QPointer<QWidget>> headers_;
    std::vector<QPointer<QWidget>> footers_;
    std::optional<Argb> background_;
};

// The editor page: a body between an optional header and footer, on `background`.
class EditorShell : public KitWidget {
    Q_OBJECT
public:
    explicit EditorShell(QWidget* body, QWidget* header = nullptr, QWidget* footer = nullptr, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QWidget> body_;
    QPointer<QWidget> header_;
    QPointer<QWidget> footer_;
};

// Places widgets in a column: fixed rows at their size-hint heights, one row taking what is left.
// Returns the rectangle of the filling row.
QRect layoutColumn(const QRect& area, const std::vector<QPointer<QWidget>>& above, QWidget* fill,
                   const std::vector<QPointer<QWidget>>& below);

QRect insetRect(const QRect& rect, const EdgeInsets& insets);
// Makes the widget (if any) a shown child of parent.
void adoptChild(QWidget* parent, QWidget* child);

} // namespace vel
