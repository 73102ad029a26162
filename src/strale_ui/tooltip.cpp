/*
 * Shows floating elements in the root overlay while the pointer is on a wrapped control, and draws
 * tooltip boxes and key caps. Tooltip and HoverCard work alike: show() builds the element, inserts
 * it with insertFloating and ties it to link_ through a LayerFollower, and hide() takes it away.
 * entry_ tells whether it is shown, so a repeated show() or hide() does nothing. Tooltip waits on
 * hover_ and acts on its status changes, while HoverCard shows at once and hides from a timer or
 * the card's own leave event.
 */
#include "strale_ui/tooltip.h"

#include "strale_ui/glyph_paint.h"
#include "strale_ui/root_overlay.h"
#include "strale_ui/surface.h"
#include "strale_ui/theme/strale_theme.h"
#include "strale_ui/theme/support.h"
#include "strale_ui/theme/typography.h"

#include <QEnterEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vel {

namespace {

// A floating entry: sized to its content, letting the pointer through.
QWidget* insertFloating(RootOverlay* overlay, QWidget* content, bool passThrough)
{
    // Without this a tooltip lying under the pointer would take it from the control, whose leave
    // event would then hide the tooltip.
    if (passThrough)
        content->setAttribute(Qt::WA_TransparentForMouseEvents);
    overlay->insert(content, RootOverlay::EntrySize::content);
    content->adjustSize();
    return content;
}

} // namespace

// ---- Tooltip ----

Tooltip::Tooltip(QWidget* child, FloatingBuilder builder, Alignment alignment, Alignment anchorAlignment, QWidget* parent,
                 Clock& clock, Scheduler& scheduler)
    : KitWidget(parent), child_(child), builder_(std::move(builder)), alignment_(alignment), anchor_(anchorAlignment),
      shownAlignment_(alignment), shownAnchor_(anchorAlignment), clock_(clock), hover_(500, clock, scheduler)
{
    adoptChild(this, child);
    link_.setTarget(this);
    // hover_ draws nothing and serves as the wait: reaching its end shows the element, falling
    // back to zero hides it.
    statusListener_ = hover_.addStatusListener([this](AnimationStatus status) {
        if (status == AnimationStatus::completed)
            show();
        else if (status == AnimationStatus::dismissed)
            hide();
    });
}

Tooltip::~Tooltip()
{
    // The listener goes first, so that no status change can call show() or hide() on a
    // half-destroyed object.
    statusListener_.reset();
    hide();
}

void Tooltip::setWaitDuration(std::chrono::milliseconds wait)
{
    hover_.setDuration(wait.count());
}

QSize Tooltip::sizeHint() const
{
    return child_ ? child_->sizeHint() : QSize();
}

QSize Tooltip::minimumSizeHint() const
{
    return child_ ? child_->minimumSizeHint() : QSize();
}

void Tooltip::relayout()
{
    if (child_)
        child_->setGeometry(rect());
}

void Tooltip::enterEvent(QEnterEvent*)
{
    enteredAt_ = clock_.nowMillisSinceEpoch();
    hover_.forward();
}

void Tooltip::leaveEvent(QEvent*)
{
    // A leave without a matching enter changes nothing.
    if (!enteredAt_)
        return;
    // The way back takes no time: a pending tooltip is cancelled, a shown one goes at once.
    hover_.setValue(0.0);
    enteredAt_.reset();
}

void Tooltip::show()
{
    if (entry_ || !builder_)
        return;
    RootOverlay* overlay = RootOverlay::of(this);
    // Without an overlay the tooltip is skipped; entry_ stays null, so the next completed wait
    // tries again.
    if (!overlay)
        return;
    Alignment alignment = alignment_;
    Alignment anchor = anchor_;
    if (const auto box = link_.targetRectIn(overlay)) {
        const double above = box->top();
        const double below = overlay->height() - box->top() - box->height();
        // An anchor in the lower half is judged by the room below, any other by the room above. In
        // an overlay 600 px high, a control at 560 with height 24 leaves 16 below and 560 above:
        // 16 is under 48 and 560 is more, so a bottom anchor flips to the top. When both sides are
        // tight the roomier one wins, and a tie keeps the wanted side.
        const bool flip = anchor.y > 0 ? (below < kFlipRoom && above > below) : (above < kFlipRoom && above < below);
        if (flip) {
            // Both points are mirrored together: with the defaults, top on bottom becomes bottom
            // on top, so the element still meets the control's edge instead of covering it.
            alignment.y = -alignment.y;
            anchor.y = -anchor.y;
        }
    }
    shownAlignment_ = alignment;
    shownAnchor_ = anchor;
    entry_ = insertFloating(overlay, builder_(), true);
    new LayerFollower(&link_, entry_, anchor, alignment);
}

void Tooltip::hide()
{
    if (!entry_)
        return;
    entry_->hide();
    entry_->deleteLater();
    // Cleared at once, so a show() before the deferred deletion builds a new element.
    entry_ = nullptr;
}

// ---- TooltipContainer ----

TooltipContainer::TooltipContainer(QWidget* child, std::optional<EdgeInsets> padding, QWidget* parent)
    : KitWidget(parent), child_(child), padding_(padding)
{
    adoptChild(this, child);
    // Text inside takes the control text style in the colour drawn on the primary colour.
    setInheritedTextStyle(this, TextStyleSource([](const QWidget& scope) {
        const ThemeData* theme = StraleTheme::maybeOf(&scope);
        if (!theme)
            return TextStyle{};
        TextStyle style = theme->typography().controlText;
        style.colour = theme->colourScheme()[ColourRole::primaryForeground];
        return style;
    }));
}

EdgeInsets TooltipContainer::padding() const
{
    if (padding_)
        return *padding_;
    const ThemeData* theme = maybeTheme();
    const double g = theme ? theme->density().spacing : 8.0;
    const double p = theme ? theme->density().containerPadding : 16.0;
    return {0.75 * p, 0.75 * g, 0.75 * p, 0.75 * g};
}

double TooltipContainer::margin() const
{
    const ThemeData* theme = maybeTheme();
    return 0.75 * (theme ? theme->density().spacing : 8.0);
}

QSize TooltipContainer::sizeHint() const
{
    const QSize content = child_ ? child_->sizeHint() : QSize();
    const EdgeInsets pad = padding();
    const double m = margin();
    // The last 2 is the 1 px outline on both sides. Without a theme, content of 100 × 20 gives 100
    // + 24 + 12 + 2 = 138 by 20 + 12 + 12 + 2 = 46.
    return {static_cast<int>(std::ceil(content.width() + pad.left + pad.right + 2 * m + 2)),
            static_cast<int>(std::ceil(content.height() + pad.top + pad.bottom + 2 * m + 2))};
}

void TooltipContainer::relayout()
{
    if (!child_)
        return;
    const EdgeInsets pad = padding();
    // Margin plus outline, the reverse of sizeHint(): at 138 px wide without a theme m is 7, the
    // child starts at 19 and gets 138 - 14 - 24 = 100. A box smaller than its frame gives the
    // child size 0, not a negative one.
    const double m = margin() + 1.0;
    child_->setGeometry(QRectF(m + pad.left, m + pad.top, std::max(0.0, width() - 2 * m - pad.left - pad.right),
                               std::max(0.0, height() - 2 * m - pad.top - pad.bottom))
                            .toRect());
}

void TooltipContainer::paintEvent(QPaintEvent*)
{
    const ThemeData* theme = maybeTheme();
    if (!theme)
        return;
    const double m = margin();
    const QRectF box = QRectF(rect()).adjusted(m, m, -m, -m);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(toQColor(theme->colourScheme()[ColourRole::tooltip]));
    QPen pen(toQColor(theme->colourScheme()[ColourRole::tooltipBorder]));
    pen.setWidthF(1.0);
    painter.setPen(pen);
    // The pen is centred on the path, so the half-pixel inset keeps the 1 px outline inside the
    // box, and radius 3.5 there comes out as 4 at the outer edge.
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 3.5, 3.5);
}

// ---- KeyboardDisplay ----

namespace {
constexpr double kCapPadX = 5.0;
constexpr double kCapPadY = 2.0;
} // namespace

KeyboardDisplay::KeyboardDisplay(std::vector<Key> keys, double spacing, QWidget* parent)
    : KitWidget(parent), keys_(std::move(keys)), spacing_(spacing)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QStringList KeyboardDisplay::labels() const
{
    QStringList result;
    for (const Key& key : keys_) {
        // A plain string is used as it stands, even when empty; only a LogicalKey gets the
        // replacement.
        if (const auto* logical = std::get_if<LogicalKey>(&key))
            result << (logical->label.isEmpty() ? QStringLiteral("?") : logical->label);
        else
            result << std::get<QString>(key);
    }
    return result;
}

TextStyle KeyboardDisplay::style() const
{
    TextStyle style = inheritedTextStyle(this);
    if (const ThemeData* theme = maybeTheme())
        style.colour = theme->colourScheme()[ColourRole::mutedForeground];
    return style;
}

QSize KeyboardDisplay::sizeHint() const
{
    const TextStyle s = style();
    double width = 0.0;
    const QStringList all = labels();
    // Each cap is its text plus 5 px padding and 1 px outline per side; paintEvent() repeats this
    // sum and must stay equal to it. Texts of 8 and 20 px at spacing 4 give 20 + 4 + 32 = 56.
    for (int i = 0; i < all.size(); ++i)
        width += (i > 0 ? spacing_ : 0.0) + textAdvance(all[i], s, this) + 2 * kCapPadX + 2;
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(lineHeightOf(s) + 2 * kCapPadY + 2))};
}

void KeyboardDisplay::paintEvent(QPaintEvent*)
{
    const ThemeData* theme = maybeTheme();
    if (!theme)
        return;
    const TextStyle s = style();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    double x = 0.0;
    for (const QString& label : labels()) {
        const double w = textAdvance(label, s, this) + 2 * kCapPadX + 2;
        const QRectF cap(x, 0, w, height());
        painter.setBrush(toQColor(theme->colourScheme()[ColourRole::muted]));
        QPen pen(toQColor(theme->colourScheme()[ColourRole::border]));
        pen.setWidthF(1.0);
        painter.setPen(pen);
        painter.drawRoundedRect(cap.adjusted(0.5, 0.5, -0.5, -0.5), 3.5, 3.5);
        paintTextLine(painter, cap.adjusted(kCapPadX + 1, kCapPadY + 1, -kCapPadX - 1, -kCapPadY - 1), label, s);
        x += w + spacing_;
    }
}

// ---- HoverCard ----

namespace {

// Holds the card and hides it as soon as the pointer leaves it.
class HoverCardEntry : public QWidget {
public:
    HoverCardEntry(QWidget* card, std::function<void()> onLeave) : onLeave_(std::move(onLeave))
    {
        adoptChild(this, card);
        card_ = card;
    }
    QSize sizeHint() const override { return card_ ? card_->sizeHint() : QSize(); }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        if (card_)
            card_->setGeometry(rect());
    }
    void leaveEvent(QEvent*) override
    {
        if (onLeave_)
            onLeave_();
    }

private:
    QPointer<QWidget> card_;
    std::function<void()> onLeave_;
};

} // namespace

HoverCard::HoverCard(QWidget* child, FloatingBuilder cardBuilder, QWidget* parent, Scheduler& scheduler)
    : KitWidget(parent), child_(child), builder_(std::move(cardBuilder)), scheduler_(scheduler)
{
    adoptChild(this, child);
    link_.setTarget(this);
}

HoverCard::~HoverCard()
{
    hideTimer_.reset();
    hide();
}

QSize HoverCard::sizeHint() const
{
    return child_ ? child_->sizeHint() : QSize();
}

QSize HoverCard::minimumSizeHint() const
{
    return child_ ? child_->minimumSizeHint() : QSize();
}

void HoverCard::relayout()
{
    if (child_)
        child_->setGeometry(rect());
}

void HoverCard::enterEvent(QEnterEvent*)
{
    show();
}

void HoverCard::leaveEvent(QEvent*)
{
    // Hidden shortly after, even when the pointer went onto the card.
    const QPointer<HoverCard> self(this);
    hideTimer_ = scheduler_.schedule(kHideDelayMillis, [self] {
        if (self)
            self->hide();
    });
}

bool HoverCard::eventFilter(QObject* watched, QEvent* event)
{
    return KitWidget::eventFilter(watched, event);
}

void HoverCard::show()
{
    if (entry_ || !builder_)
        return;
    RootOverlay* overlay = RootOverlay::of(this);
    if (!overlay)
        return;
    const QPointer<HoverCard> self(this);
    // The holder lives in the overlay and can outlast this object until its deferred deletion,
    // hence the guarded pointer.
    auto* holder = new HoverCardEntry(builder_(), [self] {
        if (self)
            self->hide();
    });
    // The pointer is not let through here: the holder needs its own leave event.
    entry_ = insertFloating(overlay, holder, false);
    new LayerFollower(&link_, entry_, Alignment::topLeft(), Alignment::bottomLeft());
}

void HoverCard::hide()
{
    if (!entry_)
        return;
    entry_->hide();
    // Deletion is deferred because this call can come from the holder's own leaveEvent(), which is
    // then still running.
    entry_->deleteLater();
    entry_ = nullptr;
}

} // namespace vel
