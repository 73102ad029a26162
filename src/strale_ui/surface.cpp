/*
 * Draws, clips and arranges the kit's container widgets. A rounded box computes its whole
 * appearance afresh through look(), and its size hint, layout and painting all work from that
 * result, so a setter only stores a value and asks for a rebuild or repaint. The child lives in a
 * host widget that carries the clip mask, with a separate outline widget able to paint above it.
 * The page-like containers share one column layout, in which headers and footers take their hinted
 * heights and the body gets the rest.
 */
#include "strale_ui/surface.h"

#include "strale_ui/theme/strale_theme.h"
#include "strale_ui/theme/typography.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace vel {

// Runs clockwise from the end of the top-left arc. Qt counts angles counter-clockwise from three
// o'clock, so each corner sweeps by -90. The rectangle must not have a negative side, since the
// clamp's upper bound would then fall below zero.
QPainterPath roundedRectPath(const QRectF& r, const BorderRadius& radius)
{
    const auto clampRadius = [&r](double v) { return std::clamp(v, 0.0, std::min(r.width(), r.height()) / 2.0); };
    const double tl = clampRadius(radius.topLeft);
    const double tr = clampRadius(radius.topRight);
    const double br = clampRadius(radius.bottomRight);
    const double bl = clampRadius(radius.bottomLeft);
    QPainterPath path;
    path.moveTo(r.left() + tl, r.top());
    path.lineTo(r.right() - tr, r.top());
    path.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 90, -90);
    path.lineTo(r.right(), r.bottom() - br);
    path.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
    path.lineTo(r.left() + bl, r.bottom());
    path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.lineTo(r.left(), r.top() + tl);
    path.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
    path.closeSubpath();
    return path;
}

namespace {

BorderRadius deflated(const BorderRadius& radius, double width)
{
    return subtractByBorder(radius, width);
}

// Pixels of a row cut off by a corner of radius r, the row's centre dy from the corner's edge.
int cornerInset(double r, double dy)
{
    // Rows at or beyond the radius are past the corner and lose nothing.
    if (r <= 0.0 || dy >= r)
        return 0;
    const double dx = std::sqrt(std::max(0.0, r * r - (r - dy) * (r - dy)));
    // The 0.5 tests pixel centres. With r = 10 and dy = 0.5, dx is about 3.12, so 10 - 3.12 - 0.5
    // = 6.38 rounds up to 7: the pixel at 7, centred on 7.5, is the first one kept.
    return std::max(0, static_cast<int>(std::ceil(r - dx - 0.5)));
}

} // namespace

QRegion roundedRectRegion(QSize size, const BorderRadius& radius)
{
    const int w = size.width();
    const int h = size.height();
    if (w <= 0 || h <= 0)
        return {};
    const double limit = std::min(w, h) / 2.0;
    const double tl = std::min(radius.topLeft, limit), tr = std::min(radius.topRight, limit);
    const double bl = std::min(radius.bottomLeft, limit), br = std::min(radius.bottomRight, limit);
    // Corners touch only this many rows at the top and bottom. A 100 × 40 box with radius 10 gets
    // 10 single rows, one full-width rectangle 20 rows high, and 10 more single rows.
    const int band = static_cast<int>(std::ceil(std::max({tl, tr, bl, br})));
    QRegion region;
    const auto addRow = [&](int y, int rows) {
        const double top = y + 0.5;
        const double bottom = h - (y + 0.5);
        const int left = std::max(cornerInset(tl, top), cornerInset(bl, bottom));
        const int right = std::max(cornerInset(tr, top), cornerInset(br, bottom));
        if (left + right < w)
            region += QRect(left, y, w - left - right, rows);
    };
    // The two bands meet or overlap, so there is no straight middle part; going through the rows
    // once avoids a middle rectangle of negative height.
    if (2 * band >= h) {
        for (int y = 0; y < h; ++y)
            addRow(y, 1);
        return region;
    }
    for (int y = 0; y < band; ++y)
        addRow(y, 1);
    region += QRect(0, band, w, h - 2 * band);
    for (int y = h - band; y < h; ++y)
        addRow(y, 1);
    return region;
}

// setParent hides a widget, hence the show() after it. From then on the parent deletes the child
// with itself.
void adoptChild(QWidget* parent, QWidget* child)
{
    if (!child)
        return;
    child->setParent(parent);
    child->show();
}

// Each side is rounded to whole pixels on its own. Insets larger than the rectangle give a size of
// zero rather than a negative one, though the origin still moves.
QRect insetRect(const QRect& rect, const EdgeInsets& insets)
{
    const int left = static_cast<int>(std::lround(insets.left));
    const int top = static_cast<int>(std::lround(insets.top));
    const int right = static_cast<int>(std::lround(insets.right));
    const int bottom = static_cast<int>(std::lround(insets.bottom));
    return QRect(rect.x() + left, rect.y() + top, std::max(0, rect.width() - left - right),
                 std::max(0, rect.height() - top - bottom));
}

// Null entries, including widgets deleted since they were listed, take no room. In an area 100
// high, a 20 row above and a 30 row below leave 50 for the filling row. If the fixed rows need
// more than the area they keep their heights and overlap, and the filling row gets height 0.
QRect layoutColumn(const QRect& area, const std::vector<QPointer<QWidget>>& above, QWidget* fill,
                   const std::vector<QPointer<QWidget>>& below)
{
    int top = area.top();
    for (const auto& w : above)
        if (w) {
            const int h = w->sizeHint().height();
            w->setGeometry(area.left(), top, area.width(), h);
            top += h;
        }
    // QRect::bottom() is one less than top plus height, so the edge is computed here. Working
    // backwards from it puts the last entry of the list at the very bottom.
    int bottom = area.top() + area.height();
    for (auto it = below.rbegin(); it != below.rend(); ++it)
        if (*it) {
            const int h = (*it)->sizeHint().height();
            bottom -= h;
            (*it)->setGeometry(area.left(), bottom, area.width(), h);
        }
    const QRect rest(area.left(), top, area.width(), std::max(0, bottom - top));
    if (fill)
        fill->setGeometry(rest);
    return rest;
}

// Holds a rounded box's child: when the child asks for another size, the box does too.
class RoundedBoxHost : public QWidget {
public:
    explicit RoundedBoxHost(RoundedBox* box) : QWidget(box), box_(box) {}

protected:
    bool event(QEvent* event) override
    {
        // Qt posts this event to the parent of a widget whose updateGeometry() was called; the
        // host has no layout of its own to act on it.
        if (event->type() == QEvent::LayoutRequest)
            box_->childSizeChanged();
        return QWidget::event(event);
    }

private:
    RoundedBox* box_;
};

// Draws a rounded box's outline above its child, so that it covers the child's cut edge.
class RoundedBoxOutline : public QWidget {
public:
    explicit RoundedBoxOutline(RoundedBox* box) : QWidget(box), box_(box)
    {
        // The outline covers the entire box, so without this it would take the mouse events meant
        // for the child.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        box_->paintOutline(painter, box_->look());
    }

private:
    RoundedBox* box_;
};

// The outline is created after the host and so starts above it. It is hidden explicitly, as it
// would otherwise appear together with the box before relayout() has decided whether it is needed.
RoundedBox::RoundedBox(QWidget* parent)
    : KitWidget(parent), clipHost_(new RoundedBoxHost(this)), outline_(new RoundedBoxOutline(this))
{
    outline_->hide();
}

// Takes ownership of the new child and deletes the previous one, so pointers to the old child are
// dead afterwards. Null empties the box.
void RoundedBox::setChild(QWidget* child)
{
    if (child_ == child)
        return;
    delete child_;
    child_ = child;
    adoptChild(clipHost_, child);
    rebuild();
}

void RoundedBox::childSizeChanged()
{
    // updateGeometry() tells the surrounding layout, but the box may well keep its size and get no
    // resize, so the child is placed again here too.
    updateGeometry();
    relayout();
}

// Layout needs whole pixels while paintOutline() keeps the fraction: a width of 1.4 insets the
// child by 1, and the ring reaches 0.4 over it.
int RoundedBox::inset(const Look& look) const
{
    return static_cast<int>(std::lround(look.borderWidth));
}

QSize RoundedBox::sizeHint() const
{
    if (!maybeTheme())
        return {0, 0};
    const Look l = look();
    // A plain QWidget hints (-1, -1), which expandedTo turns into zero. A 50 × 20 child with
    // padding 8 on each side and a border of 1 gives 68 × 38.
    const QSize inner = child_ ? child_->sizeHint().expandedTo(QSize(0, 0)) : QSize(0, 0);
    const int i = inset(l);
    return {inner.width() + int(std::lround(l.padding.left + l.padding.right)) + 2 * i,
            inner.height() + int(std::lround(l.padding.top + l.padding.bottom)) + 2 * i};
}

// Lets layouts squeeze the box below its child's size; the child is then cut off by the host.
QSize RoundedBox::minimumSizeHint() const
{
    return {0, 0};
}

void RoundedBox::relayout()
{
    if (!maybeTheme())
        return;
    const Look l = look();
    const int i = inset(l);
    const QRect host = rect().adjusted(i, i, -i, -i);
    clipHost_->setGeometry(host);
    if (child_)
        child_->setGeometry(insetRect(QRect(QPoint(), host.size()), l.padding));
    const bool clip = l.clip != ClipBehavior::none;
    if (!clip && masked_) {
        clipHost_->clearMask();
        // The mask is built row by row, so it is replaced only when the clip is switched on or the
        // host's size or the radius has changed. All three cached values must be updated together.
        masked_ = false;
    } else if (clip && (!masked_ || maskedSize_ != host.size() || !(maskedRadius_ == l.clipRadius))) {
        clipHost_->setMask(roundedRectRegion(host.size(), l.clipRadius));
        masked_ = true;
        maskedSize_ = host.size();
        maskedRadius_ = l.clipRadius;
    }
    // Only the anti-aliased clip has its outline above the child, to cover the mask's jagged edge;
    // paintEvent() draws it under the child in the other modes.
    const bool outlineOnTop = l.clip == ClipBehavior::antiAlias;
    outline_->setGeometry(rect());
    outline_->setVisible(outlineOnTop);
    if (outlineOnTop)
        outline_->raise();
    else
        outline_->update();
}

void RoundedBox::paintOutline(QPainter& painter, const Look& l) const
{
    if (l.borderWidth <= 0.0 || qAlpha(l.border) == 0)
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF outer(rect());
    const QRectF inner = outer.adjusted(l.borderWidth, l.borderWidth, -l.borderWidth, -l.borderWidth);
    QPainterPath ring = roundedRectPath(outer, l.radius);
    // A border that fills the whole box leaves no inner rectangle, and the outline is then painted
    // as a solid shape.
    if (inner.width() > 0 && inner.height() > 0)
        ring = ring.subtracted(roundedRectPath(inner, deflated(l.radius, l.borderWidth)));
    painter.fillPath(ring, toQColor(l.border));
}

void RoundedBox::paintEvent(QPaintEvent*)
{
    if (!maybeTheme())
        return;
    const Look l = look();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (qAlpha(l.fill) != 0)
        painter.fillPath(roundedRectPath(QRectF(rect()), l.radius), toQColor(l.fill));
    // Skipped for the anti-aliased clip, where the outline widget paints the ring; doing both
    // would blend a translucent colour twice.
    if (l.clip != ClipBehavior::antiAlias)
        paintOutline(painter, l);
}

OutlinedContainer::OutlinedContainer(QWidget* child, QWidget* parent) : RoundedBox(parent)
{
    // Called here and not in the base constructor, where look() would still be pure virtual.
    setChild(child);
}

// The fill moves nothing and does not affect the mask, so a repaint is enough. Passing nothing
// goes back to the theme's colour.
void OutlinedContainer::setBackgroundColor(std::optional<Argb> colour)
{
    background_ = colour;
    update();
}

void OutlinedContainer::setBorderColor(std::optional<Argb> colour)
{
    border_ = colour;
    rebuild();
}

void OutlinedContainer::setClipBehavior(ClipBehavior clip)
{
    clip_ = clip;
    rebuild();
}

void OutlinedContainer::setBorderRadius(std::optional<BorderRadius> radius)
{
    radius_ = radius;
    rebuild();
}

void OutlinedContainer::setBorderWidth(double width)
{
    borderWidth_ = width;
    rebuild();
}

void OutlinedContainer::setPadding(EdgeInsets padding)
{
    padding_ = padding;
    rebuild();
}

void OutlinedContainer::setBoxWidth(std::optional<int> width)
{
    if (width)
        setFixedWidth(*width);
    else {
        // Undoes setFixedWidth() by restoring Qt's default limits, which also drops any width
        // limits a caller had set.
        setMinimumWidth(0);
        setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

void OutlinedContainer::setShadow(std::optional<BoxShadow> shadow)
{
    if (!shadow) {
        delete shadow_;
        return;
    }
    // An existing follower is kept and only given the new shadow. The radius is passed as a
    // function, so that a later call sees the current one.
    if (shadow_)
        shadow_->setShadow(*shadow);
    else
        shadow_ = new BoxShadowFollower(this, *shadow, [this] { return look().radius; });
}

// Needs a theme even when every colour is set, because value_or() evaluates its argument. The size
// hint, layout and paintEvent() of the base check for one first.
RoundedBox::Look OutlinedContainer::look() const
{
    const ColourScheme& scheme = theme().colourScheme();
    Look l;
    l.fill = background_.value_or(scheme[ColourRole::background]);
    l.border = border_.value_or(scheme[ColourRole::muted]);
    l.borderWidth = borderWidth_;
    l.radius = radius_.value_or(ThemeData::borderRadiusXl());
    l.clip = clip_;
    l.clipRadius = subtractByBorder(l.radius, borderWidth_);
    l.padding = padding_;
    return l;
}

DensityContainerPadding::DensityContainerPadding(EdgeInsets padding, QWidget* child, QWidget* parent)
    : KitWidget(parent), padding_(padding), child_(child)
{
    adoptChild(this, child);
}

QSize DensityContainerPadding::sizeHint() const
{
    const QSize inner = child_ ? child_->sizeHint().expandedTo(QSize(0, 0)) : QSize(0, 0);
    return {inner.width() + int(std::lround(padding_.left + padding_.right)),
            inner.height() + int(std::lround(padding_.top + padding_.bottom))};
}

void DensityContainerPadding::relayout()
{
    if (child_)
        child_->setGeometry(insetRect(rect(), padding_));
}

Scaffold::Scaffold(QWidget* child, std::vector<QWidget*> headers, std::vector<QWidget*> footers, QWidget* parent)
    : KitWidget(parent), child_(child)
{
    // Null rows may be passed; they stay in the list and are skipped later. The child is adopted
    // last, so it lies above the rows where they overlap.
    for (QWidget* w : headers) {
        adoptChild(this, w);
        headers_.emplace_back(w);
    }
    for (QWidget* w : footers) {
        adoptChild(this, w);
        footers_.emplace_back(w);
    }
    adoptChild(this, child);
}

void Scaffold::setBackgroundColor(std::optional<Argb> colour)
{
    background_ = colour;
    update();
}

// The widest part sets the width and the heights add up.
QSize Scaffold::sizeHint() const
{
    QSize size = child_ ? child_->sizeHint().expandedTo(QSize(0, 0)) : QSize(0, 0);
    for (const auto* list : {&headers_, &footers_})
        for (const auto& w : *list)
            if (w)
                size = QSize(std::max(size.width(), w->sizeHint().width()), size.height() + w->sizeHint().height());
    return size;
}

// Repeats layoutColumn()'s arithmetic for the filling row and must stay in step with it, or the
// colour would not line up with the child. With height 600, a 40 header and a 30 footer it gives
// top 40 and height 530.
QRect Scaffold::childRect() const
{
    int top = 0;
    for (const auto& w : headers_)
        if (w)
            top += w->sizeHint().height();
    int bottom = height();
    for (const auto& w : footers_)
        if (w)
            bottom -= w->sizeHint().height();
    return QRect(0, top, width(), std::max(0, bottom - top));
}

void Scaffold::relayout()
{
    layoutColumn(rect(), headers_, child_, footers_);
}

void Scaffold::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Only the child's area is coloured; header and footer rows must paint their own background.
    painter.fillRect(childRect(), toQColor(background_.value_or(colour(ColourRole::background))));
}

EditorShell::EditorShell(QWidget* body, QWidget* header, QWidget* footer, QWidget* parent)
    : KitWidget(parent), body_(body), header_(header), footer_(footer)
{
    for (QWidget* w : {header, body, footer})
        adoptChild(this, w);
}

QSize EditorShell::sizeHint() const
{
    QSize size(0, 0);
    for (const auto& w : {header_, body_, footer_})
        if (w)
            size = QSize(std::max(size.width(), w->sizeHint().width()), size.height() + w->sizeHint().height());
    return size;
}

void EditorShell::relayout()
{
    layoutColumn(rect(), {header_}, body_, {footer_});
}

void EditorShell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Unlike Scaffold, the colour also runs under the header and footer.
    painter.fillRect(rect(), toQColor(colour(ColourRole::background)));
}

} // namespace vel
