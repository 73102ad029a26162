// Glyph halo bands: one band for a label glyph at zoom 4, distance fields of growing size (the transform
// must stay linear in the pixels), and the paint-time lookups of the glyph cache.

#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/glyph_decode_cache.h"
#include "rendering/glyph_distance_field.h"
#include "rendering/glyph_effect_cache.h"

#include <QBuffer>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cmath>

using namespace vel;

namespace {

QImage disc(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawEllipse(QRectF(0, 0, side, side));
    return image;
}

const QByteArray kStar = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 100'>"
                         "<polygon points='50,5 61,38 95,38 67,59 78,92 50,72 22,92 33,59 5,38 39,38'/></svg>";

// A label glyph 11 px tall at zoom 4 is a 44 × 44 device-pixel box; the white halo reaches 1.25 world
// units (5 device pixels) out. At twice the device resolution: an 88 px box, padding 13, radii 0 and 10.
constexpr int kBox = 88;
constexpr int kPad = 13;
constexpr double kOuter = 10;

void BM_BandForLabelGlyphAtZoom4_Raster(benchmark::State& state)
{
    const GlyphBandSource source{disc(64), nullptr, QSizeF(64, 64), std::nullopt};
    for (auto _ : state)
        benchmark::DoNotOptimize(buildGlyphBandImage(source, kBox, kBox, kPad, 0, kOuter));
}
BENCHMARK(BM_BandForLabelGlyphAtZoom4_Raster)->Unit(benchmark::kMicrosecond);

void BM_BandForLabelGlyphAtZoom4_Svg(benchmark::State& state)
{
    const SvgGlyph svg = loadSvgGlyph(kStar);
    const GlyphBandSource source{QImage(), svg.picture, svg.sourceSize, svg.visibleBounds};
    for (auto _ : state)
        benchmark::DoNotOptimize(buildGlyphBandImage(source, kBox, kBox, kPad, 0, kOuter));
}
BENCHMARK(BM_BandForLabelGlyphAtZoom4_Svg)->Unit(benchmark::kMicrosecond);

// The mask of the star glyph drawn into an N × N band field: the glyph box with the halo's padding around
// it, as a label glyph at a high zoom gives.
std::vector<std::uint8_t> starMask(int n)
{
    const SvgGlyph svg = loadSvgGlyph(kStar);
    QImage raster(n, n, QImage::Format_ARGB32_Premultiplied);
    raster.fill(Qt::transparent);
    {
        QPainterCanvas canvas(raster);
        const double pad = n * 0.04;
        canvas.translate(pad, pad);
        canvas.scale((n - 2 * pad) / svg.visibleBounds.width(), (n - 2 * pad) / svg.visibleBounds.height());
        canvas.translate(-svg.visibleBounds.left(), -svg.visibleBounds.top());
        canvas.drawPicture(*svg.picture);
    }
    std::vector<std::uint8_t> mask(std::size_t(n) * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            mask[std::size_t(y) * n + x] = qAlpha(raster.pixel(x, y)) > 16;
    return mask;
}

// Ink in every row and every column (a disc with specks scattered over the whole field): no line of
// either pass can be skipped.
std::vector<std::uint8_t> speckledMask(int n)
{
    std::vector<std::uint8_t> mask(std::size_t(n) * n, 0);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            if (std::hypot(x - n / 2.0, y - n / 2.0) < n / 4.0 || ((x * 7 + y * 13) % 997 == 0))
                mask[std::size_t(y) * n + x] = 1;
    return mask;
}

// A large field splits its passes over two threads: measured in wall time.
void runField(benchmark::State& state, const std::vector<std::uint8_t>& mask, int n)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(GlyphDistanceField::fromAlpha(n, n, mask.data()));
}

void BM_DistanceField_Glyph(benchmark::State& state)
{
    const int n = int(state.range(0));
    runField(state, starMask(n), n);
}
BENCHMARK(BM_DistanceField_Glyph)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DistanceField_InkEverywhere(benchmark::State& state)
{
    const int n = int(state.range(0));
    runField(state, speckledMask(n), n);
}
BENCHMARK(BM_DistanceField_InkEverywhere)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();

// The band image from a ready field.
void BM_BandFromField(benchmark::State& state)
{
    const int n = int(state.range(0));
    const std::vector<std::uint8_t> mask = starMask(n);
    const GlyphDistanceField field = GlyphDistanceField::fromAlpha(n, n, mask.data());
    for (auto _ : state)
        benchmark::DoNotOptimize(field.buildBand(0, n * 0.03));
}
BENCHMARK(BM_BandFromField)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);

struct DecodedGlyph {
    UiTasks tasks{[] {}};
    GlyphDecodeCache cache{tasks};
    GlyphData glyph;

    DecodedGlyph()
    {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        disc(64).save(&buffer, "PNG");
        glyph.id = "glyph_4f1c2a9e-7b3d-4c55-9a0e-2d6b8f1e3c7a";
        glyph.alias = "roundel";
        glyph.bytes = EmbeddedBytes(std::string(png.constData(), std::size_t(png.size())));
        cache.resolve(glyph);
        tasks.drain();
    }
};

void BM_GlyphResolveHit(benchmark::State& state)
{
    DecodedGlyph decoded;
    if (!decoded.cache.resolve(decoded.glyph))
        state.SkipWithError("the glyph did not decode");
    for (auto _ : state)
        benchmark::DoNotOptimize(decoded.cache.resolve(decoded.glyph));
}
BENCHMARK(BM_GlyphResolveHit);

void BM_ResolveBandHit(benchmark::State& state)
{
    DecodedGlyph decoded;
    const GlyphAssetPtr asset = decoded.cache.resolve(decoded.glyph);
    asset->effects->ensureBand(44, 44, 0, 5);
    decoded.tasks.drain();
    for (auto _ : state)
        benchmark::DoNotOptimize(asset->effects->resolveBand(44, 44, 0, 5));
}
BENCHMARK(BM_ResolveBandHit);

} // namespace
