#pragma once

// File ▸ Export ▸ PNG: the options pane, then the progress pane while the map is written.

#include "rendering/export/png_export.h"
#include "widgets/export/export_options_pane.h"

#include <functional>
#include <optional>
#include <vector>

namespace vel {

class ExportNumberField;
class ExportSelect;

// "Output": export area, resolution, background, reference images, dimensions; then "File".
class PngExportOptionsPane : public ExportOptionsPane {
    Q_OBJECT
public:
    PngExportOptionsPane(Rect area, std::vector<CanvasObjectPtr> renderTargets, bool hasReferenceImages,
                         FileDialogs& dialogs, std::optional<QString> defaultPath,
                         std::function<void(std::optional<PngExportOptions>)> onDone, QWidget* parent = nullptr);

    QString dimensionsText() const { return infoText(); }
    ExportNumberField* resolutionField() const { return resolution_; }
    ExportSelect* backgroundSelect() const { return background_; }

protected:
    void refreshFormat() override;
    void confirmFormat() override;
    void cancelFormat() override;

private:
    std::function<void(std::optional<PngExportOptions>)> onDone_;
    int resolutionValue_ = 150;
    std::string backgroundValue_ = "white";
    ExportNumberField* resolution_ = nullptr;
    ExportSelect* background_ = nullptr;
};

// The whole flow over the map as it is now (see runExportFlow).
UiFuture<bool> exportMapAsPng(ExportDocument document, ExportFlowHost host);

} // namespace vel
