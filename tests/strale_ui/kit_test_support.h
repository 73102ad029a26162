#pragma once

// Shared by the kit's tests: themes, a shown offscreen window, pixel checks and input sent to the window
// (QTest's QWidget overloads skip the window's own hit-testing and enter/leave tracking).

#include "provider/app_color_scheme.h"
#include "provider/theme_data.h"
#include "strale_ui/platform/cursor_lock.h"
#include "strale_ui/text_label.h"
#include "strale_ui/tooltip.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QPalette>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <iostream>
#include <memory>

namespace vel::test {

inline std::shared_ptr<const ThemeData> makeTheme(AppColorScheme family = AppColorScheme::zinc, bool light = false,
                                                  DensityMode density = DensityMode::compact)
{
    return std::make_shared<const ThemeData>(scheme(family, light), Density::of(density));
}

inline QColor role(const std::shared_ptr<const ThemeData>& theme, ColourRole r)
{
    return QColor::fromRgba(theme->colourScheme()[r]);
}

// Each channel (alpha included) within the tolerance.
inline bool near(QColor a, QColor b, int tolerance = 2)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// Fills the widget with a plain colour below its content.
inline void fillBackground(QWidget& widget, QColor colour)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, colour);
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

// The pixel of the image farthest from the background colour.
inline QColor farthestFrom(const QImage& image, QColor background)
{
    QColor best = background;
    int bestDistance = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int d = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                          std::abs(c.blue() - background.blue());
            if (d > bestDistance) {
                bestDistance = d;
                best = c;
            }
        }
    return best;
}

// Runs posted events until layout requests that post further ones (a child's new size reaching its
// parents one level per turn) have all been handled.
inline void settle(int turns = 6)
{
    for (int i = 0; i < turns; ++i)
        QCoreApplication::processEvents();
}

// A top-level window, shown and exposed offscreen.
inline void showWindow(QWidget& window, QSize size)
{
    window.resize(size);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    settle();
}

// The widget as painted now, one pixel per logical pixel.
inline QImage grabImage(QWidget& widget)
{
    QCoreApplication::processEvents();
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Pixels of the rectangle that differ between two grabs by more than the colour distance (sum over the
// channels).
inline int changedPixels(const QImage& a, const QImage& b, const QRect& area, int distance = 24)
{
    int changed = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            if (std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue()) > distance)
                ++changed;
        }
    return changed;
}

// Grabs the widget and keeps the picture as velloria-grabs/<name> in the temporary folder (for a person
// to look at), saying where.
inline QImage saveGrab(QWidget& widget, const char* name)
{
    const QImage grab = grabImage(widget);
    const QString dir = QDir::tempPath() + "/velloria-grabs";
    QDir().mkpath(dir);
    const bool saved = grab.save(dir + "/" + name);
    std::cout << (saved ? "grab: " : "grab not saved: ") << (dir + "/" + name).toStdString() << "\n";
    return grab;
}

inline QPoint inWindow(const QWidget& widget, QPoint local)
{
    return widget.mapTo(widget.window(), local);
}

inline void press(QWidget& widget, QPoint local)
{
    QTest::mousePress(widget.window()->windowHandle(), Qt::LeftButton, {}, inWindow(widget, local));
}
inline void release(QWidget& widget, QPoint local)
{
    QTest::mouseRelease(widget.window()->windowHandle(), Qt::LeftButton, {}, inWindow(widget, local));
}
inline void click(QWidget& widget, QPoint local)
{
    QTest::mouseClick(widget.window()->windowHandle(), Qt::LeftButton, {}, inWindow(widget, local));
}
inline void moveTo(QWidget& widget, QPoint local)
{
    QTest::mouseMove(widget.window()->windowHandle(), inWindow(widget, local));
}

// The text the tooltip around the target shows once the pointer has rested on the target past the wait
// (empty when nothing shows); the pointer stays there.
inline QString restingTooltipText(QWidget& target)
{
    auto* tooltip = qobject_cast<Tooltip*>(target.parentWidget());
    if (!tooltip)
        return {};
    moveTo(target, target.rect().center());
    QTest::qWait(550);
    settle();
    if (QWidget* shown = tooltip->shown())
        if (auto* label = shown->findChild<TextLabel*>())
            return label->text();
    return {};
}

// Types text into the widget, line breaks as Return (QTest types no control characters).
inline void typeText(QWidget* widget, const QString& text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            QTest::keyClick(widget, Qt::Key_Return);
        QTest::keyClicks(widget, lines[i]);
    }
}

// The fake pointer lock for the duration of a test.
struct FakeLock {
    std::shared_ptr<FakeCursorLockBackend> fake = std::make_shared<FakeCursorLockBackend>();
    std::shared_ptr<CursorLockBackend> previous = CursorLock::setBackend(fake);
    ~FakeLock() { CursorLock::setBackend(previous); }
};

} // namespace vel::test
