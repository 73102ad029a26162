#include "editor_shared/overlays/mobile_overlay_stack.h"

#include "strale_ui/surface.h"

#include <algorithm>

namespace vel {

namespace {

constexpr int kToolbarGap = 10;

} // namespace

void KeyboardInset::update(double currentInset)
{
    inset = currentInset;
    if (currentInset > peak)
        peak = currentInset;
    else if (currentInset == 0.0)
        peak = 0.0;
}

double chromeVisibility(const KeyboardInset& keyboard)
{
    if (!(keyboard.peak > 0.0))
        return 1.0;
    return std::clamp(1.0 - keyboard.inset / keyboard.peak, 0.0, 1.0);
}

bool panelWanted(bool hasSelection, bool moreOpen, bool linesOpen)
{
    return (hasSelection && !moreOpen) || linesOpen;
}

double panelHeight(bool hasSelection, bool moreOpen, bool linesOpen, bool keyboardOpen)
{
    if (linesOpen)
        return 200.0;
    if (!hasSelection || moreOpen)
        return 0.0;
    return keyboardOpen ? 70.0 : 200.0;
}

MobileOverlayStack::MobileOverlayStack(const KeyboardInset& keyboard, Placement placement,
                                       std::vector<QWidget*> bottomRows, QWidget* parent)
    : KitWidget(parent), keyboard_(keyboard), placement_(placement)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    for (QWidget* row : bottomRows) {
        if (!row)
            continue;
        rows_.emplace_back(row);
        adoptChild(this, row);
    }
    if (placement_ == Placement::compact && !rows_.empty())
        hud_ = rows_.back();
}

QSize MobileOverlayStack::sizeHint() const
{
    int height = kToolbarGap;
    for (const auto& row : rows_)
        if (row)
            height += row->sizeHint().height();
    // The tool bar part shows at its visibility's share of its height.
    return {0, static_cast<int>(height * chromeVisibility(keyboard_) + 0.5)};
}

void MobileOverlayStack::relayout()
{
    int top = kToolbarGap;
    for (const auto& row : rows_) {
        if (!row)
            continue;
        const int h = row->sizeHint().height();
        row->setGeometry(0, top, width(), h);
        top += h;
    }
}

} // namespace vel
