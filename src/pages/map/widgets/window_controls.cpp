/*
 * Draws the minimise, maximise and close buttons of a window header and lets the header's empty
 * space move the window. Presses become calls on the WindowHost, wrapped so that an exception is
 * logged instead of escaping into event handling. State comes back the other way: after the first
 * paint the group subscribes to window events, then asks once whether the window is maximised, and
 * both answers meet in showMaximized. The drag area remembers where the left button went down and
 * hands over to the host once the pointer has moved far enough.
 */
#include "pages/map/widgets/window_controls.h"

#include "core/debug_log.h"
#include "platform/window_host.h"
#include "strale_ui/glyph_paint.h"
#include "strale_ui/theme/typography.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>
#include <exception>
#include <functional>

namespace vel {
namespace {

constexpr double kRadius = 6.0;
constexpr double kIconSize = 12.0;
constexpr Argb kWhite = 0xFFFFFFFF;

// A refusal of the window manager is logged; the header goes on.
void windowOp(const char* what, const std::function<void()>& op)
{
    // Only exceptions derived from std::exception stop here; anything else thrown passes on to the
    // caller.
    try {
        op();
    } catch (const std::exception& error) {
        debugLogError(std::string("[window] ") + what + " failed: ", error);
    }
}

} // namespace

void toggleMaximized(WindowHost& host)
{
    // The host is asked at the moment of the call, whereas the maximise button goes by the state
    // it last showed.
    windowOp("toggle maximise", [&host] { host.isMaximized() ? host.unmaximize() : host.maximize(); });
}

// One caption button: a rounded box that takes the hover colour under the pointer, the icon centred.
class WindowControls::CaptionButton : public QWidget {
public:
    CaptionButton(std::string_view icon, bool isClose, std::function<void()> onPressed, WindowControls* parent)
        : QWidget(parent), controls_(*parent), icon_(icon), isClose_(isClose), onPressed_(std::move(onPressed))
    {
        setCursor(Qt::PointingHandCursor);
    }

    void setIcon(std::string_view icon)
    {
        // Only a view is kept, so the characters must outlive the button; the names passed in this
        // code are string literals.
        icon_ = icon;
        update();
    }
    std::string_view icon() const { return icon_; }
    bool hovered() const { return hovered_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Without a theme there are no colours to draw with, so the button stays unpainted.
        const ThemeData* theme = controls_.maybeTheme();
        if (!theme)
            return;
        const ColourScheme& scheme = theme->colourScheme();
        const Argb resting = controls_.background_.value_or(scheme[ColourRole::background]);
        // Hover wins over the resting colour, and the close button has its own hover fill with a
        // white icon to match.
        const Argb fill = hovered_ ? (isClose_ ? kCloseHover : scheme[ColourRole::muted]) : resting;
        const Argb ink = hovered_ && isClose_ ? kWhite : scheme[ColourRole::foreground];
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(toQColor(fill));
        const double radius = kRadius * controls_.scale_;
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
        paintIconGlyph(painter, QRectF(rect()), icon_, kIconSize * controls_.scale_, toQColor(ink));
    }
    void enterEvent(QEnterEvent*) override { setHovered(true); }
    void leaveEvent(QEvent*) override { setHovered(false); }
    void mousePressEvent(QMouseEvent* event) override
    {
        // A press of another button clears the mark, so a mixed sequence of buttons does not count
        // as a tap. Accepting the event keeps it from reaching the parent widget.
        pressed_ = event->button() == Qt::LeftButton;
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A tap needs the left button pressed here and released inside the box; dragging off
        // before letting go cancels it.
        const bool tap = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
        pressed_ = false;
        event->accept();
        // The callback comes last, after the state is reset, so no member is touched once it has
        // run.
        if (tap && onPressed_)
            onPressed_();
    }

private:
    void setHovered(bool hovered)
    {
        if (hovered_ == hovered)
            return;
        hovered_ = hovered;
        update();
    }

    WindowControls& controls_;
    std::string_view icon_;
    bool isClose_;
    std::function<void()> onPressed_;
    bool hovered_ = false;
    bool pressed_ = false;
};

// A scale of zero, below zero or NaN fails the comparison and becomes 1.0, so sizes never collapse
// or turn negative.
WindowControls::WindowControls(WindowHost& host, std::optional<Argb> background, double scale, QWidget* parent)
    : KitWidget(parent), host_(host), scale_(scale > 0.0 ? scale : 1.0), background_(background)
{
    buttons_[0] = new CaptionButton("minus", false, [this] { windowOp("minimise", [this] { host_.minimize(); }); }, this);
    // The icon changes only when the window says it did.
    buttons_[1] = new CaptionButton("square", false, [this] {
        // The choice rests on maximized_, which the press itself leaves alone; showMaximized
        // changes it when the window reports back.
        windowOp("maximise", [this] { maximized_ ? host_.unmaximize() : host_.maximize(); });
    }, this);
    buttons_[2] = new CaptionButton("x", true, [this] { windowOp("close", [this] { host_.requestClose(); }); }, this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void WindowControls::setBackground(std::optional<Argb> background)
{
    if (background_ == background)
        return;
    background_ = background;
    for (QWidget* button : buttons_)
        button->update();
}

QSize WindowControls::sizeHint() const
{
    // At scale 1.5 the natural 158 × 44 becomes 237 × 66.
    const double width = 3 * kButtonWidth + 2 * kGap + 2 * kMargin;
    const double height = kButtonHeight + 2 * kMargin;
    return {static_cast<int>(std::lround(width * scale_)), static_cast<int>(std::lround(height * scale_))};
}

void WindowControls::relayout()
{
    // Edges are rounded, not widths, so rounding errors do not add up along the row. At scale 1.25
    // the first button runs from 8 to 65 and the second from 70 to 128: widths of 57 and 58 for a
    // nominal 57.5.
    const auto at = [this](double v) { return static_cast<int>(std::lround(v * scale_)); };
    for (int i = 0; i < 3; ++i) {
        const double left = kMargin + i * (kButtonWidth + kGap);
        const int x = at(left);
        buttons_[i]->setGeometry(x, at(kMargin), at(left + kButtonWidth) - x, at(kMargin + kButtonHeight) - at(kMargin));
    }
}

void WindowControls::paintEvent(QPaintEvent*)
{
    // Once the first frame is up the group follows the window (an element gone before never listens).
    if (framed_)
        return;
    // Set before the call is queued, so further paints cannot queue a second subscription.
    framed_ = true;
    // Queued, the call runs from the event loop after this paint has returned, and Qt drops it if
    // the widget is destroyed first.
    QMetaObject::invokeMethod(this, [this] { listenAfterFirstFrame(); }, Qt::QueuedConnection);
}

void WindowControls::listenAfterFirstFrame()
{
    // Subscribing comes before the query, so no change can slip between the answer and the first
    // event.
    windowEvents_ = host_.addListener([this](WindowEvent event) {
        if (event == WindowEvent::Maximized)
            showMaximized(true);
        else if (event == WindowEvent::Unmaximized)
            showMaximized(false);
    });
    windowOp("maximised query", [this] { showMaximized(host_.isMaximized()); });
}

void WindowControls::showMaximized(bool maximized)
{
    // The query and an event may report the same state; the repeat ends here without a repaint.
    if (maximized_ == maximized)
        return;
    maximized_ = maximized;
    // The cast holds because the constructor fills buttons_ with CaptionButton objects only.
    static_cast<CaptionButton*>(buttons_[1])->setIcon(maximized ? "copy" : "square");
}

WindowDragArea::WindowDragArea(WindowHost& host, QWidget* parent) : KitWidget(parent), host_(host) {}

void WindowDragArea::mousePressEvent(QMouseEvent* event)
{
    // Ignored presses go on to the parent widget, as Qt does with unaccepted mouse events.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    pressedAt_ = event->globalPosition().toPoint();
    event->accept();
}

void WindowDragArea::mouseMoveEvent(QMouseEvent* event)
{
    // The press point is gone after a release or once a move has begun, so later movement is left
    // to the parent.
    if (!pressedAt_ || !event->buttons().testFlag(Qt::LeftButton)) {
        event->ignore();
        return;
    }
    event->accept();
    // A pan starts once the pointer has travelled as far as a drag needs.
    if ((event->globalPosition().toPoint() - *pressedAt_).manhattanLength() < QApplication::startDragDistance())
        return;
    // Cleared before the host is called, so one press starts at most one move, even if the call
    // fails.
    pressedAt_.reset();
    windowOp("move", [this] { host_.startMove(); });
}

void WindowDragArea::mouseReleaseEvent(QMouseEvent* event)
{
    pressedAt_.reset();
    event->accept();
}

void WindowDragArea::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // With no press point left, moving the pointer while the second click is still held does not
    // start a window move.
    pressedAt_.reset();
    event->accept();
    toggleMaximized(host_);
}

} // namespace vel
