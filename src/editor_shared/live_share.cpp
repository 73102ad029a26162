#include "editor_shared/live_share.h"

#include "core/debug_log.h"
#include "platform/async_hook.h"
#include "storage/map_serialisation.h"

#include <QDateTime>
#include <QUrl>

#include <cstdio>

namespace vel {

namespace {

} // namespace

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
    snapshotTimer_.reset();
    if (channel_)
        channel_->close();
}

QString LiveShare::apiBase() const { return s_.backendOrigin + QStringLiteral("/api"); }

void LiveShare::changed()
{
    if (onChanged_)
        onChanged_();
}

std::string LiveShare::isoUtc(std::int64_t micros)
{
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
    if (url.port() != -1)
        link.setPort(url.port());
    link.setPath(QStringLiteral("/live/") + QString::fromStdString(token));
    return link.toString().toStdString();
}

json::Value LiveShare::buildLiveSnapshot() const
{
    return json::Value::objectWithUniqueKeys({
        {"map_name", s_.mapName ? s_.mapName() : std::string("Untitled map")},
        {"data", MapSerialisation::withDerivedLists(s_.document.buildMapJson())},
        {"sent_at", isoUtc(s_.clock.nowMicrosSinceEpoch())},
    });
}

void LiveShare::toggleShareCanvas()
{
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
        if (!s_.auth.accessToken())
            return;
        beginStart();
    });
}

void LiveShare::beginStart()
{
    if (starting_ || channel_)
        return;
    starting_ = true;
    changed();
    client_ = std::make_unique<BackendApiClient>(s_.auth, s_.backendOrigin, s_.http);
    client_->startLiveSession().onSettled([this, alive = alive_](const UiFuture<std::string>& started) {
        if (!*alive)
            return;
        std::shared_ptr<LiveEditorChannel> channel;
        try {
            const std::string& token = started.value();
            const std::optional<std::string> accessToken = s_.auth.accessToken();
            channel = LiveEditorChannel::connect(token, accessToken.value_or(std::string()), s_.backendOrigin);
            const std::string link = liveViewerUri(apiBase(), token);
            channel->sendSnapshot(buildLiveSnapshot());
            s_.clipboard.writeText(link);
            channel_ = std::move(channel);
            starting_ = false;
            changed();
            s_.toasts.showToast(ToastSeverity::success, "Live link copied to clipboard.", "Canvas sharing started");
            if (s_.offerToOpen)
                s_.offerToOpen(link);
        } catch (...) {
            failStart(std::current_exception(), std::move(channel));
        }
    });
}

void LiveShare::failStart(const std::exception_ptr& error, std::shared_ptr<LiveEditorChannel> opened)
{
    // The error texts never hold the socket's location: it carries the access token.
    debugLog("failed to start live canvas share: " + describeError(error));
    if (opened)
        opened->close().onSettled([opened](const UiDone&) {});
    starting_ = false;
    changed();
    s_.toasts.showToast(ToastSeverity::error, describeError(error), "Unable to share canvas");
}

void LiveShare::stopShareCanvas()
{
    std::shared_ptr<LiveEditorChannel> channel = std::move(channel_);
    channel_.reset();
    snapshotTimer_.reset();
    starting_ = false;
    changed();
    if (channel) {
        // The channel lives until its socket has closed.
        channel->close().onSettled([channel](const UiDone&) {});
    }
    s_.toasts.showToast(ToastSeverity::info, "The live link has ended.", "Canvas sharing stopped");
}

void LiveShare::scheduleLiveSnapshot()
{
    if (!channel_)
        return;
    snapshotTimer_ = s_.scheduler.schedule(kSnapshotDelayMillis, [this] { pushLiveSnapshot(); });
}

void LiveShare::pushLiveSnapshot()
{
    if (!channel_)
        return;
    try {
        channel_->sendSnapshot(buildLiveSnapshot());
    } catch (const std::exception& error) {
        debugLog(std::string("failed to send live canvas snapshot: ") + error.what());
        stopShareCanvas();
    }
}

} // namespace vel
