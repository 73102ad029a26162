/*
 * Builds the common part of an export options pane and runs an export from that pane to its
 * result. Rows are first gathered with addRow, then finish puts them into sections, adds the path
 * field and footer, and lays everything out. Control callbacks change the pane's fields and call
 * refresh, which writes the state back to the controls. runExportFlow shows the options, starts
 * the export once that pane has closed with a confirmation, shows progress meanwhile, and settles
 * one future with the outcome.
 */
#include "widgets/export/export_options_pane.h"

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

// Keys of the two sections in the set of collapsed ones.
const QString kOutput = QStringLiteral("output");
const QString kFile = QStringLiteral("file");

QString firstLine(const std::string& text)
{
    const QString all = QString::fromStdString(text);
    const qsizetype at = all.indexOf(QLatin1Char('\n'));
    return at < 0 ? all : all.left(at);
}

} // namespace

QString roundedExportText(double value)
{
    // The bound keeps the value well inside what llround can return. So 2.5 gives "3", while 1e16,
    // infinity and NaN give "0".
    if (!std::isfinite(value) || std::abs(value) > 1e15)
        return QStringLiteral("0");
    return QString::number(static_cast<long long>(std::llround(value)));
}

ExportOptionsPane::ExportOptionsPane(Rect area, std::vector<CanvasObjectPtr> renderTargets, bool hasReferenceImages,
                                     FileDialogs& dialogs, std::optional<QString> defaultPath, FileKind kind, QWidget* parent)
    : KitWidget(parent), path_(std::move(defaultPath)), area_(area), renderTargets_(std::move(renderTargets)),
      dialogs_(dialogs), kind_(std::move(kind)), hasReferenceImages_(hasReferenceImages)
{
    // Without render targets there is no area row and areaSelect_ stays unset, which refresh
    // checks for.
    if (renderTargets_.empty())
        return;
    // The empty id stands for the whole canvas; shownArea relies on this.
    ExportSelect::Options options{{QString(), QStringLiteral("Whole canvas")}};
    int position = 0;
    for (const CanvasObjectPtr& target : renderTargets_) {
        // Counts named targets too, so an unnamed one is numbered by its place in the list: after
        // a target called "A" it becomes "Render Target 2".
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

// Only collects the row; finish hands the collected rows to the Output section. Rows therefore
// have to be added before finish, in the order they should appear.
void ExportOptionsPane::addRow(const QString& label, QWidget* value)
{
    auto* row = new PropertyRow(label, value);
    row->setLabelFraction(0.4);
    labels_.push_back(label);
    outputRows_.push_back(row);
}

void ExportOptionsPane::finish(const QString& infoLabel)
{
    if (hasReferenceImages_) {
        references_ = new Switch(false, [this](bool on) {
            includeReferenceImages_ = on;
            refresh();
        });
        addRow(QStringLiteral("Include reference images"), references_);
    }
    info_ = new TextLabel;
    TextStyle small;
    small.size = 11.0;
    info_->setStyle(small);
    info_->addExtension(TextExtension::muted);
    // Added after the other rows, so the info text closes the Output section.
    addRow(infoLabel, info_);
    output_ = new PropertiesSection(QStringLiteral("Output"), outputRows_, false, [this] { toggleSection(kOutput); }, this);

    location_ = new ExportLocationField(path_, [this](const QString& text) {
        path_ = text;
        refresh();
    }, [this] { browse(); });
    auto* saveTo = new PropertyRow(QStringLiteral("Save to"), location_);
    saveTo->setLabelFraction(0.25);
    labels_.push_back(QStringLiteral("Save to"));
    file_ = new PropertiesSection(QStringLiteral("File"), {saveTo}, false, [this] { toggleSection(kFile); }, this);

    footer_ = new ExportDialogFooter([this] { cancelFormat(); }, [this] { confirm(); }, QStringLiteral("Export"),
                                     false, this);

    auto* column = new QVBoxLayout(this);
    // The shell's close button floats in the top-right corner.
    column->setContentsMargins(10, 30, 10, 10);
    column->setSpacing(10);
    column->addWidget(output_);
    column->addWidget(file_);
    column->addWidget(footer_);
    // The footer starts disabled; this call enables it if a default path was given and fills in
    // the rest.
    refresh();
}

QString ExportOptionsPane::infoText() const { return info_ ? info_->text() : QString(); }

void ExportOptionsPane::setInfoText(const QString& text)
{
    if (info_)
        info_->setText(text);
}

Rect ExportOptionsPane::shownArea() const
{
    // The first target with the chosen id decides the area. An empty id, or one that matches no
    // target, falls back to the whole area.
    for (const CanvasObjectPtr& target : renderTargets_)
        if (!renderTargetId_.isEmpty() && QString::fromStdString(target->id) == renderTargetId_)
            return canvasObjectBoundingBox(*target);
    return area_;
}

void ExportOptionsPane::refresh()
{
    // footer_ is the last control finish creates, so once it is set the location field used below
    // exists too.
    if (!footer_)
        return;
    refreshFormat();
    if (areaSelect_)
        areaSelect_->setValue(renderTargetId_);
    if (references_)
        references_->setValue(includeReferenceImages_);
    location_->setValue(path_);
    // A path of blanks counts as none, by the same test as in confirm.
    footer_->setConfirmEnabled(path_ && !path_->trimmed().isEmpty());
}

void ExportOptionsPane::toggleSection(const QString& key)
{
    // erase returns how many keys it removed: 1 means the section was collapsed and now opens, 0
    // means it was open and its key is inserted.
    if (!collapsed_.erase(key))
        collapsed_.insert(key);
    output_->setCollapsed(collapsed_.contains(kOutput));
    file_->setCollapsed(collapsed_.contains(kFile));
    updateGeometry();
}

void ExportOptionsPane::browse()
{
    QPointer<ExportOptionsPane> guard(this);
    const std::optional<QString> chosen = browseForExportPath(dialogs_, {kind_.extension}, path_, kind_.browseTitle,
                                                              kind_.defaultName);
    // The dialog may outlive the pane.
    if (!guard || !chosen)
        return;
    path_ = chosen;
    refresh();
}

void ExportOptionsPane::confirm()
{
    // Tested here as well as on the button, so confirmFormat is not reached without a path.
    if (!path_ || path_->trimmed().isEmpty())
        return;
    confirmFormat();
}

QSize ExportOptionsPane::sizeHint() const
{
    // Repeats the column layout's figures: 20 is the left and right margins, 30 the top margin,
    // and each 10 a spacing or the bottom margin. Change both together.
    const int inner = kWidth - 20;
    const int h = 30 + output_->heightForWidth(inner) + 10 + file_->heightForWidth(inner) + 10
                  + footer_->sizeHint().height() + 10;
    return {kWidth, h};
}

// Empty because the column layout made in finish positions the children.
void ExportOptionsPane::relayout() {}

// The future gives false when the host is incomplete, the options pane cannot be shown or the user
// backs out. Otherwise it carries what the export step settles with, be it a value or an error.
UiFuture<bool> runExportFlow(ExportDocument document, std::shared_ptr<ExportFlowHost> host, ExportFlowSteps steps)
{
    UiPromise<bool> promise;
    UiFuture<bool> result = promise.future();
    if (!host->context || !host->dialogs || !host->scheduler) {
        promise.setValue(false);
        return result;
    }
    // Before the pane: the area over every object, the pane's choices.
    const Rect area = computeExportBounds(document.boundsSource(*document.canvasObjects));
    const std::vector<CanvasObjectPtr> targets = document.renderTargets();
    const bool hasReferenceImages = document.hasReferenceImages();
    const std::optional<QString> defaultPath = resolveDefaultExportPath(steps.defaultFileName, host->pathRules,
                                                                        host->pathEnvironment);

    // Starts as false, so closing the options pane by any way other than confirming counts as
    // backing out.
    auto chosen = std::make_shared<bool>(false);
    // The document is moved from here, which is why the bounds, targets and reference flag are
    // read above. It is shared because the closing callback needs it after this function has
    // returned.
    auto doc = std::make_shared<ExportDocument>(std::move(document));
    auto flow = std::make_shared<ExportFlowSteps>(std::move(steps));
    PaneRoute* options = showExportPane(
        host->context, std::nullopt, true,
        [area, targets, hasReferenceImages, flow, defaultPath, chosen](PaneRoute& route, QWidget* parent) -> QWidget* {
            QPointer<PaneRoute> r(&route);
            QWidget* pane = flow->makeOptionsPane(area, targets, hasReferenceImages, defaultPath, [r, chosen](bool confirmed) {
                *chosen = confirmed;
                // The answer is only recorded before closing; the export itself starts in the
                // route's closing callback below, so the options pane is gone before the progress
                // pane opens.
                if (r)
                    r->close();
            });
            pane->setParent(parent);
            return pane;
        },
        [promise, chosen, host, doc, flow](PaneRoute::Result) {
            // Closed without a choice, or the editor went away meanwhile: nothing more happens.
            if (!*chosen || !host->context || !host->context->isVisible()) {
                promise.setValue(false);
                return;
            }
            auto progress = std::make_shared<ExportProgress>();
            // Set before the pane is made, so the progress body opens at 5% with a message instead
            // of empty.
            progress->set(0.05, QStringLiteral("Preparing export"));
            // Guarded, as the progress pane can be closed while the export is still running.
            QPointer<PaneRoute> pane = showExportPane(
                host->context, flow->progressTitle, false,
                [progress, host](PaneRoute& route, QWidget* parent) -> QWidget* {
                    QPointer<PaneRoute> r(&route);
                    return new ExportProgressBody(progress, [r] { if (r) r->close(); }, parent, host->clock,
                                                  host->scheduler);
                },
                {}, host->clock, host->scheduler);
            flow->start(*doc, progress).onSettled([promise, host, pane, flow](const UiFuture<bool>& done) {
                // The log gets the whole error and a stack trace, the user just its first line.
                // The future fails last, after the pane is closed and the message shown.
                if (done.hasError()) {
                    const std::string error = describeError(done.error());
                    debugLog(flow->logPrefix + ": export failed: " + error + "\n" + currentStackTrace());
                    if (pane)
                        pane->close();
                    // Closing alone would read like success.
                    if (host->showError)
                        host->showError(QStringLiteral("Export failed"), firstLine(error));
                    promise.setError(done.error());
                    return;
                }
                // False closes the progress pane at once. After true it stays open, so the user
                // can read the final state and press Close.
                if (!done.value() && pane)
                    pane->close();
                promise.setValue(done.value());
            });
        },
        host->clock, host->scheduler);
    // Without a route there is no pane to answer, so the future is settled here instead of staying
    // pending.
    if (!options)
        promise.setValue(false);
    return result;
}

} // namespace vel
