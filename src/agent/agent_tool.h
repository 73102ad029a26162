#pragma once

// What the model may call: every tool gets the same context (the editor's own state objects) and answers
// with the JSON text of one object. The registry holds the tools in registration order, offers their
// schemas for each completion request and runs a call by name; a tool never fails the turn.

#include "json/value.h"
#include "rendering/canvas/ui_tasks.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vel {

class CanvasStateProvider;
class CommandEngine;
class GeometryProvider;
class MapDataProvider;
class SelectionProvider;

using ViewCapturer = std::function<UiFuture<std::optional<QByteArray>>()>;

struct AgentToolContext {
    MapDataProvider& mapData;
    GeometryProvider& geometry;
    SelectionProvider& selection;
    CommandEngine& commands;
    CanvasStateProvider& canvasState;
    std::function<UiFuture<QString>(const QString& query)> webSearch;
    // The controller's own field: installed and removed by the map canvas, empty meanwhile.
    ViewCapturer* viewCapturer = nullptr;
};

struct AgentToolResult {
    // The JSON text of one object.
    std::string content;
    // A "data:image/png;base64," URL of a rendered view.
    std::optional<std::string> image;
    // A complete reading that makes the same tool's earlier complete reading in the conversation stale.
    bool supersedesEarlier = false;
};

class AgentTool {
public:
    virtual ~AgentTool() = default;
    virtual std::string name() const = 0;
    // {"name", "description", "parameters"}
    virtual json::Value schema() const = 0;
    // May throw; the registry turns that into an error result.
    virtual UiFuture<AgentToolResult> run(AgentToolContext& context, const json::Value& arguments) = 0;
    // Forgets what the tool remembered to avoid sending the same content twice.
    virtual void resetDedup() {}
};

class AgentToolRegistry {
public:
    explicit AgentToolRegistry(AgentToolContext context) : context_(std::move(context)) {}

    AgentToolContext& context() { return context_; }
    // Adds the tool under its name (replacing one of that name in its place) and returns it.
    AgentTool& registerTool(std::unique_ptr<AgentTool> tool);
    // {"type":"function","function":<schema>} per tool, in registration order.
    json::Array schemas() const;
    // The tool's result; an unknown name or anything a tool throws becomes an error result.
    UiFuture<AgentToolResult> execute(const std::string& name, const json::Value& arguments);
    void resetDedupState();

private:
    AgentToolContext context_;
    std::vector<std::unique_ptr<AgentTool>> tools_;
};

} // namespace vel
