#pragma once

// Where the vector exports get the font files of the built-in families: the very files the labels are laid
// out with when they are bundled (so exported glyphs match the canvas, offline too), else the web-font
// service's CSS2 endpoint.

#include "rendering/canvas/ui_tasks.h"
#include "rendering/export/font_address.h"

#include <QByteArray>
#include <QString>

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
