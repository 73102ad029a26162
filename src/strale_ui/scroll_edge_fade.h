#pragma once

#include <QPointer>
#include <QWidget>

namespace vel {

// Fades its child out at the top and bottom edges: the child is drawn through a vertical mask (its
// pixels keep the mask's alpha) that is clear at both edges and opaque from fadeExtent in, with
// f = clamp(fadeExtent / h, 0, 0.5) of the height h on each side. A child 2 × fadeExtent high or lower
// is faded over its whole height.
class ScrollEdgeFade : public QWidget {
    Q_OBJECT
public:
    explicit ScrollEdgeFade(QWidget* child = nullptr, double fadeExtent = 6.0, QWidget* parent = nullptr);

    void setChild(QWidget* child);
    QWidget* child() const { return child_; }
    double fadeExtent() const { return fadeExtent_; }
    // The fraction of the height faded at each edge.
    double fadeFraction() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateMask();

    QPointer<QWidget> child_;
    double fadeExtent_;
};

} // namespace vel
