#pragma once

// The two sides of a live session's websocket: the editor pushes snapshots of the open map, the backend
// relays them to every viewer. Both sockets go only to an accepted backend origin (endpoints.h); the
// editor's location carries the access token, so it is never logged, shown or put into an error text.

#include "json/value.h"
#include "backend/live_snapshot.h"
#include "platform/clock.h"
#include "rendering/canvas/ui_tasks.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

class QThread;

namespace vel {

class LiveSocketSide;

// The websocket base of an API base location: https → wss, http → ws; a base that is a path is taken
// below the program's own location (appBase).
QString wsBaseUrl(const QString& apiBase, const QString& appBase = QString());

class LiveChannelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The live token as one path segment, percent-encoded; throws LiveChannelError for a token that is empty,
// "." or "..", which would name another path.
QString liveTokenSegment(const std::string& liveToken);
// The sockets' locations below an accepted backend origin (else LiveChannelError). The editor's holds
// the access token in its query, where the relay reads it.
QString liveEditorUrl(const QString& backendOrigin, const std::string& liveToken, const std::string& accessToken);
QString liveViewerUrl(const QString& backendOrigin, const std::string& liveToken);

struct LiveChannelOptions {
    // Timers of the handshake, the close and the liveness checks.
    Scheduler* scheduler = nullptr; // null: the Qt scheduler
    std::int64_t connectTimeoutMillis = 15'000;
    // A close the relay never answers is cut off after this.
    std::int64_t closeTimeoutMillis = 5'000;
    // An open socket is pinged this often; a pong missing this long after its ping counts as a loss.
    std::int64_t pingIntervalMillis = 2'000;
    std::int64_t pongTimeoutMillis = 3'000;
    // Larger incoming messages are refused (the viewer's).
    std::int64_t maxIncomingBytes = std::int64_t{256} << 20;
};

// What both channels share: the socket, its handshake, its liveness and its close.
class LiveSocket : public QObject {
    Q_OBJECT
public:
    ~LiveSocket() override;

    // Settles once the socket is open; fails when the relay refuses it, nothing answers or the handshake
    // takes longer than the time-out.
    UiDone connected() const { return connected_.future(); }
    bool isOpen() const { return open_; }
    // Closes the sending side with the normal close code; settles once the socket is closed, at the latest
    // after the close time-out (then aborted).
    UiDone close();

protected:
    LiveSocket(const QString& url, const LiveChannelOptions& options);
    // Hands a frame to the socket's thread.
    void sendText(std::shared_ptr<const std::string> text);
    // The socket went away without close() (lost, refused, closed by the relay): the error's text, or none
    // for a normal close by the relay.
    virtual void onEnded(std::optional<std::string> error) = 0;
    virtual void onOpened() {}
    virtual void onTextFrame(const QString&) {}
    // A frame was handed to the socket (its bytes and how long Qt's call took), and later written out.
    virtual void onFrameHanded(std::int64_t, std::int64_t) {}
    virtual void onFrameWritten() {}
    bool ended() const { return ended_; }

private:
    friend class LiveSocketSide;
    void onSide(std::function<void(LiveSocketSide&)> fn);
    void onSocketOpened();
    void onSocketPong();
    void end(std::optional<std::string> error);
    void ping();

    Scheduler& scheduler_;
    LiveChannelOptions options_;
    // Pongs received, counted on the socket's thread.
    std::shared_ptr<std::atomic<std::int64_t>> pongs_ = std::make_shared<std::atomic<std::int64_t>>(0);
    QThread* thread_;
    LiveSocketSide* side_;
    UiPromise<std::monostate> connected_;
    std::unique_ptr<TimerHandle> connectTimer_;
    std::unique_ptr<TimerHandle> pingTimer_;
    std::unique_ptr<TimerHandle> pongTimer_;
    std::unique_ptr<TimerHandle> closeTimer_;
    bool open_ = false;
    bool ended_ = false;
    bool closing_ = false;
    UiPromise<std::monostate> closed_;
};

// Closes the channel and keeps it until its socket has closed; what it would still tell is not told.
void releaseWhenClosed(std::shared_ptr<LiveSocket> channel);

class LiveEditorChannel : public LiveSocket {
    Q_OBJECT
public:
    // Opens the editor socket of the live session; returns at once, the handshake completes later
    // (connected()). Throws LiveChannelError for a refused origin or token before anything opens.
    static std::unique_ptr<LiveEditorChannel> connect(const std::string& liveToken, const std::string& accessToken,
                                                      const QString& backendOrigin, const LiveChannelOptions& options = {});

    // Makes the frame's JSON on a worker and sends it once the socket is open and the previous frame is
    // written; a newer snapshot replaces one still waiting, so at most two are held. Throws
    // LiveChannelError once the socket has failed, been lost or closed.
    void sendSnapshot(const json::Value& snapshot);
    // The same with the snapshot finished on the worker (make runs there).
    void sendSnapshot(std::function<json::Value()> make);
    // Called once when the socket goes away after it was open, without close(): the error's text.
    void setOnLost(std::function<void(const std::string& error)> lost) { onLost_ = std::move(lost); }

    // Snapshots held: the one being made or written and the one waiting (measurements and tests).
    int heldSnapshots() const { return (busy_ ? 1 : 0) + (waiting_ ? 1 : 0); }
    // Frames handed to the socket so far.
    std::int64_t framesSent() const { return framesSent_; }
    // Called with each frame's size as it is handed to the socket and the nanoseconds the socket's call took
    // (measurements).
    void setOnFrameSent(std::function<void(std::int64_t bytes, std::int64_t nanos)> sent) { onFrameSent_ = std::move(sent); }

private:
    LiveEditorChannel(const QString& url, const LiveChannelOptions& options);
    void onEnded(std::optional<std::string> error) override;
    void onOpened() override;
    void onFrameHanded(std::int64_t bytes, std::int64_t nanos) override;
    void onFrameWritten() override;
    void pump();

    std::function<void(const std::string&)> onLost_;
    std::function<void(std::int64_t, std::int64_t)> onFrameSent_;
    std::function<json::Value()> waiting_;
    std::optional<std::string> encoded_;
    // A snapshot is being made, waits to be written, or is in the socket.
    bool busy_ = false;
    bool inSocket_ = false;
    std::int64_t framesSent_ = 0;
    std::optional<std::string> failure_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class LiveViewerChannel : public LiveSocket {
    Q_OBJECT
public:
    // Opens the viewer socket (no credentials); returns at once. Throws LiveChannelError for a refused origin
    // or token.
    static std::unique_ptr<LiveViewerChannel> connect(const std::string& liveToken, const QString& backendOrigin,
                                                      const LiveChannelOptions& options = {});

    // The stream: events in arrival order on the UI thread. Text frames are decoded and read on a worker,
    // one at a time; frames that arrive meanwhile are coalesced (the newest waiting one wins). Binary frames
    // are dropped. The stream ends once, when the socket closes.
    void listen(std::function<void(LiveViewerEvent)> onEvent) { onEvent_ = std::move(onEvent); }
    // Frames decoded so far (measurements and tests).
    std::int64_t framesDecoded() const { return framesDecoded_; }

private:
    LiveViewerChannel(const QString& url, const LiveChannelOptions& options);
    void onEnded(std::optional<std::string> error) override;
    void onTextFrame(const QString& frame) override;
    void push(LiveViewerEvent event, std::optional<QString> frame);
    void pump();
    void deliver(LiveViewerEvent event);

    struct Item {
        std::optional<QString> frame; // a frame still to decode
        LiveViewerEvent event;         // else this, as it is
    };
    std::function<void(LiveViewerEvent)> onEvent_;
    std::deque<Item> queue_;
    bool decoding_ = false;
    bool endQueued_ = false;
    std::int64_t framesDecoded_ = 0;
    std::int64_t maxIncomingBytes_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vel
