#pragma once

// Children placed one after another along an axis at their size hints, a fixed gap between them,
// centred (or stretched) across the axis. The editor's overlays and footer are built from these.

#include "strale_ui/kit_widget.h"

#include <QPointer>

#include <vector>

namespace vel {

class LineBox : public KitWidget {
    Q_OBJECT
public:
    enum class Cross { start, center, end, stretch };

    LineBox(Qt::Orientation axis, std::vector<QWidget*> children, double gap = 0.0, Cross cross = Cross::center,
            QWidget* parent = nullptr);

    void append(QWidget* child);
    // Where the run of children sits along the axis when the box is longer than they are.
    void setMainAlignment(Qt::Alignment alignment) { mainAlignment_ = alignment; }
    const std::vector<QPointer<QWidget>>& items() const { return children_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void relayout() override;
    bool event(QEvent* event) override;

private:
    Qt::Orientation axis_;
    std::vector<QPointer<QWidget>> children_;
    double gap_;
    Cross cross_;
    Qt::Alignment mainAlignment_ = Qt::AlignLeft | Qt::AlignTop;
};

} // namespace vel
