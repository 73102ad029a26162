#pragma once

#include "provider/theme_data.h"

#include <QLocale>
#include <QWidget>

#include <functional>
#include <memory>

namespace vel {

class AppFrameCapture;
class RootOverlay;
class StraleTheme;

// The application root. From the outside in: the theme scope, whatever the builder wraps around the
// routed content, one frame capture, and the root overlay holding the router's page at the bottom with
// routes and overlay entries above it. So the theme is above every page, above what the builder adds and
// above the overlay, and a capture shows everything the routes and overlays draw.
class StraleApp : public QWidget {
    Q_OBJECT
public:
    // Given the routed content, returns the widget to show in its place (holding it).
    using Builder = std::function<QWidget*(QWidget* routed)>;

    explicit StraleApp(std::shared_ptr<const ThemeData> theme, const QString& title = QStringLiteral("Velloria"),
                       Builder builder = {}, QWidget* parent = nullptr);

    // A new theme object restyles every reader below, even when it equals the old one.
    void setTheme(std::shared_ptr<const ThemeData> theme);
    const std::shared_ptr<const ThemeData>& theme() const;
    // The router's current page.
    void setPage(QWidget* page);
    QWidget* page() const;
    // A page over the current one, which stays as it is until the pushed one is popped.
    void pushPage(QWidget* page);
    void popPage();

    StraleTheme* themeScope() const { return theme_; }
    AppFrameCapture* frameCapture() const { return capture_; }
    RootOverlay* overlay() const { return overlay_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    StraleTheme* theme_;
    AppFrameCapture* capture_;
    RootOverlay* overlay_;
};

} // namespace vel
