/*
 * Supplies the PNG parts of the shared export flow: a pane with resolution and background rows,
 * and the function that starts the run. The two value members hold the state; the controls write
 * to them and call refresh, which recomputes the dimensions and sets the controls from the members
 * again. Confirming copies the members into the options, which runPaneExport keeps until the
 * export starts.
 */
#include "widgets/export/png_export_dialog.h"

#include "widgets/export/export_controls.h"

namespace vel {

PngExportOptionsPane::PngExportOptionsPane(Rect area, std::vector<CanvasObjectPtr> renderTargets, bool hasReferenceImages,
                                           FileDialogs& dialogs, std::optional<QString> defaultPath,
                                           std::function<void(std::optional<PngExportOptions>)> onDone, QWidget* parent)
    : ExportOptionsPane(area, std::move(renderTargets), hasReferenceImages, dialogs, std::move(defaultPath),
                        {"png", QStringLiteral("Export as PNG"), QStringLiteral("map.png")}, parent),
      onDone_(std::move(onDone))
{
    resolution_ = new ExportNumberField(resolutionValue_, 1, 10000, QStringLiteral("px"), [this](int value) {
        // Stored before refresh, because refreshFormat writes the member back into the field and
        // would otherwise restore the old number.
        resolutionValue_ = value;
        refresh();
    });
    addRow(QStringLiteral("Resolution"), resolution_);
    // The first string of each pair is the value kept in backgroundValue_ and handed on in the
    // options, so it has to match what the export understands; the second is the label.
    background_ = new ExportSelect(QStringLiteral("white"),
                                   {{QStringLiteral("white"), QStringLiteral("White")},
                                    {QStringLiteral("grid"), QStringLiteral("Grid")},
                                    {QStringLiteral("transparent"), QStringLiteral("Transparent")}},
                                   [this](const QString& value) {
                                       backgroundValue_ = value.toStdString();
                                       refresh();
                                   });
    addRow(QStringLiteral("Background"), background_);
    // Both controls must exist before the first refresh, since refreshFormat uses them without a
    // null check.
    finish(QStringLiteral("Dimensions"));
}

void PngExportOptionsPane::refreshFormat()
{
    const Rect shown = shownArea();
    // Before the 16000-pixel limit of the export.
    setInfoText(roundedExportText(shown.width() / 10 * resolutionValue_) + QStringLiteral(" × ")
                + roundedExportText(shown.height() / 10 * resolutionValue_) + QStringLiteral(" px"));
    // If setValue reported an unchanged value through the control's callback, that callback would
    // call refresh and come back here without end.
    resolution_->setValue(resolutionValue_);
    background_->setValue(QString::fromStdString(backgroundValue_));
}

void PngExportOptionsPane::confirmFormat()
{
    if (!onDone_)
        return;
    PngExportOptions options;
    options.resolution = resolutionValue_;
    options.background = backgroundValue_;
    // Adds the reference-image switch, the render target and the path; the path must be set by
    // now, as it is read unchecked.
    fillSharedChoice(options);
    onDone_(options);
}

void PngExportOptionsPane::cancelFormat()
{
    if (onDone_)
        onDone_(std::nullopt);
}

UiFuture<bool> exportMapAsPng(ExportDocument document, ExportFlowHost host)
{
    ExportFlowSteps steps;
    steps.progressTitle = QStringLiteral("Exporting PNG");
    steps.logPrefix = "exportMapAsPng";
    steps.defaultFileName = QStringLiteral("map.png");
    return runPaneExport<PngExportOptionsPane, PngExportOptions>(
        std::move(document), std::move(host), std::move(steps),
        [](const ExportDocument& d, const PngExportOptions& options, std::shared_ptr<ExportProgress> progress,
           const ExportFlowHost& host) {
            PngExportHooks hooks;
            QPointer<QWidget> context = host.context;
            // The lambda holds its own QPointer, so it doesn't depend on the host reference, and
            // once the widget is destroyed it answers false instead of touching it.
            hooks.contextShown = [context] { return context && context->isVisible(); };
            hooks.bands = host.bands;
            return runPngExport(d, options, std::move(progress), *host.scheduler, hooks);
        });
}

} // namespace vel
