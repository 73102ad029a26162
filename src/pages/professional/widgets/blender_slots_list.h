#pragma once

// The selectable list of slots (glyphs, lines): a box of fixed height with a scrolling column of rows, an
// empty text when there are none, and a column of buttons beside it. The selected row is scrolled into view.

#include "strale_ui/kit_widget.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QScrollArea;

namespace vel {

class TextLabel;

// One row: a leading element, a gap and the label on one line (cut with an ellipsis); a selected row has
// the primary look. A tap runs onTap.
class BlenderSelectableListRow : public KitWidget {
    Q_OBJECT
public:
    BlenderSelectableListRow(QWidget* leading, const QString& label, bool selected, std::function<void()> onTap,
                             int gap = 6, QWidget* parent = nullptr);

    bool isSelected() const { return selected_; }
    QWidget* leading() const { return leading_; }
    TextLabel* label() const { return label_; }

    QSize sizeHint() const override;

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void applyLabelColour();

    QPointer<QWidget> leading_;
    TextLabel* label_;
    bool selected_;
    std::function<void()> onTap_;
    int gap_;
    bool hovered_ = false;
    bool pressed_ = false;
};

class BlenderSlotsList : public KitWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 120;
    static constexpr int kSideGap = 4;

    // rows: the items' rows in order; selectedIndex: none (or negative) for no selection; side: buttons
    // stacked beside the box; surface: the box takes the panel surface's colours instead of the input's.
    BlenderSlotsList(std::vector<QWidget*> rows, const QString& emptyText, std::optional<int> selectedIndex,
                     std::vector<QWidget*> side, bool surface = false, QWidget* parent = nullptr);

    const std::vector<QPointer<QWidget>>& rows() const { return rows_; }
    TextLabel* emptyLabel() const { return empty_; }
    QScrollArea* scrollArea() const { return scroll_; }
    // 23 px in the compact density, 27 otherwise.
    int rowHeight() const;
    QRect boxRect() const;

    QSize sizeHint() const override;

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;

private:
    void revealSelected();

    std::vector<QPointer<QWidget>> rows_;
    std::vector<QPointer<QWidget>> side_;
    TextLabel* empty_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* column_ = nullptr;
    std::optional<int> selected_;
    bool surface_;
    bool revealed_ = false;
};

} // namespace vel
