#pragma once

#include <string>

namespace vel {

// Which layer of the canvas a painter draws.
enum class CanvasRenderPass { all, staticLayer, dynamicLayer };

enum class RenderPipelineVersion { v2 };

inline bool includesStaticLayer(CanvasRenderPass pass)
{
    return pass != CanvasRenderPass::dynamicLayer;
}
inline bool includesDynamicLayer(CanvasRenderPass pass)
{
    return pass != CanvasRenderPass::staticLayer;
}

// "CanvasRenderPass.staticLayer"
std::string toString(CanvasRenderPass pass);
// "RenderPipelineVersion.v2"
std::string toString(RenderPipelineVersion version);

} // namespace vel
