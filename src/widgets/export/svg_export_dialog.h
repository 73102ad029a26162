#pragma once

// File ▸ Export ▸ SVG: the options pane, then the progress pane while the map is written.

#include "rendering/export/svg_export.h"
#include "widgets/export/export_options_pane.h"

#include <functional>
#include <optional>
#include <vector>

namespace vel {

class ExportSelect;

// "Output": export area, background, reference images, size; then "File".
class SvgExportOptionsPane : public ExportOptionsPane {
    Q_OBJECT
public:
    SvgExportOptionsPane(Rect area, std::vector<CanvasObjectPtr> renderTargets, bool hasReferenceImages,
                         FileDialogs& dialogs, std::optional<QString> defaultPath,
                         std::function<void(std::optional<SvgExportOptions>)> onDone, QWidget* parent = nullptr);

    QString sizeText() const { return infoText(); }
    ExportSelect* backgroundSelect() const { return background_; }

protected:
    void refreshFormat() override;
    void confirmFormat() override;
    void cancelFormat() override;

private:
    std::function<void(std::optional<SvgExportOptions>)> onDone_;
    std::string backgroundValue_ = "white";
    ExportSelect* background_ = nullptr;
};

// The whole flow over the map as it is now (see runExportFlow).
UiFuture<bool> exportMapAsSvg(ExportDocument document, ExportFlowHost host);

} // namespace vel
