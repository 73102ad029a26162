#pragma once

// The "/live/:token" page: the read-only viewer of a live-shared map. It listens to the session's viewer
// socket and shows the newest snapshot on a map canvas of its own, driven by private state objects, so
// nothing of the application's document, selection or history is touched. Every snapshot is fitted to
// the view; the canvas takes no input.

#include "backend/live_client.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vel {

class EditorDocument;
class LiveCanvasHost;
class MapCanvas;
class StatusMessage;
class TextLabel;

class LiveViewPage : public QWidget {
    Q_OBJECT
public:
    // Connects at once to the session at the backend's origin. onGone runs as the page goes (the
    // application puts back what the private canvas state wrote process-wide).
    LiveViewPage(QString token, QString backendOrigin, std::function<void()> onGone = {},
                 LiveChannelOptions options = {}, QWidget* parent = nullptr);
    ~LiveViewPage() override;

    // "Live session unavailable: " and the error, or empty while there is none.
    QString errorText() const;
    // The header row's map name; empty while no header is shown.
    QString headerText() const;
    // Nothing to show yet: the spinner.
    bool waiting() const;
    // The private canvas and document, once a snapshot was shown.
    MapCanvas* canvas() const;
    EditorDocument* document() const;
    // Snapshots taken into the private document so far, and events of the stream handled.
    int hydrations() const { return hydrations_; }
    int eventsHandled() const { return eventsHandled_; }
    // What the last hydrate took on the UI thread, and the frames decoded so far (measurements).
    std::int64_t lastHydrateNanos() const { return lastHydrateNanos_; }
    std::int64_t framesDecoded() const { return channel_ ? channel_->framesDecoded() : 0; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onEvent(LiveViewerEvent event);
    void setError(std::string error);
    void refresh();

    QString token_;
    std::unique_ptr<LiveViewerChannel> channel_;
    std::function<void()> onGone_;
    std::optional<std::string> error_;
    std::string mapName_;
    bool shown_ = false;
    int hydrations_ = 0;
    int eventsHandled_ = 0;
    std::int64_t lastHydrateNanos_ = 0;
    QWidget* scaffold_;
    QWidget* headerRow_;
    TextLabel* header_;
    QWidget* body_;
    LiveCanvasHost* host_ = nullptr;
    QPointer<StatusMessage> status_;
};

} // namespace vel
