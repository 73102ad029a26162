#pragma once

// What the export options panes share: the "Output" section (export area, the format's own rows, the
// reference-image switch, a muted line about the result), the "File" section (where to save), Cancel and
// Export; and the flow from the options pane through the progress pane.

#include "rendering/export/banded_png_file.h"
#include "rendering/export/export_run.h"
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
class ExportSelect;
class FileDialogs;
class PaneRoute;
class PropertiesSection;
class PropertyRow;
class Switch;
class TextLabel;
class WebFontLoader;

class ExportOptionsPane : public KitWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 360;

    // The row labels in order, as shown.
    std::vector<QString> rowLabels() const { return labels_; }
    // The muted line at the end of "Output".
    QString infoText() const;
    ExportSelect* areaSelect() const { return areaSelect_; }
    Switch* referenceSwitch() const { return references_; }
    ExportLocationField* locationField() const { return location_; }
    ExportDialogFooter* footer() const { return footer_; }
    PropertiesSection* outputSection() const { return output_; }
    PropertiesSection* fileSection() const { return file_; }
    const std::optional<QString>& path() const { return path_; }

    QSize sizeHint() const override;

protected:
    // The file kind the pane browses for.
    struct FileKind {
        std::string extension; // "png"
        QString browseTitle;   // "Export as PNG"
        QString defaultName;   // "map.png"
    };
    // Adds the area row; the format's rows follow through addRow, then finish().
    ExportOptionsPane(Rect area, std::vector<CanvasObjectPtr> renderTargets, bool hasReferenceImages, FileDialogs& dialogs,
                      std::optional<QString> defaultPath, FileKind kind, QWidget* parent);
    void addRow(const QString& label, QWidget* value);
    // Adds the reference-image switch, the info row and the "File" section, and lays the pane out.
    void finish(const QString& infoLabel);
    // Shows every value again and enables Export when a path is typed.
    void refresh();
    // The format's rows and info line; called by refresh.
    virtual void refreshFormat() = 0;
    // Export with a path: the format hands its choice on.
    virtual void confirmFormat() = 0;
    // Cancel: the format reports no choice.
    virtual void cancelFormat() = 0;
    // The area the chosen render target covers, else the whole.
    Rect shownArea() const;
    void setInfoText(const QString& text);
    // The choices every export shares: reference images, the render target (none for the whole), the path.
    template <class Options>
    void fillSharedChoice(Options& options) const
    {
        options.includeReferenceImages = includeReferenceImages_;
        if (!renderTargetId_.isEmpty())
            options.renderTargetId = renderTargetId_.toStdString();
        options.path = *path_;
    }

    bool includeReferenceImages_ = false;
    QString renderTargetId_;
    std::optional<QString> path_;

    void relayout() override;

private:
    void toggleSection(const QString& key);
    void browse();
    void confirm();

    Rect area_;
    std::vector<CanvasObjectPtr> renderTargets_;
    FileDialogs& dialogs_;
    FileKind kind_;
    bool hasReferenceImages_ = false;
    std::set<QString> collapsed_;
    std::vector<QString> labels_;
    std::vector<QWidget*> outputRows_;
    ExportSelect* areaSelect_ = nullptr;
    Switch* references_ = nullptr;
    TextLabel* info_ = nullptr;
    ExportLocationField* location_ = nullptr;
    PropertiesSection* output_ = nullptr;
    PropertiesSection* file_ = nullptr;
    ExportDialogFooter* footer_ = nullptr;
};

// A whole number for the panes' size lines; what is not a number shows as 0.
QString roundedExportText(double value);

// What an export flow needs of the editor around it.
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
    // The web-font service the SVG export falls back on, and whose bundled files answer first.
    QString fontServiceOrigin;
    WebFontLoader* bundledFonts = nullptr;
};

// One export's own parts of the flow.
struct ExportFlowSteps {
    QString progressTitle; // "Exporting PNG"
    std::string logPrefix; // "exportMapAsPng"
    // The options pane over the area before the choice; it calls chosen(true) with its choice kept by the
    // steps, or chosen(false) for Cancel.
    std::function<QWidget*(Rect area, const std::vector<CanvasObjectPtr>& renderTargets, bool hasReferenceImages,
                           const std::optional<QString>& defaultPath, std::function<void(bool)> chosen)>
        makeOptionsPane;
    QString defaultFileName; // "map.png"
    // Runs the export of the kept choice.
    std::function<UiFuture<bool>(const ExportDocument& document, std::shared_ptr<ExportProgress> progress)> start;
};

// The options pane, then the progress pane while the export runs. Settles true once the file is written,
// false when the pane was closed or the export ended without a file, or with the error (logged, shown as
// a toast, the progress pane closed).
UiFuture<bool> runExportFlow(ExportDocument document, std::shared_ptr<ExportFlowHost> host, ExportFlowSteps steps);

// The flow with a Pane whose choice is an Options (reported as onDone(options), none for Cancel); start runs
// the export of the choice.
template <class Pane, class Options>
UiFuture<bool> runPaneExport(
    ExportDocument document, ExportFlowHost host, ExportFlowSteps steps,
    std::function<UiFuture<bool>(const ExportDocument&, const Options&, std::shared_ptr<ExportProgress>, const ExportFlowHost&)> start)
{
    auto shared = std::make_shared<ExportFlowHost>(std::move(host));
    auto chosen = std::make_shared<Options>();
    steps.makeOptionsPane = [shared, chosen](Rect area, const std::vector<CanvasObjectPtr>& targets, bool hasReferenceImages,
                                             const std::optional<QString>& defaultPath, std::function<void(bool)> done) -> QWidget* {
        return new Pane(area, targets, hasReferenceImages, *shared->dialogs, defaultPath,
                        [chosen, done](std::optional<Options> options) {
                            if (options)
                                *chosen = std::move(*options);
                            done(options.has_value());
                        });
    };
    steps.start = [shared, chosen, start = std::move(start)](const ExportDocument& d, std::shared_ptr<ExportProgress> progress) {
        return start(d, *chosen, std::move(progress), *shared);
    };
    return runExportFlow(std::move(document), shared, std::move(steps));
}

} // namespace vel
