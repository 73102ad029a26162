/*
 * Supplies font file bytes for faces of the built-in families, first from the bundled loader and
 * otherwise over the network in two requests: a style sheet, then the font address that sheet
 * names. A token table maps label families to the service's names. The fallback helper wraps any
 * such fetch, retries once at weight 400 or 700 and reports the outcome as a bool. Results settle
 * later through promises, so callbacks work on copies and check that the network object still
 * exists before using it again.
 */
#include "rendering/export/export_font_source.h"

#include "core/debug_log.h"
#include "platform/async_hook.h"
#include "rendering/text/web_font_loader.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <stdexcept>

namespace vel {

namespace {

// A style sheet is a few kilobytes, a font file a few hundred; anything far larger is not what was asked.
constexpr qint64 kCssLimit = 1 << 20;
// The shift is done in int: 64 << 20 is 67108864 and fits, but a left operand of 2048 or more
// would have to be a qint64.
constexpr qint64 kFontLimit = 64 << 20;

} // namespace

const std::vector<std::pair<std::string, std::string>>& googleFamiliesByEngineToken()
{
    // Built once on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::vector<std::pair<std::string, std::string>> families = [] {
        std::vector<std::pair<std::string, std::string>> out;
        for (const char* name : {"Inter", "Roboto", "Montserrat", "Work Sans", "Rubik", "Space Grotesk", "Geist"}) {
            std::string token = name;
            // "Work Sans" gives the pair ("WorkSans", "Work Sans"); a name without blanks is its
            // own token.
            std::erase(token, ' ');
            out.emplace_back(std::move(token), name);
        }
        return out;
    }();
    return families;
}

std::string googleFamilyForLabelFamily(std::string_view family)
{
    // "WorkSans_x" is cut to "WorkSans". An underscore at position 0 does not cut, so such a name
    // is looked up whole and finds no match.
    const std::size_t underscore = family.find('_');
    std::string token(underscore != std::string_view::npos && underscore > 0 ? family.substr(0, underscore) : family);
    // Label styles name built-ins with their blanks ("Work Sans").
    std::erase(token, ' ');
    // The comparison is exact, case included: "inter" matches nothing and yields the empty string.
    for (const auto& [key, name] : googleFamiliesByEngineToken())
        if (key == token)
            return name;
    return {};
}

std::string webFaceKey(const std::string& family, int weight, bool italic)
{
    // Inter at 700 in italic gives "Inter|700|true".
    return family + "|" + std::to_string(weight) + "|" + (italic ? "true" : "false");
}

std::map<std::string, CustomFontPtr> indexCustomFonts(const std::vector<CustomFontPtr>& fonts)
{
    std::map<std::string, CustomFontPtr> out;
    // The null test has to come before the fields are read. Assigning through operator[] lets a
    // later duplicate replace an earlier one; emplace would keep the first.
    for (const CustomFontPtr& font : fonts)
        if (font && !font->id.empty() && !font->bytes.empty())
            out[font->id] = font;
    return out;
}

namespace {

// One fetch handed to accept; a throw of either is the attempt's error.
UiFuture<std::monostate> fetchAndAccept(const FontBytesFetch& fetch, const std::string& family, bool italic, int weight,
                                        const std::function<void(const QByteArray&)>& accept)
{
    // fetch may throw before it returns a future. Turning that into a failed future lets the
    // caller meet it in onSettled like a late failure, and so still reach the fallback weight.
    UiFuture<QByteArray> bytes;
    try {
        bytes = fetch(family, italic, weight);
    } catch (...) {
        UiPromise<std::monostate> failed;
        failed.setError(std::current_exception());
        return failed.future();
    }
    // accept is copied because the bytes may arrive after this function has returned, when the
    // caller's reference may no longer be valid.
    return bytes.then([accept](const QByteArray& file) {
        accept(file);
        return std::monostate{};
    });
}

} // namespace

UiFuture<bool> fetchWebFaceWithFallback(const FontBytesFetch& fetch, const std::string& family, bool italic, int weight,
                                        const std::string& logPrefix, const std::string& consequence,
                                        std::function<void(const QByteArray&)> accept)
{
    UiPromise<bool> promise;
    UiFuture<bool> result = promise.future();
    // The callbacks capture by copy, by-reference parameters included, because a fetch can settle
    // after the caller's arguments are gone.
    fetchAndAccept(fetch, family, italic, weight, accept)
        .onSettled([=](const UiFuture<std::monostate>& first) {
            if (!first.hasError()) {
                promise.setValue(true);
                return;
            }
            // 500 falls back to 400 and 600 to 700. Weights 400 and 700 map to themselves, so that
            // same face is asked for a second time.
            const int fallback = weight < 600 ? 400 : 700;
            debugLog(logPrefix + ": " + family + " " + std::to_string(weight) + (italic ? " italic" : "") + " unavailable, trying "
                     + std::to_string(fallback) + ": " + describeError(first.error()) + "\n" + currentStackTrace());
            fetchAndAccept(fetch, family, italic, fallback, accept).onSettled([=](const UiFuture<std::monostate>& second) {
                if (second.hasError())
                    debugLog(logPrefix + ": " + family + " " + std::to_string(fallback) + " failed too, " + consequence + ": "
                             + describeError(second.error()) + "\n" + currentStackTrace());
                // A double failure settles as false, not as an error; the reason goes only to the
                // log.
                promise.setValue(!second.hasError());
            });
        });
    return result;
}

// The loader is held as a plain pointer and not owned, so it must still be alive at every fetch.
ExportFontSource::ExportFontSource(QString serviceOrigin, WebFontLoader* bundled)
    : origin_(std::move(serviceOrigin)), bundled_(bundled), network_(std::make_unique<QNetworkAccessManager>())
{
    // Never a downgrade from https to http.
    network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

// Defined here because the unique_ptr needs the complete QNetworkAccessManager type to delete it,
// and the header only declares that class.
ExportFontSource::~ExportFontSource() = default;

namespace {

// What one GET came back with. A status of 0 means no HTTP answer; a status of 200 can still come
// with an empty body when the transfer was cut off.
struct Reply {
    int status = 0;
    QString failure; // a transport error, when there was no answer
    QByteArray body;
};

// A 404 reads "404"; the transport error text is used only when the status is 0 and there is such
// a text.
std::string statusText(const Reply& reply)
{
    return reply.status != 0 || reply.failure.isEmpty() ? std::to_string(reply.status) : reply.failure.toStdString();
}

// GET with a time limit and a size limit (a larger body is dropped); settles with what came back.
UiFuture<Reply> get(QNetworkAccessManager& network, const QUrl& url, int timeoutMillis, qint64 limit)
{
    // Transport failures also settle this future with a value, not an error, which is why the
    // callers read value() without testing hasError().
    UiPromise<Reply> promise;
    UiFuture<Reply> result = promise.future();
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMillis);
    QNetworkReply* reply = network.get(request);
    // abort() makes the reply emit finished, so the handler below still settles the promise, with
    // an empty body.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, limit](qint64 received, qint64) {
        if (received > limit)
            reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, promise, limit] {
        // The reply is still emitting its signal here, so it must not be deleted directly.
        reply->deleteLater();
        Reply r;
        // Without an HTTP answer the attribute is an invalid QVariant, and toInt() makes it 0.
        r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError && r.status == 0)
            r.failure = reply->errorString();
        // An aborted reply (time or size limit) is closed and has nothing to read.
        if (reply->isOpen() && reply->bytesAvailable() <= limit)
            r.body = reply->readAll();
        promise.setValue(std::move(r));
    });
    return result;
}

} // namespace

UiFuture<QByteArray> ExportFontSource::fetchGoogleFontBytes(const std::string& family, bool italic, int weight)
{
    // A missing or empty bundled file is not an error; the request then goes to the service.
    if (bundled_) {
        if (std::optional<QByteArray> bytes = bundled_->bundledFontBytes(family, weight, italic); bytes && !bytes->isEmpty())
            return UiFuture<QByteArray>::ready(std::move(*bytes));
    }
    QString name = QString::fromStdString(family).trimmed();
    name.replace(QLatin1Char(' '), QLatin1Char('+'));
    // Work Sans at 700 becomes "Work+Sans:wght@700" upright and "Work+Sans:ital,wght@1,700" in
    // italic.
    const QString query = italic ? name + QStringLiteral(":ital,wght@1,") + QString::number(weight)
                                : name + QStringLiteral(":wght@") + QString::number(weight);
    const std::string queryText = query.toStdString();
    UiPromise<QByteArray> promise;
    UiFuture<QByteArray> result = promise.future();
    const auto fail = [promise](const std::string& message) {
        promise.setError(std::make_exception_ptr(std::runtime_error(message)));
    };
    // Checked before any request is sent, so a refused origin fails the future without network
    // traffic.
    if (!isSecureOrLoopbackUrl(QUrl(origin_))) {
        fail("fetchGoogleFontBytes: css2 request for " + queryText + " refused (insecure origin " + origin_.toStdString() + ")");
        return result;
    }
    const QUrl cssUrl(origin_ + QStringLiteral("/css2?family=") + query);
    // The callbacks do not capture this: the source may be destroyed while a request is pending.
    // The QPointer turns null with the manager, and the timeout is copied for the second request.
    QPointer<QNetworkAccessManager> network = network_.get();
    const int timeout = timeoutMillis_;
    get(*network, cssUrl, timeout, kCssLimit).onSettled([network, timeout, promise, fail, queryText](const UiFuture<Reply>& cssReply) {
        const Reply& answer = cssReply.value();
        if (answer.status != 200) {
            fail("fetchGoogleFontBytes: css2 request for " + queryText + " failed (" + statusText(answer) + ")");
            return;
        }
        const QString css = QString::fromUtf8(answer.body);
        // This also catches an empty body, such as that of a sheet dropped for its size.
        if (!css.contains(QLatin1String("url("))) {
            fail("fetchGoogleFontBytes: no font url in css response for " + queryText);
            return;
        }
        const QString address = firstFontUrl(css);
        const QUrl fontUrl(address);
        // The answer names any address; only https (or http to loopback) is fetched, never a file.
        if (!isSecureOrLoopbackUrl(fontUrl)) {
            fail("fetchGoogleFontBytes: refused font address " + address.toStdString() + " for " + queryText);
            return;
        }
        if (!network) {
            fail("fetchGoogleFontBytes: the export ended before " + address.toStdString() + " was fetched");
            return;
        }
        get(*network, fontUrl, timeout, kFontLimit).onSettled([promise, fail, address](const UiFuture<Reply>& font) {
            // Copied because the settled future is const, and the body is moved out below.
            Reply file = font.value();
            // The empty check matters even with status 200, since a file over the size limit
            // arrives that way.
            if (file.status != 200 || file.body.isEmpty()) {
                fail("fetchGoogleFontBytes: failed to download " + address.toStdString() + " (status " + statusText(file) + ")");
                return;
            }
            promise.setValue(std::move(file.body));
        });
    });
    return result;
}

} // namespace vel
