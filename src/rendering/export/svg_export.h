#pragma once

// The SVG export after its options pane: the map's area painted once into SVG markup in world units, the
// labels' fonts embedded as a style sheet, the document written as UTF-8.

#include "rendering/export/export_run.h"

#include <QString>

#include <memory>
#include <optional>
#include <string>

namespace vel {

class WebFontLoader;

struct SvgExportOptions {
    std::string background = "white"; // "white" or "transparent"
    bool includeReferenceImages = false;
    std::optional<std::string> renderTargetId;
    QString path;
};

struct SvgExportHooks {
    // The web-font service's origin, for faces the bundled files do not have.
    QString fontServiceOrigin;
    // Whose bundled files answer first; none: the service only.
    WebFontLoader* bundledFonts = nullptr;
    int fontTimeoutMillis = 10000;
};

// Sets the progress to (0.05, "Preparing export"), waits 260 ms and runs the stages; settles true after
// "Done", or with the error of the failed stage.
UiFuture<bool> runSvgExport(ExportDocument document, SvgExportOptions options, std::shared_ptr<ExportProgress> progress,
                            Scheduler& scheduler, SvgExportHooks hooks = {});

} // namespace vel
