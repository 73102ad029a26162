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

// The items one under another, each as tall as it asks for at the column's width.
class BlenderSidePanel::Column : public KitWidget {
public:
    Column(int top, int bottom, std::function<void()> onLayoutRequest)
        : top_(top), bottom_(bottom), onLayoutRequest_(std::move(onLayoutRequest))
    {
    }

    std::vector<Item> items;

    void relayoutNow() { rebuild(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        int h = top_ + bottom_;
        for (const Item& item : items)
            if (item.widget && !item.widget->isHidden())
                h += item.gapBefore + itemHeight(*item.widget, width - 2 * item.inset);
        return h;
    }
    QSize sizeHint() const override { return {240, heightForWidth(240)}; }

protected:
    void relayout() override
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
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::LayoutRequest && onLayoutRequest_)
            onLayoutRequest_();
        return KitWidget::event(event);
    }

private:
    static int itemHeight(const QWidget& widget, int width)
    {
        return widget.hasHeightForWidth() ? widget.heightForWidth(width) : widget.sizeHint().height();
    }

    int top_;
    int bottom_;
    std::function<void()> onLayoutRequest_;
};

BlenderSidePanel::BlenderSidePanel(std::string_view icon, const QString& title, int topPadding, int bottomPadding,
                                   QWidget* parent)
    : KitWidget(parent), header_(new PanelHeader(icon, title, this)), scroll_(new QScrollArea(this))
{
    header_->setBottomPadding(0);
    column_ = new Column(topPadding, bottomPadding, [this] { placeColumn(); });
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(false);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setAutoFillBackground(false);
    scroll_->setWidget(column_);
    fadeTop_ = new PanelEdgeFade(true, this);
    fadeBottom_ = new PanelEdgeFade(false, this);
}

BlenderSidePanel::~BlenderSidePanel() { *alive_ = false; }

QWidget* BlenderSidePanel::column() const { return column_; }

void BlenderSidePanel::setItems(std::vector<Item> items)
{
    for (const Item& item : items)
        if (item.widget && item.widget->parentWidget() != column_) {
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
    if (refreshQueued_)
        return;
    refreshQueued_ = true;
    QMetaObject::invokeMethod(this, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired())
            return;
        refreshQueued_ = false;
        refresh();
    }, Qt::QueuedConnection);
}

void BlenderSidePanel::placeColumn()
{
    // The scroll area's own size: its viewport follows it only once it is shown.
    QScrollBar* bar = scroll_->verticalScrollBar();
    const int w = std::max(0, scroll_->width() - (bar->isVisibleTo(scroll_) ? bar->sizeHint().width() : 0));
    // At least as tall as the view, so the panel's surface shows below the last item.
    const int h = std::max(column_->heightForWidth(w), scroll_->height());
    if (column_->size() != QSize(w, h))
        column_->resize(w, h);
    else
        column_->relayoutNow();
}

void BlenderSidePanel::relayout()
{
    const int headerHeight = header_->sizeHint().height();
    header_->setGeometry(0, 0, width(), headerHeight);
    const int listHeight = std::max(0, height() - headerHeight);
    scroll_->setGeometry(0, headerHeight, width(), listHeight);
    const int fade = std::min(kFadeExtent, listHeight / 2);
    QScrollBar* bar = scroll_->verticalScrollBar();
    const int fadeWidth = std::max(0, width() - (bar->isVisibleTo(scroll_) ? bar->sizeHint().width() : 0));
    fadeTop_->setGeometry(0, headerHeight, fadeWidth, fade);
    fadeBottom_->setGeometry(0, height() - fade, fadeWidth, fade);
    fadeTop_->raise();
    fadeBottom_->raise();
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
