/*
 * Works out where a station's stretch handles sit and remembers the answer per station index. A
 * request first checks whether a drag merely carries the station along, in which case the handles
 * of the stored position are shifted. Otherwise it looks up the station's entry and measures again
 * only when the entry is new or was made for another position. The entries are valid for one set
 * of station, segment and line lists at one scale, and a change in any of them drops them all.
 */
#include "rendering/overlays/stretch_handles.h"

#include "models/functions/station_metrics.h"
#include "models/functions/station_stretch.h"
#include "rendering/canvas_painter.h"
#include "rendering/lines/lines_v2.h"
#include "rendering/painter_environment.h"
#include "rendering/painter_hooks.h"

#include <memory>
#include <vector>

namespace vel {

namespace {

struct KeptPlaces {
    struct Entry {
        bool known = false;
        Point at;
        StretchHandlePlaces handles;
    };
    // Followed by address while alive, so that the cache holds no list.
    std::weak_ptr<const std::vector<StationDataPtr>> stationsAlive;
    const void* stations = nullptr;
    std::weak_ptr<const std::vector<SegmentPtr>> segmentsAlive;
    const void* segments = nullptr;
    std::weak_ptr<const std::vector<MetroLinePtr>> linesAlive;
    const void* lines = nullptr;
    double scale = 0;
    std::vector<Entry> entries;

    // The address alone is not enough: once a list is freed, a new one may be allocated at the
    // same address. The expired weak pointer tells the two apart.
    template <class T>
    static bool follows(const std::weak_ptr<const T>& alive, const void* address, const std::shared_ptr<const T>& list)
    {
        return address == list.get() && !alive.expired();
    }
};

KeptPlaces& keptPlaces(const CanvasPainterInputs& in)
{
    // Created on first use and never deleted, so the pointer captured by the reset stays valid.
    // The reset assigns an empty value to the same object.
    static auto* cache = [] {
        auto* created = new KeptPlaces();
        registerPainterStateReset("stretchHandlePlaces", [created]() { *created = KeptPlaces(); });
        return created;
    }();
    KeptPlaces& k = *cache;
    // The scale counts because the handles keep a distance in screen pixels, so their world
    // positions move with the zoom.
    if (!KeptPlaces::follows(k.stationsAlive, k.stations, in.stations)
        || !KeptPlaces::follows(k.segmentsAlive, k.segments, in.segments)
        || !KeptPlaces::follows(k.linesAlive, k.lines, in.metroLines) || k.scale != in.scale) {
        k.stationsAlive = in.stations;
        k.stations = in.stations.get();
        k.segmentsAlive = in.segments;
        k.segments = in.segments.get();
        k.linesAlive = in.metroLines;
        k.lines = in.metroLines.get();
        k.scale = in.scale;
        // Sized to the station list, which makes every index valid in that list valid here, with
        // each entry still unknown.
        k.entries.assign(in.stations->size(), KeptPlaces::Entry());
    }
    return k;
}

// The copy stands at p and supplies the geometry. Ring size and stretch extents are read from the
// original station, as the move does not change them.
StretchHandlePlaces measure(const CanvasPainter& painter, int index, Point p)
{
    const CanvasPainterInputs& in = painter.inputs();
    const StationData& station = *(*in.stations)[static_cast<std::size_t>(index)];
    StationData::Changes moved;
    moved.position = p;
    const StationDataPtr copy = station.copyWith(moved);
    // The indexed geometry: only the segments near the station are looked at.
    const StationGeometryContext& context = painterStationGeometry(in);
    // At its place the station pass has measured the station already.
    const std::optional<double> rotation = p == station.position
        ? painterHooks().storedStationRotationAngle(painter, index)
        : painterHooks().stationInnerBlobRotationAngle(painter, station, p);
    const StationCapsule capsule = stationCapsule(*copy, context, rotation);
    const StationRingGeometry ring = getStationRingGeometry(station, *in.metroLines);
    // Half the ring's stroke plus 4.5 screen pixels in world units. A stroke of 4 at scale 1.5
    // gives 2 + 3 = 5.
    const double gap = ring.strokeWidth / 2 + 4.5 / in.scale;
    const StretchUsableSides usable = stationStretchUsableSides(*copy, capsule, context);
    struct Side {
        bool usable;
        bool forward;
        bool tangential;
        double extent;
    };
    const Side sides[] = {
        {usable.forward, true, false, station.stretchForward},
        {usable.backward, false, false, station.stretchBackward},
        {usable.tanForward, true, true, station.stretchTanForward},
        {usable.tanBackward, false, true, station.stretchTanBackward},
    };
    StretchHandlePlaces out;
    for (const Side& side : sides) {
        // Usable sides are packed to the front, so a slot number does not tell the side; forward
        // and tangential do. Four sides at most fit the array exactly.
        if (side.usable) {
            out.places[out.count++] = {stationStretchHandlePos(capsule, side.tangential, side.extent, side.forward, gap),
                                       side.forward, side.tangential};
        }
    }
    return out;
}

} // namespace

StretchHandlePlaces _stationStretchHandlePlaces(const CanvasPainter& painter, int index, Point p)
{
    const CanvasPainterInputs& in = painter.inputs();
    const Point stored = (*in.stations)[static_cast<std::size_t>(index)]->position;
    // Dragged along with everything about it, the station keeps its handles, moved.
    if (!(p == stored) && painterHooks().stationDragKeepsShape(painter, index)) {
        // The inner call passes the stored position, so it cannot come back into this branch. It
        // returns a copy, and shifting that leaves the kept entry usable for the whole drag.
        // Stored at x 10 and shown at x 15, each handle moves by 5.
        StretchHandlePlaces moved = _stationStretchHandlePlaces(painter, index, stored);
        for (std::size_t i = 0; i < moved.count; ++i)
            moved.places[i].centre = moved.places[i].centre + (p - stored);
        return moved;
    }
    KeptPlaces::Entry& e = keptPlaces(in).entries[static_cast<std::size_t>(index)];
    // A dragged station stands somewhere new each frame: measured again.
    if (!e.known || !(e.at == p)) {
        e.known = true;
        e.at = p;
        e.handles = measure(painter, index, p);
    }
    return e.handles;
}

} // namespace vel
