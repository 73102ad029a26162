/*
 * Turns a flat list of fields into a list of sections, each holding rows with a label cell and a
 * value cell. Heights are added up from row to section to list through sizeHint, and relayout then
 * hands out the full width from the top down. Dividers are not widgets: the parent leaves a 1-px
 * gap between its children and paints it itself, so sizeHint, relayout and paintEvent of a class
 * must count the same pixels. A changed child announces itself with a layout request, which
 * sections and lists answer by measuring and placing again.
 */
#include "widgets/panel_layout.h"

#include "models/functions/device_layout.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/text_label.h"
#include "strale_ui/surface.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>

namespace vel {
namespace {

constexpr int kLabelCellWidth = 100;
// The label cell starts after this inset, which puts the vertical divider at x = 112 and the value
// cell at 113.
constexpr int kRowInset = 12;
constexpr int kClosingGap = 10;

// The hatch over a disabled row's control; it takes every press so the control cannot be operated.
class DisabledHatch : public KitWidget {
public:
    using KitWidget::KitWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        paintDisabledStripes(p, size(), colour(ColourRole::border));
    }
    // The hatch lies above the control and so gets the press in its place; accepting it also stops
    // it from passing on to the row.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
};

// A section's header strip: the chevron and the title; a tap anywhere on it flips the section.
class SectionHeader : public KitWidget {
public:
    SectionHeader(IconLabel* chevron, TextLabel* title, std::function<void()> onTap, QWidget* parent)
        : KitWidget(parent), chevron_(chevron), title_(title), onTap_(std::move(onTap))
    {
        // Both labels arrive as children of the section and move into the header here, where
        // relayout places them in header coordinates.
        adoptChild(this, chevron_);
        adoptChild(this, title_);
        // Presses on the glyph or the text then land on the header, which handles the tap.
        chevron_->setAttribute(Qt::WA_TransparentForMouseEvents);
        title_->setAttribute(Qt::WA_TransparentForMouseEvents);
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override
    {
        const QSize t = title_->sizeHint();
        // The width is two 10-px margins, the 12-px chevron, a 4-px gap and the title; the height
        // adds 6 px above and below. A title 16 px high gives a strip of 28.
        return {20 + 12 + 4 + t.width(), 12 + std::max(12, t.height())};
    }

protected:
    void relayout() override
    {
        const int inner = height() - 12;
        chevron_->setGeometry(10, 6 + (inner - 12) / 2, 12, 12);
        // The title starts at 26, after margin, chevron and gap, and the 36 taken from the width
        // also keeps 10 px free at the right.
        title_->setGeometry(26, 6, std::max(0, width() - 36), inner);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgba(colour(ColourRole::secondary)));
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        pressed_ = event->button() == Qt::LeftButton;
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        event->accept();
        // A tap needs a left press on the header and a release inside it, so dragging off the
        // header cancels it.
        const bool tap = pressed_ && rect().contains(event->position().toPoint());
        pressed_ = false;
        if (tap && onTap_)
            onTap_();
    }

private:
    IconLabel* chevron_;
    TextLabel* title_;
    std::function<void()> onTap_;
    bool pressed_ = false;
};

// Keeps a control from being stretched over the whole value cell: the row resizes this wrapper,
// and the wrapper gives the control its own hint. The pointer turns null if the control is deleted
// elsewhere, and the wrapper then asks for no size.
class CellStart : public KitWidget {
public:
    explicit CellStart(QWidget* control) : control_(control) { adoptChild(this, control_); }
    QSize sizeHint() const override { return control_ ? control_->sizeHint() : QSize(); }

protected:
    void relayout() override
    {
        if (!control_)
            return;
        // A control larger than the cell is cut down to the cell. One of 40 × 20 in a cell 30 high
        // keeps its size and sits at y = 5.
        const QSize s = control_->sizeHint().boundedTo(size());
        control_->setGeometry(0, (height() - s.height()) / 2, s.width(), s.height());
    }

private:
    QPointer<QWidget> control_;
};

void fillLine(QPainter& p, const QRect& r, Argb colour) { p.fillRect(r, QColor::fromRgba(colour)); }

} // namespace

QWidget* atCellStart(QWidget* control) { return new CellStart(control); }

void paintDisabledStripes(QPainter& painter, QSizeF size, Argb colour)
{
    const double w = size.width();
    const double h = size.height();
    // No point of the box is farther than its diagonal from the bottom left corner, so lines of
    // this reach in both directions cover it. A box of 30 × 40 has d = 50 and n = 13, which gives
    // 31 lines, with i from -15 to 15.
    const double d = std::sqrt(w * w + h * h);
    const int n = static_cast<int>(std::ceil(d / 4.0));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor::fromRgba(colour | 0xFF000000u));
    pen.setWidthF(1.0);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The clip and the frame are set in the box's upright coordinates, so both must come before
    // the translate and rotate.
    painter.setClipRect(QRectF(0, 0, w, h));
    painter.drawRect(QRectF(QPointF(1, 1), QPointF(w - 2, h - 1)));
    // With the origin at the bottom left corner and the axes turned by 45 degrees, upright lines
    // at multiples of 4 come out as diagonals 4 px apart.
    painter.translate(0, h);
    painter.rotate(-45.0);
    for (int i = -(n + 2); i <= n + 2; ++i)
        painter.drawLine(QPointF(4.0 * i, -d), QPointF(4.0 * i, d));
    painter.restore();
}

PanelRow::PanelRow(const PanelField& field, QWidget* parent)
    : KitWidget(parent), child_(field.child), labelText_(field.label), enabled_(field.enabled),
      fullWidth_(field.fullWidth)
{
    // Full width takes precedence: such a row makes no label cell, though labelText_ still names
    // it for lookups. Otherwise a label widget replaces the text label, so at most one of label_
    // and labelWidget_ is set.
    if (!fullWidth_ && field.labelWidget) {
        labelWidget_ = field.labelWidget;
        adoptChild(this, labelWidget_);
    } else if (!fullWidth_) {
        label_ = new TextLabel(field.label, this);
        label_->addExtension(TextExtension::muted);
        if (!enabled_) {
            TextStyle struck;
            TextDecoration lineThrough;
            lineThrough.lineThrough = true;
            struck.decoration = lineThrough;
            label_->setStyle(struck);
        }
    }
    adoptChild(this, child_);
    // Made after the child is adopted and then raised, so that it lies over the control.
    if (!enabled_) {
        hatch_ = new DisabledHatch(this);
        hatch_->raise();
    }
}

bool PanelRow::compact() const
{
    // The answer follows the width of the current window, so a row's padding and minimum height
    // can change when it is moved into a window or the window is resized.
    const QWidget* w = window();
    return w && isCompactTouchLayout(static_cast<double>(w->width()));
}

int PanelRow::minimumRowHeight() const { return compact() ? 52 : 38; }

QSize PanelRow::sizeHint() const
{
    // relayout uses the same padding; the two must change together, or a full-width child no
    // longer gets the height it asked for.
    const int pad = compact() ? 6 : 4;
    int labelHeight = 0;
    if (label_)
        labelHeight = label_->sizeHint().height() + 2 * pad;
    else if (labelWidget_)
        labelHeight = labelWidget_->sizeHint().height() + 2 * pad;
    // A full-width row holds a sub-panel: it grows to what the child asks.
    if (fullWidth_ && child_)
        labelHeight = child_->sizeHint().height() + 2 * pad;
    // A label 18 px high needs 26 with its padding and still gets the minimum of 38, while a
    // full-width child of 120 gives 128. In a labelled row the control's own height does not
    // count: it is fitted to the row.
    return {kLabelCellWidth + 1 + 80, std::max(minimumRowHeight(), labelHeight)};
}

QRect PanelRow::valueCell() const
{
    const int left = fullWidth_ ? 0 : kRowInset + kLabelCellWidth + 1;
    // A row 300 px wide has its value cell from 113, 187 px wide; a full-width row uses all 300.
    return {left, 0, std::max(0, width() - left), height()};
}

void PanelRow::relayout()
{
    const int pad = compact() ? 6 : 4;
    if (label_) {
        const int h = label_->sizeHint().height();
        label_->setGeometry(kRowInset, (height() - h) / 2, kLabelCellWidth, h);
    }
    if (labelWidget_) {
        const int h = std::min(labelWidget_->sizeHint().height(), height());
        // The widget is 4 px narrower than the label cell, which keeps it clear of the divider.
        labelWidget_->setGeometry(kRowInset, (height() - h) / 2, kLabelCellWidth - 4, h);
    }
    const QRect cell = valueCell();
    const int side = fullWidth_ ? 12 : 8;
    if (child_)
        child_->setGeometry(cell.adjusted(side, pad, -side, -pad));
    if (hatch_) {
        // The hatch takes the whole cell, padding included, so it reaches past the control on each
        // side.
        hatch_->setGeometry(cell);
        hatch_->raise();
    }
}

void PanelRow::paintEvent(QPaintEvent*)
{
    if (fullWidth_)
        return;
    QPainter p(this);
    fillLine(p, QRect(kRowInset + kLabelCellWidth, 0, 1, height()), colour(ColourRole::border));
}

bool PanelRow::event(QEvent* event)
{
    // A full-width row is as tall as its child: a child's new size reaches the section.
    if (event->type() == QEvent::LayoutRequest && fullWidth_)
        updateGeometry();
    return KitWidget::event(event);
}

PanelSection::PanelSection(const QString& title, std::vector<PanelRow*> rows, bool showHeader, QWidget* parent)
    : KitWidget(parent), title_(title), rows_(std::move(rows))
{
    if (showHeader) {
        // Made inside the section, so that they have its theme from the start.
        chevron_ = new IconLabel("chevron-down", this);
        chevron_->setExplicitSize(12.0);
        auto* text = new TextLabel(title, this);
        TextStyle style;
        style.weight = 600;
        text->setStyle(style);
        header_ = new SectionHeader(chevron_, text, [this] { setExpanded(!expanded_); }, this);
        adoptChild(this, header_);
    }
    for (PanelRow* row : rows_)
        adoptChild(this, row);
}

void PanelSection::setExpanded(bool expanded)
{
    // A section without a header has no control to open it again, so it stays expanded.
    if (!header_ || expanded == expanded_)
        return;
    expanded_ = expanded;
    // Collapsed, the chevron points right.
    chevron_->setGlyph(expanded ? "chevron-down" : "chevron-right");
    // The rows are hidden, not destroyed, so their controls are still there when the section opens
    // again.
    for (PanelRow* row : rows_)
        row->setVisible(expanded_);
    updateGeometry();
    rebuild();
}

QSize PanelSection::sizeHint() const
{
    int h = header_ ? header_->sizeHint().height() + 1 : 0;
    int w = header_ ? header_->sizeHint().width() : 0;
    if (expanded_) {
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            // A divider is counted between rows but not after the last one, whose line belongs to
            // the list. A 28-px header with two 38-px rows gives 29 + 38 + 1 + 38 = 106;
            // collapsed, the section is 29 high.
            h += rows_[i]->sizeHint().height() + (i + 1 < rows_.size() ? 1 : 0);
            w = std::max(w, rows_[i]->sizeHint().width());
        }
    }
    return {w, h};
}

void PanelSection::relayout()
{
    int top = 0;
    if (header_) {
        const int h = header_->sizeHint().height();
        header_->setGeometry(0, 0, width(), h);
        top = h + 1;
    }
    if (!expanded_)
        return;
    for (PanelRow* row : rows_) {
        const int h = row->sizeHint().height();
        row->setGeometry(0, top, width(), h);
        top += h + 1;
    }
}

void PanelSection::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const Argb line = colour(ColourRole::border);
    if (header_)
        fillLine(p, QRect(0, header_->height(), width(), 1), line);
    if (!expanded_)
        return;
    // QRect::bottom() is the last pixel inside the row, so the line goes one below it. A row at 29
    // that is 38 high ends at 66, its line is at 67 and the next row starts at 68.
    for (std::size_t i = 0; i + 1 < rows_.size(); ++i)
        fillLine(p, QRect(0, rows_[i]->geometry().bottom() + 1, width(), 1), line);
}

bool PanelSection::event(QEvent* event)
{
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        // A row that grows moves the rows below it, so they are placed again even if the section's
        // own size does not change.
        relayout();
    }
    return KitWidget::event(event);
}

PanelList::PanelList(const std::vector<PanelField>& fields, bool flattenSingleGroup, QWidget* parent)
    : KitWidget(parent)
{
    // Groups in the order of their first field; rows keep their order inside a group.
    std::vector<std::pair<QString, std::vector<PanelRow*>>> groups;
    for (const PanelField& field : fields) {
        // A linear search keeps the groups in order of appearance and joins fields that are not
        // adjacent: groups A, B, A give section A with the first and third field, then section B.
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == field.group; });
        if (it == groups.end()) {
            groups.emplace_back(field.group, std::vector<PanelRow*>{});
            it = std::prev(groups.end());
        }
        // The list is the row's parent only until its section adopts it.
        it->second.push_back(new PanelRow(field, this));
    }
    const bool headerless = flattenSingleGroup && groups.size() == 1;
    for (auto& [title, rows] : groups) {
        auto* section = new PanelSection(title, std::move(rows), !headerless, this);
        adoptChild(this, section);
        sections_.push_back(section);
    }
}

PanelRow* PanelList::row(const QString& group, const QString& label) const
{
    for (PanelSection* section : sections_) {
        if (section->title() != group)
            continue;
        // Rows with an empty label are skipped, so they cannot be found by this lookup; among
        // equal labels in a group the first one wins.
        for (PanelRow* row : section->rows())
            if (!row->labelText().isEmpty() && row->labelText() == label)
                return row;
    }
    return nullptr;
}

QSize PanelList::sizeHint() const
{
    int h = 0;
    int w = 0;
    for (PanelSection* section : sections_) {
        const QSize s = section->sizeHint();
        h += s.height() + 1;
        w = std::max(w, s.width());
    }
    // Each section's divider below it (the last one closes the list), then the gap.
    if (sections_.empty())
        h = 1;
    // Sections of 106 and 29 give 107 + 30 + 10 = 147. An empty list is 11 high, its single line
    // plus the gap.
    return {w, h + kClosingGap};
}

void PanelList::relayout()
{
    int top = 0;
    for (PanelSection* section : sections_) {
        const int h = section->sizeHint().height();
        section->setGeometry(0, top, width(), h);
        top += h + 1;
    }
}

void PanelList::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const Argb line = colour(ColourRole::border);
    int top = 0;
    for (PanelSection* section : sections_) {
        // The positions are added up from the same hints as in relayout, so each line falls in the
        // gap left there: below a first section of 106 the line is at 106 and the next section
        // starts at 107.
        top += section->sizeHint().height();
        fillLine(p, QRect(0, top, width(), 1), line);
        top += 1;
    }
    if (sections_.empty())
        fillLine(p, QRect(0, 0, width(), 1), line);
}

bool PanelList::event(QEvent* event)
{
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        relayout();
        // The list paints the dividers itself, so it must repaint when sections shift, even if its
        // own size stays the same.
        update();
    }
    return KitWidget::event(event);
}

} // namespace vel
