#include "editor_shared/overlays/settings_overlay.h"

#include "editor_shared/overlays/overlay_painters.h"
#include "strale_ui/overlay.h"
#include "widgets/pane_dialog.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace vel {
namespace {

constexpr int kSettingsPaneWidth = 450;
constexpr int kWindowMargin = 24;

} // namespace

int PaneOverlay::paneWidthFor(int windowWidth, int maxWidth)
{
    return std::clamp(windowWidth - kWindowMargin, 0, maxWidth);
}

PaneOverlay::PaneOverlay(QWidget* below, QString title, int maxPaneWidth, ContentBuilder content, bool open,
                         Clock& clock, Scheduler& scheduler, QWidget* parent)
    : KitWidget(parent), below_(below), title_(std::move(title)), maxPaneWidth_(maxPaneWidth),
      buildContent_(std::move(content)), open_(open), ctrl_(kMillis, clock, scheduler)
{
    ctrlValue_ = ctrl_.addListener([this] {
        applyEffect();
        update();
    });
    ctrlStatus_ = ctrl_.addStatusListener([this](AnimationStatus) { sync(); });
    if (open_)
        ctrl_.setValue(1.0);
    sync();
}

PaneOverlay::~PaneOverlay()
{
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

double PaneOverlay::scale() const { return 0.93 + 0.07 * fade(); }

int PaneOverlay::paneWidth() const { return paneWidthFor(width(), maxPaneWidth_); }

QRect PaneOverlay::paneRect() const
{
    if (!pane_)
        return {};
    const int w = paneWidth();
    const int h = std::min(pane_->sizeHint().height(), height());
    return {(width() - w) / 2, (height() - h) / 2, w, h};
}

void PaneOverlay::sync()
{
    const bool shown = open_ || ctrl_.status() != AnimationStatus::dismissed;
    if (!shown) {
        // At rest when closed: nothing is kept, the next opening builds the content again.
        delete pane_;
        backdrop_ = QImage();
        if (parentWidget())
            hide();
        return;
    }
    if (parentWidget()) {
        show();
        raise();
    }
    // Made open before it is placed in the page: the pane waits for the theme of its place (relayout
    // comes back here once there is one).
    if (!pane_ && !maybeTheme())
        return;
    if (!pane_) {
        QPointer<PaneOverlay> self(this);
        auto* dialog = new PaneDialog(title_, nullptr, [self] {
            if (self)
                self->requestClose();
        }, this);
        pane_ = dialog;
        content_ = buildContent_ ? buildContent_(dialog) : nullptr;
        dialog->setContent(content_);
        pane_->show();
    }
    applyEffect();
    rebuild();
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
    if (!pane_->graphicsEffect())
        pane_->setGraphicsEffect(new ScaleFadeEffect([this] { return scale(); }, [this] { return fade(); }));
    pane_->graphicsEffect()->update();
}

bool PaneOverlay::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange)
        sync();
    return KitWidget::event(event);
}

bool PaneOverlay::needsBackdrop() const
{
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
    backdrop_ = gaussianBlur(picture, kBlurSigma * picture.devicePixelRatio());
    ++grabs_;
}

void PaneOverlay::requestClose()
{
    if (onClose_)
        onClose_();
}

void PaneOverlay::relayout()
{
    if (!pane_) {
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
    const bool outside = pressedOutside_ && !paneRect().contains(event->position().toPoint());
    pressedOutside_ = false;
    if (outside && open_)
        requestClose();
}

SettingsOverlay::SettingsOverlay(QWidget* below, ContentBuilder content, bool open, Clock& clock, Scheduler& scheduler,
                                 QWidget* parent)
    : PaneOverlay(below, QStringLiteral("Settings"), kSettingsPaneWidth, std::move(content), open, clock, scheduler,
                  parent)
{
}

CanvasSettingsOverlay::CanvasSettingsOverlay(QWidget* below, ContentBuilder content, bool open, Clock& clock,
                                             Scheduler& scheduler, QWidget* parent)
    : PaneOverlay(below, QStringLiteral("Canvas Settings"), kSettingsPaneWidth, std::move(content), open, clock,
                  scheduler, parent)
{
}

} // namespace vel
