#pragma once

// The selectable list of slots (glyphs, lines): a box of fixed height with a scrolling column of rows, an
// empty text when there are none, and a column of buttons beside it. The list keeps its scroll position
// when its items are replaced; a newly selected row is eased into view.

#include "strale_ui/kit_widget.h"

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QScrollArea;

namespace vel {

class AnimationController;
class Clock;
class Scheduler;
class Subscription;
class TextLabel;

// One row: a leading element centred in an 18 px cell, a gap and the label on one line (cut with an
// ellipsis); a selected row has the primary button's look. A tap runs onTap.
class BlenderSelectableListRow : public KitWidget {
    Q_OBJECT
public:
    BlenderSelectableListRow(QWidget* leading, const QString& label, bool selected, std::function<void()> onTap,
                             int gap = 6, QWidget* parent = nullptr);

    static constexpr int kLeadingCell = 18;

    bool isSelected() const { return selected_; }
    // A new selected state drops the hover look the row got before.
    void setSelected(bool selected);
    bool isHovered() const { return hovered_; }
    // Flat rows leave the panel background out.
    void setFlat(bool flat);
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
    bool flat_ = false;
};

class BlenderSlotsList : public KitWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 120;
    static constexpr int kSideGap = 4;
    // The box less its inner spacing (2) and border (1) at top and bottom.
    static constexpr int kInnerHeight = 114;
    static constexpr std::int64_t kRevealMillis = 120;

    // rows: the items' rows in order; selectedIndex: none (or negative) for no selection; side: buttons
    // stacked beside the box; surface: the box takes the panel surface's colours instead of the input's.
    BlenderSlotsList(std::vector<QWidget*> rows, const QString& emptyText, std::optional<int> selectedIndex,
                     std::vector<QWidget*> side, bool surface = false, QWidget* parent = nullptr);
    ~BlenderSlotsList() override;

    // New rows (the old ones are deleted) and selection. The scroll position stays; only a selected index
    // other than the previous one is scrolled into view.
    void setItems(std::vector<QWidget*> rows, std::optional<int> selectedIndex);
    // The clock and scheduler of the reveal (tests pass a fake pair).
    void setTiming(Clock& clock, Scheduler& scheduler);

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
    void scheduleReveal();
    void revealSelected();
    void showRowsOrEmpty();
    void fitColumn();

    std::vector<QPointer<QWidget>> rows_;
    std::vector<QPointer<QWidget>> side_;
    TextLabel* empty_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* column_ = nullptr;
    std::optional<int> selected_;
    bool surface_;
    bool revealPending_ = false;
    Clock* clock_;
    Scheduler* scheduler_;
    std::unique_ptr<AnimationController> scroller_;
    std::unique_ptr<Subscription> scrollerTicks_;
    double from_ = 0;
    double to_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vel
