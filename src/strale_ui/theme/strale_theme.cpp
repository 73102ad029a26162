#include "strale_ui/theme/strale_theme.h"

#include "strale_ui/button.h"
#include "strale_ui/kit_widget.h"

#include <QCoreApplication>
#include <QResizeEvent>

#include <stdexcept>
#include <vector>

namespace vel {

StraleTheme::StraleTheme(std::shared_ptr<const ThemeData> data, QWidget* parent)
    : QWidget(parent), data_(std::move(data))
{
}

void StraleTheme::setData(std::shared_ptr<const ThemeData> data)
{
    data_ = std::move(data);
    restyleDescendants(this, changeEventType());
}

void StraleTheme::setChild(QWidget* child)
{
    if (replaceFillingChild(this, child_, child))
        updateGeometry();
}

namespace {
// Every read of the theme walks up the parents: one pointer comparison per level (the class is final).
bool isTheme(const QObject* object)
{
    return object->metaObject() == &StraleTheme::staticMetaObject;
}
} // namespace

StraleTheme* StraleTheme::scopeOf(const QWidget* widget)
{
    for (auto* w = const_cast<QWidget*>(widget); w; w = w->parentWidget())
        if (isTheme(w))
            return static_cast<StraleTheme*>(w);
    return nullptr;
}

const ThemeData* StraleTheme::maybeOf(const QWidget* widget)
{
    const StraleTheme* scope = scopeOf(widget);
    return scope ? scope->data_.get() : nullptr;
}

std::shared_ptr<const ThemeData> StraleTheme::sharedOf(const QWidget* widget)
{
    const StraleTheme* scope = scopeOf(widget);
    return scope ? scope->data_ : nullptr;
}

const ThemeData& StraleTheme::of(const QWidget* widget)
{
    const ThemeData* data = maybeOf(widget);
    if (!data)
        throw std::logic_error("StraleTheme.of: no StraleTheme above this widget");
    return *data;
}

QEvent::Type StraleTheme::changeEventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QEvent::Type StraleTheme::inheritedChangeEventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QSize StraleTheme::sizeHint() const
{
    return child_ ? child_->sizeHint() : QSize(0, 0);
}

QSize StraleTheme::minimumSizeHint() const
{
    return child_ ? child_->minimumSizeHint() : QSize(0, 0);
}

void StraleTheme::resizeEvent(QResizeEvent* event)
{
    if (child_)
        child_->setGeometry(QRect(QPoint(), event->size()));
}

void restyleDescendants(QWidget* root, QEvent::Type type)
{
    std::vector<QWidget*> pending;
    // Kit widgets without a layout place their children again: each gets one layout request. A child's
    // updateGeometry() would post one per child (and to plain parents, which ignore it), and Qt merges
    // repeated posts to one receiver by scanning every pending event: that grows with the square of the
    // widgets restyled.
    std::vector<QWidget*> relayout;
    const auto pushChildren = [&pending, &relayout](QWidget* parent) {
        bool anyChild = false;
        for (QObject* child : parent->children())
            if (child->isWidgetType() && !isTheme(child)) {
                pending.push_back(static_cast<QWidget*>(child));
                anyChild = true;
            }
        if (anyChild && !parent->layout() && parent->isVisible() && qobject_cast<KitWidget*>(parent))
            relayout.push_back(parent);
    };
    pushChildren(root);
    while (!pending.empty()) {
        QWidget* w = pending.back();
        pending.pop_back();
        QEvent event(type);
        QCoreApplication::sendEvent(w, &event);
        // In a layout, this invalidates the widget's cached size in it (posting at most once per layout).
        if (const QWidget* parent = w->parentWidget(); parent && parent->layout())
            w->updateGeometry();
        w->update();
        pushChildren(w);
    }
    for (QWidget* parent : relayout)
        QCoreApplication::postEvent(parent, new QEvent(QEvent::LayoutRequest));
    root->updateGeometry();
}

} // namespace vel
