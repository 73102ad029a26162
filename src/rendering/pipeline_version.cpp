/*
 * Gives the render pass and pipeline version enums fixed text forms; a pass value outside the
 * enumerators gets the text of the full pass.
 */
#include "rendering/pipeline_version.h"

namespace vel {

std::string toString(CanvasRenderPass pass)
{
    switch (pass) {
    case CanvasRenderPass::all: return "CanvasRenderPass.all";
    case CanvasRenderPass::staticLayer: return "CanvasRenderPass.staticLayer";
    case CanvasRenderPass::dynamicLayer: return "CanvasRenderPass.dynamicLayer";
    }
    return "CanvasRenderPass.all";
}

std::string toString(RenderPipelineVersion)
{
    return "RenderPipelineVersion.v2";
}

} // namespace vel
