/*
 * Turns the events of a live session into one of three views: a spinner, a message or a map.
 * onEvent stores what an event brings, as a map hydrated into the private canvas host or as an
 * error text, and refresh() derives the visible widgets from just the stored error, the map name
 * and whether a snapshot was ever shown. The host is made by the first readable snapshot and then
 * reused, with a fit to the view queued after each hydrate. Large data is handed to a worker to be
 * freed.
 */
#include "pages/live/live_view_page.h"

#include "backend/endpoints.h"
#include "core/debug_log.h"
#include "history/editor_document.h"
#include "pages/map/canvas/state/map_canvas_state.h"
#include "pages/map/canvas/ui/map_canvas.h"
#include "pages/shared/shared_view_page.h"
#include "provider/last_operator_state.h"
#include "provider/settings_state.h"
#include "provider/tool_state.h"
#include "strale_ui/surface.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/typography.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace vel {

namespace {

constexpr Argb kPageColour = 0xFF0F0F10;
constexpr Argb kHeaderColour = 0xE6FFFFFF; // white at 90 %
constexpr int kHeaderHeight = 48;

// The painter switches of the viewer: every layer drawn, no debugging aid, dark canvas.
MapCanvasConfig viewerConfig()
{
    MapCanvasConfig config;
    config.debugLock30Fps = false;
    config.drawArcSegments = true;
    config.drawStraightSegments = true;
    config.drawStations = true;
    config.v2StrictOnly = false;
    config.showTileBoundaries = false;
    config.showSnapPoints = false;
    config.showSnapKind = false;
    config.showEndGuides = false;
    config.showQtTileBorders = false;
    config.pauseTileOccluder = false;
    config.disableAntiAliasing = false;
    config.v2RenderScale = 1.0;
    config.v2DrawLinesPass = true;
    config.v2DrawStationUnderlayPass = true;
    config.v2DrawStationTopPass = true;
    config.v2DrawSelectionPass = true;
    config.canvasDarkMode = true;
    config.showGrid = true;
    return config;
}

// Drops the last reference on a worker.
template <typename T>
void releaseOnWorker(T held)
{
    // The assignment empties the held value while the task runs, so the memory is not freed later,
    // wherever the task object itself happens to be destroyed. The lambda must be mutable for
    // that; the returned 0 only satisfies the int task.
    uiTasks().runOnWorker<int>([held = std::move(held)]() mutable {
        held = T();
        return 0;
    });
}

// Events outside this list, such as paint, resize and show, still reach the canvas, which could
// not draw without them.
bool isInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::NativeGesture:
    case QEvent::Gesture:
    case QEvent::ContextMenu:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::HoverLeave:
    case QEvent::Enter:
    case QEvent::Leave:
        return true;
    default:
        return false;
    }
}

} // namespace

// The map canvas over state objects of its own, made once and reused for every snapshot.
class LiveCanvasHost : public QWidget {
public:
    explicit LiveCanvasHost(QWidget* parent = nullptr) : QWidget(parent)
    {
        setFocusPolicy(Qt::NoFocus);
        state_.lastOperator = &lastOperator_;
        state_.settings = &settings_;
        state_.config = viewerConfig();
        canvas_ = new MapCanvas(state_, document_, this);
        canvas_->setFocusPolicy(Qt::NoFocus);
        canvas_->installEventFilter(this);
    }

    EditorDocument& document() { return document_; }
    MapCanvas* canvas() const { return canvas_; }

    // Takes the snapshot's map in; the view is fitted to it after the next frame.
    void hydrate(MapSerialisationData data)
    {
        // The previous map's records are let go on a worker: freeing a huge map would hold the UI thread.
        auto previous = std::make_shared<std::pair<std::vector<SegmentPtr>, std::vector<StationDataPtr>>>(
            document_.map.segments, document_.map.stations);
        document_.hydrateForViewing(std::move(data));
        // Moved, not copied: a reference left in this function could turn out to be the last one
        // and free the old map on the UI thread after all.
        releaseOnWorker(std::move(previous));
        state_.config.showWatermark = document_.canvas.showWatermark();
        canvas_->update();
        fitPending_ = true;
        // Waits for a later turn of the event loop, because the host of a first snapshot has not
        // been given its size by the layout yet.
        QTimer::singleShot(0, this, [this] { fit(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Read-only: the canvas sees no pointer, wheel, touch or key input.
        if (watched == canvas_ && isInput(event->type())) {
            event->accept();
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }

    void resizeEvent(QResizeEvent*) override
    {
        canvas_->setGeometry(rect());
        if (fitPending_)
            QTimer::singleShot(0, this, [this] { fit(); });
    }

private:
    void fit()
    {
        // The flag stays set while the viewport has no usable size, so the next resizeEvent tries
        // again. Once a fit has succeeded, further queued calls do nothing, and a later resize
        // does not refit until another snapshot arrives.
        if (!fitPending_ || !state_.viewportSize().usable())
            return;
        fitPending_ = false;
        state_.fitToScreenToViewport();
        canvas_->update();
    }

    // The order of these members matters: lastOperator_ is built from the document's engine and
    // state_ from document_ and tool_, so those have to be declared, and thereby constructed,
    // first.
    EditorDocument document_;
    // The canvas colours of the dark canvas, whatever the application's appearance.
    SettingsProvider settings_{nullptr};
    ToolStateProvider tool_{MapTool::none};
    LastOperatorProvider lastOperator_{document_.engine};
    MapCanvasState state_{document_, tool_, qtScheduler()};
    MapCanvas* canvas_;
    bool fitPending_ = false;
};

LiveViewPage::LiveViewPage(QString token, QString backendOrigin, std::function<void()> onGone, LiveChannelOptions options,
                           QWidget* parent)
    : QWidget(parent), token_(std::move(token)), onGone_(std::move(onGone))
{
    auto* frame = new QWidget;
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header_ = new TextLabel;
    TextStyle style;
    style.size = 16;
    style.colour = kHeaderColour;
    style.weight = 600;
    header_->setStyle(style);
    headerRow_ = new QWidget;
    headerRow_->setFixedHeight(kHeaderHeight);
    auto* row = new QHBoxLayout(headerRow_);
    row->setContentsMargins(20, 0, 20, 0);
    row->addWidget(header_);
    headerRow_->hide();
    column->addWidget(headerRow_);
    body_ = new QWidget;
    auto* cell = new QGridLayout(body_);
    cell->setContentsMargins(0, 0, 0, 0);
    column->addWidget(body_, 1);
    auto* scaffold = new Scaffold(frame);
    scaffold->setBackgroundColor(kPageColour);
    scaffold->setParent(this);
    scaffold_ = scaffold;

    // Runs after the widgets are built, since an event leads to refresh(), which writes to the
    // header and body. A failed connection does not fail the page: the error is kept, and the
    // refresh() below shows it in place of the spinner.
    try {
        channel_ = LiveViewerChannel::connect(token_.toStdString(), backendOrigin, options);
        channel_->listen([this](LiveViewerEvent event) { onEvent(std::move(event)); });
    } catch (const std::exception& error) {
        debugLog("failed to connect live viewer: " + withoutToken(error.what(), token_));
        error_ = error.what();
    }
    refresh();
}

LiveViewPage::~LiveViewPage()
{
    // The listener captures this page, so it is removed before the channel is handed on and may
    // outlive the page.
    if (channel_) {
        // A frame still being decoded finds nobody listening; the relay sees the socket close.
        channel_->listen(nullptr);
        releaseWhenClosed(std::move(channel_));
    }
    // Deleted here rather than with the other child widgets, so that the canvas and its state
    // objects are gone before onGone_ runs. The host is null if no snapshot was ever read, which
    // delete accepts.
    delete host_;
    host_ = nullptr;
    if (onGone_)
        onGone_();
}

void LiveViewPage::onEvent(LiveViewerEvent event)
{
    ++eventsHandled_;
    switch (event.kind) {
    case LiveViewerEvent::Kind::snapshot:
        // The decoded frame is not needed here once read, and a huge one takes a while to free.
        releaseOnWorker(std::move(event.snapshot));
        if (!event.read) {
            debugLog("failed to parse live snapshot: " + withoutToken(event.readError, token_));
            // Once a map is shown, a bad snapshot leaves it on screen.
            if (!shown_)
                setError(std::move(event.readError));
            return;
        }
        {
            std::shared_ptr<LiveSnapshot> read = std::move(event.read);
            mapName_ = read->mapName;
            // A readable snapshot clears an earlier error, so the page recovers from a message
            // back to the map.
            error_.reset();
            shown_ = true;
            if (!host_) {
                host_ = new LiveCanvasHost;
                static_cast<QGridLayout*>(body_->layout())->addWidget(host_, 0, 0);
            }
            // Read on the worker; moved in, never read again.
            QElapsedTimer hydrating;
            hydrating.start();
            // Moving is allowed only for the sole owner. If anything else still holds the
            // snapshot, its data is copied and left intact.
            host_->hydrate(read.use_count() == 1 ? std::move(read->data) : read->data);
            lastHydrateNanos_ = hydrating.nsecsElapsed();
            ++hydrations_;
        }
        refresh();
        return;
    case LiveViewerEvent::Kind::error:
        debugLog("live viewer socket error: " + withoutToken(event.error.value_or(std::string()), token_));
        setError(event.error.value_or("unknown error"));
        return;
    case LiveViewerEvent::Kind::end:
        if (event.error) {
            debugLog("live viewer socket error: " + withoutToken(*event.error, token_));
            setError(*event.error);
            return;
        }
        // A plain end does not replace an error already on display, which says more: after an
        // error event "timeout", the message still reads "timeout" once the session ends.
        if (!error_)
            setError("the live session ended");
        return;
    }
}

void LiveViewPage::setError(std::string error)
{
    error_ = std::move(error);
    refresh();
}

QString LiveViewPage::errorText() const
{
    return error_ ? QStringLiteral("Live session unavailable: ") + QString::fromStdString(*error_) : QString();
}

// isHidden() reads the row's own flag, so the answer is right even while the page itself is not on
// screen.
QString LiveViewPage::headerText() const { return headerRow_->isHidden() ? QString() : header_->text(); }

bool LiveViewPage::waiting() const { return !error_ && !shown_; }

MapCanvas* LiveViewPage::canvas() const { return host_ ? host_->canvas() : nullptr; }

EditorDocument* LiveViewPage::document() const { return host_ ? &host_->document() : nullptr; }

void LiveViewPage::refresh()
{
    const bool header = shown_ && !mapName_.empty();
    header_->setText(header ? QString::fromStdString(mapName_) : QString());
    headerRow_->setVisible(header);

    const QString message = errorText();
    const bool spinner = waiting();
    // An error hides the canvas even when a map was shown, but the host and its document stay,
    // ready for the next good snapshot.
    if (host_)
        host_->setVisible(!error_);
    if (!error_ && !spinner) {
        // status_ is a QPointer and becomes null by itself on deletion, so repeated calls delete
        // nothing twice.
        delete status_;
        return;
    }
    // An unchanged message or spinner keeps its widget instead of being rebuilt on every refresh.
    if (status_ && status_->message() == message && status_->showsSpinner() == spinner)
        return;
    delete status_;
    status_ = new StatusMessage(message, spinner);
    static_cast<QGridLayout*>(body_->layout())->addWidget(status_, 0, 0, Qt::AlignCenter);
    status_->show();
}

void LiveViewPage::resizeEvent(QResizeEvent*)
{
    // The scaffold is a plain child outside any layout, so it has to follow the page's size by
    // hand.
    scaffold_->setGeometry(rect());
}

} // namespace vel
