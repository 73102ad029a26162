/*
 * Runs a live session's websocket with the Qt socket on a thread of its own and the channel's
 * state on the thread that made the channel. The two sides talk through queued calls, apart from a
 * shared pong count and the blocking call in the destructor. LiveSocket drives the handshake,
 * liveness checks and close with timers, and its first end is final. The editor channel takes a
 * snapshot through a worker to the socket; the viewer channel queues frames, decodes one at a time
 * on a worker and hands events to its listener.
 */
#include "backend/live_client.h"

#include "backend/endpoints.h"
#include "json/write.h"
#include "platform/async_hook.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <vector>

namespace vel {

namespace {

// The shift gives whole MiB, rounded down: 268435456 bytes read as "256 MiB". The viewer channel
// recognises a refused frame by comparing the error with this text, so both places must build it
// here from the same limit.
std::string sizeLimitText(std::int64_t bytes)
{
    return "a live frame was larger than " + std::to_string(bytes >> 20) + " MiB";
}

} // namespace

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

QString liveTokenSegment(const std::string& liveToken)
{
    // Percent-encoding leaves dots as they are, so these two names have to be refused rather than
    // encoded.
    if (liveToken.empty() || liveToken == "." || liveToken == "..")
        throw LiveChannelError("the live session token is not usable");
    return encodePathSegment(QString::fromStdString(liveToken));
}

namespace {

// Both connect functions build their location before they construct a channel, so a refused origin
// or token throws while there is no thread or socket yet to clean up.
QString liveSocketBase(const QString& backendOrigin, const std::string& liveToken)
{
    if (!isAcceptedOrigin(backendOrigin))
        throw LiveChannelError(refusedOriginMessage(backendOrigin));
    return wsBaseUrl(backendOrigin + QStringLiteral("/api")) + QStringLiteral("/v1/live/") + liveTokenSegment(liveToken);
}

} // namespace

QString liveEditorUrl(const QString& backendOrigin, const std::string& liveToken, const std::string& accessToken)
{
    // Characters that mean something in a query are encoded, so the token stays one value: "a+b&c"
    // becomes "a%2Bb%26c".
    return liveSocketBase(backendOrigin, liveToken) + QStringLiteral("/editor?access_token=") +
           QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(accessToken)));
}

QString liveViewerUrl(const QString& backendOrigin, const std::string& liveToken)
{
    return liveSocketBase(backendOrigin, liveToken) + QStringLiteral("/viewer");
}

// ---------------------------------------------------------------------------------------------------------

// The socket's side of a channel, on a thread of its own: Qt converts and masks a frame inside its send
// call, which for a big map would hold the UI thread for tens of milliseconds. It tells its channel what
// happens through queued calls; the channel tells it what to do the same way.
class LiveSocketSide : public QObject {
public:
    LiveSocketSide(LiveSocket* owner, std::int64_t maxIncomingBytes, std::shared_ptr<std::atomic<std::int64_t>> pongs)
        : owner_(owner), maxIncomingBytes_(maxIncomingBytes), pongs_(std::move(pongs))
    {
    }

    // Runs on the socket's thread. The socket has to be created there because it is a child of
    // this object, and a QObject shares its thread with its children. The handlers are connected
    // before the socket opens, so no signal of the handshake is missed.
    void open(const QString& url)
    {
        socket_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        socket_->setMaxAllowedIncomingMessageSize(static_cast<quint64>(maxIncomingBytes_));
        QObject::connect(socket_, &QWebSocket::connected, this, [this] {
            opened_ = true;
            tell([](LiveSocket& s) { s.onSocketOpened(); });
        });
        // A closing handshake the peer began (or Qt began for an oversized message): the end that follows is
        // a close, even where the connection's end reads as an error first.
        QObject::connect(socket_, &QWebSocket::aboutToClose, this, [this] { peerClosing_ = !closing_; });
        // QWebSocket has a getter and a signal both named error, so the overload is picked
        // explicitly. A failing connection can raise error and then disconnected; endSoon keeps
        // the first.
        QObject::connect(socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                         [this] { endSoon(socketError()); });
        QObject::connect(socket_, &QWebSocket::disconnected, this, [this] { endSoon(std::nullopt); });
        QObject::connect(socket_, &QWebSocket::pong, this, [this] {
            ++*pongs_;
            tell([](LiveSocket& s) { s.onSocketPong(); });
        });
        QObject::connect(socket_, &QWebSocket::textMessageReceived, this, [this](const QString& frame) {
            tell([frame](LiveSocket& s) { s.onTextFrame(frame); });
        });
        QObject::connect(socket_, &QWebSocket::bytesWritten, this, [this] { noteWritten(); });
        socket_->open(QUrl(url));
    }

    void send(const std::shared_ptr<const std::string>& text)
    {
        if (!socket_)
            return;
        // The measured time covers the conversion from UTF-8 to QString as well as Qt's send call.
        QElapsedTimer handing;
        handing.start();
        socket_->sendTextMessage(QString::fromStdString(*text));
        const std::int64_t nanos = handing.nsecsElapsed();
        const auto bytes = static_cast<std::int64_t>(text->size());
        tell([bytes, nanos](LiveSocket& s) { s.onFrameHanded(bytes, nanos); });
        // Set after the send and checked at once: a bytesWritten raised inside sendTextMessage is
        // ignored while writing_ is false, and the direct call then catches a buffer that is
        // already empty. Without it such a frame would never be reported as written.
        writing_ = true;
        noteWritten();
    }

    void ping()
    {
        if (socket_)
            socket_->ping();
    }

    void close()
    {
        // Has to be set before the socket closes, because the aboutToClose handler reads it to
        // tell this side's close from the peer's.
        closing_ = true;
        if (socket_)
            socket_->close(QWebSocketProtocol::CloseCodeNormal);
    }

    // Before the channel goes: nothing more is told, and the connection is dropped.
    void forget()
    {
        // Clearing the owner silences tell, and disconnecting before the abort keeps the abort's
        // own signals out of endSoon.
        owner_ = nullptr;
        if (socket_) {
            socket_->disconnect(this);
            socket_->abort();
        }
    }

    void abort()
    {
        if (socket_ && socket_->state() != QAbstractSocket::UnconnectedState)
            socket_->abort();
    }

private:
    // Posts fn to the channel's thread, in the order of the calls. The channel is the context
    // object, so Qt discards posts still pending when it is destroyed.
    template <typename F>
    void tell(F fn)
    {
        if (LiveSocket* owner = owner_)
            QMetaObject::invokeMethod(owner, [owner, fn = std::move(fn)] { fn(*owner); }, Qt::QueuedConnection);
    }

    // One large frame can raise bytesWritten several times, and a ping may raise it too. Only an
    // emptied buffer counts as written, and writing_ allows at most one report per send.
    void noteWritten()
    {
        if (writing_ && socket_->bytesToWrite() == 0) {
            writing_ = false;
            tell([](LiveSocket& s) { s.onFrameWritten(); });
        }
    }

    std::string socketError() const
    {
        // Qt's texts may name the location, which holds the access token: such a text is not passed on.
        const QString text = socket_->errorString();
        if (text.isEmpty() || text.contains(QStringLiteral("access_token")) || text.contains(QStringLiteral("://")))
            return "the live connection failed (socket error " + std::to_string(static_cast<int>(socket_->error())) + ")";
        return "the live connection failed: " + text.toStdString();
    }

    // Reports the end once, with the error of the first call. Before the handshake is done there
    // is no close frame to wait for, so that case is told at once.
    void endSoon(std::optional<std::string> error)
    {
        if (ending_)
            return;
        ending_ = true;
        if (!opened_) {
            tell([error = std::move(error)](LiveSocket& s) { s.end(error); });
            return;
        }
        // Qt reads the socket's frames on a later turn: a close frame that came with the connection's end is
        // read first.
        QTimer::singleShot(0, this, [this, error = std::move(error)] {
            // No outcome means a normal end. Without a close begun by the peer the connection
            // counts as lost; with one, the close code decides: 1000 and 1001 are normal, 1009
            // gives the size limit text, and 1011 gives "closed with code 1011". After this side's
            // own close the text says lost, but LiveSocket::end then settles the close and ignores
            // it.
            std::optional<std::string> outcome;
            const auto code = socket_->closeCode();
            if (!peerClosing_)
                outcome = error.value_or("the live connection was lost");
            else if (code == QWebSocketProtocol::CloseCodeTooMuchData)
                outcome = sizeLimitText(maxIncomingBytes_);
            else if (code != QWebSocketProtocol::CloseCodeNormal && code != QWebSocketProtocol::CloseCodeGoingAway)
                outcome = "the live connection closed with code " + std::to_string(static_cast<int>(code));
            tell([outcome](LiveSocket& s) { s.end(outcome); });
        });
    }

    LiveSocket* owner_;
    std::int64_t maxIncomingBytes_;
    std::shared_ptr<std::atomic<std::int64_t>> pongs_;
    QWebSocket* socket_ = nullptr;
    bool opened_ = false;
    bool closing_ = false;
    bool peerClosing_ = false;
    bool ending_ = false;
    bool writing_ = false;
};

// The side is created with pongs_, so that member must stay declared before side_. What the socket
// reports comes back queued, so the virtual handlers are not called from here, before the derived
// class is constructed.
LiveSocket::LiveSocket(const QString& url, const LiveChannelOptions& options)
    : scheduler_(options.scheduler ? *options.scheduler : qtScheduler()), options_(options), thread_(new QThread),
      side_(new LiveSocketSide(this, options.maxIncomingBytes, pongs_))
{
    side_->moveToThread(thread_);
    thread_->start();
    onSide([url](LiveSocketSide& side) { side.open(url); });
    connectTimer_ = scheduler_.schedule(options.connectTimeoutMillis, [this] {
        end("the live connection did not open within " + std::to_string(options_.connectTimeoutMillis / 1000) + " s");
    });
}

LiveSocket::~LiveSocket()
{
    ended_ = true;
    // Nothing the socket's thread still holds reaches this object once it is gone.
    LiveSocketSide* side = side_;
    // The side and its socket must be deleted on their own thread, so this waits for that thread
    // to do it. Calls posted earlier run first, which keeps their plain pointer to the side valid.
    // Destroying a channel on the socket's thread itself would deadlock here.
    QMetaObject::invokeMethod(side_, [side] { side->forget(); delete side; }, Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
    delete thread_;
}

void LiveSocket::onSide(std::function<void(LiveSocketSide&)> fn)
{
    LiveSocketSide* side = side_;
    QMetaObject::invokeMethod(side_, [side, fn = std::move(fn)] { fn(*side); }, Qt::QueuedConnection);
}

void LiveSocket::sendText(std::shared_ptr<const std::string> text)
{
    onSide([text = std::move(text)](LiveSocketSide& side) { side.send(text); });
}

void LiveSocket::onSocketOpened()
{
    // The connect time-out may have ended the channel while this report was still queued.
    if (ended_)
        return;
    // Set before onOpened, because the editor's pump sends only when isOpen() is true. The ping
    // after it starts the liveness cycle.
    open_ = true;
    connectTimer_.reset();
    onOpened();
    ping();
    // Last: what waits for the connection may close or drop this channel.
    if (!ended_)
        connected_.setValue({});
}

// Takes back the pong deadline and plans the next ping. With the default options a silent peer is
// noticed about 5 s after its last pong: 2 s until the next ping and 3 s of waiting. While
// closing, the cycle must not start again.
void LiveSocket::onSocketPong()
{
    if (ended_ || closing_)
        return;
    pongTimer_.reset();
    pingTimer_ = scheduler_.schedule(options_.pingIntervalMillis, [this] { ping(); });
}

void LiveSocket::ping()
{
    if (ended_)
        return;
    // The pong is counted on the socket's thread: a UI thread busy past the deadline is no loss.
    const std::int64_t pongsBefore = *pongs_;
    // If the count was 4 at the ping and is 5 when the timer fires, the pong did arrive and only
    // its queued report is late, so the cycle goes on.
    pongTimer_ = scheduler_.schedule(options_.pongTimeoutMillis, [this, pongsBefore] {
        if (*pongs_ > pongsBefore)
            onSocketPong();
        else
            end("the live connection stopped answering");
    });
    onSide([](LiveSocketSide& side) { side.ping(); });
}

// Every way a channel ends comes through here, and only the first call has an effect. An attempt
// that never opened fails connected_, a close that was asked for settles closed_, and a dropped
// attempt does both. Only a channel that was open and not closing tells onEnded.
void LiveSocket::end(std::optional<std::string> error)
{
    if (ended_)
        return;
    ended_ = true;
    const bool wasOpen = open_;
    open_ = false;
    connectTimer_.reset();
    pingTimer_.reset();
    pongTimer_.reset();
    closeTimer_.reset();
    onSide([](LiveSocketSide& side) { side.abort(); });
    if (!wasOpen) {
        connected_.setError(std::make_exception_ptr(
            LiveChannelError(error.value_or("the live connection closed before it opened"))));
    }
    if (closing_) {
        closed_.setValue({});
    } else if (wasOpen) {
        // Told on a later turn: the listener may drop this channel.
        QTimer::singleShot(0, this, [this, error = std::move(error)] { onEnded(error); });
    }
}

UiDone LiveSocket::close()
{
    // A repeated close shares the first one's future, and a channel that has already ended settles
    // at once.
    if (closing_ || ended_) {
        closing_ = true;
        if (ended_)
            closed_.setValue({});
        return closed_.future();
    }
    // Set before end() can run, since end() reads it to settle closed_ instead of calling onEnded.
    closing_ = true;
    if (!open_) {
        // Nothing to say goodbye on before the handshake: the attempt is dropped.
        end(std::nullopt);
        return closed_.future();
    }
    // From here only the close timer limits the wait; a missing pong no longer matters.
    pingTimer_.reset();
    pongTimer_.reset();
    closeTimer_ = scheduler_.schedule(options_.closeTimeoutMillis, [this] { end(std::nullopt); });
    onSide([](LiveSocketSide& side) { side.close(); });
    return closed_.future();
}

namespace {

// Channels closing after their owner let them go. They are held here, not by their own close's callback
// (which they own): a process that ends before a close settles still stops each socket's thread, before
// the application object goes.
std::vector<std::shared_ptr<LiveSocket>>& closingChannels()
{
    static std::vector<std::shared_ptr<LiveSocket>> channels;
    static const bool dropAtExit = [] {
        // Post routines run while the application object is being destroyed. The swap empties the
        // list first, so channels are destroyed out of a temporary and not out of the list itself.
        qAddPostRoutine([] { std::vector<std::shared_ptr<LiveSocket>>().swap(closingChannels()); });
        return true;
    }();
    (void)dropAtExit;
    return channels;
}

} // namespace

void releaseWhenClosed(std::shared_ptr<LiveSocket> channel)
{
    if (!channel)
        return;
    // Stored before close() is called, because a channel that has ended or never opened settles
    // during that call.
    closingChannels().push_back(channel);
    // Released on a later turn: the close settles from inside the channel's own socket handlers.
    const LiveSocket* closing = channel.get();
    // The plain pointer is only compared with the list's entries, never followed, so it does no
    // harm if the channel has already gone.
    channel->close().onSettled([closing](const UiDone&) {
        QTimer::singleShot(0, [closing] {
            auto& channels = closingChannels();
            std::erase_if(channels, [closing](const std::shared_ptr<LiveSocket>& c) { return c.get() == closing; });
        });
    });
}

// ---------------------------------------------------------------------------------------------------------

LiveEditorChannel::LiveEditorChannel(const QString& url, const LiveChannelOptions& options) : LiveSocket(url, options) {}

void LiveEditorChannel::onFrameHanded(std::int64_t bytes, std::int64_t nanos)
{
    if (onFrameSent_)
        onFrameSent_(bytes, nanos);
}

// The socket's buffer is empty again, so the next waiting snapshot can be made. This is what holds
// the editor to the speed of the connection.
void LiveEditorChannel::onFrameWritten()
{
    if (!inSocket_)
        return;
    inSocket_ = false;
    busy_ = false;
    pump();
}

std::unique_ptr<LiveEditorChannel> LiveEditorChannel::connect(const std::string& liveToken, const std::string& accessToken,
                                                              const QString& backendOrigin, const LiveChannelOptions& options)
{
    const QString url = liveEditorUrl(backendOrigin, liveToken, accessToken);
    return std::unique_ptr<LiveEditorChannel>(new LiveEditorChannel(url, options));
}

void LiveEditorChannel::sendSnapshot(const json::Value& snapshot)
{
    sendSnapshot([snapshot] { return snapshot; });
}

// A failure is kept: once an encoding has failed or the socket has ended, each later call throws
// the same text and the new snapshot is not taken.
void LiveEditorChannel::sendSnapshot(std::function<json::Value()> make)
{
    if (ended() && !failure_)
        failure_ = "the live connection is closed";
    if (failure_)
        throw LiveChannelError(*failure_);
    waiting_ = std::move(make);
    encoded_.reset();
    pump();
}

void LiveEditorChannel::onOpened() { pump(); }

// Moves a snapshot one step on: from waiting_ to a worker, then as text through encoded_ to the
// socket. busy_ stays true from the start of the worker's job until the frame is written, so no
// second snapshot is made meanwhile.
void LiveEditorChannel::pump()
{
    if (ended())
        return;
    if (encoded_ && !inSocket_ && isOpen()) {
        // The previous frame is written: this one goes to the socket now.
        auto text = std::make_shared<const std::string>(std::move(*encoded_));
        encoded_.reset();
        inSocket_ = true;
        ++framesSent_;
        sendText(std::move(text));
        return;
    }
    if (busy_ || !waiting_)
        return;
    busy_ = true;
    std::function<json::Value()> make = std::move(waiting_);
    // A moved-from std::function may still test as set, and waiting_ is tested to see whether a
    // snapshot waits, so it is cleared explicitly.
    waiting_ = nullptr;
    uiTasks().runOnWorker<std::string>([make = std::move(make)] { return json::write(make()); })
        .onSettled([this, alive = std::weak_ptr<bool>(alive_)](const UiFuture<std::string>& done) {
            if (alive.expired())
                return;
            if (done.hasError()) {
                busy_ = false;
                try {
                    // Asking for the value rethrows the worker's exception, which gives the text.
                    // The failure shows up as a throw from the next sendSnapshot; onLost_ is not
                    // called for it.
                    done.value();
                } catch (const std::exception& error) {
                    failure_ = std::string("the snapshot could not be written: ") + error.what();
                }
                return;
            }
            // A newer snapshot waiting makes this one stale: it is dropped and the newer one made.
            if (waiting_) {
                busy_ = false;
                pump();
                return;
            }
            encoded_ = done.value();
            pump();
        });
}

void LiveEditorChannel::onEnded(std::optional<std::string> error)
{
    // Recorded before the listener is called, so a sendSnapshot from inside it throws instead of
    // queueing. The listener comes last because it may drop the channel.
    failure_ = error.value_or("the relay closed the live connection");
    waiting_ = nullptr;
    encoded_.reset();
    if (onLost_)
        onLost_(*failure_);
}

// ---------------------------------------------------------------------------------------------------------

LiveViewerChannel::LiveViewerChannel(const QString& url, const LiveChannelOptions& options)
    : LiveSocket(url, options), maxIncomingBytes_(options.maxIncomingBytes)
{
}

void LiveViewerChannel::onTextFrame(const QString& frame)
{
    // Frames still queued when the channel ended are ignored.
    if (!ended())
        push({}, frame);
}

std::unique_ptr<LiveViewerChannel> LiveViewerChannel::connect(const std::string& liveToken, const QString& backendOrigin,
                                                              const LiveChannelOptions& options)
{
    const QString url = liveViewerUrl(backendOrigin, liveToken);
    return std::unique_ptr<LiveViewerChannel>(new LiveViewerChannel(url, options));
}

void LiveViewerChannel::onEnded(std::optional<std::string> error)
{
    if (error && *error == sizeLimitText(maxIncomingBytes_)) {
        // The frame was refused and the socket with it: the frame's error, then the end.
        LiveViewerEvent refused;
        refused.kind = LiveViewerEvent::Kind::error;
        refused.error = std::move(error);
        push(std::move(refused), std::nullopt);
        error.reset();
    }
    LiveViewerEvent end;
    end.kind = LiveViewerEvent::Kind::end;
    end.error = std::move(error);
    push(std::move(end), std::nullopt);
}

// Queues an event or a frame. With frame 1 being decoded, frame 2 waits and frame 3 takes its
// place. An end goes behind a waiting frame, so that frame is still delivered first, and nothing
// is accepted after the end.
void LiveViewerChannel::push(LiveViewerEvent event, std::optional<QString> frame)
{
    if (endQueued_)
        return;
    endQueued_ = event.kind == LiveViewerEvent::Kind::end;
    // A frame still waiting behind the one being decoded is stale once a newer one comes.
    if (frame && !queue_.empty() && queue_.back().frame)
        queue_.back().frame = std::move(frame);
    else
        queue_.push_back({std::move(frame), std::move(event)});
    pump();
}

// Delivers ready events directly and stops at a frame until its decoding settles, which keeps the
// order of arrival. The local weak pointer is tested first on each turn, because a listener that
// dropped the channel has taken the members with it.
void LiveViewerChannel::pump()
{
    const std::weak_ptr<bool> self = alive_;
    while (!self.expired() && !decoding_ && !queue_.empty()) {
        Item item = std::move(queue_.front());
        queue_.pop_front();
        if (!item.frame) {
            // The listener may drop the channel.
            deliver(std::move(item.event));
            continue;
        }
        decoding_ = true;
        uiTasks()
            .runOnWorker<std::shared_ptr<LiveViewerEvent>>(
                [frame = std::move(*item.frame)] { return std::make_shared<LiveViewerEvent>(decodeLiveFrame(frame)); })
            .onSettled([this, alive = std::weak_ptr<bool>(alive_)](const UiFuture<std::shared_ptr<LiveViewerEvent>>& done) {
                if (alive.expired())
                    return;
                decoding_ = false;
                ++framesDecoded_;
                LiveViewerEvent event;
                if (done.hasError()) {
                    event.kind = LiveViewerEvent::Kind::error;
                    event.error = describeError(done.error());
                } else {
                    event = std::move(*done.value());
                }
                // decoding_ is already false here, yet the next frame starts only after this event
                // has been handed over.
                deliver(std::move(event));
                if (!alive.expired())
                    pump();
            });
    }
}

void LiveViewerChannel::deliver(LiveViewerEvent event)
{
    if (onEvent_)
        onEvent_(std::move(event));
}

} // namespace vel
