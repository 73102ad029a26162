#include "backend/live_client.h"

#include "backend/endpoints.h"
#include "json/write.h"

#include <QUrl>
#include <QWebSocket>

namespace vel {

QString wsBaseUrl(const QString& apiBase, const QString& appBase)
{
    if (apiBase.startsWith(QStringLiteral("https://")))
        return QStringLiteral("wss://") + apiBase.mid(8);
    if (apiBase.startsWith(QStringLiteral("http://")))
        return QStringLiteral("ws://") + apiBase.mid(7);
    const QUrl app(appBase);
    QString base = app.scheme() == QStringLiteral("https") ? QStringLiteral("wss://") : QStringLiteral("ws://");
    base += app.host();
    if (app.port() != -1)
        base += QLatin1Char(':') + QString::number(app.port());
    return base + apiBase;
}

LiveEditorChannel::LiveEditorChannel(QObject* parent) : QObject(parent), socket_(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this))
{
    QObject::connect(socket_, &QWebSocket::connected, this, [this] {
        opened_ = true;
        flushQueued();
    });
    QObject::connect(socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this] { failed_ = true; });
    QObject::connect(socket_, &QWebSocket::disconnected, this, [this] {
        failed_ = true;
        auto waiting = std::move(closing_);
        closing_.clear();
        for (const UiPromise<std::monostate>& promise : waiting)
            promise.setValue({});
    });
}

LiveEditorChannel::~LiveEditorChannel()
{
    socket_->abort();
}

std::unique_ptr<LiveEditorChannel> LiveEditorChannel::connect(const std::string& liveToken, const std::string& accessToken,
                                                              const QString& backendOrigin)
{
    if (!isAcceptedOrigin(backendOrigin))
        throw LiveChannelError(refusedOriginMessage(backendOrigin));
    std::unique_ptr<LiveEditorChannel> channel(new LiveEditorChannel);
    QUrl url(wsBaseUrl(backendOrigin + QStringLiteral("/api")) + QStringLiteral("/v1/live/") + QString::fromStdString(liveToken) + QStringLiteral("/editor"));
    url.setQuery(QStringLiteral("access_token=") + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(accessToken))));
    channel->socket_->open(url);
    return channel;
}

void LiveEditorChannel::sendSnapshot(const json::Value& snapshot)
{
    if (failed_)
        throw LiveChannelError("the live connection is closed");
    queued_.push_back(QString::fromStdString(json::write(snapshot)));
    if (opened_)
        flushQueued();
}

void LiveEditorChannel::flushQueued()
{
    // QWebSocket drops what is sent before it is connected: frames wait here until then.
    for (const QString& frame : queued_)
        socket_->sendTextMessage(frame);
    queued_.clear();
}

UiDone LiveEditorChannel::close()
{
    UiPromise<std::monostate> promise;
    if (socket_->state() == QAbstractSocket::UnconnectedState) {
        promise.setValue({});
        return promise.future();
    }
    closing_.push_back(promise);
    socket_->close();
    return promise.future();
}

} // namespace vel
