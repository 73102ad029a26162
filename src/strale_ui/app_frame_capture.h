#pragma once

#include <QByteArray>
#include <QPointer>
#include <QPoint>
#include <QPointF>
#include <QRgb>
#include <QWidget>

#include <optional>

namespace vel {

// One frame of the application: 4 bytes per pixel in the order R, G, B, A, colour premultiplied by alpha,
// rows top to bottom, one pixel per logical pixel; origin is the global position of the top-left pixel.
struct AppFrameSnapshot {
    QByteArray pixels;
    int width = 0;
    int height = 0;
    QPoint origin;

    // The opaque colour at a global position; nothing outside the frame or where nothing was drawn.
    std::optional<QRgb> colorAt(QPointF globalPosition) const;
};

// Holds the whole routed content of the application (overlays included) so that capture() shows
// everything the user sees in the window. The live one made last is the one captured.
class AppFrameCapture : public QWidget {
    Q_OBJECT
public:
    explicit AppFrameCapture(QWidget* parent = nullptr);
    ~AppFrameCapture() override;

    void setChild(QWidget* child);
    QWidget* child() const { return child_; }

    // The current frame, or nothing (logged) when no capture is mounted or rendering fails.
    static std::optional<AppFrameSnapshot> capture();

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<QWidget> child_;
};

} // namespace vel
