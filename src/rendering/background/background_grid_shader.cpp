/*
 * Paints the grid fill on the CPU, and loads and checks the grid program's text. shadeInto reduces
 * each pixel column and row to a pair of minor and major line coverages, makes one premultiplied
 * colour per distinct pair, and blends these into the image a scanline at a time. This works
 * because vertical lines depend on x alone and horizontal ones on y alone, so only crossings need
 * both. GridShader validates and keeps the source, but withUniforms passes on just the uniforms,
 * and the pixels come from the C++ here.
 */
#include "rendering/background/background_grid_shader.h"

#include "rendering/canvas/byte_mul.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <regex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace vel {

namespace {

// Source-over for premultiplied pixels. Adding whole words relies on no channel of src exceeding
// its alpha, or a sum could carry into the next byte.
inline std::uint32_t over(std::uint32_t src, std::uint32_t dst)
{
    const std::uint32_t inverse = 255u - (src >> 24);
    return inverse == 0 ? src : src + byteMul(dst, inverse);
}

// A constant colour source-over a run of pixels; neighbouring pixels are mostly alike, so the last result
// is reused.
void blendRun(std::uint32_t* line, int count, std::uint32_t src)
{
    if (count <= 0 || src == 0)
        return;
    if ((src >> 24) == 255u) {
        std::fill(line, line + count, src);
        return;
    }
    const std::uint32_t inverse = 255u - (src >> 24);
    // The complement differs from the first pixel, so the first pass computes a result instead of
    // using the placeholder in lastOut.
    std::uint32_t lastIn = ~line[0];
    std::uint32_t lastOut = 0;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t d = line[i];
        if (d != lastIn) {
            lastIn = d;
            lastOut = src + byteMul(d, inverse);
        }
        line[i] = lastOut;
    }
}

struct Rgba {
    double r, g, b, a;
};

// A non-finite uniform becomes 0, since std::clamp would let NaN through.
double clamp01(float v)
{
    return std::isfinite(v) ? std::clamp(static_cast<double>(v), 0.0, 1.0) : 0.0;
}

// GLSL's smoothstep.
double smoothstep(double edge0, double edge1, double x)
{
    if (!(edge1 != edge0))
        return x >= edge1 ? 1.0 : 0.0;
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

int toByte(double unit)
{
    return static_cast<int>(std::lround(std::clamp(unit, 0.0, 1.0) * 255.0));
}

// Major at a2 over minor at a1, premultiplied and packed.
std::uint32_t composite(double a1, double a2, const Rgba& minor, const Rgba& major)
{
    // With a1 and a2 both 0.5, alpha is 0.5 + 0.5 * 0.5 = 0.75, stored as 191. Capping each
    // channel at A below keeps the premultiplied rule that no colour exceeds its alpha, on which
    // over and kUnset depend.
    const double alpha = a2 + a1 * (1 - a2);
    const int A = toByte(alpha);
    if (A == 0)
        return 0;
    auto channel = [&](double mi, double ma) { return std::min(A, toByte(ma * a2 + mi * a1 * (1 - a2))); };
    return (static_cast<std::uint32_t>(A) << 24) | (static_cast<std::uint32_t>(channel(minor.r, major.r)) << 16)
        | (static_cast<std::uint32_t>(channel(minor.g, major.g)) << 8)
        | static_cast<std::uint32_t>(channel(minor.b, major.b));
}

// The coverages of one pixel row or column, in 1/255 steps, as an index into a table of distinct pairs.
struct CoverageKeys {
    std::vector<int> keyOf;                // per pixel; -1 where neither kind of line reaches
    std::vector<std::pair<int, int>> pairs; // (minor, major) per key
};

// Pixel p spans (p - shift) / scale to (p + 1 - shift) / scale in grid units. At scale 2, shift 5,
// cell 10 and minor width 0.5, pixel 25 spans 10 to 10.5, half of it under the line at 10, so its
// minor value is 128. Pixel 24 gets the same pair and shares the key.
CoverageKeys coverageKeys(int first, int count, double scale, double shift, double cell, double minorWidth,
                          double majorPeriod, double majorWidth)
{
    CoverageKeys out;
    out.keyOf.assign(static_cast<std::size_t>(count), -1);
    std::unordered_map<int, int> index;
    for (int i = 0; i < count; ++i) {
        double lo = (first + i - shift) / scale;
        double hi = (first + i + 1 - shift) / scale;
        // A mirrored axis has a negative scale, which reverses the ends.
        if (lo > hi)
            std::swap(lo, hi);
        const int minor = minorWidth > 0 ? toByte(gridLineCoverage(lo, hi, cell, minorWidth)) : 0;
        const int major = majorWidth > 0 ? toByte(gridLineCoverage(lo, hi, majorPeriod, majorWidth)) : 0;
        if (minor == 0 && major == 0)
            continue;
        const int packed = minor | (major << 8);
        auto [it, added] = index.emplace(packed, static_cast<int>(out.pairs.size()));
        if (added)
            out.pairs.emplace_back(minor, major);
        out.keyOf[static_cast<std::size_t>(i)] = it->second;
    }
    return out;
}

} // namespace

// Gives the share of lo to hi covered by lines centred on multiples of period: for 10 to 10.5,
// period 10 and width 0.5 it is 0.25 / 0.5 = 0.5. The sum visits just the lines that can reach the
// footprint and is capped at 1, because lines wider than the period overlap.
double gridLineCoverage(double lo, double hi, double period, double width)
{
    const double span = hi - lo;
    if (!(period > 0) || !(width > 0) || !(span > 0) || !std::isfinite(lo) || !std::isfinite(hi))
        return 0.0;
    const double half = width / 2;
    // A footprint across many periods sees the average.
    if (span > 64 * period)
        return std::min(1.0, width / period);
    double covered = 0;
    for (double n = std::ceil((lo - half) / period); n * period - half < hi; n += 1) {
        const double c = n * period;
        covered += std::max(0.0, std::min(hi, c + half) - std::max(lo, c - half));
    }
    return std::min(1.0, covered / span);
}

void GridShaderFill::shadeInto(QImage& image, const QRect& requested, const QTransform& toImage) const
{
    // Clipped to the image because pixels are written without bounds checks below. Only the scale
    // and shift of toImage are read, so it must not rotate or shear.
    const QRect area = requested & image.rect();
    const double ax = toImage.m11(), bx = toImage.dx(), ay = toImage.m22(), by = toImage.dy();
    if (area.isEmpty() || !std::isfinite(ax) || !std::isfinite(ay) || ax == 0 || ay == 0 || !std::isfinite(bx)
        || !std::isfinite(by))
        return;
    const GridUniforms& u = uniforms_;
    const double scale = u[0], cell = u[1], every = u[2];
    const Rgba minor{clamp01(u[7]), clamp01(u[8]), clamp01(u[9]), clamp01(u[10])};
    const Rgba major{clamp01(u[11]), clamp01(u[12]), clamp01(u[13]), clamp01(u[14])};
    // Minor lines fade with the cell's size on screen: with edges 3 and 12, a cell of 7.5 pixels
    // gives t = 0.5 and half the alpha.
    const double minorAlpha = minor.a * smoothstep(u[6], u[5], scale * cell);
    const double majorAlpha = major.a;
    // Lines too faint to change a pixel cost nothing.
    const double minorWidth = minorAlpha * 255 >= 0.5 ? static_cast<double>(u[3]) : 0.0;
    const double majorWidth = majorAlpha * 255 >= 0.5 ? static_cast<double>(u[4]) : 0.0;
    const double majorPeriod = cell * every;

    const CoverageKeys cols = coverageKeys(area.left(), area.width(), ax, bx, cell, minorWidth, majorPeriod, majorWidth);
    const CoverageKeys rows = coverageKeys(area.top(), area.height(), ay, by, cell, minorWidth, majorPeriod, majorWidth);

    auto sourceFor = [&](int minorCover, int majorCover) {
        return composite(minorCover / 255.0 * minorAlpha, majorCover / 255.0 * majorAlpha, minor, major);
    };
    std::vector<std::uint32_t> colSource(cols.pairs.size());
    for (std::size_t k = 0; k < cols.pairs.size(); ++k)
        colSource[k] = sourceFor(cols.pairs[k].first, cols.pairs[k].second);
    std::vector<std::uint32_t> rowSource(rows.pairs.size());
    for (std::size_t k = 0; k < rows.pairs.size(); ++k)
        rowSource[k] = sourceFor(rows.pairs[k].first, rows.pairs[k].second);

    // Columns some vertical line reaches, with their source and the last pixel they blended (a value no
    // pixel has until the first).
    struct Column {
        int x;
        int key;
        std::uint32_t source;
        std::uint32_t lastOut;
        std::uint64_t lastIn;
    };
    // One above the largest 32-bit pixel, so the first comparison in each column fails and a blend
    // is computed.
    constexpr std::uint64_t kNothingYet = std::uint64_t{1} << 32;
    std::vector<Column> active;
    // Built from left to right; rows with a horizontal line rely on ascending x to find the runs
    // between columns.
    for (int i = 0; i < area.width(); ++i) {
        const int key = cols.keyOf[static_cast<std::size_t>(i)];
        if (key >= 0 && colSource[static_cast<std::size_t>(key)] != 0)
            active.push_back({i, key, colSource[static_cast<std::size_t>(key)], 0, kNothingYet});
    }

    // Where a vertical and a horizontal line cross, each covers its union of the pixel.
    constexpr std::uint32_t kUnset = 1; // no premultiplied colour has blue above its alpha
    std::vector<std::uint32_t> crossing(rows.pairs.size() * cols.pairs.size(), kUnset);
    auto crossingSource = [&](int rowKey, int colKey) {
        std::uint32_t& cached = crossing[static_cast<std::size_t>(rowKey) * cols.pairs.size() + static_cast<std::size_t>(colKey)];
        if (cached == kUnset) {
            // Minor and major coverages are united separately: 0.5 and 0.5 give 0.5 + 0.5 - 0.25 =
            // 0.75.
            auto unite = [](int a, int b) {
                const double x = a / 255.0, y = b / 255.0;
                return x + y - x * y;
            };
            const auto& r = rows.pairs[static_cast<std::size_t>(rowKey)];
            const auto& c = cols.pairs[static_cast<std::size_t>(colKey)];
            cached = composite(unite(r.first, c.first) * minorAlpha, unite(r.second, c.second) * majorAlpha, minor, major);
        }
        return cached;
    };

    // Bottom up: whatever filled the area just before went top down, so its last rows are still cached.
    const int width = area.width();
    for (int y = area.height() - 1; y >= 0; --y) {
        // The image must hold 32-bit premultiplied pixels with alpha in the top byte, since over
        // and blendRun read them that way.
        auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(area.top() + y)) + area.left();
        const int rowKey = rows.keyOf[static_cast<std::size_t>(y)];
        const std::uint32_t across = rowKey >= 0 ? rowSource[static_cast<std::size_t>(rowKey)] : 0;
        // A row without a visible horizontal line touches only the active columns. Each keeps its
        // last input and result across rows, so equal pixels down a column are blended once.
        if (across == 0) {
            for (Column& c : active) {
                std::uint32_t& d = line[c.x];
                if (d != c.lastIn) {
                    c.lastIn = d;
                    c.lastOut = over(c.source, d);
                }
                d = c.lastOut;
            }
            continue;
        }
        // start is the first pixel not yet painted. Gaps get the row's colour and each active
        // column one crossing colour, so no pixel is blended twice.
        int start = 0;
        for (const Column& c : active) {
            blendRun(line + start, c.x - start, across);
            line[c.x] = over(crossingSource(rowKey, c.key), line[c.x]);
            start = c.x + 1;
        }
        blendRun(line + start, width - start, across);
    }
}

// Throws when the text declares an unexpected number of floats or has no main function, so a
// mismatched asset is rejected before any fill is made from it.
std::shared_ptr<const GridShader> GridShader::fromSource(std::string source)
{
    // Count the float components the program's uniforms take, in declaration order.
    static const std::regex declaration(R"(\buniform\s+(?:(?:highp|mediump|lowp)\s+)?(float|vec2|vec3|vec4)\s+\w+)");
    int floats = 0;
    for (auto it = std::sregex_iterator(source.begin(), source.end(), declaration); it != std::sregex_iterator(); ++it) {
        const std::string type = (*it)[1].str();
        // The fourth character of a vector type is its size, so a float and a vec4 together count
        // 5.
        floats += type == "float" ? 1 : type[3] - '0';
    }
    if (floats != kGridShaderUniformCount)
        throw std::runtime_error(std::string(kGridShaderAsset) + " declares " + std::to_string(floats)
                                 + " float uniforms, expected " + std::to_string(kGridShaderUniformCount));
    if (source.find("void main") == std::string::npos)
        throw std::runtime_error(std::string(kGridShaderAsset) + " has no main function");
    return std::shared_ptr<const GridShader>(new GridShader(std::move(source)));
}

std::shared_ptr<const PaintShader> GridShader::withUniforms(const GridUniforms& uniforms) const
{
    return std::make_shared<const GridShaderFill>(uniforms);
}

UiFuture<std::string> loadShaderAssetFromResources(const std::string& asset, UiTasks& tasks)
{
    // The name is captured by value because the task may outlive the caller's string. The ":/"
    // prefix selects Qt's compiled-in resources.
    return tasks.runOnWorker<std::string>([asset]() {
        QFile file(QStringLiteral(":/") + QString::fromStdString(asset));
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read " + asset + ": " + file.errorString().toStdString());
        return file.readAll().toStdString();
    });
}

} // namespace vel
