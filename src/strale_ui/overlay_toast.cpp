/*
 * Stacks short-lived toast cards over a root overlay and runs each one from slide-in to removal.
 * showToast finds the overlay, and a registry gives it one controller and one host widget, made at
 * the first toast. The controller holds the list and notifies; the host answers by making or
 * dropping a card per toast, with its own animation, timer and themed content. Timers and swipes
 * don't remove a toast directly: they reverse its animation, whose end asks the controller to
 * remove it, which notifies the host again. Layout, painting, hit testing and the pointer mask
 * share one geometry, computed afresh by looks().
 */
#include "strale_ui/overlay_toast.h"

#include "core/debug_log.h"
#include "strale_ui/overlay.h"
#include "strale_ui/root_overlay.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/strale_theme.h"
#include "strale_ui/theme/support.h"
#include "strale_ui/theme/typography.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace vel {

namespace {

// Keys start at 1, which leaves 0 free to mean "no toast" in hovered_, dragging_ and the lookups
// by key.
std::uint64_t nextToastKey()
{
    static std::uint64_t next = 0;
    return ++next;
}

// The entry owns the controller, while the host and the attached toasts keep raw pointers to it,
// so these hold only as long as the entry stays in the registry.
struct HostEntry {
    QPointer<RootOverlay> overlay;
    std::unique_ptr<ToastHostController> controller;
};

std::map<const RootOverlay*, HostEntry>& registry()
{
    static std::map<const RootOverlay*, HostEntry> map;
    return map;
}

} // namespace

// Listeners run before this returns, so with a host attached the builder has already been called
// when the caller gets the toast.
std::shared_ptr<AttachedToast> ToastHostController::add(ToastData data)
{
    auto toast = std::make_shared<AttachedToast>();
    toast->key = nextToastKey();
    toast->data = std::move(data);
    toast->controller = this;
    toasts_.push_back(toast);
    notifyListeners();
    return toast;
}

// Compares addresses only; an unknown or already removed toast changes nothing and notifies
// nobody.
void ToastHostController::remove(const AttachedToast* toast)
{
    const std::size_t before = toasts_.size();
    std::erase_if(toasts_, [toast](const auto& t) { return t.get() == toast; });
    if (toasts_.size() != before)
        notifyListeners();
}

// The options count only on the call that makes the host; later calls for the same overlay get the
// existing controller and ignore them.
ToastHostController* toastHostControllerOf(RootOverlay* overlay, const OverlayToastOptions& options)
{
    auto& map = registry();
    // An entry whose overlay is gone counts as missing, since a new overlay could be allocated at
    // the same address.
    if (const auto it = map.find(overlay); it != map.end() && it->second.overlay)
        return it->second.controller.get();
    HostEntry entry;
    entry.overlay = overlay;
    entry.controller = std::make_unique<ToastHostController>();
    // Taken before the move: the entry moves into the map, but the controller stays at the same
    // heap address.
    ToastHostController* controller = entry.controller.get();
    map[overlay] = std::move(entry);
    // The host lives as long as its overlay; the controller goes with it.
    QObject::connect(overlay, &QObject::destroyed, [overlay] { registry().erase(overlay); });
    auto* host = new OverlayToastHost(controller, options.clock ? *options.clock : systemClock(),
                                      options.scheduler ? *options.scheduler : qtScheduler());
    overlay->insert(host, RootOverlay::EntrySize::fill);
    return controller;
}

std::shared_ptr<AttachedToast> showToast(QWidget* context, ToastBuilder builder, std::chrono::milliseconds showDuration,
                                         const OverlayToastOptions& options)
{
    RootOverlay* overlay = RootOverlay::of(context);
    if (!overlay) {
        debugLog("showToast: no overlay above the context");
        return nullptr;
    }
    ToastData data;
    data.builder = std::move(builder);
    data.showDuration = showDuration;
    // Read here because the host lives in the overlay, where a theme set nearer to the context
    // would not be found.
    data.capturedTheme = StraleTheme::sharedOf(context);
    return toastHostControllerOf(overlay, options)->add(std::move(data));
}

// ---- host ----

struct OverlayToastHost::Card {
    std::shared_ptr<AttachedToast> toast;
    std::unique_ptr<AnimationController> entry;
    // Declared after the animation, so both subscriptions are destroyed before it.
    Subscription entryListener;
    Subscription statusListener;
    std::unique_ptr<TimerHandle> timer;
    bool closing = false;
    // In card widths, positive to the right: a drag of 80 px is 0.25.
    double drag = 0.0;      // f
    // Stays 0 until a swipe dismisses the card, then -1 (left) or 1 (right), adding a whole width
    // to the drag.
    double direction = 0.0; // d
    QPointer<StraleTheme> scope;
};

// For example, a settled 320 by 100 card at scale 0.9 and lift 12 is drawn 288 by 90, centred on
// the same x, with its bottom edge 12 px above the box's.
QRectF OverlayToastHost::CardLook::shown() const
{
    // Moved by the slide and drag, scaled about the bottom centre, then lifted.
    const QRectF moved = box.translated(shift);
    const QPointF pivot(moved.center().x(), moved.bottom());
    const QRectF scaled(pivot.x() - moved.width() * scale / 2.0, pivot.y() - moved.height() * scale,
                        moved.width() * scale, moved.height() * scale);
    return scaled.translated(0.0, -lift);
}

OverlayToastHost::OverlayToastHost(ToastHostController* controller, Clock& clock, Scheduler& scheduler, QWidget* parent)
    : QWidget(parent), controller_(controller), clock_(clock), scheduler_(scheduler), holder_(new QWidget(this))
{
    // Contents are laid out and drawn here, never shown as widgets.
    holder_->hide();
    // Without tracking, moves would arrive only while a button is held, and hovering could not
    // stop a timer.
    setMouseTracking(true);
    listener_ = controller_->addListener([this] { onChange(); });
    onChange();
}

OverlayToastHost::~OverlayToastHost() = default;

double OverlayToastHost::spacing() const
{
    const ThemeData* theme = StraleTheme::maybeOf(this);
    return theme ? theme->density().spacing : 8.0;
}

double OverlayToastHost::containerPadding() const
{
    const ThemeData* theme = StraleTheme::maybeOf(this);
    return theme ? theme->density().containerPadding : 16.0;
}

// Brings the cards in line with the controller's list in two passes: first cards for new toasts,
// then removal of cards whose toast is gone. Cards already there keep their animation and timer.
void OverlayToastHost::onChange()
{
    const auto& toasts = controller_->toasts();
    for (const auto& toast : toasts) {
        if (cards_.count(toast->key))
            continue;
        auto card = std::make_unique<Card>();
        card->toast = toast;
        card->entry = std::make_unique<AnimationController>(toast->data.entryMillis, clock_, scheduler_);
        // Stays valid after the card moves into the map, as only the owning pointer moves.
        Card* raw = card.get();
        card->entryListener = card->entry->addListener([this] { refresh(); });
        card->statusListener = card->entry->addStatusListener([this, raw](AnimationStatus status) {
            // The toast leaves the list only when the reversed animation has run back to its
            // start, so the closing card stays visible meanwhile. The closing flag keeps a
            // dismissed status from any other cause from removing it.
            if (status == AnimationStatus::dismissed && raw->closing)
                controller_->remove(raw->toast.get());
        });
        // With neither a captured theme nor one above the host, the card gets no content but still
        // runs its timer and goes away.
        auto theme = toast->data.capturedTheme ? toast->data.capturedTheme : StraleTheme::sharedOf(this);
        if (theme) {
            card->scope = new StraleTheme(theme, holder_);
            try {
                if (toast->data.builder)
                    card->scope->setChild(toast->data.builder(*toast));
            } catch (const std::exception& error) {
                // The card stays, without content, so the toast still times out and is removed in
                // the usual way.
                debugLogError("Toast builder failed: ", error);
            }
        }
        card->entry->forward();
        startTimer(*card);
        cards_[toast->key] = std::move(card);
    }
    for (auto it = cards_.begin(); it != cards_.end();) {
        const bool present = std::any_of(toasts.begin(), toasts.end(), [&](const auto& t) { return t->key == it->first; });
        if (present) {
            ++it;
            continue;
        }
        // The card holds only a weak pointer and the widget belongs to holder_, so erasing the
        // card alone would leave the content alive until the host goes.
        if (it->second->scope)
            it->second->scope->deleteLater();
        if (hovered_ == it->first)
            hovered_ = 0;
        if (dragging_ == it->first)
            dragging_ = 0;
        it = cards_.erase(it);
    }
    refresh();
}

// Replaces any running timer, so the toast gets its full duration again, not what was left of it.
void OverlayToastHost::startTimer(Card& card)
{
    card.timer.reset();
    Card* raw = &card;
    card.timer = scheduler_.schedule(card.toast->data.showDuration.count(), [this, raw] { startClose(*raw); });
}

// Reached from the timer and from a swipe; the flag makes a second call do nothing.
void OverlayToastHost::startClose(Card& card)
{
    if (card.closing)
        return;
    card.closing = true;
    card.timer.reset();
    card.entry->reverse();
}

bool OverlayToastHost::isTimerRunning(const AttachedToast* toast) const
{
    // A null toast looks up key 0, which no card has.
    const auto it = cards_.find(toast ? toast->key : 0);
    return it != cards_.end() && it->second->timer && it->second->timer->isActive();
}

QWidget* OverlayToastHost::contentOf(const AttachedToast* toast) const
{
    const auto it = cards_.find(toast ? toast->key : 0);
    return it != cards_.end() && it->second->scope ? it->second->scope->child() : nullptr;
}

// The index counts back from the newest toast, which is 0.
OverlayToastHost::CardLook OverlayToastHost::lookOf(const Card& card, int index, int count) const
{
    (void)count;
    CardLook look;
    look.index = index;
    const double p = containerPadding();
    int height = 0;
    if (card.scope && card.scope->child()) {
        QWidget* content = card.scope->child();
        height = content->hasHeightForWidth() ? content->heightForWidth(kWidth) : content->sizeHint().height();
    }
    // With padding 16, a host of 1000 by 800 and content 100 high, the box starts at x = 1000 - 24
    // - 320 = 656 and y = 800 - 24 - 100 = 676. Empty content gives a box of no height, which
    // paintEvent skips.
    look.box = QRectF(width() - 1.5 * p - kWidth, height ? this->height() - 1.5 * p - height : this->height(), kWidth,
                      height);
    const double t = curves::easeOutCubic.transform(std::clamp(card.entry->value(), 0.0, 1.0));
    // With spacing 8, the third newest card (index 2) has scale 0.81 and lift 24.
    look.scale = std::pow(0.9, index);
    look.lift = 1.5 * spacing() * index;
    // At the start of the entry the card sits its own height lower, and it rises to its place as t
    // reaches 1.
    look.shift = QPointF((card.drag + card.direction) * kWidth, (1.0 - t) * height);
    // Dragging fades too: 0.3 of a width leaves 0.7 of the opacity. After a dismissal at 0.6, the
    // sum is 1.6 and the clamp gives 0, so the card disappears at once while its animation runs
    // out.
    look.opacity = std::clamp(t * (1.0 - std::abs(card.drag + card.direction)), 0.0, 1.0);
    return look;
}

std::vector<OverlayToastHost::CardLook> OverlayToastHost::looks() const
{
    std::vector<CardLook> result;
    const auto& toasts = controller_->toasts();
    const int count = static_cast<int>(toasts.size());
    for (int i = 0; i < count; ++i) {
        const auto it = cards_.find(toasts[static_cast<std::size_t>(i)]->key);
        if (it != cards_.end())
            result.push_back(lookOf(*it->second, count - 1 - i, count));
    }
    return result;
}

// Run after every change that moves a card, since the mask must follow the drawn rectangles as
// well as the picture.
void OverlayToastHost::refresh()
{
    if (controller_->toasts().empty()) {
        hide();
        return;
    }
    // Qt takes an empty region as no mask at all, which would make the whole host catch the
    // pointer. While no card is visible, as at the first moment of a slide-in, one pixel stands
    // in.
    QRegion region;
    for (const CardLook& look : looks())
        if (look.opacity > 0.0)
            region += look.shown().toAlignedRect();
    // Only the cards take the pointer.
    setMask(region.isEmpty() ? QRegion(0, 0, 1, 1) : region);
    if (isHidden())
        show();
    update();
}

void OverlayToastHost::resizeEvent(QResizeEvent*)
{
    // Boxes are measured from the right and bottom edges, so a new size moves them all and the
    // mask with them.
    refresh();
}

void OverlayToastHost::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const auto& toasts = controller_->toasts();
    const std::vector<CardLook> all = looks();
    // Oldest first, so the newest toast is painted over the ones it stacks in front of.
    for (std::size_t i = 0; i < all.size() && i < toasts.size(); ++i) {
        const CardLook& look = all[i];
        const auto it = cards_.find(toasts[i]->key);
        if (it == cards_.end() || !it->second->scope || look.opacity <= 0.0 || look.box.height() <= 0)
            continue;
        StraleTheme* scope = it->second->scope;
        // holder_ is hidden and has no layout to size its children, so the scope gets the card's
        // unscaled size here; the scale is applied when the pixmap is drawn.
        scope->resize(kWidth, static_cast<int>(look.box.height()));
        // Rendered without the window background, so the card's rounded corners stay clear.
        const qreal ratio = devicePixelRatioF();
        // Sized in device pixels to stay sharp: at ratio 2, a 320 by 100 card gets 640 by 200.
        QPixmap pixmap(scope->size() * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        scope->render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
        painter.save();
        painter.setOpacity(look.opacity);
        painter.drawPixmap(look.shown(), pixmap, QRectF(pixmap.rect()));
        painter.restore();
    }
}

// Tests the rectangles as drawn, after drag, scale and lift; null when the position is on no card.
OverlayToastHost::Card* OverlayToastHost::cardAt(QPointF position)
{
    const auto& toasts = controller_->toasts();
    const std::vector<CardLook> all = looks();
    // The newest is on top.
    for (std::size_t i = all.size(); i-- > 0;) {
        if (i >= toasts.size() || !all[i].shown().contains(position))
            continue;
        const auto it = cards_.find(toasts[i]->key);
        if (it != cards_.end())
            return it->second.get();
    }
    return nullptr;
}

void OverlayToastHost::setHovered(Card* card)
{
    const std::uint64_t key = card ? card->toast->key : 0;
    // Moves within the same card end here, so they don't touch its timer.
    if (key == hovered_)
        return;
    if (hovered_) {
        // Leaving restarts the full duration.
        if (const auto it = cards_.find(hovered_); it != cards_.end() && !it->second->closing)
            startTimer(*it->second);
    }
    hovered_ = key;
    if (card)
        card->timer.reset();
}

void OverlayToastHost::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF position = event->position();
    if (dragging_) {
        if (const auto it = cards_.find(dragging_); it != cards_.end()) {
            Card& card = *it->second;
            // The first move after the press turns it into a drag, so a plain click never counts
            // as a swipe.
            if (!dragStarted_) {
                dragStarted_ = true;
                card.timer.reset();
            }
            card.drag += (position.x() - dragLast_.x()) / kWidth;
            dragLast_ = position;
            refresh();
        }
        return;
    }
    setHovered(cardAt(position));
}

void OverlayToastHost::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    Card* card = cardAt(event->position());
    if (!card || event->button() != Qt::LeftButton)
        return;
    dragging_ = card->toast->key;
    dragStarted_ = false;
    dragLast_ = event->position();
}

void OverlayToastHost::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    const std::uint64_t key = dragging_;
    const bool started = dragStarted_;
    dragging_ = 0;
    dragStarted_ = false;
    const auto it = cards_.find(key);
    if (!key || !started || it == cards_.end())
        return;
    Card& card = *it->second;
    // Exactly half a width (160 px) is not enough: the card then goes back to its place and its
    // timer starts over.
    if (card.drag < -0.5) {
        card.direction = -1.0;
        startClose(card);
    } else if (card.drag > 0.5) {
        card.direction = 1.0;
        startClose(card);
    } else {
        card.drag = 0.0;
        startTimer(card);
    }
    refresh();
    // Hover is not followed during a drag, so it is worked out again from the release point.
    setHovered(cardAt(event->position()));
}

void OverlayToastHost::leaveEvent(QEvent*)
{
    // A drag may carry the pointer off the host; hover then waits for the release.
    if (!dragging_)
        setHovered(nullptr);
}

// ---- content ----

QWidget* makeToastCardContent(const QString& title, const std::optional<QString>& description)
{
    auto* titleLabel = new TextLabel(title);
    titleLabel->addExtension(TextExtension::small).addExtension(TextExtension::medium);
    TextLabel* subtitle = nullptr;
    if (description) {
        subtitle = new TextLabel(*description);
        subtitle->addExtension(TextExtension::xSmall).addExtension(TextExtension::muted);
    }
    return new SurfaceCard(new Basic(nullptr, titleLabel, subtitle));
}

} // namespace vel
