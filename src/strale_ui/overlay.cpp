/*
 * Shows modal dialogs above a window's pages and builds the cards and alert boxes they hold.
 * showDialog makes a route, fills it, pushes it on the root overlay, enters it in a shared list of
 * open routes and starts the opening animation. Closing reports the result and runs the animation
 * backwards; the end of that run takes the route away. The shortcut filter asks the shared list
 * which dialog is on top. A modal backdrop looks up its route, or else its window, and keeps a
 * separate layer there that dims everything around its box in step with the route's animation.
 */
#include "strale_ui/overlay.h"

#include "core/debug_log.h"
#include "strale_ui/button.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/root_overlay.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/strale_theme.h"
#include "strale_ui/theme/typography.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QGraphicsEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>

#include <algorithm>
#include <cmath>

namespace vel {

namespace {

// Kept in order of opening, newest last. The entries are QPointers because the list does not own
// the routes: a deleted route leaves a null entry, which topOf() sweeps out when it searches.
std::vector<QPointer<DialogRoute>>& openRoutes()
{
    static std::vector<QPointer<DialogRoute>> routes;
    return routes;
}

// The widget a shortcut belongs to: the shortcut's parent, or the first widget an action is added to.
QWidget* shortcutOwner(QObject* receiver)
{
    if (auto* widget = qobject_cast<QWidget*>(receiver))
        return widget;
    if (auto* shortcut = qobject_cast<QShortcut*>(receiver))
        return qobject_cast<QWidget*>(shortcut->parent());
    if (auto* action = qobject_cast<QAction*>(receiver)) {
        for (QObject* object : action->associatedObjects())
            if (auto* widget = qobject_cast<QWidget*>(object))
                return widget;
        // An action that was added to no widget still counts as belonging to the widget that is
        // its parent.
        return qobject_cast<QWidget*>(action->parent());
    }
    return nullptr;
}

// While a dialog is open, shortcuts of widgets outside it (the pages below, the editor's keymap) do not fire.
class ModalShortcutFilter : public QObject {
public:
    static void installOnce()
    {
        // One filter serves the whole application. It is a child of the application object, which
        // must therefore exist before the first call; later calls find the pointer set and do
        // nothing.
        static ModalShortcutFilter* filter = nullptr;
        if (!filter) {
            filter = new ModalShortcutFilter(QCoreApplication::instance());
            QCoreApplication::instance()->installEventFilter(filter);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Shortcut)
            return false;
        QWidget* owner = shortcutOwner(watched);
        if (!owner)
            return false;
        DialogRoute* top = DialogRoute::topOf(owner);
        // True swallows the shortcut. It passes when the window has no open dialog, or when the
        // owner is the top dialog or lies inside it. With dialog B opened over dialog A in one
        // window, A's shortcuts are held back until B starts to close.
        return top && top != owner && !top->isAncestorOf(owner);
    }

private:
    using QObject::QObject;
};

} // namespace

ScaleFadeEffect::ScaleFadeEffect(std::function<double()> scale, std::function<double()> opacity)
    : scale_(std::move(scale)), opacity_(std::move(opacity))
{
}

// Paints the widget from a pixmap of itself, so its geometry and layout stay untouched while it
// appears smaller or fainter. Both functions are asked on every draw, so an update() is enough to
// show the next animation step; an empty function counts as 1.0.
void ScaleFadeEffect::draw(QPainter* painter)
{
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    const QPointF centre = sourceBoundingRect(Qt::LogicalCoordinates).center();
    const double scale = scale_ ? scale_() : 1.0;
    painter->save();
    // Multiplied rather than set, so that an opacity already on the painter stays in force.
    painter->setOpacity(painter->opacity() * (opacity_ ? opacity_() : 1.0));
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // Moving the centre to the origin, scaling and moving back leaves the centre in place: at
    // scale 0.9 a point 10 pixels to its right is drawn 9 pixels to its right.
    painter->translate(centre);
    painter->scale(scale, scale);
    painter->translate(-centre);
    painter->drawPixmap(offset, pixmap);
    painter->restore();
}

namespace {

// A dialog's page scaled about its centre and faded, while the route opens or closes.
ScaleFadeEffect* dialogTransitionEffect(DialogRoute* route)
{
    // The functions live in the page's effect and must not outlive the route with a dangling
    // pointer. Once the route is gone they answer 1.0, which draws the page plain.
    QPointer<DialogRoute> guard(route);
    return new ScaleFadeEffect([guard] { return guard ? guard->scale() : 1.0; },
                               [guard] { return guard ? guard->opacity() : 1.0; });
}

// A box whose layout spacings follow the theme.
class ThemedBox : public KitWidget {
public:
    ThemedBox(std::function<void(const ThemeData&)> apply) : apply_(std::move(apply)) {}

protected:
    void relayout() override
    {
        // With no theme above it yet, the box leaves the spacings as they are.
        if (const ThemeData* t = maybeTheme())
            apply_(*t);
    }

private:
    std::function<void(const ThemeData&)> apply_;
};

void setSpacing(QBoxLayout* layout, double spacing)
{
    // Setting a spacing invalidates the layout even when it is the same, which would ask for another layout.
    const int value = static_cast<int>(std::lround(spacing));
    if (layout->spacing() != value)
        layout->setSpacing(value);
}

QBoxLayout* bareLayout(QBoxLayout::Direction direction, QWidget* parent)
{
    // The style's default margins and spacing are cleared, so that the only gaps are those the
    // caller sets.
    auto* layout = new QBoxLayout(direction, parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

TextStyle extensionsStyle(const ThemeData& theme, std::initializer_list<TextExtension> extensions)
{
    TextStyle style;
    for (TextExtension e : extensions)
        style = style.mergedWith(textExtensionStyle(e, &theme));
    return style;
}

} // namespace

DialogRoute::DialogRoute(QWidget* overlay, bool barrierDismissible, std::function<void(Result)> onResult,
                         Clock& clock, Scheduler& scheduler)
    : QWidget(overlay), barrierDismissible_(barrierDismissible), onResult_(std::move(onResult)),
      transition_(kTransitionMillis, clock, scheduler)
{
    // A click beside the content gives the route the focus, so Escape still reaches
    // keyPressEvent(), while Tab does not stop at the route itself.
    setFocusPolicy(Qt::ClickFocus);
    transitionListener_ = transition_.addListener([this] { transitionChanged(); });
    // Both ends of the animation are handled here, each checked against closing_: completed
    // matters only while the dialog stays open, dismissed only once close() has been called.
    statusListener_ = transition_.addStatusListener([this](AnimationStatus status) {
        if (status == AnimationStatus::completed && !closing_ && page_) {
            // Open: the page is drawn as it is again.
            page_->setGraphicsEffect(nullptr);
            // setGraphicsEffect(nullptr) has deleted the effect, so the pointer must be cleared
            // with it. close() also takes a null effect_ as the sign that a new one has to be
            // made.
            effect_ = nullptr;
        }
        if (status == AnimationStatus::dismissed && closing_)
            finished();
    });
}

void DialogRoute::setContent(QWidget* content, std::shared_ptr<const ThemeData> theme)
{
    // Kept apart from page_, which also includes the padding around the content: mousePressEvent()
    // measures against the content alone, so a press on that padding counts as outside the dialog.
    content_ = content;
    auto* scope = new StraleTheme(theme, this);
    const double padding = theme ? theme->density().containerPadding : 0.0;
    // Made inside the theme scope, so that the content is first shown (and measured) with its theme.
    scope->setChild(new DensityContainerPadding({padding, padding, padding, padding}, content, scope));
    page_ = scope;
    effect_ = dialogTransitionEffect(this);
    page_->setGraphicsEffect(effect_);
    page_->show();
    placePage();
}

// Maps the animation value to a scale. For t = 0.5 the curve is fed 0.85; for t = 0 it is fed 0.7,
// so the first scale is the curve's value at 0.7 and not 0.7 itself. At t = 1 both curves give 1,
// so changing from the opening to the closing curve causes no jump in a fully open dialog.
double DialogRoute::transitionScale(double t, bool closing)
{
    // The curve applies to the value already mapped into 0.7..1.
    const double v = 0.7 + 0.3 * t;
    return closing ? curves::easeIn.transform(v) : curves::easeOut.transform(v);
}

double DialogRoute::scale() const
{
    return transitionScale(transition_.value(), closing_);
}

// Fading uses the same curve in both directions, unlike the scale.
double DialogRoute::opacity() const
{
    return curves::easeOut.transform(transition_.value());
}

void DialogRoute::placePage()
{
    if (!page_)
        return;
    // An invalid, negative hint becomes zero, and a page larger than the route is cut to the
    // route's size. In a route 800 wide, a page of 300 starts at x = 250, and one that asks for
    // 1000 gets 800 and starts at 0.
    const QSize size = page_->sizeHint().expandedTo(QSize(0, 0)).boundedTo(this->size());
    page_->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

void DialogRoute::transitionChanged()
{
    if (effect_)
        effect_->update();
    // The backdrops' dim layers follow the page's scale and opacity.
    update();
}

// Starts the closing animation and hands the result over at once, without waiting for the
// animation. Calls after the first do nothing, so the first result is the one reported.
void DialogRoute::close(Result result)
{
    if (closing_)
        return;
    // Set before anything else: from here on topOf() passes over this route, scale() uses the
    // closing curve, and the status listener accepts the dismissed status as the end.
    closing_ = true;
    // Taken out of the member so that it can run only once. It is called as the last step, after
    // which no member is touched, so the handler may open another dialog.
    auto onResult = std::move(onResult_);
    onResult_ = nullptr;
    // An effect is still there when the dialog is closed during its opening, and that one is
    // reused. A fully open page has dropped its effect and needs a new one.
    if (page_ && !effect_) {
        effect_ = dialogTransitionEffect(this);
        page_->setGraphicsEffect(effect_);
    }
    transition_.reverse();
    if (onResult)
        onResult(std::move(result));
}

void DialogRoute::finished()
{
    hide();
    // Focus goes back to the widget that showDialog() found focused, provided there was one.
    if (restoreFocus_)
        restoreFocus_->setFocus(Qt::OtherFocusReason);
    // Not from inside the animation's own tick.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // An overlay that still holds the route takes it out; otherwise the route deletes
            // itself. The call is queued on the route, so Qt drops it if the route is destroyed
            // first.
            if (RootOverlay* overlay = RootOverlay::of(parentWidget()); overlay && overlay->contains(this))
                overlay->remove(this);
            else
                deleteLater();
        },
        Qt::QueuedConnection);
}

// The search starts at the widget itself, so a route finds itself. Null, or a widget outside any
// dialog, gives null.
DialogRoute* DialogRoute::of(const QWidget* widget)
{
    for (auto* w = const_cast<QWidget*>(widget); w; w = w->parentWidget())
        if (auto* route = qobject_cast<DialogRoute*>(w))
            return route;
    return nullptr;
}

// Finds the newest route in the widget's window that is not closing. Dialogs in other windows do
// not count, and a dialog on its way out no longer blocks the shortcuts of what lies beneath it.
DialogRoute* DialogRoute::topOf(const QWidget* widget)
{
    if (!widget)
        return nullptr;
    const QWidget* window = widget->window();
    auto& routes = openRoutes();
    std::erase_if(routes, [](const QPointer<DialogRoute>& r) { return r.isNull(); });
    for (auto it = routes.rbegin(); it != routes.rend(); ++it)
        if (!(*it)->closing_ && (*it)->window() == window)
            return *it;
    return nullptr;
}

void DialogRoute::resizeEvent(QResizeEvent*)
{
    placePage();
}

bool DialogRoute::event(QEvent* event)
{
    // The page asked for another size.
    if (event->type() == QEvent::LayoutRequest)
        placePage();
    return QWidget::event(event);
}

void DialogRoute::mousePressEvent(QMouseEvent* event)
{
    // Everything that reaches the route stops here; the pages below never see it.
    event->accept();
    const QPoint at = event->position().toPoint();
    // Remembered for the release, which dismisses the dialog only if the press began outside. A
    // drag that starts in the content and ends beside it, such as a text selection, therefore
    // closes nothing.
    pressedOutside_ = !(content_ && content_->isVisible() && content_->rect().contains(content_->mapFrom(this, at)));
}

void DialogRoute::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    const bool outside = pressedOutside_;
    pressedOutside_ = false;
    if (outside && barrierDismissible_ && event->button() == Qt::LeftButton)
        close();
}

void DialogRoute::wheelEvent(QWheelEvent* event)
{
    event->accept();
}

void DialogRoute::keyPressEvent(QKeyEvent* event)
{
    // Escape cancels a dialog that a tap beside it would cancel; the keys go no further than the dialog.
    if (event->key() == Qt::Key_Escape && barrierDismissible_ && !closing_) {
        close();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool DialogRoute::focusNextPrevChild(bool next)
{
    // Focus goes round inside the page.
    std::vector<QWidget*> chain;
    // The focus chain is a ring through the whole window, so the walk ends on coming back to the
    // page. Only enabled, visible widgets inside the page that accept Tab are collected.
    if (page_)
        for (QWidget* w = page_->nextInFocusChain(); w && w != page_; w = w->nextInFocusChain())
            if (page_->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this) && w->isEnabled())
                chain.push_back(w);
    // True tells Qt that the key has been dealt with, so even a page with nothing to focus does
    // not let the focus out to the pages below.
    if (chain.empty())
        return true;
    QWidget* current = QApplication::focusWidget();
    auto it = std::find(chain.begin(), chain.end(), current);
    QWidget* target;
    // The focus may be on the route itself, as it is right after showDialog(): Tab then goes to
    // the first widget and Backtab to the last. Otherwise it wraps: with A, B and C, Tab on C
    // leads to A and Backtab on A leads to C.
    if (it == chain.end())
        target = next ? chain.front() : chain.back();
    else if (next)
        target = std::next(it) == chain.end() ? chain.front() : *std::next(it);
    else
        target = it == chain.begin() ? chain.back() : *std::prev(it);
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

// Without an overlay above the context it returns null, and neither the builder nor onResult is
// called. Otherwise the builder gets the route before it is on the overlay, so that the content
// can keep it and call close() later.
DialogRoute* showDialog(QWidget* context, const std::function<QWidget*(DialogRoute&)>& builder,
                        std::function<void(DialogRoute::Result)> onResult, DialogOptions options)
{
    RootOverlay* overlay = RootOverlay::of(context);
    if (!overlay) {
        debugLog("showDialog: no overlay above the context");
        return nullptr;
    }
    ModalShortcutFilter::installOnce();
    auto* route = new DialogRoute(overlay, options.barrierDismissible, std::move(onResult),
                                  options.clock ? *options.clock : systemClock(),
                                  options.scheduler ? *options.scheduler : qtScheduler());
    // The theme is taken from the context, because the route hangs under the overlay and not under
    // the widget that asked for it.
    route->setContent(builder(*route), StraleTheme::sharedOf(context));
    // Must come before the route takes the focus below, or closing would try to return the focus
    // to the route.
    route->restoreFocus_ = QApplication::focusWidget();
    overlay->pushRoute(route);
    openRoutes().emplace_back(route);
    // setContent() placed the page before the route was pushed, so it is centred again for the
    // size the route has now.
    route->placePage();
    route->setFocus(Qt::OtherFocusReason);
    route->transition_.forward();
    return route;
}

// The text colour is looked up from the theme at the scope asked about, not fixed here; without a
// theme the style carries no colour of the card's own.
Card::Card(QWidget* child, QWidget* parent) : RoundedBox(parent)
{
    setInheritedTextStyle(this, TextStyleSource([](const QWidget& scope) {
        TextStyle style;
        if (const ThemeData* theme = StraleTheme::maybeOf(&scope))
            style.colour = theme->colourScheme()[ColourRole::cardForeground];
        return style;
    }));
    setChild(child);
}

// Shares one member with setPaddingResolver(), so the later call wins. An empty value goes back to
// the density's container padding, which look() uses when no function is set.
void Card::setPadding(std::optional<EdgeInsets> padding)
{
    if (padding)
        padding_ = [p = *padding](const ThemeData&) { return p; };
    else
        padding_ = nullptr;
    rebuild();
}

void Card::setPaddingResolver(std::function<EdgeInsets(const ThemeData&)> resolver)
{
    padding_ = std::move(resolver);
    rebuild();
}

// The fill takes up no room, so a repaint will do; padding, radius and border width go through
// rebuild() instead.
void Card::setFilled(bool filled)
{
    filled_ = filled;
    update();
}

void Card::setFillColor(std::optional<Argb> colour)
{
    fillColor_ = colour;
    update();
}

void Card::setFillRole(std::optional<ColourRole> role)
{
    fillRole_ = role;
    update();
}

void Card::setBorderRole(std::optional<ColourRole> role)
{
    borderRole_ = role;
    update();
}

void Card::setBorderRadius(std::optional<BorderRadius> radius)
{
    radius_ = radius;
    rebuild();
}

void Card::setBorderColor(std::optional<Argb> colour)
{
    borderColor_ = colour;
    rebuild();
}

void Card::setBorderWidth(std::optional<double> width)
{
    borderWidth_ = width;
    rebuild();
}

void Card::setClipBehavior(ClipBehavior clip)
{
    clip_ = clip;
    rebuild();
}

// Works out the look from the theme each time. An explicit colour beats a role, and a role beats
// the default: an unfilled card takes the card colour, a filled one with nothing set takes the
// border role.
RoundedBox::Look Card::look() const
{
    const ThemeData& t = theme();
    const ColourScheme& scheme = t.colourScheme();
    Look l;
    // A card that is not filled ignores the fill colour.
    const Argb fill = fillColor_ ? *fillColor_ : scheme[fillRole_.value_or(ColourRole::border)];
    l.fill = filled_ ? fill : scheme[ColourRole::card];
    l.border = borderColor_ ? *borderColor_ : scheme[borderRole_.value_or(ColourRole::muted)];
    l.borderWidth = borderWidth_.value_or(1.0);
    l.radius = radius_.value_or(ThemeData::borderRadiusXl());
    l.clip = clip_;
    l.clipRadius = subtractByBorder(l.radius, l.borderWidth);
    const double p = t.density().containerPadding;
    l.padding = padding_ ? padding_(t) : EdgeInsets{p, p, p, p};
    return l;
}

// Filled from the start, because look() ignores fill roles on an unfilled card, and AlertDialog
// relies on its popover role being shown.
ModalContainer::ModalContainer(QWidget* child, QWidget* parent) : SurfaceCard(child, parent)
{
    setFilled(true);
    setBorderWidth(1.0);
    setClipBehavior(ClipBehavior::none);
}

// The dim around a modal backdrop's child. It covers its host (the dialog route, or the window) above
// everything else there, takes no pointer input, and leaves the child's rounded box clear (an even-odd
// fill). Inside a route it follows the page's scale and opacity.
class SurfaceBarrierLayer : public QWidget {
public:
    SurfaceBarrierLayer(ModalBackdrop* backdrop, QWidget* host) : QWidget(host), backdrop_(backdrop)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        // No layout manages the layer, so it watches its host for size changes and covers it anew
        // after each.
        host->installEventFilter(this);
    }

    void place()
    {
        if (!parentWidget())
            return;
        setGeometry(parentWidget()->rect());
        // Widgets added to the host later would lie above the dim; raising on each placement puts
        // it back on top.
        raise();
        setVisible(backdrop_ && backdrop_->isVisible());
        update();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            place();
        return false;
    }

    void paintEvent(QPaintEvent*) override
    {
        if (!backdrop_ || !backdrop_->isVisible())
            return;
        QWidget* host = parentWidget();
        const EdgeInsets p = backdrop_->padding();
        // The clear area is the backdrop's rectangle in host coordinates, drawn in by the padding
        // on each side.
        QRectF hole(QPointF(backdrop_->mapTo(host, QPoint(0, 0))), QSizeF(backdrop_->size()));
        hole = hole.adjusted(p.left, p.top, -p.right, -p.bottom);
        BorderRadius radius = backdrop_->borderRadius();
        double opacity = 1.0;
        if (auto* route = qobject_cast<DialogRoute*>(host); route && route->page()) {
            const double s = route->scale();
            const QPointF centre = QRectF(route->page()->geometry()).center();
            // The effect changes only how the page is drawn, so the hole has to be scaled about
            // the same centre by hand. With the centre at (400, 300) and s = 0.9, a 200 by 200
            // hole at (300, 200) becomes 180 by 180 at (310, 210).
            hole = QRectF(centre + (hole.topLeft() - centre) * s, hole.size() * s);
            radius = {radius.topLeft * s, radius.topRight * s, radius.bottomRight * s, radius.bottomLeft * s};
            opacity = route->opacity();
        }
        QPainterPath path;
        path.setFillRule(Qt::OddEvenFill);
        path.addRect(QRectF(rect()));
        QPainterPath cut;
        // Uniform corners at every use; the top-left one stands for all.
        cut.addRoundedRect(hole, radius.topLeft, radius.topLeft);
        path.addPath(cut);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(opacity);
        painter.fillPath(path, toQColor(backdrop_->barrierColor()));
    }

private:
    QPointer<ModalBackdrop> backdrop_;
};

ModalBackdrop::ModalBackdrop(QWidget* child, QWidget* parent) : KitWidget(parent)
{
    setChild(child);
}

ModalBackdrop::~ModalBackdrop()
{
    // The layer is a child of the host and not of the backdrop, so it would otherwise stay behind
    // until the host goes.
    delete barrierLayer_;
}

void ModalBackdrop::setChild(QWidget* child)
{
    if (replaceChild(this, child_, child))
        rebuild();
}

void ModalBackdrop::setBorderRadius(BorderRadius radius)
{
    radius_ = radius;
    placeBarrier();
}

void ModalBackdrop::setPadding(EdgeInsets padding)
{
    padding_ = padding;
    placeBarrier();
}

void ModalBackdrop::setBarrierColor(Argb colour)
{
    barrier_ = colour;
    placeBarrier();
}

// The padding is not added here or in relayout(): it only moves the edge of the clear area
// inwards.
QSize ModalBackdrop::sizeHint() const
{
    return child_ ? child_->sizeHint().expandedTo(QSize(0, 0)) : QSize(0, 0);
}

void ModalBackdrop::relayout()
{
    if (child_)
        child_->setGeometry(rect());
    placeBarrier();
}

bool ModalBackdrop::event(QEvent* event)
{
    const QEvent::Type type = event->type();
    // Sized by the child: when it asks for another size, so does the backdrop.
    if (type == QEvent::LayoutRequest)
        updateGeometry();
    const bool handled = KitWidget::event(event);
    if (type == QEvent::Show || type == QEvent::Hide || type == QEvent::Move || type == QEvent::ParentChange)
        placeBarrier();
    return handled;
}

// Brings the dim layer into line with where the backdrop is now, and can be called at any time. It
// runs after layout, show, hide, move and reparenting, since each of these can change the host,
// the hole or whether the layer is visible.
void ModalBackdrop::placeBarrier()
{
    QWidget* host = DialogRoute::of(this);
    if (!host)
        host = window();
    // A backdrop that is its own window, as before it is given a parent, has nothing around it to
    // dim.
    if (host == this) {
        delete barrierLayer_;
        return;
    }
    // After a move to another route or window the old layer covers the wrong host. Deleting it
    // clears the pointer, so the next check makes a new one.
    if (barrierLayer_ && barrierLayer_->parentWidget() != host)
        delete barrierLayer_;
    if (!barrierLayer_)
        barrierLayer_ = new SurfaceBarrierLayer(this, host);
    static_cast<SurfaceBarrierLayer*>(barrierLayer_.data())->place();
}

AlertDialog::AlertDialog(const QString& content, std::optional<QString> title, std::vector<QWidget*> actions,
                         std::string_view leading, std::optional<EdgeInsets> padding, QWidget* parent)
    : AlertDialog(new TextLabel(content), std::move(title), std::move(actions), leading, padding, parent)
{
}

AlertDialog::AlertDialog(QWidget* content, std::optional<QString> title, std::vector<QWidget*> actions,
                         std::string_view leading, std::optional<EdgeInsets> padding, QWidget* parent)
    : ModalBackdrop(nullptr, parent)
{
    struct Layouts {
        QBoxLayout* body = nullptr;
        QBoxLayout* head = nullptr;
        QBoxLayout* texts = nullptr;
        QBoxLayout* actions = nullptr;
    };
    // Shared with the box's function, which is made before the layouts exist and reads them at
    // each relayout. Body, head and texts must be set before a theme reaches the box; actions may
    // stay null.
    auto layouts = std::make_shared<Layouts>();
    // The spacings follow the theme's density.
    auto* bodyBox = new ThemedBox([layouts](const ThemeData& t) {
        const double g = t.density().spacing;
        const double p = t.density().containerPadding;
        setSpacing(layouts->body, 2 * g);
        setSpacing(layouts->head, 1.4 * p);
        setSpacing(layouts->texts, g);
        if (layouts->actions)
            setSpacing(layouts->actions, g);
    });
    layouts->body = bareLayout(QBoxLayout::TopToBottom, bodyBox);

    auto* headRow = new QWidget;
    layouts->head = bareLayout(QBoxLayout::LeftToRight, headRow);
    if (!leading.empty()) {
        auto* icon = withIconStyle(new IconLabel(leading), [](const ThemeData& t) {
            // A themed size of zero or less counts as not set and gives 32; a size of 24 stays 24.
            const double size = t.iconTheme().large.size > 0.0 ? t.iconTheme().large.size : 32.0;
            return IconStyle{size, t.colourScheme()[ColourRole::mutedForeground]};
        });
        layouts->head->addWidget(icon, 0, Qt::AlignTop);
    }
    auto* textColumn = new QWidget;
    layouts->texts = bareLayout(QBoxLayout::TopToBottom, textColumn);
    if (title)
        layouts->texts->addWidget(withTextStyle(new TextLabel(*title), [](const ThemeData& t) {
            return extensionsStyle(t, {TextExtension::xSmall, TextExtension::semiBold});
        }));
    if (content)
        layouts->texts->addWidget(withTextStyle(content, [](const ThemeData& t) {
            return extensionsStyle(t, {TextExtension::xSmall, TextExtension::muted});
        }));
    layouts->head->addWidget(textColumn, 1, Qt::AlignTop);
    layouts->body->addWidget(headRow, 0, Qt::AlignRight);

    // No actions, or an empty list: no row and no gap for it.
    std::erase(actions, nullptr);
    if (!actions.empty()) {
        actionRow_ = new QWidget;
        layouts->actions = bareLayout(QBoxLayout::LeftToRight, actionRow_);
        for (QWidget* action : actions)
            layouts->actions->addWidget(action);
        layouts->body->addWidget(actionRow_, 0, Qt::AlignRight);
    }

    // The body goes into the container when the dialog is first shown: placed there now, it would be
    // measured before any theme is above it.
    body_ = bodyBox;
    container_ = new ModalContainer;
    container_->setFillRole(ColourRole::popover);
    if (padding)
        container_->setPadding(padding);
    else
        container_->setPaddingResolver([](const ThemeData& t) {
            // Whole pixels, so that the box measures what it lays out.
            const double p = t.density().containerPadding;
            // With a container padding of 16 the products 22.4, 19.2, 22.4 and 9.6 become 22, 19,
            // 22 and 10.
            return EdgeInsets{std::round(1.4 * p), std::round(1.2 * p), std::round(1.4 * p), std::round(0.6 * p)};
        });
    container_->setBorderRadius(ThemeData::borderRadiusXxl());
    container_->setBorderWidth(1.0);
    container_->setBorderRole(ColourRole::popoverBorder);
    setChild(container_);
}

// Attaches the body ahead of the base handler, so the layout work that follows already includes
// it. The comparison with the container's child keeps later shows and moves from attaching it
// again.
bool AlertDialog::event(QEvent* event)
{
    // Attached once a theme is above (or, at the latest, once shown); never while Qt polishes the children.
    const bool themed = event->type() == QEvent::ParentChange && StraleTheme::maybeOf(this);
    if ((themed || event->type() == QEvent::Show) && body_ && container_->child() != body_)
        container_->setChild(body_);
    return ModalBackdrop::event(event);
}

// Until event() attaches it the body has no parent, so a dialog that was never themed or shown has
// to delete it. Once attached, it goes with its parent.
AlertDialog::~AlertDialog()
{
    if (body_ && !body_->parent())
        delete body_;
}

// Each text part is wrapped so that its style reaches whatever widget was passed in, and the
// members hold the wrappers. Parts that are null are left out, together with their gaps.
Basic::Basic(QWidget* leading, QWidget* title, QWidget* subtitle, QWidget* content, QWidget* parent)
    : KitWidget(parent), leading_(leading)
{
    attachChild(this, leading);
    if (title) {
        title_ = withTextStyle(title, [](const ThemeData& t) {
            return extensionsStyle(t, {TextExtension::small, TextExtension::medium});
        });
        attachChild(this, title_);
    }
    if (subtitle) {
        subtitle_ = withTextStyle(subtitle, [](const ThemeData& t) {
            return extensionsStyle(t, {TextExtension::xSmall, TextExtension::muted});
        });
        attachChild(this, subtitle_);
    }
    if (content) {
        content_ = withTextStyle(content,
                                 [](const ThemeData& t) { return extensionsStyle(t, {TextExtension::small}); });
        attachChild(this, content_);
    }
}

// Must use the same gaps as relayout(). With a spacing of 8, a 24 by 24 leading widget, a 100 by
// 20 title and an 80 by 16 subtitle give a width of 24 + 16 + 100 = 140 and a height of 20 + 16 +
// 2 = 38.
QSize Basic::sizeHint() const
{
    const ThemeData* theme = maybeTheme();
    if (!theme)
        return {0, 0};
    const double g = theme->density().spacing;
    int columnWidth = 0;
    int columnHeight = 0;
    for (const auto& w : {title_, subtitle_, content_})
        if (w) {
            columnWidth = std::max(columnWidth, w->sizeHint().width());
            columnHeight += w->sizeHint().height();
        }
    if (title_ && subtitle_)
        columnHeight += static_cast<int>(std::lround(0.25 * g));
    if (content_ && (title_ || subtitle_))
        columnHeight += static_cast<int>(std::lround(0.5 * g));
    const bool hasColumn = title_ || subtitle_ || content_;
    const QSize lead = leading_ ? leading_->sizeHint() : QSize(0, 0);
    const int width = lead.width() + (leading_ && hasColumn ? static_cast<int>(std::lround(2 * g)) : 0) + columnWidth;
    return {width, std::max(lead.height(), columnHeight)};
}

void Basic::relayout()
{
    const ThemeData* theme = maybeTheme();
    if (!theme)
        return;
    const double g = theme->density().spacing;
    const bool hasColumn = title_ || subtitle_ || content_;
    int x = 0;
    if (leading_) {
        const QSize lead = leading_->sizeHint();
        leading_->setGeometry(0, 0, lead.width(), lead.height());
        x = lead.width() + (hasColumn ? static_cast<int>(std::lround(2 * g)) : 0);
    }
    int columnHeight = 0;
    for (const auto& w : {title_, subtitle_, content_})
        if (w)
            columnHeight += w->sizeHint().height();
    const int titleGap = title_ && subtitle_ ? static_cast<int>(std::lround(0.25 * g)) : 0;
    const int contentGap = content_ && (title_ || subtitle_) ? static_cast<int>(std::lround(0.5 * g)) : 0;
    columnHeight += titleGap + contentGap;
    // The text column is centred in the height while the leading widget stays at the top: a column
    // of 38 in a height of 50 starts at 6. A column that is too tall starts at 0 and runs over at
    // the bottom.
    int y = std::max(0, (height() - columnHeight) / 2);
    const int w = std::max(0, width() - x);
    if (title_) {
        title_->setGeometry(x, y, w, title_->sizeHint().height());
        y += title_->sizeHint().height() + titleGap;
    }
    if (subtitle_) {
        subtitle_->setGeometry(x, y, w, subtitle_->sizeHint().height());
        y += subtitle_->sizeHint().height();
    }
    y += contentGap;
    if (content_)
        content_->setGeometry(x, y, w, content_->sizeHint().height());
}

// Puts a separator between neighbours but not at the ends: a, b, c becomes a, s, b, s, c. The
// function is called anew for each gap, since one widget cannot stand in two places; empty input
// gives an empty list.
std::vector<QWidget*> joinWidgets(const std::vector<QWidget*>& items, const std::function<QWidget*()>& makeSeparator)
{
    std::vector<QWidget*> result;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            result.push_back(makeSeparator());
        result.push_back(items[i]);
    }
    return result;
}

// Returns a wrapper without a parent, which the caller must place; the child becomes the wrapper's
// own. The style is worked out from the theme found at lookup, so it can be set up before any
// theme is above, and is empty until then.
QWidget* withTextStyle(QWidget* child, std::function<TextStyle(const ThemeData&)> style)
{
    auto* wrapper = new QWidget;
    bareLayout(QBoxLayout::TopToBottom, wrapper)->addWidget(child);
    setInheritedTextStyle(wrapper, TextStyleSource([style = std::move(style)](const QWidget& scope) {
        const ThemeData* theme = StraleTheme::maybeOf(&scope);
        return theme ? style(*theme) : TextStyle{};
    }));
    return wrapper;
}

QWidget* withIconStyle(QWidget* child, std::function<IconStyle(const ThemeData&)> style)
{
    auto* wrapper = new QWidget;
    bareLayout(QBoxLayout::TopToBottom, wrapper)->addWidget(child);
    setInheritedIconStyle(wrapper, IconStyleSource([style = std::move(style)](const QWidget& scope) {
        const ThemeData* theme = StraleTheme::maybeOf(&scope);
        return theme ? style(*theme) : IconStyle{};
    }));
    return wrapper;
}

} // namespace vel
