/*
 * Supplies the PDF parts of the shared export flow: a pane that adds only a size line to the
 * common rows, and the function that starts the run. A confirmed choice leaves the pane through
 * onDone_, is kept by runPaneExport, and reaches the lambda in exportMapAsPdf when the flow starts
 * the export.
 */
#include "widgets/export/pdf_export_dialog.h"

namespace vel {

PdfExportOptionsPane::PdfExportOptionsPane(Rect area, std::vector<CanvasObjectPtr> renderTargets, bool hasReferenceImages,
                                           FileDialogs& dialogs, std::optional<QString> defaultPath,
                                           std::function<void(std::optional<PdfExportOptions>)> onDone, QWidget* parent)
    : ExportOptionsPane(area, std::move(renderTargets), hasReferenceImages, dialogs, std::move(defaultPath),
                        {"pdf", QStringLiteral("Export as PDF"), QStringLiteral("map.pdf")}, parent),
      onDone_(std::move(onDone))
{
    finish(QStringLiteral("Page size"));
}

void PdfExportOptionsPane::refreshFormat()
{
    // The area's size is shown in points without scaling: 400 by 300 reads "400 × 300 pt · vector,
    // scalable".
    const Rect shown = shownArea();
    setInfoText(roundedExportText(shown.width()) + QStringLiteral(" × ") + roundedExportText(shown.height())
                + QStringLiteral(" pt · vector, scalable"));
}

void PdfExportOptionsPane::confirmFormat()
{
    if (!onDone_)
        return;
    PdfExportOptions options;
    // Reads the path without checking it, so this may run only once a path is set.
    fillSharedChoice(options);
    onDone_(options);
}

void PdfExportOptionsPane::cancelFormat()
{
    // None is what separates Cancel from a choice; runPaneExport passes it on as false.
    if (onDone_)
        onDone_(std::nullopt);
}

UiFuture<bool> exportMapAsPdf(ExportDocument document, ExportFlowHost host, std::optional<QString> displayName)
{
    ExportFlowSteps steps;
    steps.progressTitle = QStringLiteral("Exporting PDF");
    steps.logPrefix = "exportMapAsPdf";
    steps.defaultFileName = QStringLiteral("map.pdf");
    // displayName is captured by value because the export starts only after the pane has reported
    // a choice, when this function has already returned.
    return runPaneExport<PdfExportOptionsPane, PdfExportOptions>(
        std::move(document), std::move(host), std::move(steps),
        [displayName](const ExportDocument& d, const PdfExportOptions& options, std::shared_ptr<ExportProgress> progress,
                      const ExportFlowHost& host) {
            PdfExportHooks hooks;
            hooks.displayName = displayName;
            hooks.fontServiceOrigin = host.fontServiceOrigin;
            hooks.bundledFonts = host.bundledFonts;
            return runPdfExport(d, options, std::move(progress), *host.scheduler, hooks);
        });
}

} // namespace vel
