#pragma once

// The assistant's controller as far as the editor needs it before the assistant is built: it knows the
// shared state objects it will work on and holds the canvas's view capturer.

#include "core/change_notifier.h"
#include "rendering/canvas/ui_tasks.h"

#include <QByteArray>

#include <functional>
#include <optional>

namespace vel {

class AuthProvider;
class CanvasStateProvider;
class CommandEngine;
class GeometryProvider;
class MapDataProvider;
class SelectionProvider;

class AgentController : public ChangeNotifier {
public:
    AgentController(MapDataProvider& map, GeometryProvider& geometry, SelectionProvider& selection,
                    CommandEngine& history, CanvasStateProvider& canvas, AuthProvider& auth)
        : map_(map), geometry_(geometry), selection_(selection), history_(history), canvas_(canvas), auth_(auth)
    {
    }

    // Set by the mounted map canvas: what the canvas shows as PNG bytes, none while it has no size.
    std::function<UiFuture<std::optional<QByteArray>>()> viewCapturer;

    MapDataProvider& map() const { return map_; }
    GeometryProvider& geometry() const { return geometry_; }
    SelectionProvider& selection() const { return selection_; }
    CommandEngine& history() const { return history_; }
    CanvasStateProvider& canvas() const { return canvas_; }
    AuthProvider& auth() const { return auth_; }

private:
    MapDataProvider& map_;
    GeometryProvider& geometry_;
    SelectionProvider& selection_;
    CommandEngine& history_;
    CanvasStateProvider& canvas_;
    AuthProvider& auth_;
};

} // namespace vel
