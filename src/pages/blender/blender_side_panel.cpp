/*
 * Stacks a header above a scroll area and positions the widgets inside it by hand, without a Qt
 * layout. Widgets handed to setItems become children of the column, which measures them at its
 * width and makes itself as tall as their sum or the view, whichever is more. Changes travel back
 * up: a LayoutRequest sent to the column calls the panel, which places the column again. The
 * panel's own relayout ends in that same placement.
 */
#include "pages/blender/blender_side_panel.h"

#include "strale_ui/panel.h"
#include "strale_ui/theme/support.h"
#include "strale_ui/theme/typography.h"

#include <QEvent>
#include <QMetaObject>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace vel {

PanelColumn::PanelColumn(int top, int bottom, std::function<void()> onLayoutRequest)
    : top_(top), bottom_(bottom), onLayoutRequest_(std::move(onLayoutRequest))
{
}

int PanelColumn::itemHeight(const QWidget& widget, int width)
{
    return widget.hasHeightForWidth() ? widget.heightForWidth(width) : widget.sizeHint().height();
}

int PanelColumn::heightForWidth(int width) const
{
    int h = top_ + bottom_;
    // Hidden or deleted items add neither height nor gap, the same rule as in relayout(), so that
    // the two agree. With paddings of 8 and 8 and items 20 and 30 high after gaps of 0 and 4, the
    // result is 16 + 20 + 34 = 70.
    for (const Item& item : items)
        if (item.widget && !item.widget->isHidden())
            h += item.gapBefore + itemHeight(*item.widget, width - 2 * item.inset);
    return h;
}

void PanelColumn::relayout()
{
    int y = top_;
    for (const Item& item : items) {
        if (!item.widget || item.widget->isHidden())
            continue;
        y += item.gapBefore;
        const int w = std::max(0, width() - 2 * item.inset);
        const int h = itemHeight(*item.widget, w);
        item.widget->setGeometry(item.inset, y, w, h);
        y += h;
    }
}

void PanelColumn::placeIn(const QScrollArea& scroll)
{
    // The scroll area's own size: its viewport follows it only once it is shown.
    QScrollBar* bar = scroll.verticalScrollBar();
    const int w = std::max(0, scroll.width() - (bar->isVisibleTo(&scroll) ? bar->sizeHint().width() : 0));
    // At least as tall as the view, so the surface shows below the last item.
    const int h = std::max(heightForWidth(w), scroll.height());
    // Resizing to the same size sends no resize event, yet an item may have grown inside a column
    // whose height the view decides, so the items are then laid out directly.
    if (size() != QSize(w, h))
        resize(w, h);
    else
        relayoutNow();
}

bool PanelColumn::event(QEvent* event)
{
    if (event->type() == QEvent::LayoutRequest && onLayoutRequest_)
        onLayoutRequest_();
    return KitWidget::event(event);
}

BlenderSidePanel::BlenderSidePanel(std::string_view icon, const QString& title, int topPadding, int bottomPadding,
                                   QWidget* parent)
    : KitWidget(parent), header_(new PanelHeader(icon, title, this)), scroll_(new QScrollArea(this)),
      refreshLater_(this, [this] { refresh(); })
{
    header_->setBottomPadding(0);
    column_ = new PanelColumn(topPadding, bottomPadding, [this] { placeColumn(); });
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With a resizable widget the scroll area would size the column itself and override placeIn().
    scroll_->setWidgetResizable(false);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setAutoFillBackground(false);
    scroll_->setWidget(column_);
    fadeTop_ = new PanelEdgeFade(true, this);
    fadeBottom_ = new PanelEdgeFade(false, this);
}

BlenderSidePanel::~BlenderSidePanel() = default;

QWidget* BlenderSidePanel::column() const { return column_; }

void BlenderSidePanel::setItems(std::vector<Item> items)
{
    for (const Item& item : items)
        if (item.widget && item.widget->parentWidget() != column_) {
            // Reparenting hides a widget, so a newcomer has to be shown again; one already in the
            // column keeps its hidden state.
            item.widget->setParent(column_);
            item.widget->show();
        }
    column_->items = std::move(items);
    placeColumn();
}

void BlenderSidePanel::scheduleRefresh()
{
    // Every change of the map arrives here, one per pointer move of a drag: the work waits for the end of
    // the turn, once however many changes came.
    refreshLater_.schedule();
}

void BlenderSidePanel::placeColumn() { column_->placeIn(*scroll_); }

void BlenderSidePanel::relayout()
{
    const int headerHeight = header_->sizeHint().height();
    header_->setGeometry(0, 0, width(), headerHeight);
    const int listHeight = std::max(0, height() - headerHeight);
    scroll_->setGeometry(0, headerHeight, width(), listHeight);
    // At most half the list, so the two fades cannot overlap: a list 8 px high gets fades of 4.
    const int fade = std::min(kFadeExtent, listHeight / 2);
    QScrollBar* bar = scroll_->verticalScrollBar();
    const int fadeWidth = std::max(0, width() - (bar->isVisibleTo(scroll_) ? bar->sizeHint().width() : 0));
    fadeTop_->setGeometry(0, headerHeight, fadeWidth, fade);
    fadeBottom_->setGeometry(0, height() - fade, fadeWidth, fade);
    fadeTop_->raise();
    fadeBottom_->raise();
    // Comes after the scroll area is moved, because placeIn() reads its new size.
    placeColumn();
}

void BlenderSidePanel::paintEvent(QPaintEvent*)
{
    if (!maybeTheme())
        return;
    QPainter painter(this);
    painter.fillRect(rect(), toQColor(colour(ColourRole::panel)));
}

} // namespace vel
