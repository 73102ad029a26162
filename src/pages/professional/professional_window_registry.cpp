#include "pages/professional/professional_window_registry.h"

#include "agent/widgets/agent_panel.h"

#include "core/invalid_argument.h"
#include "pages/professional/professional_placeholder_panel.h"
#include "pages/professional/professional_window_manager.h"
#include "pages/professional/widgets/explorer_panel.h"
#include "pages/professional/widgets/script_editor_panel.h"
#include "widgets/canvas_settings_content.h"
#include "widgets/lines_panel_v2.h"
#include "widgets/properties/properties_editing.h"
#include "widgets/properties/properties_panel.h"
#include "widgets/settings_content.h"

namespace vel {

void ProfessionalWindowRegistry::registerPanel(ProfessionalWindowBuilder builder, ProfessionalDockSlot slot,
                                               std::string id, QString title, ProfessionalPanelOptions options)
{
    if (byId_.contains(id))
        throw InvalidArgumentError("id", "Professional window already registered", id);
    auto registration = std::make_shared<ProfessionalPanelRegistration>();
    registration->id = id;
    registration->title = std::move(title);
    registration->builder = std::move(builder);
    registration->slot = slot;
    registration->defaultVisible = options.defaultVisible;
    registration->defaultFloating = options.defaultFloating;
    registration->defaultActive = options.defaultActive;
    registration->padded = options.padded;
    registration->showInToolWindowMenu = options.showInToolWindowMenu;
    registration->defaultFloatingSize = options.defaultFloatingSize;
    ordered_.push_back(registration);
    byId_.emplace(std::move(id), std::move(registration));
}

std::vector<ProfessionalPanelRegistration> ProfessionalWindowRegistry::registrations() const
{
    std::vector<ProfessionalPanelRegistration> out;
    out.reserve(ordered_.size());
    for (const auto& registration : ordered_)
        out.push_back(*registration);
    return out;
}

const ProfessionalPanelRegistration* ProfessionalWindowRegistry::operator[](std::string_view id) const
{
    const auto found = byId_.find(std::string(id));
    return found == byId_.end() ? nullptr : found->second.get();
}

namespace {

ProfessionalWindowBuilder placeholder(const char* message)
{
    return [text = QString::fromUtf8(message)](const ProfessionalWindowContext& context) -> QWidget* {
        return new ProfessionalPlaceholderPanel(text, context.parent);
    };
}

// A window whose content lands with its own tool: the shell shows its placeholder until then.

} // namespace

ProfessionalWindowRegistry buildDefaultProfessionalWindowRegistry()
{
    using Slot = ProfessionalDockSlot;
    ProfessionalWindowRegistry registry;
    registry.registerPanel(placeholder("Tool window reserved for future professional workflow tools."), Slot::left,
                           "tools", QStringLiteral("Tools"), {.showInToolWindowMenu = false});
    registry.registerPanel(
        [](const ProfessionalWindowContext& c) -> QWidget* {
            auto* panel = new LinesPanelV2(c.mapData, c.history, c.tools, c.settings, {}, true, c.parent);
            return panel;
        },
        Slot::left, "lines", QStringLiteral("Lines"), {.defaultActive = true});
    registry.registerPanel(
        [](const ProfessionalWindowContext& c) -> QWidget* {
            auto* panel = new ExplorerPanel({c.mapData, c.selection, c.geometry, c.history}, {}, c.parent);
            if (ProfessionalWindowManager* windows = c.windows)
                panel->setOnOpenScript([windows, panel](const std::string&) {
                    // Floating, centred in the program's window.
                    const QSize size = panel->window()->size();
                    windows->showPanelFloatingCentered(
                        "script-editor", {static_cast<double>(size.width()), static_cast<double>(size.height())});
                });
            return panel;
        },
        Slot::right, "explorer", QStringLiteral("Explorer"),
                           {.defaultActive = true, .padded = false});
    registry.registerPanel(
        [](const ProfessionalWindowContext& c) -> QWidget* {
            // The window's form of the panel: with the rows that rename the object.
            auto* panel = new PropertiesPanel(
                PropertiesServices{c.mapData, c.geometry, c.selection, c.history, &c.canvasState, &c.settings}, true);
            if (c.propertiesEditing)
                return new PropertiesEditingScope(*c.propertiesEditing, panel, c.parent);
            panel->setParent(c.parent);
            return panel;
        },
        Slot::right, "properties", QStringLiteral("Properties"), {.padded = false});
    registry.registerPanel(placeholder("Output window reserved for future diagnostics and logs."), Slot::bottom,
                           "output", QStringLiteral("Output"), {.defaultActive = true, .showInToolWindowMenu = false});
    registry.registerPanel(
        [](const ProfessionalWindowContext& c) -> QWidget* { return new SettingsContent(c.settings, c.auth, c.parent); },
        Slot::right, "settings", QStringLiteral("Settings"), {.defaultVisible = false, .defaultFloating = true});
    registry.registerPanel(
        [](const ProfessionalWindowContext& c) -> QWidget* {
            return new CanvasSettingsContent(c.canvasState, c.mapData, c.parent, c.fileDialogs);
        },
        Slot::right, "canvas-settings", QStringLiteral("Canvas Settings"),
        {.defaultVisible = false, .defaultFloating = true, .padded = false, .showInToolWindowMenu = false});
    registry.registerPanel(
        [](const ProfessionalWindowContext& c) -> QWidget* {
            return new ScriptEditorPanel({c.mapData, c.selection, c.history}, c.parent);
        },
        Slot::right, "script-editor", QStringLiteral("Script"),
                           {.defaultVisible = false, .defaultFloating = true, .padded = false,
                            .showInToolWindowMenu = false, .defaultFloatingSize = {420.0, 380.0}});
    registry.registerPanel(
        [](const ProfessionalWindowContext& c) -> QWidget* {
            return c.agent ? new AgentPanel(*c.agent, c.parent) : nullptr;
        },
        Slot::right, "agent", QStringLiteral("Agent"),
                           {.defaultVisible = false, .defaultFloating = true, .padded = false,
                            .defaultFloatingSize = {360.0, 460.0}});
    return registry;
}

} // namespace vel
