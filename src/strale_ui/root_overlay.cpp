/*
 * Keeps the window's widgets in one stacking order: a page at the bottom, then routes, then
 * entries inserted directly. Pages are swapped through place(), which puts the new one beneath the
 * layers, while insert() and pushRoute() meet in adopt(), which records a layer, sizes it and
 * raises the layers in list order. Widgets are held in QPointers, so one deleted from outside
 * leaves a null that the loops skip until the next adopt() prunes it.
 */
#include "strale_ui/root_overlay.h"

#include "strale_ui/theme/strale_theme.h"

#include <QCoreApplication>
#include <QEvent>
#include <QResizeEvent>

#include <algorithm>

namespace vel {

RootOverlay::RootOverlay(QWidget* parent) : QWidget(parent) {}

void RootOverlay::setPages(QWidget* pages)
{
    // Setting the current page again still goes on when pages are covered: that page is kept and
    // the covered ones are deleted.
    if (pages_ == pages && covered_.empty())
        return;
    if (pages_ != pages)
        delete pages_;
    for (QPointer<QWidget>& page : covered_)
        delete page;
    covered_.clear();
    place(pages);
}

void RootOverlay::pushPage(QWidget* page)
{
    if (!page || page == pages_)
        return;
    if (pages_) {
        pages_->hide();
        covered_.emplace_back(pages_);
    }
    place(page);
}

void RootOverlay::popPage()
{
    // Pages deleted from outside meanwhile are skipped.
    while (!covered_.empty() && !covered_.back())
        covered_.pop_back();
    if (covered_.empty())
        return;
    // With covered pages A and a deleted one under C, the null is dropped first, then C is deleted
    // and A shown.
    QWidget* below = covered_.back();
    covered_.pop_back();
    delete pages_;
    place(below);
}

void RootOverlay::place(QWidget* page)
{
    pages_ = page;
    if (page) {
        page->setParent(this);
        page->setGeometry(rect());
        // Lowering keeps the page beneath open layers; show() is needed because pushPage() hid a
        // page that now returns.
        page->lower();
        page->show();
    }
    updateGeometry();
}

QWidget* RootOverlay::insert(QWidget* entry, EntrySize size)
{
    return adopt(entry, false, size);
}

QWidget* RootOverlay::pushRoute(QWidget* route)
{
    return adopt(route, true, EntrySize::fill);
}

QWidget* RootOverlay::adopt(QWidget* entry, bool route, EntrySize size)
{
    prune();
    entry->setParent(this);
    Layer layer{entry, route, size};
    if (route) {
        // The reverse search finds the topmost route and base() points just past it: adding R2 to
        // [R1, E1] gives [R1, R2, E1]. Without a route, base() is the beginning, so the route goes
        // below the direct entries.
        auto above = std::find_if(layers_.rbegin(), layers_.rend(), [](const Layer& l) { return l.route; });
        layers_.insert(above.base(), layer);
    } else {
        layers_.push_back(layer);
    }
    entry->installEventFilter(this);
    fit(layer);
    restack();
    entry->show();
    return entry;
}

void RootOverlay::remove(QWidget* entry)
{
    const auto it = std::find_if(layers_.begin(), layers_.end(), [entry](const Layer& l) { return l.widget == entry; });
    if (it == layers_.end())
        return;
    layers_.erase(it);
    delete entry;
}

bool RootOverlay::contains(const QWidget* entry) const
{
    return std::any_of(layers_.begin(), layers_.end(), [entry](const Layer& l) { return l.widget == entry; });
}

std::vector<QWidget*> RootOverlay::stack() const
{
    std::vector<QWidget*> result;
    for (const Layer& layer : layers_)
        if (layer.widget)
            result.push_back(layer.widget);
    return result;
}

RootOverlay* RootOverlay::of(const QWidget* widget)
{
    for (auto* w = const_cast<QWidget*>(widget); w; w = w->parentWidget())
        if (auto* overlay = qobject_cast<RootOverlay*>(w))
            return overlay;
    return nullptr;
}

QSize RootOverlay::sizeHint() const
{
    return pages_ ? pages_->sizeHint() : QSize(0, 0);
}

void RootOverlay::prune()
{
    std::erase_if(layers_, [](const Layer& l) { return l.widget.isNull(); });
}

void RootOverlay::restack()
{
    if (pages_)
        pages_->lower();
    // raise() puts a widget on top of its siblings, so raising from first to last reproduces the
    // list's order.
    for (const Layer& layer : layers_)
        if (layer.widget)
            layer.widget->raise();
}

void RootOverlay::fit(const Layer& layer)
{
    if (!layer.widget)
        return;
    // A content entry keeps its position and changes size alone; expandedTo turns an invalid hint
    // of -1 × -1 into 0 × 0.
    if (layer.size == EntrySize::fill)
        layer.widget->setGeometry(rect());
    else
        layer.widget->resize(layer.widget->sizeHint().expandedTo(QSize(0, 0)));
}

bool RootOverlay::event(QEvent* event)
{
    // A child asked for a new size: content-sized entries follow their size hints.
    if (event->type() == QEvent::LayoutRequest)
        for (const Layer& layer : layers_)
            if (layer.size == EntrySize::content)
                fit(layer);
    // A new theme may resize them too; they are measured once everything below has taken it.
    if (event->type() == StraleTheme::changeEventType() || event->type() == StraleTheme::inheritedChangeEventType())
        QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
    return QWidget::event(event);
}

bool RootOverlay::eventFilter(QObject* watched, QEvent* event)
{
    // An entry's own layout changed.
    if (event->type() == QEvent::LayoutRequest) {
        for (const Layer& layer : layers_)
            if (layer.widget == watched && layer.size == EntrySize::content)
                fit(layer);
    }
    return QWidget::eventFilter(watched, event);
}

void RootOverlay::resizeEvent(QResizeEvent* event)
{
    if (pages_)
        pages_->setGeometry(QRect(QPoint(), event->size()));
    // A covered page keeps the window's size, so that it shows again as it was left.
    for (const QPointer<QWidget>& page : covered_)
        if (page)
            page->setGeometry(QRect(QPoint(), event->size()));
    // Content entries are left out, as their size follows the hint and not the window.
    for (const Layer& layer : layers_)
        if (layer.size == EntrySize::fill)
            fit(layer);
}

} // namespace vel
