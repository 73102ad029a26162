/*
 * Builds the application window as nested widgets: the theme scope outermost, then the builder's
 * result if there is one, the frame capture and the root overlay. Page calls go on to the overlay
 * and theme calls to the scope. No layout object is used, so each resize is handed to the scope by
 * hand.
 */
#include "strale_ui/strale_app.h"

#include "strale_ui/app_frame_capture.h"
#include "strale_ui/root_overlay.h"
#include "strale_ui/theme/strale_theme.h"
#include "strale_ui/theme/typography.h"

#include <QPainter>
#include <QResizeEvent>

namespace vel {

StraleApp::StraleApp(std::shared_ptr<const ThemeData> theme, const QString& title, Builder builder, QWidget* parent)
    : QWidget(parent), theme_(new StraleTheme(std::move(theme), this)), capture_(new AppFrameCapture),
      overlay_(new RootOverlay)
{
    setWindowTitle(title);
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    capture_->setChild(overlay_);
    QWidget* routed = capture_;
    // The builder must place the capture inside the widget it returns, or the pages drop out of
    // the window. Without a builder, or when it returns null, the capture sits directly under the
    // theme scope.
    if (builder)
        if (QWidget* built = builder(capture_))
            routed = built;
    theme_->setChild(routed);
}

void StraleApp::setTheme(std::shared_ptr<const ThemeData> theme)
{
    theme_->setData(std::move(theme));
    // paintEvent takes its colour from the theme, so this widget has to repaint as well.
    update();
}

const std::shared_ptr<const ThemeData>& StraleApp::theme() const
{
    return theme_->data();
}

void StraleApp::setPage(QWidget* page)
{
    overlay_->setPages(page);
}

QWidget* StraleApp::page() const
{
    return overlay_->pages();
}

void StraleApp::pushPage(QWidget* page)
{
    overlay_->pushPage(page);
}

void StraleApp::popPage()
{
    overlay_->popPage();
}

QSize StraleApp::sizeHint() const
{
    return theme_->sizeHint();
}

void StraleApp::paintEvent(QPaintEvent*)
{
    // The application colour, under pages that leave parts of the window unpainted.
    if (const auto& data = theme_->data()) {
        QPainter painter(this);
        painter.fillRect(rect(), toQColor(data->colourScheme()[ColourRole::background]));
    }
}

void StraleApp::resizeEvent(QResizeEvent* event)
{
    theme_->setGeometry(QRect(QPoint(), event->size()));
}

} // namespace vel
