#include "widgets/export/png_export_dialog.h"

#include "core/debug_log.h"
#include "models/functions/canvas_object_geometry.h"
#include "platform/async_hook.h"
#include "platform/file_dialogs.h"
#include "strale_ui/button.h"
#include "strale_ui/properties.h"
#include "strale_ui/selection_controls.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/support.h"
#include "widgets/export/export_controls.h"
#include "widgets/export/export_pane.h"

#include <QVBoxLayout>

#include <cmath>

namespace vel {

namespace {

const QString kOutput = QStringLiteral("output");
const QString kFile = QStringLiteral("file");

// A whole number of pixels for the pane; what is not a number shows as 0.
QString roundedText(double value)
{
    if (!std::isfinite(value) || std::abs(value) > 1e15)
        return QStringLiteral("0");
    return QString::number(static_cast<long long>(std::llround(value)));
}

QString firstLine(const std::string& text)
{
    const QString all = QString::fromStdString(text);
    const qsizetype at = all.indexOf(QLatin1Char('\n'));
    return at < 0 ? all : all.left(at);
}

} // namespace

PngExportOptionsPane::PngExportOptionsPane(Rect area, std::vector<CanvasObjectPtr> renderTargets, bool hasReferenceImages,
                                           FileDialogs& dialogs, std::optional<QString> defaultPath,
                                           std::function<void(std::optional<PngExportOptions>)> onDone, QWidget* parent)
    : KitWidget(parent), area_(area), renderTargets_(std::move(renderTargets)), dialogs_(dialogs),
      onDone_(std::move(onDone)), path_(std::move(defaultPath))
{
    std::vector<QWidget*> outputRows;
    auto addRow = [this, &outputRows](const QString& label, QWidget* value) {
        auto* row = new PropertyRow(label, value);
        row->setLabelFraction(0.4);
        rows_.push_back(row);
        outputRows.push_back(row);
    };
    if (!renderTargets_.empty()) {
        ExportSelect::Options options{{QString(), QStringLiteral("Whole canvas")}};
        int position = 0;
        for (const CanvasObjectPtr& target : renderTargets_) {
            ++position;
            const QString name = QString::fromStdString(target->name);
            options.emplace_back(QString::fromStdString(target->id),
                                 name.isEmpty() ? QStringLiteral("Render Target ") + QString::number(position) : name);
        }
        areaSelect_ = new ExportSelect(QString(), std::move(options), [this](const QString& id) {
            renderTargetId_ = id;
            refresh();
        });
        addRow(QStringLiteral("Export area"), areaSelect_);
    }
    resolution_ = new ExportNumberField(resolutionValue_, 1, 10000, QStringLiteral("px"), [this](int value) {
        resolutionValue_ = value;
        refresh();
    });
    addRow(QStringLiteral("Resolution"), resolution_);
    background_ = new ExportSelect(QStringLiteral("white"),
                                   {{QStringLiteral("white"), QStringLiteral("White")},
                                    {QStringLiteral("grid"), QStringLiteral("Grid")},
                                    {QStringLiteral("transparent"), QStringLiteral("Transparent")}},
                                   [this](const QString& value) {
                                       backgroundValue_ = value.toStdString();
                                       refresh();
                                   });
    addRow(QStringLiteral("Background"), background_);
    if (hasReferenceImages) {
        references_ = new Switch(false, [this](bool on) {
            includeReferenceImages_ = on;
            refresh();
        });
        addRow(QStringLiteral("Include reference images"), references_);
    }
    dimensions_ = new TextLabel;
    TextStyle small;
    small.size = 11.0;
    dimensions_->setStyle(small);
    dimensions_->addExtension(TextExtension::muted);
    addRow(QStringLiteral("Dimensions"), dimensions_);
    output_ = new PropertiesSection(QStringLiteral("Output"), outputRows, false, [this] { toggleSection(kOutput); }, this);

    location_ = new ExportLocationField(path_, [this](const QString& text) {
        path_ = text;
        refresh();
    }, [this] { browse(); });
    auto* saveTo = new PropertyRow(QStringLiteral("Save to"), location_);
    saveTo->setLabelFraction(0.25);
    rows_.push_back(saveTo);
    file_ = new PropertiesSection(QStringLiteral("File"), {saveTo}, false, [this] { toggleSection(kFile); }, this);

    footer_ = new ExportDialogFooter([this] { if (onDone_) onDone_(std::nullopt); }, [this] { confirm(); },
                                     QStringLiteral("Export"), false, this);

    auto* column = new QVBoxLayout(this);
    // The shell's close button floats in the top-right corner.
    column->setContentsMargins(10, 30, 10, 10);
    column->setSpacing(10);
    column->addWidget(output_);
    column->addWidget(file_);
    column->addWidget(footer_);
    refresh();
}

std::vector<QString> PngExportOptionsPane::rowLabels() const
{
    std::vector<QString> labels;
    for (const QString& label : {QStringLiteral("Export area"), QStringLiteral("Resolution"), QStringLiteral("Background"),
                                 QStringLiteral("Include reference images"), QStringLiteral("Dimensions"),
                                 QStringLiteral("Save to")}) {
        const bool present = label == QStringLiteral("Export area") ? areaSelect_ != nullptr
                             : label == QStringLiteral("Include reference images") ? references_ != nullptr
                                                                                    : true;
        if (present)
            labels.push_back(label);
    }
    return labels;
}

QString PngExportOptionsPane::dimensionsText() const { return dimensions_->text(); }

Rect PngExportOptionsPane::shownArea() const
{
    for (const CanvasObjectPtr& target : renderTargets_)
        if (!renderTargetId_.isEmpty() && QString::fromStdString(target->id) == renderTargetId_)
            return canvasObjectBoundingBox(*target);
    return area_;
}

void PngExportOptionsPane::refresh()
{
    const Rect shown = shownArea();
    // Before the 16000-pixel limit of the export.
    dimensions_->setText(roundedText(shown.width() / 10 * resolutionValue_) + QStringLiteral(" × ")
                         + roundedText(shown.height() / 10 * resolutionValue_) + QStringLiteral(" px"));
    resolution_->setValue(resolutionValue_);
    background_->setValue(QString::fromStdString(backgroundValue_));
    if (areaSelect_)
        areaSelect_->setValue(renderTargetId_);
    if (references_)
        references_->setValue(includeReferenceImages_);
    location_->setValue(path_);
    footer_->setConfirmEnabled(path_ && !path_->trimmed().isEmpty());
}

void PngExportOptionsPane::toggleSection(const QString& key)
{
    if (!collapsed_.erase(key))
        collapsed_.insert(key);
    output_->setCollapsed(collapsed_.contains(kOutput));
    file_->setCollapsed(collapsed_.contains(kFile));
    updateGeometry();
}

void PngExportOptionsPane::browse()
{
    QPointer<PngExportOptionsPane> guard(this);
    const std::optional<QString> chosen = browseForExportPath(dialogs_, {"png"}, path_, QStringLiteral("Export as PNG"),
                                                              QStringLiteral("map.png"));
    // The dialog may outlive the pane.
    if (!guard || !chosen)
        return;
    path_ = chosen;
    refresh();
}

void PngExportOptionsPane::confirm()
{
    if (!path_ || path_->trimmed().isEmpty() || !onDone_)
        return;
    PngExportOptions options;
    options.resolution = resolutionValue_;
    options.background = backgroundValue_;
    options.includeReferenceImages = includeReferenceImages_;
    if (!renderTargetId_.isEmpty())
        options.renderTargetId = renderTargetId_.toStdString();
    options.path = *path_;
    onDone_(options);
}

QSize PngExportOptionsPane::sizeHint() const
{
    const int inner = kWidth - 20;
    const int h = 30 + output_->heightForWidth(inner) + 10 + file_->heightForWidth(inner) + 10
                  + footer_->sizeHint().height() + 10;
    return {kWidth, h};
}

void PngExportOptionsPane::relayout() {}

UiFuture<bool> exportMapAsPng(ExportDocument document, ExportFlowHost host)
{
    UiPromise<bool> promise;
    UiFuture<bool> result = promise.future();
    if (!host.context || !host.dialogs || !host.scheduler) {
        promise.setValue(false);
        return result;
    }
    // Before the pane: the area over every object, the pane's choices.
    const Rect area = computeExportBounds(document.boundsSource(*document.canvasObjects));
    const std::vector<CanvasObjectPtr> targets = document.renderTargets();
    const bool hasReferenceImages = document.hasReferenceImages();
    const std::optional<QString> defaultPath = resolveDefaultExportPath(QStringLiteral("map.png"), host.pathRules,
                                                                        host.pathEnvironment);

    auto chosen = std::make_shared<std::optional<PngExportOptions>>();
    auto shared = std::make_shared<ExportFlowHost>(std::move(host));
    auto doc = std::make_shared<ExportDocument>(std::move(document));
    PaneRoute* options = showExportPane(
        shared->context, std::nullopt, true,
        [area, targets, hasReferenceImages, shared, defaultPath, chosen](PaneRoute& route, QWidget* parent) -> QWidget* {
            QPointer<PaneRoute> r(&route);
            QWidget* pane = new PngExportOptionsPane(area, targets, hasReferenceImages, *shared->dialogs, defaultPath,
                                            [r, chosen](std::optional<PngExportOptions> options) {
                                                *chosen = std::move(options);
                                                if (r)
                                                    r->close();
                                            });
            pane->setParent(parent);
            return pane;
        },
        [promise, chosen, shared, doc](PaneRoute::Result) {
            // Closed without a choice, or the editor went away meanwhile: nothing more happens.
            if (!*chosen || !shared->context || !shared->context->isVisible()) {
                promise.setValue(false);
                return;
            }
            auto progress = std::make_shared<ExportProgress>();
            progress->set(0.05, QStringLiteral("Preparing export"));
            QPointer<PaneRoute> pane = showExportPane(
                shared->context, QStringLiteral("Exporting PNG"), false,
                [progress, shared](PaneRoute& route, QWidget* parent) -> QWidget* {
                    QPointer<PaneRoute> r(&route);
                    return new ExportProgressBody(progress, [r] { if (r) r->close(); }, parent, shared->clock,
                                                  shared->scheduler);
                },
                {}, shared->clock, shared->scheduler);
            PngExportHooks hooks;
            QPointer<QWidget> context = shared->context;
            hooks.contextShown = [context] { return context && context->isVisible(); };
            hooks.bands = shared->bands;
            runPngExport(*doc, **chosen, progress, *shared->scheduler, hooks)
                .onSettled([promise, shared, pane](const UiFuture<bool>& done) {
                    if (done.hasError()) {
                        const std::string error = describeError(done.error());
                        debugLog("exportMapAsPng: export failed: " + error + "\n" + currentStackTrace());
                        if (pane)
                            pane->close();
                        // Closing alone would read like success.
                        if (shared->showError)
                            shared->showError(QStringLiteral("Export failed"), firstLine(error));
                        promise.setError(done.error());
                        return;
                    }
                    if (!done.value() && pane)
                        pane->close();
                    promise.setValue(done.value());
                });
        },
        shared->clock, shared->scheduler);
    if (!options)
        promise.setValue(false);
    return result;
}

} // namespace vel
