#pragma once

// The stack at the bottom of the editor on the touch layout (full width) and on the desktop (400 wide at
// the bottom left): a panel area above the tool bar rows, and the tool bar part hidden while the
// on-screen keyboard is open.

#include "strale_ui/kit_widget.h"

#include <QPointer>

#include <vector>

namespace vel {

// The on-screen keyboard as the page follows it: the largest bottom inset since the inset was last 0.
// On a desktop the inset is always 0.
struct KeyboardInset {
    double inset = 0.0;
    double peak = 0.0;

    // Takes the view's current bottom inset.
    void update(double currentInset);
    // Open while the inset is more than half the peak.
    bool open() const { return peak > 0.0 && inset > peak / 2.0; }
};

// How much of the tool bar part shows, 0..1: it hides as soon as the keyboard starts to open and slides
// back with it as it closes.
double chromeVisibility(const KeyboardInset& keyboard);
// The panel area is wanted for a selection (unless the tool bar's More page is open) or for the lines.
bool panelWanted(bool hasSelection, bool moreOpen, bool linesOpen);
// Its height: 200, or 70 while the keyboard is open over the properties; 0 when nothing is wanted.
double panelHeight(bool hasSelection, bool moreOpen, bool linesOpen, bool keyboardOpen);

class MobileOverlayStack : public KitWidget {
    Q_OBJECT
public:
    enum class Placement { compact, desktop };

    // bottomRows: what goes below the panel area (the tool bar rows; on the touch layout also the
    // footer, which the stack hands out as hud()).
    MobileOverlayStack(const KeyboardInset& keyboard, Placement placement, std::vector<QWidget*> bottomRows,
                       QWidget* parent = nullptr);

    Placement placement() const { return placement_; }
    // The heads-up element among the bottom rows, if any.
    QWidget* hud() const { return hud_; }

    QSize sizeHint() const override;

protected:
    void relayout() override;

private:
    KeyboardInset keyboard_;
    Placement placement_;
    std::vector<QPointer<QWidget>> rows_;
    QPointer<QWidget> hud_;
};

} // namespace vel
