#pragma once

// What the painter takes from outside besides its inputs, injected once for the process: the device pixel
// ratio of the application's first view, the frame requester, the microsecond clock and the UI-task
// helper; and the one call that resets every piece of process-wide painter state.

#include "core/change_notifier.h"
#include "rendering/canvas/ui_tasks.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vel {

class Clock;

// Asks the map canvas for another frame (a finished shader, watermark image or raster tile). The canvas
// listens and merges it into its repaint trigger.
class FrameRequester : public ChangeNotifier {
public:
    void requestFrame();
    std::int64_t requestCount() const { return requests_; }

private:
    std::int64_t requests_ = 0;
};

class PainterEnvironment {
public:
    static PainterEnvironment& instance();

    // The device pixel ratio of the application's first window; 1 without windows or for a ratio that is
    // not finite and positive.
    double firstViewDevicePixelRatio() const;
    void setFirstViewDevicePixelRatio(std::function<double()> source);

    FrameRequester& frameRequester() { return frameRequester_; }

    std::int64_t nowMicros() const;
    // nullptr: the system clock. The clock must outlive its use.
    void setClock(const Clock* clock) { clock_ = clock; }

    UiTasks& uiTasks() const { return tasks_ ? *tasks_ : vel::uiTasks(); }
    // nullptr: the process's helper.
    void setUiTasks(UiTasks* tasks) { tasks_ = tasks; }

    // Back to the real sources.
    void resetInjections();

private:
    std::function<double()> dprSource_;
    FrameRequester frameRequester_;
    const Clock* clock_ = nullptr;
    UiTasks* tasks_ = nullptr;
};

inline PainterEnvironment& painterEnvironment()
{
    return PainterEnvironment::instance();
}

// Every piece of process-wide painter state registers how to reset itself; tests call the one reset.
void registerPainterStateReset(std::string name, std::function<void()> reset);
// Drops every cache, slot and counter of the painter and restores the injected sources.
void resetPainterProcessState();
// The registered pieces of state in registration order, and the reset of one of them (false when no piece
// has the name): what memory each cache holds is measured by dropping it.
std::vector<std::string> painterStateNames();
bool resetPainterState(const std::string& name);

} // namespace vel
