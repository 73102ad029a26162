#pragma once

// Canvas objects placed by their rectangle (anchor at the top-left corner) and a small map, for the export
// tests.

#include "core/rect.h"
#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/canvas_objects/render_target_object_data.h"
#include "models/canvas_objects/text_label_object_data.h"
#include "rendering/export/export_painter_inputs.h"
#include "rendering/painter_test_support.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <string>

namespace vel::export_test {

template <class Object>
std::shared_ptr<Object> placed(std::string id, Rect r, std::string name = {})
{
    auto o = std::make_shared<Object>();
    o->id = std::move(id);
    o->name = std::move(name);
    o->anchorX = 0;
    o->anchorY = 0;
    o->position = r.topLeft();
    o->width = r.width();
    o->height = r.height();
    return o;
}

inline CanvasObjectPtr renderTarget(std::string id, Rect r, std::string name = {})
{
    return placed<RenderTargetObjectData>(std::move(id), r, std::move(name));
}

inline CanvasObjectPtr box(std::string id, Rect r) { return placed<DecoratedBoxObjectData>(std::move(id), r); }

// A small map: two crossing lines and a labelled station, on an unbounded canvas.
inline ExportDocument smallMap()
{
    using vel::testing::makeLine;
    using vel::testing::makeStation;
    using vel::testing::makeStraight;
    ExportDocument d;
    d.canvasUnbounded = true;
    d.canvasWidth = 300;
    d.canvasHeight = 300;
    d.metroLines = std::make_shared<const std::vector<MetroLinePtr>>(
        std::vector<MetroLinePtr>{makeLine(1, 0xFFE32017u), makeLine(2, 0xFF0098D4u)});
    d.segments = std::make_shared<const std::vector<SegmentPtr>>(std::vector<SegmentPtr>{
        makeStraight("a", {0, 0}, {200, 0}, 1), makeStraight("b", {100, -60}, {100, 60}, 2)});
    d.stations = std::make_shared<const std::vector<StationDataPtr>>(
        std::vector<StationDataPtr>{makeStation("s", {100, 0}, {1, 2})});
    return d;
}

// Text labels of every kind of family the vector exports embed: Inter at 400 and 700, Work Sans at 600 and
// the document's custom font kCustomFontId, one under another from (120, -90); each word is unique.
inline constexpr const char* kCustomFontId = "cf-custom";
inline std::vector<CanvasObjectPtr> familyLabels()
{
    const struct {
        const char* id;
        const char* text;
        const char* family;
    } labels[] = {
        {"inter", "Aldgate East", "Inter"},
        {"bold", "**Tower Hill**", "Inter"},
        {"work", "[w600]Euston Square[/]", "Work Sans"},
        {"custom", "Mornington Crescent", kCustomFontId},
    };
    std::vector<CanvasObjectPtr> out;
    double y = -90;
    for (const auto& label : labels) {
        auto text = placed<TextLabelObjectData>(label.id, Rect(120, y, 400, y + 24));
        text->text = label.text;
        text->fontFamily = label.family;
        text->fontSize = 16;
        text->textAlign = TextAlign::left;
        out.push_back(text);
        y += 40;
    }
    return out;
}
inline constexpr const char* kFamilyLabelWords[] = {"Aldgate", "East",   "Tower",      "Hill",
                                                    "Euston",  "Square", "Mornington", "Crescent"};

// The faces a PDF of the family labels embeds: theirs, and the watermark's Space Grotesk at two weights
// (the custom font is the bundled Montserrat).
inline std::map<QString, int> familyLabelFaces()
{
    return {{"Inter", 2}, {"WorkSans", 1}, {"Montserrat", 1}, {"SpaceGrotesk", 2}};
}

// pdffonts' rows counted by family (the name between the subset tag and the style) when the face is an
// embedded, subset CID TrueType face with a ToUnicode map; any other row counts under its whole text.
inline std::map<QString, int> subsetFamiliesOf(const QString& pdffontsOutput)
{
    static const QRegularExpression row(
        QStringLiteral("^[A-Z]{6}\\+([A-Za-z]+)-\\S+\\s+CID TrueType\\s+Identity-H\\s+yes\\s+yes\\s+yes"));
    std::map<QString, int> out;
    for (const QString& line : pdffontsOutput.split('\n', Qt::SkipEmptyParts).mid(2)) {
        const QRegularExpressionMatch m = row.match(line);
        ++out[m.hasMatch() ? m.captured(1) : line];
    }
    return out;
}

} // namespace vel::export_test
