#pragma once

// The PNG export after its options pane: the map's area painted at the chosen pixels per grid cell (each
// side at most 16000 pixels, the density lowered uniformly when more is asked) into a PNG file.

#include "rendering/export/banded_png_file.h"
#include "rendering/export/export_run.h"

#include <QSize>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vel {

inline constexpr int kPngMaxSide = 16000;

struct PngExportOptions {
    int resolution = 150; // pixels per grid cell of 10 units
    std::string background = "white"; // "white", "grid" or "transparent"
    bool includeReferenceImages = false;
    std::optional<std::string> renderTargetId;
    QString path;
};

// The pixel size and pixels per unit for an area at a resolution, after the 16000-pixel limit; the
// scale-down factor when the limit applied.
struct PngRaster {
    QSize size;
    double pixelsPerUnit = 0.0;
    std::optional<double> scaledDownBy;
};
PngRaster pngRasterFor(const Rect& area, int resolution);

// The painter inputs of the export, for an area drawn at pixelsPerUnit.
CanvasPainterInputs pngPainterInputs(const ExportDocument& document, const std::vector<CanvasObjectPtr>& objects,
                                     const Rect& area, double pixelsPerUnit, bool showGrid);

struct PngExportHooks {
    // Whether the editor view that started the export is still shown.
    std::function<bool()> contextShown;
    PngBandOptions bands;
};

// Sets the progress to (0.05, "Preparing export"), waits 260 ms and runs the stages; settles true after
// "Done", false when it ended without a file (the view gone before saving), or with the error.
UiFuture<bool> runPngExport(ExportDocument document, PngExportOptions options, std::shared_ptr<ExportProgress> progress,
                            Scheduler& scheduler, PngExportHooks hooks = {});

} // namespace vel
