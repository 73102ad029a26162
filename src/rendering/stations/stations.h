#pragma once

// The station pass: each station's padding, fill and ring (turned along its line, stretched into a
// capsule or into tiles), the cuts where foreign lines cross it, the step-free pictogram, its label over a
// white halo text, and the halo bands under the label's inline glyphs.
//
// Everything a station needs at its stored position (metrics, rotation, capsule, blobs, overlap lines,
// label layout and bounds) is kept per station record, for as long as the segment and line lists (and the
// label typography and glyphs) are the same ones; visible stations are found in a grid over the bounds.
// UI thread only.

#include "core/point.h"
#include "core/rect.h"
#include "json/slices.h"
#include "models/functions/labels.h"
#include "models/functions/station_metrics.h"
#include "models/functions/station_stretch.h"
#include "models/glyphs/glyph_data.h"
#include "models/metro_line.h"
#include "models/station_data.h"
#include "rendering/canvas/paint.h"
#include "rendering/canvas/ui_tasks.h"
#include "rendering/export/draw_target.h"
#include "rendering/glyph_effect_cache.h"
#include "rendering/glyph_span.h"
#include "rendering/stations/station_shapes.h"

#include <QPainterPath>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vel {

class CanvasPainter;
struct LineRenderCache;
struct PaintFrame;

// One drawn piece of a station symbol.
struct StationBlob {
    RRect rect; // unrotated, centred on `center`
    Color color;
    Point center;
    std::int64_t lineId = -1;
};

// The pass over the painter's stations in the world rectangle: the top layer (fill, ring, pictogram,
// label, feedback), the underlay (white padding) and whether the render probe counts stations.
void _drawStationsPass(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame, const Rect& rect,
                       bool topLayer, bool underlayLayer, bool countInProbe);
void _drawStationsTop(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame, const Rect& rect);
void _drawStationsUnderlay(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame, const Rect& rect);
void _drawStations(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame, const Rect& rect);

// Brings the station cache up to date and makes ahead what passes over the world rectangles (with the
// frame's point index) draw, on up to `threads` threads, so that those passes may then run side by side on
// threads holding a PreparedStationPasses. False, having made nothing ahead, when such passes draw more
// than the cache holds (a hovered or dragged station, the station tool's preview).
bool _prepareStationPassesSideBySide(const CanvasPainter& painter, const PaintFrame& frame, const std::vector<Rect>& rects,
                                     bool underlay, bool top, int threads);
// Follows the painter's lists and point index on another thread, when the cache lags behind them and no
// label has glyphs (they are resolved on the frame's thread only); finish it before the passes are asked
// anything. Null when nothing was started. Called once at the start of an on-screen frame, it also keeps
// the cache's pictures within their byte budget.
std::unique_ptr<json::detail::PartsInFlight> _followStationPassesAside(const CanvasPainter& painter,
                                                                      const std::shared_ptr<const LineRenderCache>& pointIndex);
// While one lives on a thread, the station passes of that thread draw from the cache as the last
// preparation left it, without bringing it up to date: only over rectangles prepared, until the next frame.
class PreparedStationPasses {
public:
    PreparedStationPasses();
    ~PreparedStationPasses();
    PreparedStationPasses(const PreparedStationPasses&) = delete;
    PreparedStationPasses& operator=(const PreparedStationPasses&) = delete;

private:
    bool outer_;
};

// The world rectangle that holds the station's ring and its label, laid out with the glyphs as it is
// painted (an inline glyph can make a label several times taller).
Rect _stationLabelAndRingBoundsWorld(const StationData& station, const std::vector<MetroLinePtr>& lines,
                                     const std::vector<GlyphPtr>& glyphs);

// Rectangles the above lies between, lower inside it and upper around it, told from the label's characters
// without laying it out; none when they cannot be (markup or glyph aliases, characters beyond printable
// ASCII, an anchor outside the label, values that are not finite).
struct StationBoundsRange {
    Rect lower;
    Rect upper;
};
std::optional<StationBoundsRange> _stationLabelAndRingBoundsRange(const StationData& station,
                                                                  const std::vector<MetroLinePtr>& lines);

// ---- Rotation and punch-outs ----

// The segment's whole path (an arc with its lead-in and lead-out), or none for an arc that does not resolve.
std::optional<DrawPath> _stationPunchoutPathForLine(const BaseSegment& segment, const std::optional<ArcSpan>& span);
// The arc alone, or none.
std::optional<DrawPath> _stationArcCorePath(const std::optional<ArcSpan>& span);
// The nearest of the path's samples one unit apart, and the unit tangent there.
std::optional<Point> _nearestPointOnPath(const DrawPath& path, Point point);
std::optional<PathTangent> _nearestPointAndTangentOnPath(const DrawPath& path, Point point);

// The angle (radians) a station symbol turns to at the position: along the nearest segment of its own
// lines within reach, the thinner line winning a tie; none without one.
std::optional<double> _stationInnerBlobRotationAngle(const CanvasPainter& painter, const StationData& station,
                                                     Point position);
// The same for the station of that index at its stored position, from the shape the pass keeps for it.
std::optional<double> _stationStoredRotationAngle(const CanvasPainter& painter, int stationIndex);
// Whether the selection drag moves the station along with every segment about it, so that its shape, ring,
// label placement and handles are those at its stored position moved by the drag offset.
bool _stationDragKeepsShape(const CanvasPainter& painter, int stationIndex);
// The indices of the segments of foreign lines that cross a normal station's symbol at the centre; lines
// that end there are left out. ownedOverride replaces the station's own lines.
std::vector<int> _stationOverlapPunchoutLines(const CanvasPainter& painter, const LineRenderCache* pointIndex,
                                              Point centre, const StationData& station, double outerRadius,
                                              const std::vector<std::int64_t>* ownedOverride = nullptr);
// Erases the station's pixels of the current layer along each segment, on the segment's side of the centre.
void _drawStationOverlapPunchouts(const CanvasPainter& painter, DrawTarget& target, const std::vector<int>& segments,
                                  bool antiAlias, Point centre);

// ---- Labels ----

// The label's title and subtitle in the label typography, glyph-aware, aligned by the anchor.
GlyphLabelLayoutPtr _stationLabelLayout(const std::vector<GlyphPtr>& glyphs, Point labelAnchor, std::string_view title,
                                        std::string_view subtitle);
// The white halo text, then the label text with its glyphs.
void _paintStationLabel(const CanvasPainter& painter, DrawTarget& target, Point labelAnchor,
                        const std::optional<StationBlobGeom>& blob, std::string_view title, Point position,
                        double labelAngle, double labelRotation, double outerRadius, std::string_view subtitle);
// The layouts the station pass keeps for the listed stations' labels, in order: one per record and label
// typography (fonts, glyph list and their decodes).
std::vector<GlyphLabelLayoutPtr> _stationLabelLayouts(const CanvasPainter& painter, const std::vector<int>& stationIndices);
// The station's title as painted: its name while the title follows the name.
std::string stationLabelTitle(const StationData& station);

// ---- Glyph halo bands ----

// Draws the bands around the inline glyphs of the listed stations' labels, inner to outer world units out,
// at pixelScale device pixels per unit; a missing band is built in the background and left out.
void _drawStationGlyphEffects(const CanvasPainter& painter, DrawTarget& target, const Rect& visible, Color color,
                              const std::vector<int>& stationIndices, double inner, double outer, double pixelScale,
                              std::optional<Point> positionOverride = std::nullopt);
// Builds, one after the other, the ordinary bands (0 to 1.25 units) of the listed stations' labels that
// meet the rectangle; the pins keep them until released.
UiFuture<GlyphBandPinsPtr> _prepareStationGlyphEffects(const CanvasPainter& painter, const Rect& visible,
                                                       const std::vector<int>& stationIndices, double pixelScale);

// How many stations the pass has prepared (shape or label) since the process began; tests and benchmarks
// see a warm repaint prepare none.
std::uint64_t stationPassPreparedCount();
// Of those, how many were label layouts: an edit that leaves a station's record and the label typography
// alone lays out none of its label again.
std::uint64_t stationPassLabelLayoutCount();
// How many labels the pass has recorded for display lists: a station whose layers are recorded again
// keeps its label while the label's layout and placement stay.
std::uint64_t stationPassLabelRecordCount();

// The stations' kept pictures (layers and labels) are held within this many bytes (estimated), the least
// recently drawn going first at the start of a frame; tests set a smaller budget (a reset of the painter
// state restores this one).
inline constexpr std::size_t kStationPassDefaultByteBudget = std::size_t{160} << 20;
void setStationPassByteBudget(std::size_t bytes);
// What the kept pictures held at the last frame's start, after the budget was applied.
std::size_t stationPassKeptBytes();

} // namespace vel
