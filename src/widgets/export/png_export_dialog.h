#pragma once

// File ▸ Export ▸ PNG: the options pane, then the progress pane while the map is written.

#include "rendering/export/png_export.h"
#include "strale_ui/kit_widget.h"
#include "widgets/export/export_paths.h"

#include <QPointer>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vel {

class ExportDialogFooter;
class ExportLocationField;
class ExportNumberField;
class ExportSelect;
class FileDialogs;
class PropertiesSection;
class PropertyRow;
class Switch;
class TextLabel;

// The options pane: "Output" (export area, resolution, background, reference images, dimensions) and
// "File" (where to save), then Cancel and Export. onDone gets the options, or none for Cancel.
class PngExportOptionsPane : public KitWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 360;

    PngExportOptionsPane(Rect area, std::vector<CanvasObjectPtr> renderTargets, bool hasReferenceImages,
                         FileDialogs& dialogs, std::optional<QString> defaultPath,
                         std::function<void(std::optional<PngExportOptions>)> onDone, QWidget* parent = nullptr);

    // The row labels in order, as shown.
    std::vector<QString> rowLabels() const;
    QString dimensionsText() const;
    ExportSelect* areaSelect() const { return areaSelect_; }
    ExportNumberField* resolutionField() const { return resolution_; }
    ExportSelect* backgroundSelect() const { return background_; }
    Switch* referenceSwitch() const { return references_; }
    ExportLocationField* locationField() const { return location_; }
    ExportDialogFooter* footer() const { return footer_; }
    PropertiesSection* outputSection() const { return output_; }
    PropertiesSection* fileSection() const { return file_; }
    const std::optional<QString>& path() const { return path_; }

    QSize sizeHint() const override;

protected:
    void relayout() override;

private:
    void refresh();
    void toggleSection(const QString& key);
    void browse();
    void confirm();
    Rect shownArea() const;

    Rect area_;
    std::vector<CanvasObjectPtr> renderTargets_;
    FileDialogs& dialogs_;
    std::function<void(std::optional<PngExportOptions>)> onDone_;
    int resolutionValue_ = 150;
    std::string backgroundValue_ = "white";
    bool includeReferenceImages_ = false;
    QString renderTargetId_;
    std::optional<QString> path_;
    std::set<QString> collapsed_;

    std::vector<PropertyRow*> rows_;
    ExportSelect* areaSelect_ = nullptr;
    ExportNumberField* resolution_ = nullptr;
    ExportSelect* background_ = nullptr;
    Switch* references_ = nullptr;
    TextLabel* dimensions_ = nullptr;
    ExportLocationField* location_ = nullptr;
    PropertiesSection* output_ = nullptr;
    PropertiesSection* file_ = nullptr;
    ExportDialogFooter* footer_ = nullptr;
};

// What the flow needs of the editor around it.
struct ExportFlowHost {
    QPointer<QWidget> context;
    FileDialogs* dialogs = nullptr;
    Scheduler* scheduler = nullptr;
    // The panes' animations (tests); none: the system's.
    Clock* clock = nullptr;
    // Shows the failure toast.
    std::function<void(const QString& title, const QString& message)> showError;
    ExportPathRules pathRules = ExportPathRules::native();
    ExportPathEnvironment pathEnvironment = ExportPathEnvironment::process();
    PngBandOptions bands;
};

// The whole flow over the map as it is now. Settles true once the file is written, false when the pane
// was closed or the export ended without a file, or with the error (logged, shown as a toast, the
// progress pane closed).
UiFuture<bool> exportMapAsPng(ExportDocument document, ExportFlowHost host);

} // namespace vel
