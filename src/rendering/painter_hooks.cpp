#include "rendering/painter_hooks.h"

namespace vel {

namespace {

std::shared_ptr<PainterHooks>& currentHooks()
{
    static std::shared_ptr<PainterHooks> hooks = std::make_shared<PainterHooks>();
    return hooks;
}

} // namespace

PainterHooks& painterHooks()
{
    return *currentHooks();
}

std::shared_ptr<PainterHooks> setPainterHooks(std::shared_ptr<PainterHooks> hooks)
{
    std::shared_ptr<PainterHooks> previous = std::move(currentHooks());
    currentHooks() = hooks ? std::move(hooks) : std::make_shared<PainterHooks>();
    return previous;
}

} // namespace vel
