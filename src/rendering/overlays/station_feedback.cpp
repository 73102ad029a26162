/*
 * Paints three kinds of feedback around stations from the painter's inputs: a faded copy of a
 * dragged station, an outline around a hovered label and a square under the station tool's
 * pointer. Each draw function tests its own condition first and returns without drawing when it
 * fails. Ghost and highlight share the helpers that lay out the label and measure the station's
 * outer size, and both hand that result to the label transform that places the text. Both paint
 * through _drawStationKeptLayer under a key of what they show, except that the ghost goes straight
 * to the target when the painter has glyphs.
 */
#include "rendering/overlays/station_feedback.h"

#include "models/functions/geometry.h"
#include "models/functions/labels.h"
#include "models/functions/station_metrics.h"
#include "models/functions/station_stretch.h"
#include "models/station_label_constants.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"
#include "rendering/export/draw_target.h"
#include "rendering/glyph_span.h"
#include "rendering/overlays/painter_snap.h"
#include "rendering/painter_hooks.h"
#include "rendering/stations/station_shapes.h"
#include "rendering/stations/stations.h"
#include "rendering/text/label_fonts.h"

#include <algorithm>
#include <cmath>

namespace vel {

namespace {

constexpr Color kTitleColor{0xFF444466u};
constexpr Color kSubtitleColor{0xFF666688u};
// The three ghost greys share one RGB value and differ in alpha: 0x55 is a third, 0xAA two thirds
// and 0x88 just over half. The ring therefore stands out from the fill, and the title from the
// subtitle.
constexpr Color kGhostFill{0x559AA0ABu};
constexpr Color kGhostRing{0xAA9AA0ABu};
constexpr Color kGhostSubtitle{0x889AA0ABu};
constexpr Color kHoverColor{0xFFAADDFFu};
constexpr Color kDeleteColor{0xFFFF7777u};
constexpr Color kPulseTarget{0xFF66A8FFu};

const std::vector<StationDataPtr>& stations(const CanvasPainter& painter)
{
    return *painter.inputs().stations;
}

// Null for an index outside the list as well as for an empty entry, so callers test one result.
// The negative test comes first because the cast would turn -1 into a huge index. The pointer is
// borrowed from the painter's list and must not outlive it.
const StationData* stationAtIndex(const CanvasPainter& painter, int index)
{
    const std::vector<StationDataPtr>& stations = *painter.inputs().stations;
    if (index < 0 || static_cast<std::size_t>(index) >= stations.size())
        return nullptr;
    return stations[static_cast<std::size_t>(index)].get();
}

StationDataPtr movedTo(const StationData& station, Point position)
{
    StationData::Changes moved;
    moved.position = position;
    return station.copyWith(moved);
}

TextStyle labelStyle(int weight, double size, Color colour)
{
    TextStyle style = googleFontStyleForFamily(kStationLabelFontFamily, weight);
    style.size = size;
    style.colour = colour.argb;
    return style;
}

// The subtitle goes in before the title. The title is the station's name while titleFollowsName is
// set, and its own title text otherwise. Callers pass different colours for the same text and
// sizes, which lets a layout in one colour place text drawn in another.
GlyphLabelLayoutPtr stationLabelLayout(const CanvasPainter& painter, const StationData& station, Color title, Color subtitle)
{
    return buildStationGlyphLabelLayout(*painter.inputs().glyphs, labelTextWithBreaks(station.subtitle),
                                        labelStyle(400, kStationLabelSubtitleFontSize(), subtitle),
                                        textAlignForAnchor(station.labelAnchor),
                                        labelTextWithBreaks(station.titleFollowsName ? station.name : station.title),
                                        labelStyle(700, kStationLabelFontSize, title));
}

// What the label functions need to know about the symbol beside the label. The blob is empty when
// stationStretchGeom gives no geometry for the station.
struct LabelPlacement {
    double outerDiameter = 0.0;
    std::optional<StationBlobGeom> blob;
};

// The stretch geometry is worked out from a copy of the station standing at the given position,
// since it depends on the segments there. The diameter is twice the outer radius: a radius of 12
// gives 24.
LabelPlacement labelPlacement(const CanvasPainter& painter, const StationData& station, Point position)
{
    const CanvasPainterInputs& in = painter.inputs();
    LabelPlacement out;
    out.outerDiameter = 2 * getStationOuterRadius(station, *in.metroLines);
    out.blob = stationStretchGeom(*movedTo(station, position), *in.segments, *in.metroLines, out.outerDiameter);
    return out;
}

// Takes and returns the paint by value, so that a freshly made stroke or fill can be adjusted
// inside a call's argument list.
Paint aa(Paint paint, bool on)
{
    paint.antiAlias = on;
    return paint;
}

} // namespace

double effectiveNodeTargetDashPhase(const CanvasPainter& painter)
{
    const CanvasPainterInputs& in = painter.inputs();
    return in.dashPhaseListenable ? in.dashPhaseListenable->value() : in.nodeTargetDashPhase;
}

std::vector<InlineImagePlaceholder> _ghostGlyphSlots(const std::vector<InlineImagePlaceholder>& placeholders)
{
    std::vector<InlineImagePlaceholder> out;
    out.reserve(placeholders.size());
    for (const InlineImagePlaceholder& p : placeholders) {
        InlineImagePlaceholder slot;
        slot.image = p.image;
        slot.picture = p.picture;
        slot.sourceSize = p.sourceSize;
        slot.visibleBounds = p.visibleBounds;
        slot.svgBytes = p.svgBytes;
        slot.width = p.width;
        slot.height = p.height;
        slot.opacity = p.opacity;
        slot.effects = p.effects;
        // The same grey as the ghost's title, so that glyphs and letters look alike. Fields not
        // copied here keep their defaults.
        slot.tint = kGhostRing;
        slot.alignment = PlaceholderAlignment::middle;
        out.push_back(std::move(slot));
    }
    return out;
}

void _drawStationDragGhost(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame, int stationIndex)
{
    const CanvasPainterInputs& in = painter.inputs();
    const StationData* station = stationAtIndex(painter, stationIndex);
    if (!station || !in.selectedStations->contains(stationIndex)
        || (in.selectionDragPreviewOffset.x == 0 && in.selectionDragPreviewOffset.y == 0))
        return;
    const Point p = station->position;
    const bool antiAlias = !in.disableAntiAliasing;
    const StationRingGeometry ring = getStationRingGeometry(*station, *in.metroLines);
    const double s = ring.ringSize;
    const std::optional<double> rotation = painterHooks().storedStationRotationAngle(painter, stationIndex);
    // Both angles may be empty. For a stretched station the capsule's own angle takes over below,
    // also when only the centre square is drawn.
    std::optional<double> blobRotation = rotation;
    // A square of the ring size centred on the stored position. With a ring size of 20 it reaches
    // 10 units to each side and has corners of radius 6.
    Rect main(p.x - s / 2, p.y - s / 2, p.x + s / 2, p.y + s / 2);
    double radius = 0.3 * s;
    if (station->isStretched()) {
        const StationCapsule capsule = stationCapsule(*station, *in.segments, *in.metroLines, rotation);
        blobRotation = capsule.angle;
        // A stretched normal station is drawn as tiles; its ghost keeps only the centre square.
        if (station->stationState != StationState::normal) {
            // The capsule is laid out unturned, its width along x and its length along y, around
            // its own centre, which need not be the station's position. The turn is left to
            // blobRotation when the shape is drawn.
            main = Rect(capsule.center.x - capsule.width / 2, capsule.center.y - capsule.length / 2,
                        capsule.center.x + capsule.width / 2, capsule.center.y + capsule.length / 2);
            radius = capsule.cornerRadius;
        }
    }
    const RRect shape = RRect::fromRectAndRadius(main, Radius::circular(radius));
    const double paddingWidth = getStationPaddingWidth(*station, *in.metroLines);
    const LabelPlacement placement = labelPlacement(painter, *station, p);

    // Paints from back to front: white padding, grey fill, ring, glyph halos, then the label. The
    // target is a parameter because the same steps run either on the frame's target or inside the
    // kept layer.
    const auto draw = [&](DrawTarget& t) {
        _drawStationRRectStrokeAligned(t, blobRotation, aa(Paint::stroke(withAlpha(Color(0xFFFFFFFFu), 0.7), paddingWidth), antiAlias),
                                       shape);
        _drawStationRRectStrokeAligned(t, blobRotation, aa(Paint::fill(kGhostFill), antiAlias), shape);
        _drawStationRRectStrokeAligned(t, blobRotation, aa(Paint::stroke(kGhostRing, ring.strokeWidth), antiAlias), shape);

        // The ghost's glyph halos at the stored position, not where the drag shows the station.
        painterHooks().drawStationGlyphEffects(painter, t, frame, withAlpha(Color(0xFFFFFFFFu), 0.7), {stationIndex}, 0.0,
                                               1.25, in.rasterPixelRatio * in.scale, p);

        // Two layouts of the same label. The normal one gives the size, the halo's text and the
        // halo's slots, the other the grey text and its glyphs. Both are painted at one offset, so
        // they must agree in text and font sizes.
        const GlyphLabelLayoutPtr normal = stationLabelLayout(painter, *station, kTitleColor, kSubtitleColor);
        const GlyphLabelLayoutPtr ghost = stationLabelLayout(painter, *station, kGhostRing, kGhostSubtitle);
        const LabelTransform transform = getLabelTransform(p, station->labelAnchor, placement.blob, station->labelAngle,
                                                           placement.outerDiameter, normal->painter->width(),
                                                           normal->painter->height());
        // A stroke lies half on each side of the letters' outline, so 2.5 units show as a halo of
        // 1.25 units, the same outer reach as the glyph halos above.
        Paint halo = Paint::stroke(withAlpha(Color(0xFFFFFFFFu), 0.7), 2.5);
        halo.strokeJoin = StrokeJoin::round;
        TextSpan haloSpan = normal->span;
        haloSpan.foreground = halo;
        LabelOptions haloOptions;
        haloOptions.textAlign = textAlignForAnchor(station->labelAnchor);
        // Slots with a size but no image hold the glyphs' room in the halo text. Without them the
        // letters after a glyph would move up against it and the halo would no longer lie under
        // the grey text.
        for (const InlineImagePlaceholder& p : normal->placeholders) {
            InlineImagePlaceholder slot;
            slot.width = p.width;
            slot.height = p.height;
            slot.opacity = 1.0;
            slot.alignment = PlaceholderAlignment::middle;
            haloOptions.placeholders.push_back(std::move(slot));
        }
        LabelOptions ghostOptions;
        ghostOptions.textAlign = haloOptions.textAlign;
        ghostOptions.placeholders = _ghostGlyphSlots(ghost->placeholders);
        _paintAtLabelAnchor(
            t, transform,
            [&](DrawTarget& inner, Point offset) {
                // The halo goes first, since its stroke also covers the inner edge of the letters.
                inner.drawLabel(offset, haloSpan, haloOptions);
                inner.drawLabel(offset, ghost->span, ghostOptions);
            },
            station->labelRotation);
    };
    // Glyph halos are built on later frames: a ghost with glyphs is drawn each frame.
    if (!in.glyphs->empty()) {
        draw(target);
        return;
    }
    // The ghost stays where the station was while the drag moves everything else: drawn once into a kept
    // layer and composited on each frame of the drag. The station pass's layout has the label's size.
    const GlyphLabelLayoutPtr laid = std::move(_stationLabelLayouts(painter, {stationIndex}).front());
    const Rect label = getLabelBounds(p, station->labelAnchor, station->labelAngle, station->labelRotation,
                                      placement.outerDiameter, laid->painter->width(), laid->painter->height(),
                                      placement.blob);
    // The shape turned any way, with its padding stroke; the label with its halo; and a device pixel of
    // anti-aliasing beyond both.
    const double reach = std::hypot(main.width(), main.height()) / 2 + std::max(paddingWidth, ring.strokeWidth) / 2;
    const Point c = main.center();
    const double pixel = 2 / std::max(in.scale, 1e-6);
    // The union of what the shape and the label can cover. For a square of 20 by 20 with a padding
    // stroke of 4 and a thinner ring, reach is 14.14 + 2 = 16.14 units on each side of the centre,
    // whatever the angle.
    const Rect layer(std::min(c.x - reach, label.left - 2.5) - pixel, std::min(c.y - reach, label.top - 2.5) - pixel,
                     std::max(c.x + reach, label.right + 2.5) + pixel, std::max(c.y + reach, label.bottom + 2.5) + pixel);
    KeptLayerKey key;
    // The leading number differs from the highlight's, which keeps the two kinds of layer apart
    // for the same station. The drag offset is left out on purpose: it only decides whether the
    // ghost is drawn.
    key.add(std::uint64_t{0x4447}).add(stations(painter)[static_cast<std::size_t>(stationIndex)]).add(laid);
    key.add(in.segments).add(in.metroLines).add(static_cast<std::uint64_t>(antiAlias));
    _drawStationKeptLayer(target, layer, key, draw);
}

void _drawStationLabelHighlight(const CanvasPainter& painter, DrawTarget& target, int stationIndex)
{
    const CanvasPainterInputs& in = painter.inputs();
    const StationData* station = stationAtIndex(painter, stationIndex);
    if (!station || in.v2StrictOnly || in.hoveredStation != stationIndex)
        return;
    const bool selected = in.selectedStations->contains(stationIndex);
    const double phase = effectiveNodeTargetDashPhase(painter);
    // Maps the sine from -1..1 to 0..1, so gap swings between 1 and 2 units for a selected station
    // and the colour goes at most 35 percent of the way to the pulse colour.
    const double pulse = (std::sin(phase) + 1) / 2;
    const double gap = selected ? pulse + 1 : 0.0;
    const Color colour = selected ? lerpColor(in.canvasSelectionAccent, kPulseTarget, 0.35 * pulse)
                                  : (in.tool == MapTool::delete_ ? kDeleteColor : kHoverColor);
    // Twice the reach, because half of the stroke falls inside the letters. Selected at phase 0
    // and scale 2: pulse 0.5, gap 1.5, width 2 * (1.5 + 1.5) = 6. Hovered only: width 2, which
    // shows 1 unit.
    const double width = 2 * (gap + (selected ? 3 / in.scale : 1.0));

    // Unlike the ghost, the outline takes its place from previewStation, which is told whether the
    // station is selected.
    const Point p = painter.previewStation(station->position, selected);
    const GlyphLabelLayoutPtr layout = stationLabelLayout(painter, *station, kTitleColor, kSubtitleColor);
    const LabelPlacement placement = labelPlacement(painter, *station, p);
    const double w = layout->painter->width();
    const double h = layout->painter->height();
    const Rect box = getLabelBounds(p, station->labelAnchor, station->labelAngle, station->labelRotation,
                                    placement.outerDiameter, w, h, placement.blob);
    const LabelTransform transform =
        getLabelTransform(p, station->labelAnchor, placement.blob, station->labelAngle, placement.outerDiameter, w, h);
    // Half the stroke lies outside the text box, and 4 units are added as margin: a width of 6
    // grows the box by 7 on each side.
    const double inflate = width / 2 + 4;
    const Rect layer(box.left - inflate, box.top - inflate, box.right + inflate, box.bottom + inflate);

    // The text as written, without markup or glyphs.
    TextSpan text;
    text.text = labelTextWithBreaks(station->titleFollowsName ? station->name : station->title);
    text.style = labelStyle(700, kStationLabelFontSize, kTitleColor);
    // The line break belongs to the subtitle's span, so a label without a subtitle gets no empty
    // second line.
    if (!station->subtitle.empty()) {
        TextSpan subtitle;
        subtitle.text = "\n";
        subtitle.text += labelTextWithBreaks(station->subtitle);
        subtitle.style = labelStyle(400, kStationLabelSubtitleFontSize(), kSubtitleColor);
        text.children.push_back(std::move(subtitle));
    }
    LabelOptions options;
    options.textAlign = textAlignForAnchor(station->labelAnchor);
    Paint highlight = Paint::stroke(colour, width);
    highlight.strokeJoin = StrokeJoin::round;
    // With dstOut the source's alpha decides how much is erased and its colour does not matter, so
    // opaque white removes what it covers. This needs a layer of its own, or the map beneath would
    // be erased too.
    Paint fillCut = Paint::fill(Color(0xFFFFFFFFu));
    fillCut.blendMode = BlendMode::dstOut;
    // Clears the band next to the letters out to gap. With gap 1.5 and width 6, what remains lies
    // between 1.5 and 3 units from the outline.
    Paint gapCut = Paint::stroke(Color(0xFFFFFFFFu), 2 * gap);
    gapCut.strokeJoin = StrokeJoin::round;
    gapCut.blendMode = BlendMode::dstOut;
    // The layer shows the station's own texts in the label typography (the layout stands for both), placed
    // and painted as below.
    KeptLayerKey key;
    key.add(std::uint64_t{0x4C48}).add(stations(painter)[static_cast<std::size_t>(stationIndex)]).add(layout);
    // Colour, width and gap follow the pulse, so a pulsing outline gets a new key as the phase
    // moves, while a plain hover keeps its key as long as nothing else changes.
    key.add(static_cast<std::uint64_t>(colour.argb)).add(width).add(gap).add(station->labelRotation);
    key.add(transform.worldAnchor.x).add(transform.worldAnchor.y).add(transform.localAnchor.x).add(transform.localAnchor.y);
    _drawStationKeptLayer(target, layer, key, [&](DrawTarget& inLayer) {
        _paintAtLabelAnchor(
            inLayer, transform,
            [&](DrawTarget& t, Point offset) {
                // One copy of the text is drawn up to three times with only its foreground
                // changed. The highlight must come first, since the later passes erase from it.
                TextSpan span = text;
                span.foreground = highlight;
                t.drawLabel(offset, span, options);
                span.foreground = fillCut;
                t.drawLabel(offset, span, options);
                // Without a gap the outline has to touch the letters, so there is nothing more to
                // cut.
                if (gap > 0) {
                    span.foreground = gapCut;
                    t.drawLabel(offset, span, options);
                }
            },
            station->labelRotation);
    });
}

void _drawStationToolCursorPreview(const CanvasPainter& painter, DrawTarget& target)
{
    const CanvasPainterInputs& in = painter.inputs();
    if (in.tool != MapTool::station || !in.mousePos)
        return;
    // Undoes the view transform: a pointer at x 300 with offset 100 and scale 2 is at world x 100.
    const Point world = (*in.mousePos - in.offset) / in.scale;
    const Point snapped = documentSnap(in.segments, in.metroLines, in.activeLineId, world, in.scale).snapped.position;
    // A stand-alone station that is never added to the document. It gets only a position and the
    // lines found there, which is what getStationSize is given to work with.
    StationData preview;
    preview.position = snapped;
    for (const SegmentPtr& segment : *in.segments) {
        if (!segment)
            continue;
        // An end exactly on the snapped point counts, and so does passing within 0.1 units of it,
        // which absorbs rounding in a point snapped onto a segment.
        const bool touches = segment->start() == snapped || segment->end() == snapped
            || distToSegment(snapped, segment->start(), segment->end()) < 0.1;
        // Several segments of one line can meet here, and the line must be listed only once.
        if (touches && std::find(preview.lineIds.begin(), preview.lineIds.end(), segment->lineId()) == preview.lineIds.end())
            preview.lineIds.push_back(segment->lineId());
    }
    // Half as large again as the station size: a size of 20 gives a side of 30 and corners of
    // radius 10.5.
    const double side = 1.5 * getStationSize(preview, *in.metroLines);
    const Rect square(snapped.x - side / 2, snapped.y - side / 2, snapped.x + side / 2, snapped.y + side / 2);
    target.drawRRect(RRect::fromRectAndRadius(square, Radius::circular(0.35 * side)),
                     Paint::stroke(withAlpha(Color(0xFFFFFFFFu), 0.5), 2));
}

} // namespace vel
