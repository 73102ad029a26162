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

} // namespace vel
