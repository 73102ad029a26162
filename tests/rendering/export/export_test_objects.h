#pragma once

// Canvas objects placed by their rectangle (anchor at the top-left corner), for the export tests.

#include "core/rect.h"
#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/canvas_objects/render_target_object_data.h"

#include <memory>
#include <string>

namespace vel::export_test {

template <class Object>
std::shared_ptr<Object> placed(std::string id, Rect r, std::string name = {})
{
    auto o = std::make_shared<Object>();
    o->id = std::move(id);
    o->name = std::move(name);
    o->anchorX = 0;
    o->anchorY = 0;
    o->position = r.topLeft();
    o->width = r.width();
    o->height = r.height();
    return o;
}

inline CanvasObjectPtr renderTarget(std::string id, Rect r, std::string name = {})
{
    return placed<RenderTargetObjectData>(std::move(id), r, std::move(name));
}

inline CanvasObjectPtr box(std::string id, Rect r) { return placed<DecoratedBoxObjectData>(std::move(id), r); }

} // namespace vel::export_test
