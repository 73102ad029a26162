#pragma once

// The editor's side of a live session: a websocket that carries snapshots of the open map to the
// backend, which relays them to the viewers.

#include "json/value.h"
#include "rendering/canvas/ui_tasks.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>
#include <string>

class QWebSocket;

namespace vel {

// The websocket base of an API base location: https → wss, http → ws; a base that is a path is taken
// below the program's own location (appBase).
QString wsBaseUrl(const QString& apiBase, const QString& appBase = QString());

class LiveChannelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LiveEditorChannel : public QObject {
    Q_OBJECT
public:
    // Opens the editor socket of the live session below the backend's "/api"; returns at once, the
    // handshake completes later. The location carries the access token, so it is never logged or shown,
    // and an origin that is not accepted (endpoints.h) throws LiveChannelError before anything opens.
    static std::unique_ptr<LiveEditorChannel> connect(const std::string& liveToken, const std::string& accessToken,
                                                      const QString& backendOrigin);
    ~LiveEditorChannel() override;

    // One text frame with the snapshot's JSON. Frames sent before the socket is open wait for it; throws
    // LiveChannelError once the socket has failed or closed.
    void sendSnapshot(const json::Value& snapshot);
    // Closes the sending side; settles once the socket is closed.
    UiDone close();

private:
    explicit LiveEditorChannel(QObject* parent = nullptr);
    void flushQueued();

    QWebSocket* socket_;
    QStringList queued_;
    bool opened_ = false;
    bool failed_ = false;
    std::vector<UiPromise<std::monostate>> closing_;
};

} // namespace vel
