/*
 * Draws station symbols and labels in turned frames and prepares the text and placeholders that
 * labels are laid out from. The drawing helpers pair each save or layer with a restore, so the
 * caller's transform is unchanged afterwards. Content callbacks run before their helper returns or
 * may be skipped when a kept layer is reused, so they should do nothing but draw.
 */
#include "rendering/stations/station_shapes.h"

#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/debug/render_probe.h"
#include "rendering/export/canvas_draw_target.h"
#include "rendering/export/draw_target.h"

#include <cmath>

namespace vel {

void _drawStationRRectStrokeAligned(DrawTarget& target, std::optional<double> angle, const Paint& paint, const RRect& rrect)
{
    if (!angle) {
        target.drawRRect(rrect, paint);
        return;
    }
    const Point c = rrect.rect.center();
    const double hw = rrect.rect.width() / 2;
    const double hh = rrect.rect.height() / 2;
    target.save();
    target.translate(c.x, c.y);
    // The canvas turns about its origin, so the origin is first moved to the centre and the
    // rectangle rebuilt around it.
    target.rotate(*angle);
    target.drawRRect(RRect::fromRectAndRadius(Rect(-hw, -hh, hw, hh), Radius::circular(rrect.topLeft.x)), paint);
    target.restore();
}

void _drawStationKeptLayer(DrawTarget& target, const Rect& bounds, const KeptLayerKey& key,
                           const std::function<void(DrawTarget&)>& content)
{
    RenderDebugProbe::instance().recordSaveLayer("stations");
    // Only a raster canvas can keep the pixels; other targets draw the content anew in an ordinary
    // layer.
    if (auto* raster = dynamic_cast<QPainterCanvas*>(target.rawCanvas())) {
        raster->drawKeptLayer(bounds, key, [&](Canvas& canvas) {
            CanvasDrawTarget layer(canvas);
            content(layer);
        });
        return;
    }
    target.saveLayer(bounds, Paint());
    content(target);
    target.restore();
}

void _paintAtLabelAnchor(DrawTarget& target, const LabelTransform& transform,
                         const std::function<void(DrawTarget&, Point)>& paint, double rotationDegrees)
{
    target.save();
    target.translate(transform.worldAnchor.x, transform.worldAnchor.y);
    if (rotationDegrees != 0)
        target.rotate(rotationDegrees * M_PI / 180.0);
    // The negative offset puts the anchor point of the label on the origin, so the label turns
    // about that point.
    paint(target, -transform.localAnchor);
    target.restore();
}

std::vector<InlineImagePlaceholder> _blankGlyphSlots(const std::vector<InlineImagePlaceholder>& placeholders)
{
    std::vector<InlineImagePlaceholder> out;
    out.reserve(placeholders.size());
    for (const InlineImagePlaceholder& p : placeholders) {
        InlineImagePlaceholder slot;
        slot.width = p.width;
        slot.height = p.height;
        slot.effects = p.effects;
        slot.scriptText = p.scriptText;
        slot.scriptStyle = p.scriptStyle;
        slot.scriptBaseline = p.scriptBaseline;
        slot.alignment = p.alignment;
        slot.baseline = p.baseline;
        slot.baselineOffset = p.baselineOffset;
        slot.opacity = 1.0;
        out.push_back(std::move(slot));
    }
    return out;
}

std::string labelTextWithBreaks(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end is copied as it is. The four characters A, backslash, n, B
        // become three: A, a line break, B.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace vel
