/*
 * Keeps the painter's outside sources, each replaceable by an injected one, and a registry of
 * named functions that reset process-wide state. Caches register themselves by name, and a reset
 * first drains the UI tasks, then runs the registered functions.
 */
#include "rendering/painter_environment.h"

#include "platform/clock.h"

#include <QGuiApplication>
#include <QWindow>

#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

namespace vel {

// Counted before notifying, so a listener that reads requestCount already sees this request.
void FrameRequester::requestFrame()
{
    ++requests_;
    notifyListeners();
}

PainterEnvironment& PainterEnvironment::instance()
{
    static PainterEnvironment environment;
    return environment;
}

double PainterEnvironment::firstViewDevicePixelRatio() const
{
    double ratio = 1.0;
    if (dprSource_) {
        ratio = dprSource_();
    } else if (qGuiApp) {
        const QWindowList windows = QGuiApplication::topLevelWindows();
        if (!windows.isEmpty())
            ratio = windows.front()->devicePixelRatio();
    }
    // Applies to both sources: NaN, infinity, zero and negative ratios all become 1.
    return std::isfinite(ratio) && ratio > 0 ? ratio : 1.0;
}

void PainterEnvironment::setFirstViewDevicePixelRatio(std::function<double()> source)
{
    dprSource_ = std::move(source);
}

std::int64_t PainterEnvironment::nowMicros() const
{
    return (clock_ ? *clock_ : systemClock()).nowMicrosSinceEpoch();
}

// The frame requester is not touched: its listeners and its count stay.
void PainterEnvironment::resetInjections()
{
    dprSource_ = nullptr;
    clock_ = nullptr;
    tasks_ = nullptr;
}

namespace {

struct ResetRegistry {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::function<void()>>> entries;
};

// Never destroyed: a cache first used while statics are torn down at exit (a canvas state destroyed by a
// static owner) still registers here.
ResetRegistry& resetRegistry()
{
    static auto* registry = new ResetRegistry;
    return *registry;
}

} // namespace

// Registering a known name again replaces the function but keeps its place in the order, so no
// name appears twice.
void registerPainterStateReset(std::string name, std::function<void()> reset)
{
    ResetRegistry& registry = resetRegistry();
    std::lock_guard lock(registry.mutex);
    for (auto& entry : registry.entries) {
        if (entry.first == name) {
            entry.second = std::move(reset);
            return;
        }
    }
    registry.entries.emplace_back(std::move(name), std::move(reset));
}

std::vector<std::string> painterStateNames()
{
    ResetRegistry& registry = resetRegistry();
    std::lock_guard lock(registry.mutex);
    std::vector<std::string> names;
    for (const auto& entry : registry.entries)
        names.push_back(entry.first);
    return names;
}

bool resetPainterState(const std::string& name)
{
    painterEnvironment().uiTasks().drain();
    // Copied under the lock and called after it is released: a reset that registers something
    // would otherwise block on the same mutex.
    std::function<void()> reset;
    {
        ResetRegistry& registry = resetRegistry();
        std::lock_guard lock(registry.mutex);
        for (const auto& entry : registry.entries) {
            if (entry.first == name)
                reset = entry.second;
        }
    }
    if (!reset)
        return false;
    reset();
    return true;
}

void resetPainterProcessState()
{
    // Let work in flight finish first, so nothing lands in the state after it was reset.
    painterEnvironment().uiTasks().drain();
    std::vector<std::function<void()>> resets;
    {
        ResetRegistry& registry = resetRegistry();
        std::lock_guard lock(registry.mutex);
        for (const auto& entry : registry.entries)
            resets.push_back(entry.second);
    }
    for (const auto& reset : resets)
        reset();
    // Comes last, so that the drain and the resets above still run against the injected sources.
    painterEnvironment().resetInjections();
}

} // namespace vel
