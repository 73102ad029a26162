// A map file from anywhere, opened as the editor opens one and painted: what opens must paint.

#include "fuzz_checks.h"
#include "sample_map.h"

#include "history/editor_document.h"
#include "json/write.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas/ui_tasks.h"
#include "rendering/canvas_painter.h"
#include "rendering/export/export_painter_inputs.h"
#include "rendering/export/svg_draw_target.h"
#include "rendering/export/svg_fonts.h"
#include "storage/save_file_codec.h"

#include <QGuiApplication>
#include <QImage>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <memory>

namespace vel::fuzz {

namespace {

// Painting a bigger map teaches the painter nothing new and only slows the fuzzer down.
constexpr std::size_t kMostBytes = std::size_t{256} << 10;

// Text layout needs a GUI application; the fuzz targets make none of their own.
void ensureGuiApplication()
{
    if (QGuiApplication::instance())
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    // Never destroyed: at exit it would take the fonts from under other statics.
    new QGuiApplication(argc, argv);
}

struct View {
    Point pan;
    double zoom = 1.0;
};

// The frame the canvas shows first, on a small image: the document as the view capture hands it to the
// painter, with the view the file asked for.
void paintFrame(const EditorDocument& document, const View& view)
{
    const ExportDocument shown = snapshotForExport(document.canvas, document.geometry, document.map);
    CanvasPainterInputs in = exportPainterInputs(shown, shownCanvasObjects(shown), view.pan, view.zoom);
    // The screen's whole frame, not an export's static layer.
    in.isExport = false;
    in.renderPass = CanvasRenderPass::all;
    in.showGrid = shown.showGrid;

    QImage image(160, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainterCanvas canvas(image);
        CanvasPainter(in).paint(canvas, QSizeF(image.size()));
    }
    // What the painter started on workers (the watermark's stamp, the grid's shader) comes back through
    // the event loop, which no fuzz target runs: it is run out here.
    drainUiTasks();
}

} // namespace

void checkOpenPaint(std::string_view input)
{
    if (input.size() > kMostBytes)
        return;
    ensureGuiApplication();
    EditorDocument document(systemClock(), MapDataServices{});
    View view;
    document.hooks.jumpToViewport = [&view](double x, double y, double zoom) { view = {{-x, -y}, zoom}; };
    try {
        document.hydrateFromBytes(input);
    } catch (const std::exception&) {
        return;
    }
    require(std::isfinite(view.pan.x) && std::isfinite(view.pan.y) && view.zoom > 0, "an opened map's view is usable");
    paintFrame(document, view);
}

std::vector<std::string> openPaintSeeds()
{
    // The sample map, plain and as saved, and seen from a view that shows it all or part of it.
    std::vector<std::string> seeds = {sampleMapText()};
    const MapDocumentParts parts = sampleMap();
    for (const double zoom : {0.1, 0.5, 4.0}) {
        const MapEnvelopeExtras extras{.viewportX = -20.0, .viewportY = -30.0 * zoom, .viewportScale = zoom,
                                       .mapDocId = "map_sample"};
        seeds.push_back(SaveFileCodec::encodeJson(MapSerialisation::toJson(parts, extras)));
    }
    return seeds;
}

void checkSvgLabel(std::string_view input)
{
    ensureGuiApplication();
    // Text, family and font id, split at the first two NUL bytes; documents hold valid UTF-8 only.
    std::string parts[3];
    std::size_t part = 0;
    for (const char c : input.substr(0, 4096)) {
        if (c == '\0' && part < 2)
            ++part;
        else
            parts[part] += c;
    }
    for (std::string& p : parts)
        p = QString::fromUtf8(p.data(), static_cast<qsizetype>(p.size())).toStdString();
    TextSpan label;
    label.text = parts[0];
    label.style.family = parts[1];
    label.style.size = 12;
    SvgDrawTarget target;
    target.drawLabel(Point{1, 2}, label);
    const std::string css = fontFaceRule(parts[2], 400, false, "font/ttf", "truetype", "QUJD");
    const UiFuture<std::shared_ptr<const std::string>> built = target.build("white", css, Rect(0, 0, 10, 10));
    require(built.isReady() && !built.hasError(), "a document without images is built at once");
    const std::string& document = *built.value();

    QXmlStreamReader reader(QByteArray::fromStdString(document));
    QString style;
    int texts = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("style"))
            style = reader.readElementText();
        else if (reader.isStartElement() && reader.name() == QLatin1String("text"))
            ++texts;
    }
    require(!reader.hasError(), "the document reads as XML");
    require(style == QString::fromStdString(css), "the style sheet reads back whole");
    require(!style.contains(QLatin1Char('<')), "the style sheet holds no markup");
    require(texts <= 1 + static_cast<int>(std::count(parts[0].begin(), parts[0].end(), '\n')) || parts[0].empty(),
            "one text element per line piece");
}

std::vector<std::string> svgLabelSeeds()
{
    using namespace std::string_literals;
    return {"Bank\0Inter\0font_1"s, "a<b & c>\"d\"\0Work Sans\0x'}</style>"s, "two\nlines\0\0"s,
            "ctl\x01\x1f\0a\\b\0c\r\nd"s};
}

} // namespace vel::fuzz
