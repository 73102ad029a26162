/*
 * Gives the model pictures of the map: either the user's present view, through a capturer supplied
 * by the context, or a world rectangle rendered separately. Both tools check what they need up
 * front and answer at once with an error if it is missing; otherwise they start a capture and turn
 * its optional PNG into a result once the future completes.
 */
#include "agent/tools/render_tools.h"

#include "agent/tools/agent_tool.h"
#include "agent/view_capture.h"

#include <algorithm>

namespace vel {

namespace {

// The success result with the PNG as a data URL, or the error when there are no bytes.
AgentToolResult imageResult(const std::optional<QByteArray>& png, const char* note, const char* failure)
{
    if (!png)
        return {errResult(failure), std::nullopt};
    // The text part holds just the note; the picture travels beside it in the result's second
    // member, base64 encoded.
    return {okResult({{"note", note}}), "data:image/png;base64," + png->toBase64().toStdString()};
}

} // namespace

json::Value RenderViewTool::schema() const
{
    return toolSchema(
        "render_view",
        "Render the CURRENT canvas view - whatever the user happens to be looking at right now - to an image. "
        "Expensive \u2014 only use when you genuinely need to see it, and prefer render_area when you already know "
        "roughly where the thing you want to look at is (render_view shows nothing useful if the user isn't "
        "currently looking at it).");
}

UiFuture<AgentToolResult> RenderViewTool::run(AgentToolContext& context, const json::Value&)
{
    // Two separate things can be absent: the pointer to the capturer, and the function it points
    // to.
    if (!context.viewCapturer || !*context.viewCapturer)
        return readyResult(errResult("render_view unavailable: no canvas attached"));
    // The callback captures nothing and uses only string literals, so it does not depend on the
    // context still being there when the image arrives.
    return (*context.viewCapturer)().then([](const std::optional<QByteArray>& png) {
        return imageResult(png, "Current view attached below.", "render_view failed to capture the view");
    });
}

json::Value RenderAreaTool::schema() const
{
    const json::Value number = schemaType("number");
    return toolSchema(
        "render_area",
        "Render a specific WORLD-SPACE rectangle to an image, built independently of the user's actual camera \u2014 "
        "it never reads or moves their real pan/zoom. Use this to look at a region you already know the coordinates "
        "of (station/segment positions from read_scene or read_hierarchy) instead of render_view, which only shows "
        "whatever the user happens to be looking at right now. The box gets padded automatically, but a box drawn "
        "tight around one station will still zoom in tight \u2014 give it some room if you want context around the "
        "thing you care about.",
        {{"minX", number}, {"minY", number}, {"maxX", number}, {"maxY", number}}, {"minX", "minY", "maxX", "maxY"});
}

UiFuture<AgentToolResult> RenderAreaTool::run(AgentToolContext& context, const json::Value& arguments)
{
    const std::optional<double> minX = numberArg(arguments, "minX");
    const std::optional<double> minY = numberArg(arguments, "minY");
    const std::optional<double> maxX = numberArg(arguments, "maxX");
    const std::optional<double> maxY = numberArg(arguments, "maxY");
    // Tests for presence, not value, so a coordinate of 0 is accepted.
    if (!minX || !minY || !maxX || !maxY)
        return readyResult(errResult("minX, minY, maxX, maxY required"));
    // Corners given in the wrong order are sorted for each axis: minX 200 with maxX 50 becomes 50
    // to 200. The model's arguments therefore cannot produce a rectangle of negative size.
    const Rect world(std::min(*minX, *maxX), std::min(*minY, *maxY), std::max(*minX, *maxX), std::max(*minY, *maxY));
    return captureMapAreaPng(context.canvasState, context.geometry, context.mapData, world)
        .then([](const std::optional<QByteArray>& png) {
            return imageResult(png, "Rendered area attached below.", "render_area failed to render");
        });
}

} // namespace vel
