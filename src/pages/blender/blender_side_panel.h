#pragma once

// The frame of the start layout's own sidebar panels (Canvas, Lines): the panel surface, a kit panel
// header with the tab's icon and title, and under it a scrolling column of items whose edges fade over
// 6 px. A panel puts its items into the column and asks for a new layout when their heights change.

#include "strale_ui/kit_widget.h"
#include "strale_ui/once_per_turn.h"

#include <QPointer>

#include <functional>
#include <string_view>
#include <vector>

class QScrollArea;

namespace vel {

class PanelEdgeFade;
class PanelHeader;

// Items one under another, each inset at the left and right and as tall as it asks for at the column's
// width, between a top and a bottom padding. A change of an item's size hint is reported to the owner,
// which places the column again.
class PanelColumn : public KitWidget {
public:
    // One item of the column: inset on the left and right, after a gap.
    struct Item {
        QPointer<QWidget> widget;
        int inset = 8;
        int gapBefore = 0;
    };

    PanelColumn(int top, int bottom, std::function<void()> onLayoutRequest);

    std::vector<Item> items;

    void setTopPadding(int top) { top_ = top; }
    void relayoutNow() { rebuild(); }
    // Takes the scroll area's width (less its bar while shown), at least as tall as the area.
    void placeIn(const QScrollArea& scroll);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {240, heightForWidth(240)}; }

protected:
    void relayout() override;
    bool event(QEvent* event) override;

private:
    static int itemHeight(const QWidget& widget, int width);

    int top_;
    int bottom_;
    std::function<void()> onLayoutRequest_;
};

class BlenderSidePanel : public KitWidget {
    Q_OBJECT
public:
    static constexpr int kFadeExtent = 6;

    // The column's padding at its top and bottom.
    BlenderSidePanel(std::string_view icon, const QString& title, int topPadding, int bottomPadding,
                     QWidget* parent = nullptr);
    ~BlenderSidePanel() override;

    PanelHeader* header() const { return header_; }
    QScrollArea* scrollArea() const { return scroll_; }
    // The column's items' host (their parent).
    QWidget* column() const;

protected:
    using Item = PanelColumn::Item;
    // The column's items, top to bottom; they become children of the column. Items left out are not deleted.
    void setItems(std::vector<Item> items);
    // Runs refresh() once at the end of this turn of the event loop, however often it is asked for.
    void scheduleRefresh();
    virtual void refresh() = 0;
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;

private:
    void placeColumn();

    PanelHeader* header_;
    QScrollArea* scroll_;
    PanelColumn* column_;
    PanelEdgeFade* fadeTop_;
    PanelEdgeFade* fadeBottom_;
    OncePerTurn refreshLater_;
};

} // namespace vel
