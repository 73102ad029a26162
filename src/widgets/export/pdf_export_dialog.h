#pragma once

// File ▸ Export ▸ PDF: the options pane, then the progress pane while the page is written.

#include "rendering/export/pdf/pdf_export.h"
#include "widgets/export/export_options_pane.h"

#include <functional>
#include <optional>
#include <vector>

namespace vel {

// "Output": export area, reference images, page size; then "File".
class PdfExportOptionsPane : public ExportOptionsPane {
    Q_OBJECT
public:
    PdfExportOptionsPane(Rect area, std::vector<CanvasObjectPtr> renderTargets, bool hasReferenceImages,
                         FileDialogs& dialogs, std::optional<QString> defaultPath,
                         std::function<void(std::optional<PdfExportOptions>)> onDone, QWidget* parent = nullptr);

    QString pageSizeText() const { return infoText(); }

protected:
    void refreshFormat() override;
    void confirmFormat() override;
    void cancelFormat() override;

private:
    std::function<void(std::optional<PdfExportOptions>)> onDone_;
};

// The whole flow over the map as it is now (see runExportFlow); displayName: the open file's name with its
// extension, none for a map without a file.
UiFuture<bool> exportMapAsPdf(ExportDocument document, ExportFlowHost host, std::optional<QString> displayName);

} // namespace vel
