#pragma once

// Where the vector exports get the font files of the built-in families: the very files the labels are laid
// out with when they are bundled (so exported glyphs match the canvas, offline too), else the web-font
// service's CSS2 endpoint.

#include "models/fonts/custom_font_data.h"
#include "rendering/canvas/ui_tasks.h"
#include "rendering/export/font_address.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QNetworkAccessManager;

namespace vel {

class WebFontLoader;

// The built-in families by engine token (the name without blanks), in their fixed order.
const std::vector<std::pair<std::string, std::string>>& googleFamiliesByEngineToken();
// The service family of a label family: the part before a variant suffix ("_" after the first character),
// blanks removed, looked up as a token; empty when it is none of them.
std::string googleFamilyForLabelFamily(std::string_view family);

// The bytes of one face of a built-in family ("Work Sans"), or the reason there are none.
using FontBytesFetch = std::function<UiFuture<QByteArray>(const std::string& family, bool italic, int weight)>;

// The key one export caches a downloaded face under: family|weight|true or false.
std::string webFaceKey(const std::string& family, int weight, bool italic);
// The document's fonts by id, those without id or bytes left out; a later font with the same id wins.
std::map<std::string, CustomFontPtr> indexCustomFonts(const std::vector<CustomFontPtr>& fonts);

// Fetches one face of a built-in family and hands the bytes to accept, which may throw to count them as a
// failure too. On a failure it logs "<logPrefix>: <family> <weight>[ italic] unavailable, trying
// <fallback>: <error>" and tries the fallback weight (400 below 600, else 700); when that fails too it logs
// "<logPrefix>: <family> <fallback> failed too, <consequence>: <error>". Settles true once accepted.
UiFuture<bool> fetchWebFaceWithFallback(const FontBytesFetch& fetch, const std::string& family, bool italic, int weight,
                                        const std::string& logPrefix, const std::string& consequence,
                                        std::function<void(const QByteArray&)> accept);

class ExportFontSource {
public:
    static constexpr int kTimeoutMillis = 10000;

    // serviceOrigin: the CSS2 service's origin; bundled: the loader whose files answer first (none: the
    // service only).
    ExportFontSource(QString serviceOrigin, WebFontLoader* bundled);
    ~ExportFontSource();
    ExportFontSource(const ExportFontSource&) = delete;
    ExportFontSource& operator=(const ExportFontSource&) = delete;

    // The bytes of one face of a built-in family ("Work Sans"); fails with the reason.
    UiFuture<QByteArray> fetchGoogleFontBytes(const std::string& family, bool italic, int weight);

    void setTimeoutMillis(int millis) { timeoutMillis_ = millis; }

private:
    QString origin_;
    WebFontLoader* bundled_ = nullptr;
    std::unique_ptr<QNetworkAccessManager> network_;
    int timeoutMillis_ = kTimeoutMillis;
};

} // namespace vel
