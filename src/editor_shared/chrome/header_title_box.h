#pragma once

// The file title in a header's bar: one muted line, centred and elided, 10 px in from each side. It
// carries the window as the drag area beside it does. Headers differ in the text's weight and spacing
// and in the box's fill.

#include "pages/map/widgets/window_controls.h"
#include "provider/colour_scheme.h"

#include <optional>

namespace vel {

class TextLabel;

class HeaderTitleBox : public WindowDragArea {
    Q_OBJECT
public:
    struct Look {
        int weight = 400;
        double letterSpacing = 0.0;
        // None: the bar shows through.
        std::optional<ColourRole> background;
    };

    // Its width in the headers' bar.
    static constexpr int kWidth = 150;

    HeaderTitleBox(WindowHost& host, const Look& look, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;
    TextLabel* label() const { return text_; }

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;

private:
    TextLabel* text_;
    std::optional<ColourRole> background_;
};

// The title-bar row both headers share, in a bar of the given height: the menu bar at the left, the
// caption buttons at the right behind a divider, the 150-px title box before them, and the drag area
// between the menu and the title with the read-out and its divider at its right end.
struct HeaderBarRow {
    QWidget* menuBar;
    QWidget* dragArea;
    QWidget* metrics;
    QWidget* metricsDivider;
    HeaderTitleBox* titleBox;
    QWidget* controlsDivider;
    QWidget* controls;
};
void layoutHeaderBarRow(const HeaderBarRow& row, int width, int bar);

} // namespace vel
