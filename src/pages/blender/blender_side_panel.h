#pragma once

// The frame of the start layout's own sidebar panels (Canvas, Lines): the panel surface, a kit panel
// header with the tab's icon and title, and under it a scrolling column of items whose edges fade over
// 6 px. A panel puts its items into the column and asks for a new layout when their heights change.

#include "strale_ui/kit_widget.h"

#include <QPointer>

#include <memory>

#include <string_view>
#include <vector>

class QScrollArea;

namespace vel {

class PanelEdgeFade;
class PanelHeader;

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
    // One item of the column: inset on the left and right, after a gap.
    struct Item {
        QPointer<QWidget> widget;
        int inset = 8;
        int gapBefore = 0;
    };
    // The column's items, top to bottom; they become children of the column. Items left out are not deleted.
    void setItems(std::vector<Item> items);
    // Runs refresh() once at the end of this turn of the event loop, however often it is asked for.
    void scheduleRefresh();
    virtual void refresh() = 0;
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;

private:
    class Column;
    void placeColumn();

    PanelHeader* header_;
    QScrollArea* scroll_;
    Column* column_;
    PanelEdgeFade* fadeTop_;
    PanelEdgeFade* fadeBottom_;
    bool refreshQueued_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vel
