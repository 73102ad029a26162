#pragma once

// The frame of the settings views: a collapsible navigation rail (a "Collapse" slot, a divider and the
// "Categories" group with one item per page) beside a 1-px divider and the chosen page, which scrolls
// vertically. The view is a fixed height; the rail starts collapsed (50 px) and widens to 150 px.

#include "strale_ui/kit_widget.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vel {

class NavigationItem;
class NavigationRail;

struct SettingsPageEntry {
    QString label;
    std::string icon;
};

// Argb of the rail's dividers: the border colour a tenth of the way to the text colour.
Argb settingsDividerColour(const ColourScheme& scheme);

class SettingsFrame : public KitWidget {
    Q_OBJECT
public:
    struct Options {
        int height = 300;
        // Inset of the rail's entries at the left and right, and above and below them.
        double railSideInset = 6.0;
        double railVerticalInset = 6.0;
        // A 10-px gap above the "Collapse" slot.
        bool gapAboveSlot = false;
    };

    explicit SettingsFrame(Options options, QWidget* parent = nullptr);

    // The rail's items; onSelect gets the label of an item pressed while not selected.
    void setPages(const std::vector<SettingsPageEntry>& pages, const QString& selected,
                  std::function<void(const QString&)> onSelect);
    // The page shown beside the rail (the frame owns it; the previous one is deleted).
    void setPage(QWidget* page);
    QWidget* page() const { return page_; }

    bool railExpanded() const { return railExpanded_; }
    NavigationRail* rail() const { return rail_; }
    QWidget* collapseSlot() const { return slot_; }
    NavigationItem* item(const QString& label) const;
    int scrollOffset() const { return offset_; }
    void scrollTo(int offset);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

private:
    void buildRail();
    QRect pageArea() const;
    int maxOffset() const;

    Options options_;
    NavigationRail* rail_ = nullptr;
    QWidget* slot_ = nullptr;
    QWidget* viewport_ = nullptr;
    QPointer<QWidget> page_;
    std::vector<QPointer<NavigationItem>> items_;
    std::vector<SettingsPageEntry> pages_;
    QString selected_;
    std::function<void(const QString&)> onSelect_;
    std::optional<Argb> dividerColour_;
    bool railExpanded_ = false;
    int offset_ = 0;
};

} // namespace vel
