/*
 * Runs one live share at a time, from idle through starting to shared. A start signs in when there
 * is no access token, asks the backend for a session and opens a channel in connecting_, which
 * moves to channel_ once the socket is open and the first snapshot is handed over. After that,
 * changes to the document restart a timer that sends the whole map again. The callbacks of a start
 * hold a copy of alive_ and test it first, because they can arrive after this object is gone.
 */
#include "editor_shared/live_share.h"

#include "core/debug_log.h"
#include "platform/async_hook.h"
#include "storage/map_serialisation.h"

#include <QDateTime>
#include <QUrl>

#include <cstdio>

namespace vel {

LiveShare::LiveShare(Services services) : s_(std::move(services))
{
    // A newer editor may take the hook over; this one's stays harmless once it is gone.
    s_.document.hooks.scheduleLiveSnapshot = [this, alive = std::weak_ptr<bool>(alive_)] {
        if (const std::shared_ptr<bool> a = alive.lock(); a && *a)
            scheduleLiveSnapshot();
    };
}

LiveShare::~LiveShare()
{
    *alive_ = false;
    // The timer's callback uses this without testing alive_, so its handle is dropped while the
    // members still exist.
    snapshotTimer_.reset();
    // A start still connecting leaves nothing open behind the page either.
    closeChannel(std::move(channel_));
    closeChannel(std::move(connecting_));
}

void LiveShare::closeChannel(std::shared_ptr<LiveEditorChannel> channel)
{
    if (!channel)
        return;
    // The handler goes before the close, so that a channel ended on purpose does not come back
    // through stopShareCanvas().
    channel->setOnLost(nullptr);
    releaseWhenClosed(std::move(channel));
}

QString LiveShare::apiBase() const { return s_.backendOrigin + QStringLiteral("/api"); }

void LiveShare::changed()
{
    if (onChanged_)
        onChanged_();
}

std::string LiveShare::isoUtc(std::int64_t micros)
{
    // Rounds down for moments before 1970 too, which keeps the rest between 0 and 999: -1 gives
    // millis -1 and a rest of 999. For 1234567 the parts are 1234 and 567, and the text ends in
    // 01.234567Z.
    const std::int64_t millis = micros >= 0 ? micros / 1000 : (micros - 999) / 1000;
    const int restMicros = static_cast<int>(micros - millis * 1000);
    std::string text = QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString();
    if (restMicros != 0) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%03d", restMicros);
        text += digits;
    }
    return text + "Z";
}

std::string LiveShare::liveViewerUri(const QString& base, const std::string& token)
{
    const QUrl url(base);
    QUrl link;
    link.setScheme(url.scheme());
    link.setHost(url.host());
    // QUrl gives -1 when the base names no port, and the link then has none either. The base's
    // path is not carried over.
    if (url.port() != -1)
        link.setPort(url.port());
    return link.toString().toStdString() + "/live/" + liveTokenSegment(token).toStdString();
}

std::function<json::Value()> LiveShare::snapshotMaker() const
{
    // The UI thread takes the document's kept capture; the file's derived lists and the text are made on
    // the channel's worker.
    json::Value envelope = s_.document.buildMapJson();
    std::string name = s_.mapName ? s_.mapName() : std::string("Untitled map");
    std::string sentAt = isoUtc(s_.clock.nowMicrosSinceEpoch());
    // Everything needed is moved into the closure and no member is captured, so it can run on
    // another thread while the map's name changes or this object goes away.
    return [envelope = std::move(envelope), name = std::move(name), sentAt = std::move(sentAt)] {
        return json::Value::objectWithUniqueKeys({
            {"map_name", name},
            {"data", MapSerialisation::withDerivedLists(envelope)},
            {"sent_at", sentAt},
        });
    };
}

json::Value LiveShare::buildLiveSnapshot() const { return snapshotMaker()(); }

void LiveShare::toggleShareCanvas()
{
    // While a start is under way channel_ is still null, so a toggle goes to startShareCanvas(),
    // which returns at once; it does not cancel the start.
    if (channel_)
        stopShareCanvas();
    else
        startShareCanvas();
}

void LiveShare::startShareCanvas()
{
    if (starting_ || channel_)
        return;
    if (s_.auth.accessToken()) {
        beginStart();
        return;
    }
    s_.auth.signIn([this, alive = alive_](std::exception_ptr error) {
        if (!*alive)
            return;
        if (error) {
            s_.toasts.showToast(ToastSeverity::error, "Sign in before sharing your canvas.", "Sign-in required");
            return;
        }
        // Sign-in can end with neither an error nor a token; the start is then dropped without a
        // toast.
        if (!s_.auth.accessToken())
            return;
        beginStart();
    });
}

void LiveShare::beginStart()
{
    // Tested again because starting_ is not set during sign-in: two requests made meanwhile can
    // both get here, and only the first goes on.
    if (starting_ || channel_)
        return;
    starting_ = true;
    changed();
    client_ = std::make_unique<BackendApiClient>(s_.auth, s_.backendOrigin, s_.http);
    client_->startLiveSession().onSettled([this, alive = alive_](const UiFuture<std::string>& started) {
        // A stop clears starting_, and an answer that arrives while it is false opens no channel.
        if (!*alive || !starting_)
            return;
        try {
            connectChannel(started.value());
        } catch (...) {
            failStart(std::current_exception());
        }
    });
}

void LiveShare::connectChannel(const std::string& token)
{
    const std::string link = liveViewerUri(apiBase(), token);
    LiveChannelOptions options = s_.channel;
    options.scheduler = &s_.scheduler;
    connecting_ = LiveEditorChannel::connect(token, s_.auth.accessToken().value_or(std::string()), s_.backendOrigin, options);
    // Nothing is announced before the socket is open: a link that leads nowhere is never handed out.
    connecting_->connected().onSettled([this, alive = alive_, link](const UiDone& opened) {
        if (!*alive || !connecting_)
            return;
        try {
            opened.value();
            // The channel is still in connecting_ here, so if the snapshot or the clipboard
            // throws, failStart() closes it and no share is announced.
            connecting_->sendSnapshot(snapshotMaker());
            s_.clipboard.writeText(link);
        } catch (...) {
            failStart(std::current_exception());
            return;
        }
        channel_ = std::move(connecting_);
        connecting_.reset();
        // The address ties the handler to this channel: a late loss of an earlier one does not
        // stop a newer share.
        channel_->setOnLost([this, alive, open = channel_.get()](const std::string& error) {
            if (!*alive || channel_.get() != open)
                return;
            // A lost connection ends the share as a failed send does; there is no reconnection.
            debugLog("failed to send live canvas snapshot: " + error);
            stopShareCanvas();
        });
        starting_ = false;
        changed();
        s_.toasts.showToast(ToastSeverity::success, "Live link copied to clipboard.", "Canvas sharing started");
        if (s_.offerToOpen)
            s_.offerToOpen(link);
    });
}

void LiveShare::failStart(const std::exception_ptr& error)
{
    // The error texts never hold the socket's location: it carries the access token.
    debugLog("failed to start live canvas share: " + describeError(error));
    closeChannel(std::move(connecting_));
    connecting_.reset();
    starting_ = false;
    changed();
    s_.toasts.showToast(ToastSeverity::error, describeError(error), "Unable to share canvas");
}

void LiveShare::stopShareCanvas()
{
    // The channel is moved to a local and starting_ cleared before changed(), so a listener that
    // asks isSharing() already gets false.
    std::shared_ptr<LiveEditorChannel> channel = std::move(channel_);
    channel_.reset();
    snapshotTimer_.reset();
    starting_ = false;
    changed();
    closeChannel(std::move(channel));
    closeChannel(std::move(connecting_));
    connecting_.reset();
    s_.toasts.showToast(ToastSeverity::info, "The live link has ended.", "Canvas sharing stopped");
}

void LiveShare::scheduleLiveSnapshot()
{
    if (!channel_)
        return;
    // The new handle replaces the old one and so puts the send off: changes at 0, 50 and 100 ms
    // give one snapshot at 220 ms.
    snapshotTimer_ = s_.scheduler.schedule(kSnapshotDelayMillis, [this] { pushLiveSnapshot(); });
}

void LiveShare::pushLiveSnapshot()
{
    if (!channel_)
        return;
    try {
        channel_->sendSnapshot(snapshotMaker());
    } catch (const std::exception& error) {
        debugLog(std::string("failed to send live canvas snapshot: ") + error.what());
        stopShareCanvas();
    }
}

} // namespace vel
