#pragma once

// Soft shadows of rounded boxes. A widget cannot paint outside its own rectangle, so the shadow of a box is
// drawn by a sibling placed under it that follows its geometry and visibility.

#include "provider/theme_data.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QPainter;

namespace vel {

struct BoxShadow {
    Argb colour = 0x26000000; // black at 15 %
    double blurRadius = 4.0;
    double spread = 2.0;
    QPointF offset;

    friend bool operator==(const BoxShadow&, const BoxShadow&) = default;
};

// The blur's standard deviation for a blur radius (the usual radius-to-sigma convention of UI shadows).
double boxShadowSigma(double blurRadius);
// How far beyond the box the shadow can reach, in logical pixels.
int boxShadowExtent(const BoxShadow& shadow);

// The shadow of the rounded box as an image covering the box grown by boxShadowExtent on every side, at
// the pixel ratio.
QImage renderBoxShadow(QSizeF box, const BorderRadius& radius, const BoxShadow& shadow, double devicePixelRatio);

// Paints the shadow of a box at `box` (logical coordinates of the painter).
void paintBoxShadow(QPainter& painter, const QRectF& box, const BorderRadius& radius, const BoxShadow& shadow);

// Draws the shadow of a target widget from under it: a child of a host (the target's parent, or an ancestor
// with more room around the target) stacked just below the branch that holds the target, moved, resized,
// shown and hidden with the target and the widgets between it and the host, and transparent to input. It
// goes when the target does.
class BoxShadowFollower : public QWidget {
    Q_OBJECT
public:
    BoxShadowFollower(QWidget* target, BoxShadow shadow, std::function<BorderRadius()> radius);

    void setShadow(BoxShadow shadow);
    // An ancestor of the target to draw in; none returns to the target's parent.
    void setHost(QWidget* host);
    const BoxShadow& shadow() const { return shadow_; }
    QWidget* target() const { return target_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();

    QPointer<QWidget> target_;
    QPointer<QWidget> host_;
    std::vector<QPointer<QWidget>> watched_;
    BoxShadow shadow_;
    std::function<BorderRadius()> radius_;
    QImage cache_;
    QSize cacheSize_;
    BorderRadius cacheRadius_;
    double cacheRatio_ = 0.0;
};

} // namespace vel
