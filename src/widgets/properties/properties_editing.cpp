/*
 * Hosts the property editors: it scrolls their rows, keeps a focused field in view and commits
 * text fields. Widgets find their surroundings by walking up the parents to a scope, one carrying
 * the editing controller and one the outer scroll area and keyboard state, and they look again
 * when their parent changes. EnsureVisibleWhenFocused reports focus to the controller and centres
 * its field in the nearest scroll area. PropertiesScrollView shows its list in its own area or,
 * inside a suitable outer one, directly in itself. Much work is deferred by timers, so widget
 * lifetimes matter throughout.
 */
#include "widgets/properties/properties_editing.h"

#include "strale_ui/animation.h"
#include "strale_ui/surface.h"
#include "strale_ui/text_field.h"
#include "widgets/panel_layout.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace vel {

// ---- Controller ----

void PropertiesEditingController::setFieldFocused(FieldKey key, bool focused)
{
    // The results of insert and erase tell whether the set really changed. Reporting the same
    // focus twice, or clearing a key that was never set, therefore notifies no one.
    const bool changed = focused ? fields_.insert(key).second : fields_.erase(key) > 0;
    if (changed)
        notifyListeners();
}

// ---- Host ----

PropertiesHost::PropertiesHost(QWidget* parent) : KitWidget(parent) {}

void PropertiesHost::setChild(QWidget* child)
{
    if (child_ == child)
        return;
    // The host owns its child: a replaced one is deleted at once, so a caller must not keep using
    // it.
    if (child_)
        delete child_.data();
    child_ = child;
    adoptChild(this, child);
    updateGeometry();
    relayout();
}

// A minimum set on the child itself counts as well as the one it computes.
QSize PropertiesHost::sizeHint() const
{
    return child_ ? child_->sizeHint().expandedTo(child_->minimumSize()) : QSize(0, 0);
}

QSize PropertiesHost::minimumSizeHint() const
{
    return child_ ? child_->minimumSizeHint().expandedTo(child_->minimumSize()) : QSize(0, 0);
}

void PropertiesHost::relayout()
{
    if (child_)
        child_->setGeometry(rect());
}

bool PropertiesHost::event(QEvent* event)
{
    // A child asked for another size: so does this widget, up to the view that scrolls it.
    if (event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return KitWidget::event(event);
}

// ---- Scopes ----

PropertiesEditingScope::PropertiesEditingScope(PropertiesEditingController& controller, QWidget* child,
                                               QWidget* parent)
    : PropertiesHost(parent), controller_(controller)
{
    setChild(child);
}

// The search starts at the widget itself and ends at the first scope found, so with nested scopes
// the innermost one counts. Outside of any scope the result is null.
PropertiesEditingController* PropertiesEditingScope::maybeOf(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (auto* scope = qobject_cast<const PropertiesEditingScope*>(w))
            return &scope->controller();
    return nullptr;
}

PropertiesScrollControllerScope::PropertiesScrollControllerScope(QWidget* child, QScrollArea* controller,
                                                                 bool keyboardOpen, QWidget* parent)
    : PropertiesHost(parent), controller_(controller), keyboardOpen_(keyboardOpen)
{
    setChild(child);
    notifyDependents();
}

void PropertiesScrollControllerScope::setController(QScrollArea* controller)
{
    if (controller_ == controller)
        return;
    controller_ = controller;
    notifyDependents();
}

void PropertiesScrollControllerScope::setKeyboardOpen(bool keyboardOpen)
{
    if (keyboardOpen_ == keyboardOpen)
        return;
    keyboardOpen_ = keyboardOpen;
    notifyDependents();
}

void PropertiesScrollControllerScope::notifyDependents()
{
    // findChildren() searches all levels below. Each widget found then looks up its nearest scope
    // itself, so one that sits under an inner scope keeps using that.
    for (PropertiesScrollView* view : findChildren<PropertiesScrollView*>())
        view->scopeChanged();
    for (EnsureVisibleWhenFocused* field : findChildren<EnsureVisibleWhenFocused*>())
        field->dependenciesChanged();
}

bool PropertiesScrollControllerScope::event(QEvent* event)
{
    // The base class handles the event first, so the dependents look at the new parent chain only
    // after that.
    const bool handled = PropertiesHost::event(event);
    // Placed into the view it hands down: the containers below can scroll in it now.
    if (event->type() == QEvent::ParentChange)
        notifyDependents();
    return handled;
}

PropertiesScrollControllerScope* PropertiesScrollControllerScope::maybeOf(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (auto* scope = qobject_cast<const PropertiesScrollControllerScope*>(w))
            return const_cast<PropertiesScrollControllerScope*>(scope);
    return nullptr;
}

// ---- Focus visibility ----

EnsureVisibleWhenFocused::EnsureVisibleWhenFocused(QWidget* child, QWidget* focusWidget, QWidget* parent)
    : PropertiesHost(parent)
{
    setChild(child);
    setFocusWidget(focusWidget);
}

// Timers queued by this object hold only a weak pointer to alive_. A controller can be gone before
// the field, hence the test of its lifetime before the key is taken out; a key left behind would
// keep the page in its editing state.
EnsureVisibleWhenFocused::~EnsureVisibleWhenFocused()
{
    *alive_ = false;
    // Gone with the editor: the field no longer holds the focus as far as the page is concerned.
    if (registered_ && !registeredAlive_.expired())
        registered_->setFieldFocused(fieldKey(), false);
    if (focus_)
        focus_->removeEventFilter(this);
}

void EnsureVisibleWhenFocused::setFocusWidget(QWidget* focusWidget)
{
    if (focus_ == focusWidget)
        return;
    if (focus_)
        focus_->removeEventFilter(this);
    focus_ = focusWidget;
    if (focus_)
        focus_->installEventFilter(this);
}

bool EnsureVisibleWhenFocused::hasFocus() const { return focus_ && focus_->hasFocus(); }

bool EnsureVisibleWhenFocused::eventFilter(QObject* watched, QEvent* event)
{
    // The events are only observed: the result comes from the base class, and the editor still
    // receives its focus change.
    if (watched == focus_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        onFocusChanged(event->type() == QEvent::FocusIn);
    return PropertiesHost::eventFilter(watched, event);
}

bool EnsureVisibleWhenFocused::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange)
        dependenciesChanged();
    return PropertiesHost::event(event);
}

void EnsureVisibleWhenFocused::onFocusChanged(bool focused)
{
    if (focused) {
        updateEditingState(true);
        scheduleEnsureVisible();
        return;
    }
    // After the event that moved the focus: when it went to another property field, that one has
    // registered by then.
    QTimer::singleShot(0, this, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired())
            return;
        // The focus is asked for again instead of assuming it is lost, so a field that got it back
        // in the meantime stays registered.
        updateEditingState(hasFocus());
    });
}

void EnsureVisibleWhenFocused::updateEditingState(bool focused)
{
    PropertiesEditingController* controller = PropertiesEditingScope::maybeOf(this);
    // A field taken out of its scope while registered no longer finds the controller above it. The
    // remembered one is used then, provided it still lives, so that the key can be removed where
    // it was set.
    if (!controller && registered_ && !registeredAlive_.expired())
        controller = registered_;
    if (!controller)
        return;
    controller->setFieldFocused(fieldKey(), focused);
    registered_ = controller;
    registeredAlive_ = controller->lifetime();
}

// Acts on the change from closed to open, not on the open state, so repeated notifications do not
// scroll again. Being without a scope counts as closed.
void EnsureVisibleWhenFocused::dependenciesChanged()
{
    const PropertiesScrollControllerScope* scope = PropertiesScrollControllerScope::maybeOf(this);
    const bool keyboardOpen = scope && scope->keyboardOpen();
    // A field that already has the focus when the keyboard opens is brought into view.
    if (keyboardOpen && !lastKeyboardOpen_ && hasFocus())
        scheduleEnsureVisible();
    lastKeyboardOpen_ = keyboardOpen;
}

void EnsureVisibleWhenFocused::scheduleEnsureVisible()
{
    // After the frame (the view may be changing size with the keyboard), then the short wait.
    QTimer::singleShot(0, this, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired())
            return;
        // The field may have been hidden or destroyed during the wait, so both are tested before
        // scrolling.
        QTimer::singleShot(kDelayMillis, this, [this, alive] {
            if (alive.expired() || !isVisible())
                return;
            ensureVisible();
        });
    });
}

int EnsureVisibleWhenFocused::centredOffset(int current, int topInView, int boxHeight, int viewHeight, int maximum)
{
    // Centres the box in the view. From offset 100, a 40 high box at 350 in a 400 high view gives
    // 100 + 350 - 180 = 270; with a maximum of 200 the result is 200. A box near the top comes out
    // negative and ends at 0. The inner max() keeps the clamp's bounds in order if the maximum is
    // negative.
    const double target = current + topInView - (viewHeight - boxHeight) * 0.5;
    return std::clamp(static_cast<int>(std::lround(target)), 0, std::max(0, maximum));
}

void EnsureVisibleWhenFocused::ensureVisible()
{
    // Takes the nearest scroll area whose viewport holds this widget. A widget that sits on an
    // area but outside its viewport does not move with its content.
    QAbstractScrollArea* area = nullptr;
    for (QWidget* w = parentWidget(); w && !area; w = w->parentWidget())
        if (auto* candidate = qobject_cast<QAbstractScrollArea*>(w); candidate && candidate->viewport()->isAncestorOf(this))
            area = candidate;
    if (!area)
        return;
    QScrollBar* bar = area->verticalScrollBar();
    const int from = bar->value();
    const int to = centredOffset(from, mapTo(area->viewport(), QPoint()).y(), height(), area->viewport()->height(),
                                 bar->maximum());
    if (to == from)
        return;
    scroll_ = std::make_unique<AnimationController>(kScrollMillis);
    AnimationController* controller = scroll_.get();
    // The bar may be destroyed while the animation runs, so the listener holds a guarded pointer
    // to it.
    QPointer<QScrollBar> target = bar;
    scrollFollow_ = controller->addListener([controller, target, from, to] {
        if (!target)
            return;
        // The position is computed from the fixed start and end, not from the bar's current value,
        // so rounding does not add up. From 100 to 270, an eased value of 0.5 gives 185.
        const double t = curves::easeOutCubic.transform(controller->value());
        target->setValue(static_cast<int>(std::lround(from + (to - from) * t)));
    });
    controller->forward();
}

// ---- Scroll container ----

namespace {

void configureOwnArea(QScrollArea* area)
{
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
}

} // namespace

PropertiesScrollView::PropertiesScrollView(QWidget* parent) : KitWidget(parent), own_(new QScrollArea(this))
{
    configureOwnArea(own_);
    own_->viewport()->installEventFilter(this);
    scopeChanged();
}

PropertiesScrollView::~PropertiesScrollView()
{
    // Leave the overlay's view as it was.
    if (external_) {
        // The outer area can outlive this view, so the event filter is removed, and the scroll bar
        // policy is put back only if this view had switched it off.
        external_->viewport()->removeEventFilter(this);
        if (!userScroll_)
            external_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
}

QScrollArea* PropertiesScrollView::scrollArea() const { return external_ ? external_.data() : own_; }

void PropertiesScrollView::setFields(const std::vector<PanelField>& fields)
{
    // The sections are made anew with each list, so the collapsed ones are remembered by title. A
    // user who closed "Canvas" finds it closed again after other rows come or go.
    std::set<QString> collapsed;
    if (list_)
        for (PanelSection* section : list_->sections())
            if (!section->isExpanded())
                collapsed.insert(section->title());
    auto* list = new PanelList(fields, true);
    // As tall as its rows, whatever the view's height: a view of its own scrolls it.
    list->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    for (PanelSection* section : list->sections())
        if (collapsed.contains(section->title()))
            section->setExpanded(false);
    PanelList* old = list_;
    list_ = list;
    if (external_) {
        adoptChild(this, list);
    } else {
        // setWidget() deletes the widget the area holds. Taking the old list out first leaves its
        // deletion to the single delete below.
        own_->takeWidget();
        own_->setWidget(list);
        // setWidget gives the content a fill of its own; the panel's surface shows behind it.
        list->setAutoFillBackground(false);
    }
    delete old;
    updateGeometry();
    relayout();
}

void PropertiesScrollView::scopeChanged()
{
    const PropertiesScrollControllerScope* scope = PropertiesScrollControllerScope::maybeOf(this);
    QScrollArea* controller = scope ? scope->controller() : nullptr;
    // The overlay's view must be above this container, not one this container holds.
    if (controller && !controller->viewport()->isAncestorOf(this))
        controller = nullptr;
    // Attaching moves the list between parents, so it is done only when the area really changes;
    // the scroll check below runs either way.
    if (controller != external_)
        attach(controller);
    updateUserScroll();
}

void PropertiesScrollView::attach(QScrollArea* external)
{
    if (external_) {
        external_->viewport()->removeEventFilter(this);
        if (!userScroll_)
            external_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
    userScroll_ = true;
    external_ = external;
    if (external_) {
        external_->viewport()->installEventFilter(this);
        own_->hide();
        if (list_) {
            // The own area must give up the list before this widget adopts it, or it would still
            // treat the list as its content.
            own_->takeWidget();
            adoptChild(this, list_);
        }
    } else {
        if (list_) {
            own_->setWidget(list_);
            list_->setAutoFillBackground(false);
        }
        own_->show();
    }
    updateGeometry();
    relayout();
}

int PropertiesScrollView::availableHeight() const
{
    return external_ ? external_->viewport()->height() : height();
}

void PropertiesScrollView::updateUserScroll()
{
    // The height that counts is that of the part the user sees: the outer viewport if there is
    // one, else this widget.
    const bool enabled = availableHeight() >= kMinScrollableHeight;
    QScrollArea* area = scrollArea();
    if (enabled == userScroll_)
        return;
    // Stored before the policy is set. Showing or hiding the bar can resize the viewport, and the
    // event filter then calls this method again; it finds the new value in place and returns.
    userScroll_ = enabled;
    area->setVerticalScrollBarPolicy(enabled ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

bool PropertiesScrollView::eventFilter(QObject* watched, QEvent* event)
{
    QScrollArea* area = scrollArea();
    if (watched == area->viewport()) {
        // Turning the bar off only hides it, and Qt would still scroll on the wheel, so the event
        // is swallowed here. Scrolling from code, as ensureVisible() does, keeps working.
        if (event->type() == QEvent::Wheel && !userScroll_)
            return true;
        if (event->type() == QEvent::Resize)
            updateUserScroll();
    }
    return KitWidget::eventFilter(watched, event);
}

bool PropertiesScrollView::event(QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::ParentChange || type == QEvent::Show)
        scopeChanged();
    if (type == QEvent::LayoutRequest)
        updateGeometry();
    return KitWidget::event(event);
}

QSize PropertiesScrollView::sizeHint() const
{
    return list_ ? list_->sizeHint() : QSize(0, 0);
}

QSize PropertiesScrollView::minimumSizeHint() const
{
    // In the overlay's view the rows take their full height and that view scrolls them; in the own view
    // any height will do.
    if (external_ && list_)
        return {0, list_->sizeHint().height()};
    return {0, 0};
}

void PropertiesScrollView::relayout()
{
    // In an outer area the list is placed directly, at the larger of the widget's height and its
    // own: with rows 480 high in a widget of 300 it gets 480.
    if (external_) {
        if (list_)
            list_->setGeometry(0, 0, width(), std::max(height(), list_->sizeHint().height()));
        return;
    }
    own_->setGeometry(rect());
    updateUserScroll();
}

// ---- Editors ----

PropertiesEditor::PropertiesEditor(QString key, QWidget* parent) : PropertiesHost(parent), key_(std::move(key)) {}

namespace {

// Commits a field when it loses the focus: after its submit formatting, which would otherwise run only
// after this filter (filters installed later run first).
class FocusLossCommit : public QObject {
public:
    // The field is the parent, so this object needs no other owner and goes away with it.
    FocusLossCommit(TextField* field, std::function<void()> commit)
        : QObject(field), field_(field), commit_(std::move(commit))
    {
        if (QWidget* editor = field->editor())
            editor->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusOut && field_ && watched == field_->editor()) {
            // The commit reads the field's text, so the formatting must come first; a number
            // field's math expression has to be worked out before it can be parsed as a number.
            field_->formatSubmit();
            commit_();
        }
        // Never consumes the event, so the editor goes through its own focus loss as usual.
        return false;
    }

private:
    QPointer<TextField> field_;
    std::function<void()> commit_;
};

} // namespace

TextField* propertyTextField(const QString& text, bool number, QWidget* parent)
{
    auto* field = new TextField(text, parent);
    field->setVariant(TextFieldVariant::outline);
    field->setTextAlignVertical(Qt::AlignVCenter);
    if (number)
        field->setSubmitFormatters({TextInputFormatters::mathExpression()});
    return field;
}

void commitFieldOn(TextField* field, std::function<void()> commit, bool onUnfocusedChange)
{
    QPointer<TextField> guard(field);
    field->setOnSubmitted([guard, commit](const QString&) {
        // The commit may lead to the field being destroyed, so the guard is tested after it and
        // before the focus is cleared.
        commit();
        if (guard && guard->editor())
            guard->editor()->clearFocus();
    });
    if (onUnfocusedChange)
        field->setOnChanged([guard, commit](const QString&) {
            if (guard && !guard->hasFocusedEditor())
                commit();
        });
    // The unnamed object is not leaked, as the field owns it. The callback is moved only here,
    // after the handlers above took their copies.
    new FocusLossCommit(field, std::move(commit));
}

std::optional<double> parsePropertyNumber(const QString& text) { return parseNumberLiteral(text); }

std::optional<std::int64_t> roundHalfAwayFromZero(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    const double rounded = std::round(value);
    // 2^63 itself is out of range; everything below it converts exactly.
    if (rounded >= 9223372036854775808.0 || rounded < -9223372036854775808.0)
        return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

} // namespace vel
