/*
 * Fills in the title, width and builder of each settings pane and leaves opening, fading and
 * closing to PaneOverlay. The type of builder passed decides between the titled pane and the
 * untitled, wider card.
 */
#include "editor_shared/overlays/settings_overlay.h"

namespace vel {
namespace {

// Shared by both titled panes, so a change to kTitledWidth resizes the canvas settings as well.
constexpr int kSettingsPaneWidth = SettingsOverlay::kTitledWidth;

} // namespace

SettingsOverlay::SettingsOverlay(QWidget* below, ContentBuilder content, bool open, Clock& clock, Scheduler& scheduler,
                                 QWidget* parent)
    : PaneOverlay(below, {QStringLiteral("Settings"), kSettingsPaneWidth, true}, std::move(content), open, clock,
                  scheduler, parent)
{
}

SettingsOverlay::SettingsOverlay(QWidget* below, CardBuilder card, bool open, Clock& clock, Scheduler& scheduler,
                                 QWidget* parent)
    : PaneOverlay(below, kUntitledWidth, std::move(card), open, clock, scheduler, parent)
{
}

CanvasSettingsOverlay::CanvasSettingsOverlay(QWidget* below, ContentBuilder content, bool open, Clock& clock,
                                             Scheduler& scheduler, QWidget* parent)
    : PaneOverlay(below, {QStringLiteral("Canvas Settings"), kSettingsPaneWidth, true}, std::move(content), open,
                  clock, scheduler, parent)
{
}

} // namespace vel
