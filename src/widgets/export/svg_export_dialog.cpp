/*
 * Supplies the SVG parts of the shared export flow: a pane with a background row and a size line,
 * and the function that starts the run. The select writes backgroundValue_ and refresh shows it
 * again, so the member is what counts when the choice is confirmed. The choice then goes through
 * onDone_ to runPaneExport, which hands it to the lambda in exportMapAsSvg together with the host.
 */
#include "widgets/export/svg_export_dialog.h"

#include "widgets/export/export_controls.h"

namespace vel {

SvgExportOptionsPane::SvgExportOptionsPane(Rect area, std::vector<CanvasObjectPtr> renderTargets, bool hasReferenceImages,
                                           FileDialogs& dialogs, std::optional<QString> defaultPath,
                                           std::function<void(std::optional<SvgExportOptions>)> onDone, QWidget* parent)
    : ExportOptionsPane(area, std::move(renderTargets), hasReferenceImages, dialogs, std::move(defaultPath),
                        {"svg", QStringLiteral("Export as SVG"), QStringLiteral("map.svg")}, parent),
      onDone_(std::move(onDone))
{
    // Starts on the same "white" as the PNG pane, but offers no grid.
    background_ = new ExportSelect(QStringLiteral("white"),
                                   {{QStringLiteral("white"), QStringLiteral("White")},
                                    {QStringLiteral("transparent"), QStringLiteral("Transparent")}},
                                   [this](const QString& value) {
                                       // The member changes first, since refresh sets the select
                                       // from it.
                                       backgroundValue_ = value.toStdString();
                                       refresh();
                                   });
    addRow(QStringLiteral("Background"), background_);
    // Comes after addRow, because finish puts the reference-image switch, the size line and the
    // "File" section below the format's rows.
    finish(QStringLiteral("Size"));
}

void SvgExportOptionsPane::refreshFormat()
{
    const Rect shown = shownArea();
    // Map units are shown unscaled, as no resolution applies: 400 by 300 reads "400 × 300 units ·
    // vector, scalable".
    setInfoText(roundedExportText(shown.width()) + QStringLiteral(" × ") + roundedExportText(shown.height())
                + QStringLiteral(" units · vector, scalable"));
    background_->setValue(QString::fromStdString(backgroundValue_));
}

void SvgExportOptionsPane::confirmFormat()
{
    if (!onDone_)
        return;
    SvgExportOptions options;
    options.background = backgroundValue_;
    // Leaves renderTargetId untouched when the whole area is chosen, so the default in the options
    // then stands.
    fillSharedChoice(options);
    onDone_(options);
}

void SvgExportOptionsPane::cancelFormat()
{
    // Reports none, which leaves the kept options as they were and tells the flow that no export
    // should start.
    if (onDone_)
        onDone_(std::nullopt);
}

UiFuture<bool> exportMapAsSvg(ExportDocument document, ExportFlowHost host)
{
    ExportFlowSteps steps;
    steps.progressTitle = QStringLiteral("Exporting SVG");
    steps.logPrefix = "exportMapAsSvg";
    steps.defaultFileName = QStringLiteral("map.svg");
    return runPaneExport<SvgExportOptionsPane, SvgExportOptions>(
        std::move(document), std::move(host), std::move(steps),
        [](const ExportDocument& d, const SvgExportOptions& options, std::shared_ptr<ExportProgress> progress,
           const ExportFlowHost& host) {
            SvgExportHooks hooks;
            // The flow keeps the host alive through a shared pointer, but bundledFonts and
            // scheduler are plain pointers in it, so what they point to has to outlive the export.
            // The scheduler is dereferenced here and must be set, as its default is null.
            hooks.fontServiceOrigin = host.fontServiceOrigin;
            hooks.bundledFonts = host.bundledFonts;
            return runSvgExport(d, options, std::move(progress), *host.scheduler, hooks);
        });
}

} // namespace vel
