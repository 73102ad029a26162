// The labels of stations: their typography and layout, the halo under them, the bounds a label and ring
// take (exact or told from the characters), and painting a label apart from the pass.

#include "models/fonts/custom_font_registry.h"
#include "models/station_label_constants.h"
#include "rendering/canvas_painter.h"
#include "rendering/stations/label_size_range.h"
#include "rendering/stations/stations_internal.h"
#include "rendering/text/label_fonts.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vel {

using namespace stations_detail;

namespace {

constexpr Color kTitleColour{0xFF444466u};
constexpr Color kSubtitleColour{0xFF666688u};
// The stroke is centred on the outline, so half of it, 1.25 units, shows outside each letter.
constexpr double kHaloStrokeWidth = 2.5;

Rect united(const Rect& a, const Rect& b)
{
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

struct LabelStyles {
    TextStyle title;
    TextStyle subtitle;
};

LabelStyles labelStyles()
{
    LabelStyles styles;
    styles.title = googleFontStyleForFamily(kStationLabelFontFamily, 700);
    styles.title.size = kStationLabelFontSize;
    styles.title.colour = kTitleColour.argb;
    styles.subtitle = googleFontStyleForFamily(kStationLabelFontFamily, 400);
    styles.subtitle.size = kStationLabelSubtitleFontSize();
    styles.subtitle.colour = kSubtitleColour.argb;
    return styles;
}

// The fonts of a label's title and subtitle runs as the paragraph layout resolves them from the label
// styles, kept while the label typography stays.
struct StationLabelFonts {
    ParagraphFont title;
    ParagraphFont subtitle;
};

// Each thread keeps the fonts it resolved last, so ranges can be told on several threads without a
// lock. The reference stays good until a later call on the same thread finds that the family, a
// size or the font revision has changed and overwrites it. The starting sizes of -1 make the first
// call resolve them.
const StationLabelFonts& stationLabelFonts()
{
    thread_local struct {
        std::string family;
        double size = -1;
        double subtitleSize = -1;
        int fontRevision = -1;
        StationLabelFonts fonts;
    } last;
    const int fontRevision = CustomFontRegistry::instance().fontRevision();
    const double size = kStationLabelFontSize;
    const double subtitleSize = kStationLabelSubtitleFontSize();
    if (last.family != kStationLabelFontFamily || last.size != size || last.subtitleSize != subtitleSize
        || last.fontRevision != fontRevision) {
        const LabelStyles styles = labelStyles();
        TextSpan label;
        for (const TextStyle* style : {&styles.title, &styles.subtitle}) {
            TextSpan& run = label.children.emplace_back();
            run.style = *style;
            // A run needs some text to appear in the spec; one character each gives two runs,
            // title first, which the lookups below rely on.
            run.text.push_back('x');
        }
        const ParagraphSpec spec = paragraphSpecOf(label, TextAlign::left, 0.0, std::numeric_limits<double>::infinity(), {});
        last.fonts = {spec.runs.at(0).font, spec.runs.at(1).font};
        // The keys are stored after the fonts, so if resolving them throws, the next call tries
        // again instead of returning stale fonts.
        last.family = kStationLabelFontFamily;
        last.size = size;
        last.subtitleSize = subtitleSize;
        last.fontRevision = fontRevision;
    }
    return last.fonts;
}

Paint haloStroke()
{
    Paint stroke = Paint::stroke(kWhite, kHaloStrokeWidth);
    // Round joins keep the wide stroke from growing spikes at the sharp corners of letters.
    stroke.strokeJoin = StrokeJoin::round;
    return stroke;
}

// The layout comes first because completing the parts reads its span, placeholders and painter.
// The pass cache runs the same two steps apart, to put off the halo until a label is drawn.
StationLabelParts labelPartsFor(const std::vector<GlyphPtr>& glyphs, Point anchor, std::string_view title,
                                std::string_view subtitle)
{
    StationLabelParts parts;
    parts.layout = _stationLabelLayout(glyphs, anchor, title, subtitle);
    completeLabelParts(parts, anchor);
    return parts;
}

} // namespace

namespace stations_detail {

// The halo and the options of both calls for a laid-out label.
void completeLabelParts(StationLabelParts& parts, Point anchor)
{
    // Text and halo must share one alignment, or the lines of a multi-line label would slide off
    // their halo.
    const TextAlign align = textAlignForAnchor(anchor);
    // The halo has the label's layout: the same runs, stroked.
    parts.haloSpan = parts.layout->span;
    parts.haloSpan.foreground = haloStroke();
    parts.haloOptions.textAlign = align;
    // Blank slots take up the same room as the glyphs, so the letters after them stay above their
    // halo while the glyph images are drawn once, with the text.
    parts.haloOptions.placeholders = _blankGlyphSlots(parts.layout->placeholders);
    parts.textOptions.textAlign = align;
    parts.textOptions.placeholders = parts.layout->placeholders;
    // Laid out here, once per record, not on every paint.
    parts.haloOptions.laidOut = layoutLabel(parts.haloSpan, align, 0.0, std::numeric_limits<double>::infinity(),
                                            parts.haloOptions.placeholders);
    // The text reuses the painter made with the layout; only the halo needs a second one.
    parts.textOptions.laidOut = parts.layout->painter;
}

Rect ringAndLabelBounds(const StationData& station, const std::vector<MetroLinePtr>& lines, double labelWidth,
                        double labelHeight)
{
    const double s = getStationSize(station, lines);
    // The stretches are summed and applied on every side, whatever way the station is turned: 10
    // forward and 5 backward add 15 all round. The bounds are generous rather than tight.
    const double t = station.stretchForward + station.stretchBackward + station.stretchTanForward + station.stretchTanBackward;
    const double outerRadius = getStationOuterRadius(station, lines);
    const Rect label = inflated(getLabelBounds(station.position, station.labelAnchor, station.labelAngle,
                                               station.labelRotation, 2 * outerRadius, labelWidth, labelHeight),
                                t);
    // The second argument is the full side, hence the doubling. A station of size 10 without
    // stretch reaches 28 from its centre, and 32 after the final margin of 4. The label gets 16 +
    // 4 = 20 around it.
    const Rect ring = squareAround(station.position, 2 * (s + 18 + t));
    return inflated(united(ring, inflated(label, 16)), 4);
}

} // namespace stations_detail

// ---- Labels ----

Rect _stationLabelAndRingBoundsWorld(const StationData& station, const std::vector<MetroLinePtr>& lines,
                                     const std::vector<GlyphPtr>& glyphs)
{
    // This is the exact way, at the cost of a full layout on each call;
    // _stationLabelAndRingBoundsRange avoids that for plain labels.
    const GlyphLabelLayoutPtr layout = _stationLabelLayout(glyphs, station.labelAnchor, stationLabelTitle(station),
                                                           station.subtitle);
    return ringAndLabelBounds(station, lines, layout->painter->width(), layout->painter->height());
}

std::optional<StationBoundsRange> _stationLabelAndRingBoundsRange(const StationData& station,
                                                                  const std::vector<MetroLinePtr>& lines)
{
    // Outside the label, the anchor would move the label the other way as it grows.
    const Point anchor = station.labelAnchor;
    // The negated form also turns away an anchor that is not a number.
    if (!(anchor.x >= 0 && anchor.x <= 1 && anchor.y >= 0 && anchor.y <= 1))
        return std::nullopt;
    const std::string title = labelTextWithBreaks(stationLabelTitle(station));
    const std::string subtitle = labelTextWithBreaks(station.subtitle);
    // Markup and glyph aliases are laid out with the glyphs.
    constexpr std::string_view kMarkup = "*_~^[:";
    // One such character anywhere is enough to give up, even where it would not form markup. That
    // costs no more than a layout, as the cache then measures the label exactly.
    if (title.find_first_of(kMarkup) != std::string::npos || subtitle.find_first_of(kMarkup) != std::string::npos)
        return std::nullopt;
    // The runs as _stationLabelLayout lays them out.
    const StationLabelFonts& fonts = stationLabelFonts();
    // The break puts the subtitle on a line of its own. It is left out with an empty subtitle,
    // since a trailing break would count as one more line.
    const std::string subtitleRun = subtitle.empty() ? std::string() : "\n" + subtitle;
    // The runs only view these strings, so both must outlive the call.
    const auto size = plainRunsSizeRange({{&fonts.title, title}, {&fonts.subtitle, subtitleRun}});
    if (!size)
        return std::nullopt;
    // With the anchor inside the label, its bounds grow with its size.
    StationBoundsRange range{ringAndLabelBounds(station, lines, size->minWidth, size->minHeight),
                             ringAndLabelBounds(station, lines, size->maxWidth, size->maxHeight)};
    // A bound that is not finite cannot place the station in a grid of cells, so no range is given
    // and the caller falls back to the layout.
    for (const Rect& r : {range.lower, range.upper}) {
        if (!std::isfinite(r.left) || !std::isfinite(r.top) || !std::isfinite(r.right) || !std::isfinite(r.bottom))
            return std::nullopt;
    }
    return range;
}

std::string stationLabelTitle(const StationData& station)
{
    return station.titleFollowsName ? station.name : station.title;
}

GlyphLabelLayoutPtr _stationLabelLayout(const std::vector<GlyphPtr>& glyphs, Point labelAnchor, std::string_view title,
                                        std::string_view subtitle)
{
    // The range estimate builds its runs from the same styles and the same converted texts. A
    // change to either here has to be made there too, or the estimated bounds no longer hold the
    // label.
    const LabelStyles styles = labelStyles();
    return buildStationGlyphLabelLayout(glyphs, labelTextWithBreaks(subtitle), styles.subtitle, textAlignForAnchor(labelAnchor),
                                        labelTextWithBreaks(title), styles.title);
}

void _paintStationLabel(const CanvasPainter& painter, DrawTarget& target, Point labelAnchor,
                        const std::optional<StationBlobGeom>& blob, std::string_view title, Point position,
                        double labelAngle, double labelRotation, double outerRadius, std::string_view subtitle)
{
    // Nothing is kept between calls: the label and its halo are laid out each time, which suits
    // single labels outside the pass.
    const StationLabelParts parts = labelPartsFor(*painter.inputs().glyphs, labelAnchor, title, subtitle);
    // The transform depends on the label's size, so the layout must exist first.
    const LabelTransform transform = getLabelTransform(position, labelAnchor, blob, labelAngle, 2 * outerRadius,
                                                       parts.layout->painter->width(), parts.layout->painter->height());
    _paintAtLabelAnchor(target, transform,
        [&](DrawTarget& t, Point offset) {
            // The halo goes first, since its stroke also covers the inner edge of the letters; the
            // text then lies over it at the same offset.
            t.drawLabel(offset, parts.haloSpan, parts.haloOptions);
            t.drawLabel(offset, parts.layout->span, parts.textOptions);
        },
        labelRotation);
}

} // namespace vel
