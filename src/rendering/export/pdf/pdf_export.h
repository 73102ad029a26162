#pragma once

// The PDF export after its options pane: one vector page the size of the export area (one unit, one
// point), images and fonts prepared before the one paint pass, the bytes made on a worker.

#include "rendering/export/export_run.h"
#include "rendering/export/pdf/pdf_font_set.h"

#include <QString>

#include <memory>
#include <optional>
#include <string>

namespace vel {

class PdfDocument;
class WebFontLoader;

struct PdfExportOptions {
    bool includeReferenceImages = false;
    std::optional<std::string> renderTargetId;
    QString path;
};

struct PdfExportHooks {
    // The open map's file name with its extension; none for a map without a file.
    std::optional<QString> displayName;
    // The web-font service's origin, for faces the bundled files do not have.
    QString fontServiceOrigin;
    WebFontLoader* bundledFonts = nullptr;
    int fontTimeoutMillis = 10000;
    // Where font bytes come from instead (tests).
    PdfFontFetch fetchFont;
    // Uncompressed streams (tests that read operators).
    bool compress = true;
    // Embedded faces whole instead of subset (to measure what subsetting saves).
    bool subsetFonts = true;
};

// One trailing ".vel" or ".pdf", letter case ignored.
QString stripKnownExtension(const QString& text);
// The display name without its extension, else the file name of the path without its extension, else
// "Metro Map".
QString pdfMetadataTitle(const std::optional<QString>& displayName, const std::optional<QString>& path);
// A document with its information entries: the title, "Transit Map", "Velloria by Quorlin", "Velloria PDF
// Export", and now as both dates.
std::unique_ptr<PdfDocument> createPdfExportDocument(const std::optional<QString>& displayName,
                                                     const std::optional<QString>& path, bool compress = true);

// Sets the progress to (0.05, "Preparing export"), waits 260 ms and runs the stages; settles true after
// "Done", or with the error of the failed stage.
UiFuture<bool> runPdfExport(ExportDocument document, PdfExportOptions options, std::shared_ptr<ExportProgress> progress,
                            Scheduler& scheduler, PdfExportHooks hooks = {});

} // namespace vel
