#pragma once

// Input reaching the canvas, as plain values, so the controller runs and is tested without a window.
// Time stamps are microseconds on the clock the controller was given.

#include "core/point.h"

#include <cstdint>
#include <optional>

namespace vel {

// A wheel or trackpad scroll, or a pinch reported as one scale factor.
struct CanvasPointerSignal {
    enum class Kind { scroll, scale };
    Kind kind = Kind::scroll;
    Point localPosition;
    // Scroll direction as the content would move under a finger: negative y is a wheel turned up.
    Point scrollDelta;
    // Notches turned (positive: up) for wheels that report them; high-resolution wheels send fractions.
    // Empty: one notch by the sign of scrollDelta.y.
    std::optional<double> wheelNotches;
    double scale = 1.0;
    bool trackpad = false;
    std::int64_t timestampMicros = 0;
};

// A two-finger trackpad gesture; scale is cumulative since the gesture started.
struct CanvasPanZoomEvent {
    Point localPosition;
    Point panDelta;
    double scale = 1.0;
    std::int64_t timestampMicros = 0;
};

// A pointer down, move, up or hover, with the buttons held and the modifier keys at that moment.
struct CanvasPointerEvent {
    static constexpr int kPrimary = 1;
    static constexpr int kSecondary = 2;

    Point local;
    Point global;
    int buttons = 0; // held after a down or move; the released button for an up
    bool control = false;
    bool alt = false;
    bool meta = false;
    bool shift = false;
};

} // namespace vel
