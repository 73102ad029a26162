#pragma once

// The modal panes for the settings and the canvas settings, centred over the whole editor on a blurred
// copy of it. The editor below is grabbed and blurred once when a pane opens, not on every frame of the
// fade; while closed nothing of the pane exists, so each opening shows its content afresh.

#include "strale_ui/pane_dialog.h"

namespace vel {

// "Settings": the settings pages, 450 wide at most; or, made from a card, the start layout's untitled
// settings pane, 580 wide at most.
class SettingsOverlay : public PaneOverlay {
    Q_OBJECT
public:
    static constexpr int kTitledWidth = 450;
    static constexpr int kUntitledWidth = 580;

    explicit SettingsOverlay(QWidget* below, ContentBuilder content, bool open = false, Clock& clock = systemClock(),
                             Scheduler& scheduler = qtScheduler(), QWidget* parent = nullptr);
    SettingsOverlay(QWidget* below, CardBuilder card, bool open = false, Clock& clock = systemClock(),
                    Scheduler& scheduler = qtScheduler(), QWidget* parent = nullptr);
};

// "Canvas Settings": the canvas settings page, 450 wide at most.
class CanvasSettingsOverlay : public PaneOverlay {
    Q_OBJECT
public:
    explicit CanvasSettingsOverlay(QWidget* below, ContentBuilder content, bool open = false,
                                   Clock& clock = systemClock(), Scheduler& scheduler = qtScheduler(),
                                   QWidget* parent = nullptr);
};

} // namespace vel
