#pragma once

// The world grid's fragment program. Its GLSL text ships as the resource "shaders/grid.frag"; the program
// is evaluated on the CPU, from the same 15 float uniforms in the same order, by a scanline loop over the
// pixels a fill covers.

#include "rendering/canvas/paint_shader.h"
#include "rendering/canvas/ui_tasks.h"

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace vel {

inline constexpr char kGridShaderAsset[] = "shaders/grid.frag";
inline constexpr int kGridShaderUniformCount = 15;

using GridUniforms = std::array<float, kGridShaderUniformCount>;

// The grid function with its uniforms bound. Lines are box-filtered bands `width` world units wide on the
// multiples of their period, so they stay aligned with the world origin at any pan.
class GridShaderFill final : public PaintShader {
public:
    explicit GridShaderFill(const GridUniforms& uniforms) : uniforms_(uniforms) {}
    const GridUniforms& uniforms() const { return uniforms_; }
    void shadeInto(QImage& image, const QRect& area, const QTransform& toImage) const override;

private:
    GridUniforms uniforms_;
};

// A loaded grid program.
class GridShader {
public:
    // Takes the program text; throws std::runtime_error unless it declares the 15 float uniforms.
    static std::shared_ptr<const GridShader> fromSource(std::string source);

    const std::string& source() const { return source_; }
    std::shared_ptr<const PaintShader> withUniforms(const GridUniforms& uniforms) const;

private:
    explicit GridShader(std::string source) : source_(std::move(source)) {}
    std::string source_;
};

// Reads the text of a shader asset; fails with the reason.
using ShaderAssetLoader = std::function<UiFuture<std::string>(const std::string& asset)>;
// Reads the asset from the program's resources on a worker of tasks.
UiFuture<std::string> loadShaderAssetFromResources(const std::string& asset, UiTasks& tasks);

// Box-filter coverage of the pixel footprint [lo, hi] (local units) by bands `width` wide centred on the
// multiples of `period`; 0 .. 1.
double gridLineCoverage(double lo, double hi, double period, double width);

} // namespace vel
