/*
 * Shows notices either as overlay toasts or, in wide windows, as cards in a corner column. On the
 * desktop route a request enters the queue, the layer hears of it and builds a card, and the card
 * runs its own fade and countdown. A card that has faded out removes its request from the queue,
 * and that change makes the layer drop the card and shrink the column. The queue is thus the one
 * record of what is shown; the layer just follows it.
 */
#include "strale_ui/toast.h"

#include "core/debug_log.h"
#include "strale_ui/button.h"
#include "strale_ui/glyph_paint.h"
#include "strale_ui/overlay.h"
#include "strale_ui/overlay_toast.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/strale_theme.h"
#include "strale_ui/theme/support.h"
#include "strale_ui/theme/typography.h"

#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace vel {

namespace {

constexpr int kIconBox = 32;
constexpr double kIconGlyph = 18.0;
constexpr int kDrainHeight = 3;
constexpr double kCardRadius = 6.0;
constexpr std::int64_t kSizeMillis = 200;

struct SeverityLook {
    ColourRole accent;
    const char* glyph;
};

// The accent colours the drain bar alone; the glyph is what tells severities apart on a card
// without a timer.
SeverityLook severityLook(ToastSeverity severity)
{
    switch (severity) {
    case ToastSeverity::success:
        return {ColourRole::green, "circle-check"};
    case ToastSeverity::error:
        return {ColourRole::destructive, "circle-alert"};
    case ToastSeverity::info:
        break;
    }
    return {ColourRole::primary, "info"};
}

} // namespace

// ---- queue ----

DesktopToastQueue& DesktopToastQueue::instance()
{
    static DesktopToastQueue queue;
    return queue;
}

// Counting starts at 1, so a request left with the default key 0 does not clash with the first
// keys handed out.
std::uint64_t DesktopToastQueue::nextKey()
{
    static std::uint64_t next = 0;
    return ++next;
}

void DesktopToastQueue::add(ToastRequest request)
{
    requests_.push_back(std::move(request));
    notifyListeners();
}

void DesktopToastQueue::remove(std::uint64_t key)
{
    const std::size_t before = requests_.size();
    std::erase_if(requests_, [key](const ToastRequest& r) { return r.key == key; });
    if (requests_.size() != before)
        notifyListeners();
}

void showAppToast(QWidget* context, ToastSeverity severity, std::optional<QString> description, const QString& title,
                  const AppToastOptions& options)
{
    // An explicit option wins over the width. Without one, a window 899 wide gets the overlay and
    // one 900 wide the desktop queue; with no context widget either, the queue is used.
    bool overlay = false;
    if (options.isMobile)
        overlay = *options.isMobile;
    else if (context)
        overlay = context->window()->width() < 900;
    if (!overlay) {
        DesktopToastQueue::instance().add(
            {DesktopToastQueue::nextKey(), title, std::move(description), severity, options.showDuration});
        return;
    }
    // The overlay route needs a definite duration, so a day stands for no timer. The content
    // builder below captures the title and description by value, as it may run after this function
    // has returned.
    const std::chrono::milliseconds duration = options.showDuration.value_or(std::chrono::hours(24));
    OverlayToastOptions overlayOptions;
    overlayOptions.clock = options.clock;
    overlayOptions.scheduler = options.scheduler;
    showToast(
        context,
        [title, description](const AttachedToast&) { return makeToastCardContent(title, description); },
        duration, overlayOptions);
}

// ---- desktop card ----

struct DesktopToastCard::Metrics {
    // These defaults are what metrics() returns without a theme: the height stays 0, so the card
    // takes no room until a theme is found.
    double g = 8.0;
    int closeSide = 21;
    QRectF icon;
    QRectF text;
    double titleHeight = 0.0;
    double descriptionHeight = 0.0;
    QRectF close;
    double height = 0.0;
    TextStyle title;
    TextStyle description;
};

// Entry and countdown both start here, so the show duration includes the slide-in. The
// subscriptions are declared after the controllers they listen to and are therefore destroyed
// before them.
DesktopToastCard::DesktopToastCard(ToastRequest request, std::function<void()> onDismiss, Clock& clock,
                                   Scheduler& scheduler, QWidget* parent)
    : KitWidget(parent), request_(std::move(request)), onDismiss_(std::move(onDismiss)),
      entry_(kEntryMillis, clock, scheduler),
      close_(new IconButton("x", [this] { startClose(); }, IconButton::Options(ButtonVariance::outline), this))
{
    // An entry step changes both opacity and position. The card sets its own opacity; the layer
    // moves it on entryChanged.
    entryListener_ = entry_.addListener([this] {
        applyEntry();
        update();
        emit entryChanged();
    });
    entryStatusListener_ = entry_.addStatusListener([this](AnimationStatus status) {
        // The entry animation is back at its start. Checking closing_ ties the dismissal to
        // startClose(), not to that status alone.
        if (status == AnimationStatus::dismissed && closing_ && onDismiss_) {
            try {
                // The callback may lead to this card's destruction, so a local copy keeps the
                // function alive while it runs. Nothing after the call touches a member.
                const auto dismiss = onDismiss_;
                dismiss();
            } catch (const std::exception& error) {
                debugLogError("Toast onDismiss failed: ", error);
            }
        }
    });
    if (request_.showDuration) {
        // A zero or negative duration counts as 1 ms, so the countdown still has a length to run
        // and closes the card.
        progress_.emplace(std::max<std::int64_t>(1, request_.showDuration->count()), clock, scheduler);
        progressListener_ = progress_->addListener([this] { update(); });
        progressStatusListener_ = progress_->addStatusListener([this](AnimationStatus status) {
            if (status == AnimationStatus::completed)
                startClose();
        });
        progress_->forward();
    }
    entry_.forward();
    // Sets the opacity for the starting value directly, without relying on a first animation step
    // to do it.
    applyEntry();
}

void DesktopToastCard::applyEntry()
{
    // The card and its close button fade together; fully shown, nothing is in between.
    const double t = entry();
    // Qt deletes the effect when it is replaced by null, so a card that starts to close after
    // being fully shown gets a new one below.
    if (t >= 1.0) {
        setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(this);
        setGraphicsEffect(effect);
    }
    effect->setOpacity(t);
}

void DesktopToastCard::relayout()
{
    // The close button is the one child to place; the rest of the card is painted from the same
    // metrics.
    close_->setGeometry(metrics(width()).close.toRect());
}

double DesktopToastCard::entry() const
{
    // The value is clamped before easing. Closing runs the same curve backwards, since entry_ is
    // reversed.
    return curves::easeOutCubic.transform(std::clamp(entry_.value(), 0.0, 1.0));
}

double DesktopToastCard::remaining() const
{
    return progress_ ? 1.0 - progress_->value() : 1.0;
}

// Reached from the close button and from the end of the countdown, so a second call must do
// nothing.
void DesktopToastCard::startClose()
{
    if (closing_)
        return;
    // Set before reverse(), because the status listener dismisses the card only when this flag is
    // already true.
    closing_ = true;
    // Freezes the drain bar while the card fades out.
    if (progress_)
        progress_->stop();
    entry_.reverse();
}

void DesktopToastCard::pause()
{
    if (!closing_ && progress_)
        progress_->stop();
}

void DesktopToastCard::resume()
{
    // The pointer may leave while the card fades out; restarting the countdown then would set the
    // drain bar moving again. A countdown already running is left alone.
    if (closing_ || !progress_ || progress_->isAnimating())
        return;
    progress_->forward();
}

// The one source of the card's geometry: height, painting and close button placement use it, so
// they agree for a given width.
DesktopToastCard::Metrics DesktopToastCard::metrics(int width) const
{
    Metrics m;
    const ThemeData* theme = maybeTheme();
    if (!theme)
        return m;
    const Density& density = theme->density();
    m.g = density.spacing;
    const QSize closeSize = close_->sizeHint();
    m.closeSide = closeSize.width();
    const ColourScheme& scheme = theme->colourScheme();
    // Family and other attributes come from the inherited style, but weight and size are fixed, so
    // merges above cannot change those two.
    TextStyle base = inheritedTextStyle(this);
    base.weight = 400;
    base.size = 11.0;
    m.title = base;
    m.title.colour = scheme[ColourRole::foreground];
    m.description = base;
    m.description.colour = scheme[ColourRole::mutedForeground];
    const double g = m.g;
    m.icon = QRectF(g, g, kIconBox, kIconBox);
    const double textLeft = g + kIconBox + g;
    // The text gets what is left between icon and close button, with a gap on either side. At
    // width 320, spacing 8 and a button 21 wide, it starts at 48 and is 320 - 48 - 8 - 21 - 8 =
    // 235 wide; the button starts at 291. A very narrow card gives 0, not a negative width.
    const double textWidth = std::max(0.0, width - textLeft - g - m.closeSide - g);
    m.titleHeight = wrappedTextHeight(request_.title, m.title, textWidth, this);
    if (request_.description)
        m.descriptionHeight = wrappedTextHeight(*request_.description, m.description, textWidth, this);
    // The gap between title and description scales with the spacing: 3 px at spacing 8. Without a
    // description neither the gap nor its height is added.
    double textHeight = m.titleHeight;
    if (request_.description)
        textHeight += 0.375 * g + m.descriptionHeight;
    m.text = QRectF(textLeft, g, textWidth, textHeight);
    m.close = QRectF(width - g - m.closeSide, g, m.closeSide, closeSize.height());
    // The tallest of icon, text and button sets the row. If none exceeds the icon's 32 px, spacing
    // 8 gives 8 + 32 + 8 = 48, or 51 with the drain bar.
    const double row = std::max({double(kIconBox), textHeight, double(closeSize.height())});
    m.height = g + row + g + (request_.showDuration ? kDrainHeight : 0);
    return m;
}

int DesktopToastCard::heightForWidth(int width) const
{
    // Rounded up so that a fractional text height does not cut off the last line or the bar.
    return static_cast<int>(std::ceil(metrics(width).height));
}

QSize DesktopToastCard::sizeHint() const
{
    return {CanvasToastLayer::kWidth, heightForWidth(CanvasToastLayer::kWidth)};
}

QRect DesktopToastCard::closeButtonRect() const
{
    return close_->geometry();
}

void DesktopToastCard::paintEvent(QPaintEvent*)
{
    const ThemeData* theme = maybeTheme();
    if (!theme)
        return;
    const ColourScheme& scheme = theme->colourScheme();
    const Metrics m = metrics(width());
    const SeverityLook look = severityLook(request_.severity);
    const QRectF box(rect());

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(box, kCardRadius, kCardRadius);
    // The clip rounds the corners of the background and the drain bar, which are filled as plain
    // rectangles.
    painter.save();
    painter.setClipPath(outline);
    painter.fillRect(box, toQColor(scheme[ColourRole::popover]));

    // Severity glyph in an outlined box; drawn in the foreground colour so it shows on light schemes too.
    QPen iconBorder(toQColor(scheme[ColourRole::controlBorder]));
    // A 1 px pen is centred on its path, so the half-pixel inset keeps the outline inside the box
    // and on whole pixels.
    iconBorder.setWidthF(1.0);
    painter.setPen(iconBorder);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(m.icon.adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);
    paintIconGlyph(painter, m.icon, look.glyph, kIconGlyph, toQColor(scheme[ColourRole::foreground]));

    paintWrappedText(painter, QRectF(m.text.left(), m.text.top(), m.text.width(), m.titleHeight), request_.title, m.title);
    if (request_.description)
        paintWrappedText(painter,
                         QRectF(m.text.left(), m.text.top() + m.titleHeight + 0.375 * m.g, m.text.width(),
                                m.descriptionHeight),
                         *request_.description, m.description);

    if (request_.showDuration) {
        // The fraction is rounded to thousandths and splits the bar in two: with half the time
        // left, w is 500 and a 320 px card gets 160 px of accent. At 0 or 1000 the empty part is
        // skipped.
        const int w = static_cast<int>(std::lround(std::clamp(remaining(), 0.0, 1.0) * 1000.0));
        // For a QRectF, bottom() is top plus height, so a card 51 high has its bar from 48 to 51.
        const double barTop = box.bottom() - kDrainHeight;
        const double accentWidth = box.width() * w / 1000.0;
        painter.setPen(Qt::NoPen);
        if (w > 0)
            painter.fillRect(QRectF(0, barTop, accentWidth, kDrainHeight), toQColor(scheme[look.accent]));
        if (w < 1000)
            painter.fillRect(QRectF(accentWidth, barTop, box.width() - accentWidth, kDrainHeight),
                             toQColor(scaleAlpha(scheme[ColourRole::popoverBorder], 0.4)));
    }
    // Drops the clip, so the border drawn last lies over background and bar without being cut at
    // its edge.
    painter.restore();

    QPen border(toQColor(scheme[ColourRole::popoverBorder]));
    border.setWidthF(1.0);
    painter.setPen(border);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius - 0.5, kCardRadius - 0.5);
}

void DesktopToastCard::enterEvent(QEnterEvent*)
{
    pause();
}

void DesktopToastCard::leaveEvent(QEvent*)
{
    // Qt sends a parent no leave event when the pointer moves onto its child, so the countdown
    // stays paused over the close button as well.
    resume();
}

// ---- layer ----

CanvasToastLayer::CanvasToastLayer(QWidget* parent, Clock& clock, Scheduler& scheduler)
    : KitWidget(parent), clock_(clock), scheduler_(scheduler), sizeAnimation_(kSizeMillis, clock, scheduler)
{
    sizeListener_ = sizeAnimation_.addListener([this] { place(); });
    queueListener_ = DesktopToastQueue::instance().addListener([this] { onQueueChanged(); });
    // The layer sits at its parent's right edge, so it must move when the parent is resized.
    if (parent) {
        watchedParent_ = parent;
        parent->installEventFilter(this);
    }
    // Requests may have been queued before this layer existed; this gives them their cards.
    onQueueChanged();
}

CanvasToastLayer::~CanvasToastLayer() = default;

std::vector<DesktopToastCard*> CanvasToastLayer::cards() const
{
    std::vector<DesktopToastCard*> result;
    // A card may have been destroyed by other means, leaving a null pointer in the map; such
    // entries are skipped.
    for (std::uint64_t key : order_)
        if (const auto it = cards_.find(key); it != cards_.end() && it->second)
            result.push_back(it->second);
    return result;
}

int CanvasToastLayer::spacing() const
{
    const ThemeData* theme = maybeTheme();
    return theme ? static_cast<int>(theme->density().spacing) : 8;
}

double CanvasToastLayer::shownHeight() const
{
    const double t = curves::easeOut.transform(sizeAnimation_.value());
    // While animating, the height lies between the old and new targets: from 0 to 118, an eased
    // value of 0.5 gives 59. At rest it is exactly the target.
    return sizeAnimation_.isAnimating() ? fromHeight_ + (toHeight_ - fromHeight_) * t : toHeight_;
}

int CanvasToastLayer::columnHeight() const
{
    int height = 0;
    // The spacing follows the last card too: two cards 51 high at spacing 8 make 118.
    for (const DesktopToastCard* card : cards())
        height += card->heightForWidth(kWidth) + spacing();
    return height;
}

// Brings the cards in line with the queue: requests without a living card get one, cards without a
// request go, and the rest keep their running animations.
void CanvasToastLayer::onQueueChanged()
{
    const auto& requests = DesktopToastQueue::instance().requests();
    std::vector<std::uint64_t> order;
    for (const ToastRequest& request : requests) {
        order.push_back(request.key);
        if (cards_.count(request.key) && cards_[request.key])
            continue;
        // The callback holds the key, not the layer. It changes the queue, and the notification is
        // what brings the removal back here.
        const std::uint64_t key = request.key;
        auto* card = new DesktopToastCard(
            request, [key] { DesktopToastQueue::instance().remove(key); }, clock_, scheduler_, this);
        connect(card, &DesktopToastCard::entryChanged, this, &CanvasToastLayer::place);
        card->show();
        cards_[key] = card;
    }
    for (auto it = cards_.begin(); it != cards_.end();) {
        if (std::find(order.begin(), order.end(), it->first) == order.end()) {
            // Deleted later: the card's own dismissal may be what removed it.
            if (it->second) {
                it->second->hide();
                it->second->deleteLater();
            }
            it = cards_.erase(it);
        } else {
            ++it;
        }
    }
    // Must precede relayout(), which measures and places the cards in this order.
    order_ = std::move(order);
    relayout();
}

void CanvasToastLayer::relayout()
{
    const double target = columnHeight();
    if (target != toHeight_) {
        // Read before the target and the animation change, so a change in mid-animation carries on
        // from the height now shown instead of jumping.
        fromHeight_ = shownHeight();
        toHeight_ = target;
        sizeAnimation_.setValue(0.0);
        sizeAnimation_.forward();
    }
    place();
}

QSize CanvasToastLayer::sizeHint() const
{
    return {kWidth, static_cast<int>(std::ceil(shownHeight()))};
}

void CanvasToastLayer::place()
{
    const int g = spacing();
    int y = 0;
    // Gathers the card rectangles for setMask(). Qt takes an empty region to mean no mask, so a
    // single pixel stands in when no card is left; otherwise the shrinking, empty column would
    // block the pointer.
    QRegion mask;
    for (DesktopToastCard* card : cards()) {
        const int h = card->heightForWidth(kWidth);
        // The offset goes from 24 px at entry 0 through 12 at 0.5 to 0 when fully in.
        const int x = static_cast<int>(std::lround((1.0 - card->entry()) * kSlide));
        card->setGeometry(x, y, kWidth, h);
        mask += QRect(x, y, kWidth, h);
        y += h + g;
    }
    const int shown = static_cast<int>(std::ceil(shownHeight()));
    // With the queue empty, the layer stays until the column has finished shrinking.
    if (order_.empty() && !sizeAnimation_.isAnimating()) {
        setGeometry(0, 0, 0, 0);
        hide();
        return;
    }
    QWidget* parent = parentWidget();
    const int parentWidth = parent ? parent->width() : kWidth + 2 * g;
    // In a parent 1000 wide with spacing 8, the layer starts at 672. It is 344 wide, the extra 24
    // px being room for cards sliding in, and the parent clips what passes its edge.
    setGeometry(parentWidth - g - kWidth, g, kWidth + kSlide, shown);
    // Only the cards take the pointer; the rest of the column's box lets it through to the canvas.
    setMask(mask.isEmpty() ? QRegion(0, 0, 1, 1) : mask.intersected(QRect(0, 0, kWidth + kSlide, shown)));
    // isHidden() stays false when merely the parent is invisible, so show() is not called again in
    // that case.
    if (isHidden())
        show();
    raise();
}

bool CanvasToastLayer::eventFilter(QObject* watched, QEvent* event)
{
    // Cards have a fixed width, so a resized parent changes just the layer's position and place()
    // is enough. The event is passed on, not consumed here.
    if (watched == watchedParent_ && event->type() == QEvent::Resize)
        place();
    return KitWidget::eventFilter(watched, event);
}

} // namespace vel
