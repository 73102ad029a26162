/*
 * Holds the one set of hooks that painters call, starting with the default and swapped as a whole
 * by setPainterHooks.
 */
#include "rendering/painter_hooks.h"

#include "rendering/canvas_painter.h"

namespace vel {

namespace {

// Never left null: installing nullptr puts a fresh default here, so painterHooks can dereference
// it unchecked.
std::shared_ptr<PainterHooks>& currentHooks()
{
    static std::shared_ptr<PainterHooks> hooks = std::make_shared<PainterHooks>();
    return hooks;
}

} // namespace

// The index must be in range.
std::optional<double> PainterHooks::storedStationRotationAngle(const CanvasPainter& painter, int stationIndex)
{
    const StationData& station = *(*painter.inputs().stations)[static_cast<std::size_t>(stationIndex)];
    return stationInnerBlobRotationAngle(painter, station, station.position);
}

PainterHooks& painterHooks()
{
    return *currentHooks();
}

std::shared_ptr<PainterHooks> setPainterHooks(std::shared_ptr<PainterHooks> hooks)
{
    std::shared_ptr<PainterHooks> previous = std::move(currentHooks());
    currentHooks() = hooks ? std::move(hooks) : std::make_shared<PainterHooks>();
    return previous;
}

} // namespace vel
