#pragma once

#include "models/canvas_objects/canvas_object_data.h"

#include <optional>
#include <string>
#include <vector>

namespace vel {

struct SizeF {
    double width = 0.0;
    double height = 0.0;
    friend bool operator==(const SizeF&, const SizeF&) = default;
};

// The result of generating or stamping one prefab instance: new objects (fresh ids) and the size and
// anchors the instance should take, or an error with no objects.
struct PrefabGenerationOutcome {
    std::vector<CanvasObjectPtr> objects;
    SizeF size;
    double anchorX = 0.5;
    double anchorY = 0.5;
    std::optional<std::string> errorMessage;
};

} // namespace vel
