#include "editor_shared/overlays/settings_overlay.h"

namespace vel {
namespace {

constexpr int kSettingsPaneWidth = 450;

} // namespace

SettingsOverlay::SettingsOverlay(QWidget* below, ContentBuilder content, bool open, Clock& clock, Scheduler& scheduler,
                                 QWidget* parent)
    : PaneOverlay(below, {QStringLiteral("Settings"), kSettingsPaneWidth, true}, std::move(content), open, clock,
                  scheduler, parent)
{
}

CanvasSettingsOverlay::CanvasSettingsOverlay(QWidget* below, ContentBuilder content, bool open, Clock& clock,
                                             Scheduler& scheduler, QWidget* parent)
    : PaneOverlay(below, {QStringLiteral("Canvas Settings"), kSettingsPaneWidth, true}, std::move(content), open,
                  clock, scheduler, parent)
{
}

} // namespace vel
