#pragma once

// The catalogue of the professional layout's windows: for each its id, title, default slot and state,
// and the builder of its content. It knows nothing of the current layout (the window manager keeps that).

#include "core/point.h"
#include "pages/professional/dock_split_state.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class QWidget;

namespace vel {

class AgentController;

class AuthProvider;
class CanvasStateProvider;
class CommandEngine;
class FileDialogs;
class GeometryProvider;
class MapDataProvider;
class ProfessionalWindowManager;
class PropertiesEditingController;
class SelectionProvider;
class SettingsProvider;
class ToolStateProvider;

// What a window's content is built from: the widget it goes into and the application's shared state.
struct ProfessionalWindowContext {
    QWidget* parent = nullptr;
    MapDataProvider& mapData;
    GeometryProvider& geometry;
    SelectionProvider& selection;
    CommandEngine& history;
    CanvasStateProvider& canvasState;
    ToolStateProvider& tools;
    SettingsProvider& settings;
    AuthProvider& auth;
    // null: the platform's own.
    FileDialogs* fileDialogs = nullptr;
    // The page's controller of focused property fields; null: the fields report to none.
    PropertiesEditingController* propertiesEditing = nullptr;
    // The layout the windows live in; null: actions that show other windows do nothing.
    ProfessionalWindowManager* windows = nullptr;
    // The assistant; null: its window has no content.
    AgentController* agent = nullptr;
};

// Makes a window's content each time the window is built. It may give null: the window has no content
// of its own yet and the shell shows its placeholder.
using ProfessionalWindowBuilder = std::function<QWidget*(const ProfessionalWindowContext&)>;

struct ProfessionalPanelRegistration {
    static constexpr Point kDefaultFloatingOffset{120.0, 120.0};
    static constexpr PanelSize kDefaultFloatingSize{320.0, 260.0};

    std::string id;
    QString title;
    ProfessionalWindowBuilder builder;
    ProfessionalDockSlot slot = ProfessionalDockSlot::left;
    bool defaultVisible = true;
    bool defaultFloating = false;
    // The selected tab of its slot's first group on a first start (the slot's first such window wins).
    bool defaultActive = false;
    // The shell insets the content by 12 px on every side.
    bool padded = true;
    bool showInToolWindowMenu = true;
    Point defaultFloatingOffset = kDefaultFloatingOffset;
    PanelSize defaultFloatingSize = kDefaultFloatingSize;
};

// The optional arguments of a registration.
struct ProfessionalPanelOptions {
    bool defaultVisible = true;
    bool defaultFloating = false;
    bool defaultActive = false;
    bool padded = true;
    bool showInToolWindowMenu = true;
    PanelSize defaultFloatingSize = ProfessionalPanelRegistration::kDefaultFloatingSize;
};

class ProfessionalWindowRegistry {
public:
    // Throws InvalidArgumentError (argument "id") when the id is taken; the registry stays as it was.
    void registerPanel(ProfessionalWindowBuilder builder, ProfessionalDockSlot slot, std::string id, QString title,
                       ProfessionalPanelOptions options = {});

    // In registration order: the order of the manager's panels, the default tabs and the tool-window menu.
    std::vector<ProfessionalPanelRegistration> registrations() const;
    std::size_t size() const { return ordered_.size(); }
    // null when no window has the id.
    const ProfessionalPanelRegistration* operator[](std::string_view id) const;

private:
    std::vector<std::shared_ptr<const ProfessionalPanelRegistration>> ordered_;
    std::unordered_map<std::string, std::shared_ptr<const ProfessionalPanelRegistration>> byId_;
};

// The nine windows of the professional layout.
ProfessionalWindowRegistry buildDefaultProfessionalWindowRegistry();

} // namespace vel
