#include "pages/professional/widgets/dock_drag_feedback.h"

#include "strale_ui/animation.h"
#include "strale_ui/glyph_paint.h"
#include "strale_ui/theme/typography.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace vel {
namespace {

constexpr std::int64_t kZoneMillis = 100;
constexpr std::int64_t kSlideMillis = 170;
constexpr std::int64_t kGrowMillis = 120;
constexpr double kZoneBand = 0.22;
constexpr double kCentreRadius = 6;
// The target's box grows from the square's size to this while it is the one under the pointer.
constexpr double kTargetActiveSize = 56;
// Room around the 52 px square for the grown box.
constexpr double kTargetMargin = (kTargetActiveSize - kDockTargetSize) / 2;

constexpr std::array<DockSplitDir, 5> kDirs{DockSplitDir::top, DockSplitDir::bottom, DockSplitDir::left,
                                            DockSplitDir::right, DockSplitDir::center};

QRectF zoneRect(DockSplitDir dir, double w, double h)
{
    switch (dir) {
    case DockSplitDir::top: return {0, 0, w, h * kZoneBand};
    case DockSplitDir::bottom: return {0, h * (1 - kZoneBand), w, h * kZoneBand};
    case DockSplitDir::left: return {0, 0, w * kZoneBand, h};
    case DockSplitDir::right: return {w * (1 - kZoneBand), 0, w * kZoneBand, h};
    case DockSplitDir::center: return {w / 4, h / 4, w / 2, h / 2};
    }
    return {};
}

const char* zoneGlyph(DockSplitDir dir)
{
    switch (dir) {
    case DockSplitDir::top: return "panel-top";
    case DockSplitDir::bottom: return "panel-bottom";
    case DockSplitDir::left: return "panel-left";
    case DockSplitDir::right: return "panel-right";
    case DockSplitDir::center: return "layout-grid";
    }
    return "layout-grid";
}

double lerp(double a, double b, double t) { return a + (b - a) * t; }

} // namespace

DockSplitOverlay::DockSplitOverlay(Clock& clock, Scheduler& scheduler, QWidget* parent) : KitWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    for (std::size_t i = 0; i < zones_.size(); ++i) {
        zones_[i] = std::make_unique<AnimationController>(kZoneMillis, clock, scheduler);
        ticks_[i] = zones_[i]->addListener([this] { update(); });
    }
}

DockSplitOverlay::~DockSplitOverlay() = default;

void DockSplitOverlay::setTarget(bool target, std::optional<DockSplitDir> dir)
{
    if (target == target_ && dir == dir_)
        return;
    if (target != target_)
        for (auto& zone : zones_)
            zone->setValue(0);
    target_ = target;
    dir_ = dir;
    for (std::size_t i = 0; i < kDirs.size(); ++i) {
        if (target && dir == kDirs[i])
            zones_[i]->forward();
        else if (zones_[i]->value() > 0)
            zones_[i]->reverse();
    }
    update();
}

double DockSplitOverlay::zoneLight(DockSplitDir dir) const
{
    return zones_[static_cast<std::size_t>(dir)]->value();
}

void DockSplitOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Argb primary = colour(ColourRole::primary);
    if (!target_) {
        p.setPen(QPen(toQColor(scaleAlpha(primary, 0.06)), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        return;
    }
    const double w = width();
    const double h = height();
    for (std::size_t i = 0; i < kDirs.size(); ++i) {
        const double t = zones_[i]->value();
        if (t <= 0)
            continue;
        const DockSplitDir dir = kDirs[i];
        const bool centre = dir == DockSplitDir::center;
        const QRectF zone = zoneRect(dir, w, h);
        QPainterPath shape;
        if (centre)
            shape.addRoundedRect(zone, kCentreRadius, kCentreRadius);
        else
            shape.addRect(zone);
        p.fillPath(shape, toQColor(scaleAlpha(primary, (centre ? 0.18 : 0.22) * t)));
        // The outline lies inside the zone, so neighbouring bodies never show it.
        QPainterPath inner;
        const QRectF in = zone.adjusted(0.75, 0.75, -0.75, -0.75);
        if (centre)
            inner.addRoundedRect(in, kCentreRadius, kCentreRadius);
        else
            inner.addRect(in);
        p.strokePath(inner, QPen(toQColor(scaleAlpha(primary, 0.5 * t)), 1.5));
        paintIconGlyph(p, zone, zoneGlyph(dir), 18, toQColor(scaleAlpha(primary, 0.7 * t)));
    }
}

DockEdgeTarget::DockEdgeTarget(ProfessionalDockSlot slot, Clock& clock, Scheduler& scheduler, QWidget* parent)
    : KitWidget(parent), slot_(slot), slide_(std::make_unique<AnimationController>(kSlideMillis, clock, scheduler)),
      grow_(std::make_unique<AnimationController>(kGrowMillis, clock, scheduler))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    slideTicks_ = slide_->addListener([this] { place(workspace_); });
    // Once it has slid out completely it hides.
    slideEnds_ = slide_->addStatusListener([this](AnimationStatus) { place(workspace_); });
    growTicks_ = grow_->addListener([this] { update(); });
    hide();
}

DockEdgeTarget::~DockEdgeTarget() = default;

void DockEdgeTarget::setActive(bool active)
{
    if (active == active_)
        return;
    active_ = active;
    if (active) {
        slide_->forward();
        grow_->forward();
    } else {
        slide_->reverse();
        grow_->reverse();
    }
    place(workspace_);
}

QPointF DockEdgeTarget::standing() const
{
    const double t = curves::easeOutCubic.transform(slide_->value());
    const double w = workspace_.width();
    const double h = workspace_.height();
    const double half = kDockTargetSize / 2;
    switch (slot_) {
    case ProfessionalDockSlot::left: return {lerp(-56, kDockTargetInset, t), h / 2 - half};
    case ProfessionalDockSlot::right: return {lerp(w + 8, w - kDockTargetInset - kDockTargetSize, t), h / 2 - half};
    case ProfessionalDockSlot::bottom: return {w / 2 - half, lerp(h + 8, h - kDockTargetInset - kDockTargetSize, t)};
    }
    return {};
}

void DockEdgeTarget::place(QSizeF workspace)
{
    workspace_ = workspace;
    // Fully out, it is off screen: hidden, so it costs the canvas nothing.
    if (slide_->value() <= 0 && !slide_->isAnimating()) {
        if (isVisible())
            hide();
        return;
    }
    const QPointF at = standing() - QPointF(kTargetMargin, kTargetMargin);
    const int side = static_cast<int>(kTargetActiveSize);
    setGeometry(static_cast<int>(std::lround(at.x())), static_cast<int>(std::lround(at.y())), side, side);
    if (!isVisible()) {
        show();
        raise();
    }
}

void DockEdgeTarget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double t = curves::easeOut.transform(grow_->value());
    const double size = lerp(kDockTargetSize, kTargetActiveSize, t);
    const QRectF box(kTargetActiveSize / 2 - size / 2, kTargetActiveSize / 2 - size / 2, size, size);
    const Argb fill = lerpArgb(colour(ColourRole::secondary), scaleAlpha(colour(ColourRole::primary), 0.2), t);
    const Argb outline = lerpArgb(colour(ColourRole::border), colour(ColourRole::primary), t);
    const double pen = lerp(1, 2, t);
    p.setPen(Qt::NoPen);
    p.setBrush(toQColor(fill));
    p.drawEllipse(box);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(toQColor(outline), pen));
    p.drawEllipse(box.adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2));
    paintIconGlyph(p, box, "panels-top-left", 17, toQColor(colour(ColourRole::foreground)));
}

} // namespace vel
