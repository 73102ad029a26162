#pragma once

// Live sharing of the open map: a live session at the backend, its editor socket, a snapshot of the whole
// map at the start and 120 ms after the last of every burst of changes, and the viewer link on the
// clipboard. The editor page holds one; sign-in, toasts, clipboard and timers come through the services.

#include "backend/auth_provider.h"
#include "backend/backend_api_client.h"
#include "backend/live_client.h"
#include "core/change_notifier.h"
#include "editor_shared/editor_clipboard.h"
#include "history/editor_document.h"
#include "platform/clipboard_port.h"
#include "platform/clock.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>

class QNetworkAccessManager;

namespace vel {

class LiveShare {
public:
    static constexpr std::int64_t kSnapshotDelayMillis = 120;

    struct Services {
        EditorDocument& document;
        AuthProvider& auth;
        ToastSink& toasts;
        ClipboardPort& clipboard;
        Scheduler& scheduler;
        const Clock& clock;
        // The open map's file name, or "Untitled map".
        std::function<std::string()> mapName;
        // Offers to open the viewer link in the browser (without waiting); may be empty.
        std::function<void(const std::string& url)> offerToOpen;
        // The backend's origin.
        QString backendOrigin;
        // The HTTP client of the session start; null: the backend client's own.
        QNetworkAccessManager* http = nullptr;
        // The channel's time-outs and checks (its timers run on the scheduler above).
        LiveChannelOptions channel = {};
    };

    // Takes the document's open-snapshot hook; the page tells it of changes to the document, the canvas
    // settings and the visibility of items.
    explicit LiveShare(Services services);
    // Cancels the snapshot timer and closes the channel.
    ~LiveShare();
    LiveShare(const LiveShare&) = delete;
    LiveShare& operator=(const LiveShare&) = delete;

    // Shared, or a share being started (the menus show the map as shared).
    bool isSharing() const { return channel_ != nullptr || starting_; }
    bool isStarting() const { return starting_; }

    void toggleShareCanvas();
    void startShareCanvas();
    void stopShareCanvas();
    // While shared: (re)starts the 120 ms snapshot timer. The page's commit handler calls it too.
    void scheduleLiveSnapshot();
    void pushLiveSnapshot();
    json::Value buildLiveSnapshot() const;
    // The open channel, if any (tests and measurements).
    LiveEditorChannel* channel() const { return channel_.get(); }

    // The link viewers open: the API base's scheme, host and explicit port, and "/live/" + token.
    static std::string liveViewerUri(const QString& apiBase, const std::string& token);
    // The moment as ISO 8601 UTC text: milliseconds, three more digits only when the microseconds are not
    // zero, and "Z".
    static std::string isoUtc(std::int64_t microsSinceEpoch);

    void setOnChanged(std::function<void()> changed) { onChanged_ = std::move(changed); }

private:
    QString apiBase() const;
    void beginStart();
    void connectChannel(const std::string& token);
    void failStart(const std::exception_ptr& error);
    void changed();
    // The snapshot's parts as they are now, finished on the channel's worker.
    std::function<json::Value()> snapshotMaker() const;
    // Closes the channel and keeps it until its socket has closed.
    static void closeChannel(std::shared_ptr<LiveEditorChannel> channel);

    Services s_;
    std::shared_ptr<LiveEditorChannel> channel_;
    // The channel of a start still waiting for its connection.
    std::shared_ptr<LiveEditorChannel> connecting_;
    bool starting_ = false;
    std::unique_ptr<TimerHandle> snapshotTimer_;
    std::unique_ptr<BackendApiClient> client_;
    std::function<void()> onChanged_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vel
