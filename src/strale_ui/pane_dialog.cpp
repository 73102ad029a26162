/*
 * Shows modal panes over a blurred picture of the widget behind them, and builds the cards they
 * consist of. The show functions make a PaneRoute, push it onto the root overlay and open it. From
 * there setOpen() drives ctrl_, whose status changes lead to sync(), which builds or deletes the
 * pane, while its value changes lead to applyEffect() and a repaint that read the same fade() and
 * scale(). A close button or a press beside the pane goes through requestClose() to onClose_,
 * which PaneRoute answers by delivering its result and running the fade back.
 */
#include "strale_ui/pane_dialog.h"

#include "models/color.h"
#include "rendering/canvas/paint.h"
#include "strale_ui/button.h"
#include "strale_ui/gaussian_blur.h"
#include "strale_ui/overlay.h"
#include "strale_ui/root_overlay.h"
#include "strale_ui/theme/strale_theme.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/text_label.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace vel {
namespace {

constexpr double kRadius = 8.0;
constexpr std::int64_t kHoverMillis = 20;

Argb mix(Argb from, Argb to, double t) { return lerpColor(Color(from), Color(to), t).argb; }

// The bar above the content: the title at the start, the close control (if any) at the end, on the
// secondary surface with a bottom border.
class PaneTitleBar : public KitWidget {
public:
    PaneTitleBar(TextLabel* title, PaneCloseButton* close) : title_(title), close_(close)
    {
        adoptChild(this, title_);
        adoptChild(this, close_);
    }
    // The 20 is the 10 px margin at both ends and the 8 is the gap before the close control.
    // relayout() uses the same distances, so the two have to change together.
    QSize sizeHint() const override
    {
        const int closeWidth = close_ ? close_->sizeHint().width() + 8 : 0;
        return {20 + title_->sizeHint().width() + closeWidth, PaneDialog::kTitleBarHeight};
    }

protected:
    void relayout() override
    {
        const int closeWidth = close_ ? close_->sizeHint().width() : 0;
        // In a bar 300 wide with an 18 px close control the title ends at 300 - 10 - 18 - 8 = 264,
        // so it gets 254 px from x = 10, and the control starts at 272.
        const int titleRight = close_ ? width() - 10 - closeWidth - 8 : width() - 10;
        const int titleHeight = title_->sizeHint().height();
        title_->setGeometry(10, (height() - titleHeight) / 2, std::max(0, titleRight - 10), titleHeight);
        if (close_)
            close_->setGeometry(width() - 10 - closeWidth, (height() - 18) / 2, closeWidth, 18);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const ColourScheme& scheme = theme().colourScheme();
        p.fillRect(rect(), QColor::fromRgba(scheme[ColourRole::secondary]));
        p.fillRect(QRect(0, height() - 1, width(), 1), QColor::fromRgba(paneBorderColour(scheme)));
    }

private:
    TextLabel* title_;
    PaneCloseButton* close_;
};

// The title bar over the content, both as wide as the pane.
class PaneColumn : public KitWidget {
public:
    PaneColumn(PaneTitleBar* bar, QWidget* content) : bar_(bar), content_(content)
    {
        adoptChild(this, bar_);
        adoptChild(this, content_);
    }
    void setContent(QWidget* content)
    {
        // Without this return, setting the current content again would delete it and then adopt a
        // dead pointer. Null for null ends here too.
        if (content == content_)
            return;
        delete content_;
        content_ = content;
        adoptChild(this, content_);
        // The parent has to ask for the size hint again, and the new content needs its place even
        // if the column itself keeps its size.
        updateGeometry();
        relayout();
    }
    QSize sizeHint() const override
    {
        // Without content the hint is QSize(), which is -1 × -1; the two max calls turn that into
        // the bar's width and no extra height.
        const QSize c = content_ ? content_->sizeHint() : QSize();
        return {std::max(bar_->sizeHint().width(), c.width()), PaneDialog::kTitleBarHeight + std::max(0, c.height())};
    }

protected:
    void relayout() override
    {
        bar_->setGeometry(0, 0, width(), PaneDialog::kTitleBarHeight);
        if (content_)
            content_->setGeometry(0, PaneDialog::kTitleBarHeight, width(),
                                  std::max(0, height() - PaneDialog::kTitleBarHeight));
    }
    bool event(QEvent* event) override
    {
        // Qt posts a LayoutRequest to the parent of a widget whose size hint changed. The column
        // has no QLayout to hand it on, so it tells its own parent that its hint changed as well.
        if (event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return KitWidget::event(event);
    }

private:
    PaneTitleBar* bar_;
    QPointer<QWidget> content_;
};

} // namespace

Argb paneBorderColour(const ColourScheme& scheme)
{
    return mix(scheme[ColourRole::border], scheme[ColourRole::foreground], 0.1);
}

RoundedBox::Look PaneCard::look() const
{
    Look l;
    const ColourScheme& scheme = theme().colourScheme();
    l.fill = scheme[ColourRole::background];
    l.border = paneBorderColour(scheme);
    l.borderWidth = 1.0;
    l.radius = BorderRadius::circular(kRadius);
    l.clip = ClipBehavior::antiAlias;
    // An outline 1 px wide with an outer radius of 8 has an inner radius of 7, which the clipped
    // content follows at the corners.
    l.clipRadius = BorderRadius::circular(kRadius - 1.0);
    return l;
}

void paintPaneGlow(QPainter& painter, const QRectF& pane)
{
    // Grey at 15 %, spread 2 and blurred over 4: rings fading outwards.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    constexpr int kRings = 6;
    // Each ring is a filled box, so the greys add up towards the pane: ring 6 has alpha 0.15 × 1/6
    // / 2 = 0.0125, or 3 of 255, and ring 1 has 0.075, or 19. The area of the pane is filled as
    // well, so the glow has to be painted beneath it.
    for (int i = kRings; i >= 1; --i) {
        const double grow = i;
        const double alpha = 0.15 * (1.0 - (i - 1.0) / kRings) / 2.0;
        painter.setBrush(QColor(128, 128, 128, static_cast<int>(alpha * 255.0)));
        painter.drawRoundedRect(pane.adjusted(-grow, -grow, grow, grow), kRadius + grow, kRadius + grow);
    }
    painter.restore();
}

PaneCloseButton::PaneCloseButton(std::function<void()> onTap, QWidget* parent, Clock& clock, Scheduler& scheduler)
    : KitWidget(parent), onTap_(std::move(onTap)), hover_(kHoverMillis, clock, scheduler)
{
    setCursor(Qt::PointingHandCursor);
    // The listener uses icon_, which is made just below, so hover_ must not change before the
    // constructor is done.
    hoverListener_ = hover_.addListener([this] {
        icon_->setExplicitColour(iconColour());
        update();
    });
    icon_ = new IconLabel("x", this);
    icon_->setExplicitSize(13.0);
    // The icon covers the whole 18 × 18 box, so it lets the mouse through to the button.
    icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
    icon_->setGeometry(0, 0, 18, 18);
}

void PaneCloseButton::showEvent(QShowEvent* event)
{
    // The theme is known once the button is in the window.
    icon_->setExplicitColour(iconColour());
    KitWidget::showEvent(event);
}

Argb PaneCloseButton::iconColour() const
{
    return mix(colour(ColourRole::mutedForeground), colour(ColourRole::destructive), hover());
}

Argb PaneCloseButton::fillColour() const
{
    // At rest the fill is fully transparent; with the pointer on the button it reaches the
    // destructive colour at 12 % of its alpha.
    return mix(0x00000000u, scaleAlpha(colour(ColourRole::destructive), 0.12), hover());
}

void PaneCloseButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(fillColour()));
    p.drawRoundedRect(QRectF(rect()), 4.0, 4.0);
}

void PaneCloseButton::enterEvent(QEnterEvent* event)
{
    hover_.forward();
    KitWidget::enterEvent(event);
}

void PaneCloseButton::leaveEvent(QEvent* event)
{
    hover_.reverse();
    KitWidget::leaveEvent(event);
}

void PaneCloseButton::mousePressEvent(QMouseEvent* event)
{
    // Only the left button prepares a tap, but a press of any button is accepted, so it does not
    // go on to the parent widgets.
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void PaneCloseButton::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // A press dragged off the button and let go elsewhere is no tap. onTap_ runs last, after
    // pressed_ is cleared, so no member is used once the callback has started to close things.
    const bool tap = pressed_ && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (tap && onTap_)
        onTap_();
}

PaneDialog::PaneDialog(const QString& title, QWidget* content, std::function<void()> onClose, QWidget* parent)
    : PaneCard(parent), content_(content)
{
    title_ = new TextLabel(title);
    title_->setElided(true);
    TextStyle style;
    style.size = 12.0;
    style.weight = 600;
    title_->setStyle(style);
    // With an empty callback close_ stays null, and the title bar gives the title that room.
    if (onClose)
        close_ = new PaneCloseButton(std::move(onClose));
    column_ = new PaneColumn(new PaneTitleBar(title_, close_), content);
    setChild(column_);
}

void PaneDialog::setContent(QWidget* content)
{
    content_ = content;
    // The cast holds because column_ is set only in the constructor, to a PaneColumn. The column
    // deletes the content it held before.
    static_cast<PaneColumn*>(column_)->setContent(content);
}

BlenderPaneShell::BlenderPaneShell(QWidget* content, std::function<void()> onClose, QWidget* parent)
    : PaneCard(parent), content_(content)
{
    setChild(content);
    close_ = new IconButton("x", std::move(onClose), IconButton::Options(ButtonVariance::ghost), this);
    close_->raise();
}

void BlenderPaneShell::relayout()
{
    RoundedBox::relayout();
    // close_ is still null while the constructor's setChild() runs, so a layout at that moment
    // stops here.
    if (!close_)
        return;
    const QSize button = close_->sizeHint();
    close_->setGeometry(width() - 8 - button.width(), 8, button.width(), button.height());
    close_->raise();
}

namespace {

constexpr int kWindowMargin = 24;

} // namespace

int PaneOverlay::paneWidthFor(int windowWidth, int maxWidth)
{
    // A window 300 wide gives 276, one 1000 wide gives maxWidth, and one under 24 gives 0.
    // std::clamp needs maxWidth to be 0 or more.
    return std::clamp(windowWidth - kWindowMargin, 0, maxWidth);
}

PaneOverlay::PaneOverlay(QWidget* below, Pane pane, ContentBuilder content, bool open, Clock& clock,
                         Scheduler& scheduler, QWidget* parent)
    : KitWidget(parent), below_(below), paneSpec_(std::move(pane)), buildContent_(std::move(content)), open_(open),
      ctrl_(kMillis, clock, scheduler)
{
    start();
}

PaneOverlay::PaneOverlay(QWidget* below, int maxWidth, CardBuilder card, bool open, Clock& clock, Scheduler& scheduler,
                         QWidget* parent)
    : KitWidget(parent), below_(below), buildCard_(std::move(card)), open_(open), ctrl_(kMillis, clock, scheduler)
{
    paneSpec_.title = std::nullopt;
    paneSpec_.maxWidth = maxWidth;
    start();
}

void PaneOverlay::start()
{
    ctrlValue_ = ctrl_.addListener([this] {
        applyEffect();
        update();
    });
    ctrlStatus_ = ctrl_.addStatusListener([this](AnimationStatus) { sync(); });
    if (open_)
        ctrl_.setValue(1.0);
    // Called directly because an overlay made closed has no status change to bring it here, yet
    // must be hidden if it has a parent. everShown_ is still false, so this cannot reach the
    // virtual closedAtRest() during construction.
    sync();
}

PaneOverlay::~PaneOverlay()
{
    // Both listeners capture this, so they go before the rest of the overlay is taken apart.
    ctrlValue_.reset();
    ctrlStatus_.reset();
}

void PaneOverlay::setOpen(bool open)
{
    if (open == open_)
        return;
    open_ = open;
    if (open) {
        // Opened from rest: the editor below is pictured now, once for the whole fade.
        if (ctrl_.status() == AnimationStatus::dismissed)
            backdrop_ = QImage();
        // open_ is already true here, so sync() builds the pane before the fade starts. Reopened
        // during a fade out, the overlay keeps its pane and picture.
        sync();
        ctrl_.forward();
    } else {
        ctrl_.reverse();
    }
}

void PaneOverlay::setBackdropColour(std::optional<Argb> colour)
{
    backdropColour_ = colour;
    update();
}

double PaneOverlay::fade() const { return curves::easeOut.transform(ctrl_.value()); }

// Goes from 0.93 to 1 along the eased fade: at fade 0.5 the scale is 0.965.
double PaneOverlay::scale() const { return 0.93 + 0.07 * fade(); }

int PaneOverlay::paneWidth() const { return paneWidthFor(width(), paneSpec_.maxWidth); }

QRect PaneOverlay::paneRect() const
{
    if (!pane_)
        return {};
    // The height follows the content up to the overlay's own. In an overlay of 800 × 600, a pane
    // 360 wide with a height hint of 200 lies at (220, 200).
    const int w = paneWidth();
    const int h = std::min(pane_->sizeHint().height(), height());
    return {(width() - w) / 2, (height() - h) / 2, w, h};
}

void PaneOverlay::sync()
{
    // While fading out open_ is already false, so the status keeps the pane alive until the
    // controller is back at its start.
    const bool shown = open_ || ctrl_.status() != AnimationStatus::dismissed;
    if (!shown) {
        // At rest when closed: nothing is kept, the next opening builds the content again.
        delete pane_;
        backdrop_ = QImage();
        if (parentWidget())
            hide();
        // The flag is cleared before the call, so the hook runs once for each time the pane was
        // built.
        if (everShown_) {
            everShown_ = false;
            closedAtRest();
        }
        return;
    }
    // Without a parent, show() would make the overlay a window of its own.
    if (parentWidget()) {
        show();
        raise();
    }
    // Made open before it is placed in the page: the pane waits for the theme of its place (relayout
    // comes back here once there is one).
    if (!pane_ && !maybeTheme())
        return;
    if (!pane_) {
        // The card keeps this callback, so it goes through a guarded pointer and does nothing once
        // the overlay is gone.
        QPointer<PaneOverlay> self(this);
        const auto close = [self] {
            if (self)
                self->requestClose();
        };
        if (paneSpec_.title) {
            // The dialog is made empty first because the content builder needs it as the parent;
            // the content is put in afterwards.
            auto* dialog = new PaneDialog(*paneSpec_.title, nullptr,
                                          paneSpec_.dismissible ? std::function<void()>(close) : std::function<void()>(),
                                          this);
            pane_ = dialog;
            content_ = buildContent_ ? buildContent_(dialog) : nullptr;
            dialog->setContent(content_);
        } else if (buildCard_) {
            // The card builder must return a card, since its content is read at once.
            BlenderPaneShell* card = buildCard_(close, this);
            pane_ = card;
            content_ = card->content();
        } else {
            content_ = buildContent_ ? buildContent_(this) : nullptr;
            pane_ = new BlenderPaneShell(content_, close, this);
        }
        everShown_ = true;
        // Qt does not show a child that is added to an already visible parent, so the pane has to
        // be shown explicitly.
        pane_->show();
    }
    applyEffect();
    rebuild();
    // sync() runs at every status change; the null test keeps the later ones from grabbing again.
    if (backdrop_.isNull())
        grabBackdrop();
}

void PaneOverlay::applyEffect()
{
    if (!pane_)
        return;
    // The pane is scaled and faded through an effect only while it is not fully shown.
    if (ctrl_.value() >= 1.0) {
        if (pane_->graphicsEffect())
            pane_->setGraphicsEffect(nullptr);
        return;
    }
    // The effect reads scale() and fade() through its callbacks, so one effect serves the whole
    // fade and only needs an update at each step. The pane owns it, and setting nullptr above
    // deletes it.
    if (!pane_->graphicsEffect())
        pane_->setGraphicsEffect(new ScaleFadeEffect([this] { return scale(); }, [this] { return fade(); }));
    pane_->graphicsEffect()->update();
}

bool PaneOverlay::event(QEvent* event)
{
    // Visibility depends on having a parent, so it is settled again when that changes.
    if (event->type() == QEvent::ParentChange)
        sync();
    // The pane's content changed its size (a progress pane showing its Close button): place it again.
    if (event->type() == QEvent::LayoutRequest && pane_)
        pane_->setGeometry(paneRect());
    return KitWidget::event(event);
}

bool PaneOverlay::needsBackdrop() const
{
    // Sizes are compared in logical pixels: a picture of 1600 × 1200 at pixel ratio 2 fits a
    // widget of 800 × 600.
    return below_ && (backdrop_.isNull() || backdrop_.deviceIndependentSize().toSize() != below_->size());
}

void PaneOverlay::grabBackdrop()
{
    // A grab delivers pending resizes, which may lay this overlay out again.
    if (grabbing_ || !below_ || below_->width() <= 0 || below_->height() <= 0)
        return;
    grabbing_ = true;
    const QImage picture = below_->grab().toImage();
    grabbing_ = false;
    // The blur works on device pixels, so at pixel ratio 2 the sigma becomes 6 to look the same on
    // screen.
    backdrop_ = gaussianBlur(picture, kBlurSigma * picture.devicePixelRatio());
    ++grabs_;
}

void PaneOverlay::requestClose()
{
    // This only asks. The overlay stays open until its owner calls setOpen(false).
    if (onClose_)
        onClose_();
}

void PaneOverlay::relayout()
{
    if (!pane_) {
        // The pane is built after the layout pass, not inside it, and the flag keeps repeated
        // layouts from queueing more than one call.
        if (!syncQueued_ && maybeTheme() && (open_ || ctrl_.status() != AnimationStatus::dismissed)) {
            syncQueued_ = true;
            QMetaObject::invokeMethod(this, [this] {
                syncQueued_ = false;
                sync();
            }, Qt::QueuedConnection);
        }
        return;
    }
    pane_->setGeometry(paneRect());
    // The editor is pictured when the pane opens (or, made open, once the editor has a size), and again
    // only for a new size (never per frame): after the resize, not inside it.
    if (!regrabQueued_ && needsBackdrop()) {
        regrabQueued_ = true;
        QMetaObject::invokeMethod(this, [this] {
            regrabQueued_ = false;
            // Tested again because the pane may have gone, or a fitting picture may have been
            // taken, since this was queued.
            if (pane_ && needsBackdrop())
                grabBackdrop();
            update();
        }, Qt::QueuedConnection);
    }
}

void PaneOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const double f = fade();
    p.setOpacity(f);
    if (!backdrop_.isNull()) {
        // Both positions are taken in the window, so the picture lies exactly over the widget it
        // shows even when the overlay starts elsewhere. This needs both to be in the same window.
        const QPoint at = below_ ? below_->mapTo(window(), QPoint()) - mapTo(window(), QPoint()) : QPoint();
        p.drawImage(QRectF(at, backdrop_.deviceIndependentSize()), backdrop_);
    }
    const Argb tint = backdropColour_.value_or(colour(ColourRole::background));
    p.fillRect(rect(), QColor::fromRgba(scaleAlpha(tint, kTint)));
    if (pane_) {
        // The pane's glow, following its scale.
        const QRectF box = paneRect();
        const double s = scale();
        const QPointF c = box.center();
        // Shrinks the box about its centre: 360 × 200 at scale 0.93 gives 334.8 × 186.
        paintPaneGlow(p, QRectF(c.x() - box.width() * s / 2, c.y() - box.height() * s / 2, box.width() * s,
                                box.height() * s));
    }
}

void PaneOverlay::mousePressEvent(QMouseEvent* event)
{
    // The backdrop takes every press; one beside the pane closes it on release.
    pressedOutside_ = !paneRect().contains(event->position().toPoint());
    event->accept();
}

void PaneOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // Press and release must both fall beside the pane, so a drag that starts inside it and ends
    // outside closes nothing. During the fade out open_ is false and no second request is made.
    const bool outside = pressedOutside_ && !paneRect().contains(event->position().toPoint());
    pressedOutside_ = false;
    if (outside && open_ && paneSpec_.dismissible)
        requestClose();
}


PaneRoute::PaneRoute(QWidget* below, Pane pane, ContentBuilder content, std::function<void(Result)> onResult,
                     Clock& clock, Scheduler& scheduler)
    : PaneOverlay(below, std::move(pane), std::move(content), false, clock, scheduler), onResult_(std::move(onResult))
{
    setOnClose([this] { close(); });
}

void PaneRoute::close(Result result)
{
    if (closing_)
        return;
    // Set first, so a close() called again from the callback returns at once. The callback is
    // moved into a local and runs last, with the fade out already started.
    closing_ = true;
    setOpen(false);
    if (auto deliver = std::move(onResult_))
        deliver(std::move(result));
}

PaneRoute* PaneRoute::of(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (auto* route = qobject_cast<PaneRoute*>(const_cast<QWidget*>(w)))
            return route;
    return nullptr;
}

// Called from sync(), often inside a listener of the controller this route owns, so the deletion
// waits for the event loop.
void PaneRoute::closedAtRest() { deleteLater(); }

namespace {

PaneRoute* showPane(QWidget* context, PaneOverlay::Pane pane, PaneContentBuilder content,
                    std::function<void(PaneRoute::Result)> onResult, const PaneDialogOptions& options)
{
    // Without an overlay onResult is dropped and never called, so callers have to check for
    // nullptr.
    RootOverlay* overlay = context ? RootOverlay::of(context) : nullptr;
    if (!overlay)
        return nullptr;
    // The tint is the background colour where the pane was asked for.
    std::optional<Argb> tint;
    if (auto theme = StraleTheme::sharedOf(context))
        tint = theme->colourScheme()[ColourRole::background];
    auto* route = new PaneRoute(overlay->pages(), std::move(pane), {}, std::move(onResult),
                                options.clock ? *options.clock : systemClock(),
                                options.scheduler ? *options.scheduler : qtScheduler());
    QPointer<PaneRoute> self(route);
    // The content builder needs the route itself, so it can only be set once the route exists. It
    // must be there before setOpen(true), which may build the pane at once.
    route->setContentBuilder([self, content = std::move(content)](QWidget* parent) -> QWidget* {
        return self && content ? content(*self, parent) : nullptr;
    });
    route->setBackdropColour(tint);
    overlay->pushRoute(route);
    route->setOpen(true);
    return route;
}

} // namespace

PaneRoute* showPaneDialog(QWidget* context, const QString& title, PaneContentBuilder content,
                          std::function<void(PaneRoute::Result)> onResult, PaneDialogOptions options)
{
    return showPane(context, {title, PaneOverlay::kTitledMaxWidth, options.dismissible}, std::move(content),
                    std::move(onResult), options);
}

PaneRoute* showBlenderPaneDialog(QWidget* context, PaneContentBuilder content,
                                 std::function<void(PaneRoute::Result)> onResult, PaneDialogOptions options)
{
    // The true is fixed: of the options, only the clock and the scheduler count for this pane.
    return showPane(context, {std::nullopt, PaneOverlay::kUntitledMaxWidth, true}, std::move(content),
                    std::move(onResult), options);
}

} // namespace vel
