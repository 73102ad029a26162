#include "rendering/canvas/sprite_blend.h"

#include <QImage>

#include <algorithm>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VEL_SPRITE_AVX2 1
#endif

namespace vel {
namespace {

// The columns first ... end - 1 of a sprite row hold every pixel with any alpha.
struct Span {
    int first = 0;
    int end = 0;
};

struct SpriteRows {
    const uchar* bits;
    qsizetype stride;
    std::vector<Span> spans;
    int top = 0;    // the first row with ink
    int bottom = -1; // the last
};

// Whether any of the four pixels from `at` has alpha; the scalar test where SSE2 is missing.
inline bool anyInked4(const std::uint32_t* at)
{
#if defined(__SSE2__)
    const __m128i alpha = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)),
        _mm_set1_epi32(static_cast<int>(0xFF000000u)));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(alpha, _mm_setzero_si128())) != 0xFFFF;
#else
    return ((at[0] | at[1] | at[2] | at[3]) >> 24) != 0;
#endif
}

SpriteRows rowsOf(const QImage& sprite)
{
    SpriteRows rows{sprite.constBits(), sprite.bytesPerLine(), std::vector<Span>(static_cast<std::size_t>(sprite.height())), 0, -1};
    bool any = false;
    const int width = sprite.width();
    for (int y = 0; y < sprite.height(); ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(rows.bits + y * rows.stride);
        // Four pixels at a time over the empty lead and tail, then pixel by pixel to the ink.
        int first = 0;
        while (first + 4 <= width && !anyInked4(row + first))
            first += 4;
        while (first < width && (row[first] >> 24) == 0)
            ++first;
        int end = width;
        while (end - 4 >= first && !anyInked4(row + end - 4))
            end -= 4;
        while (end > first && (row[end - 1] >> 24) == 0)
            --end;
        rows.spans[static_cast<std::size_t>(y)] = first < end ? Span{first, end} : Span{};
        if (first < end) {
            if (!any)
                rows.top = y;
            rows.bottom = y;
            any = true;
        }
    }
    return rows;
}

// Source-over of premultiplied pixels, rounded as Qt's raster blend rounds.
inline std::uint32_t overPremultiplied(std::uint32_t src, std::uint32_t dst)
{
    const std::uint32_t ia = 255 - (src >> 24);
    std::uint32_t rb = (dst & 0xff00ffu) * ia;
    rb = ((rb + ((rb >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
    std::uint32_t ag = ((dst >> 8) & 0xff00ffu) * ia;
    ag = (ag + ((ag >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
    return src + (rb | ag);
}

inline void blendScalar(const std::uint32_t* from, std::uint32_t* to, int n)
{
    for (int x = 0; x < n; ++x) {
        const std::uint32_t src = from[x];
        const std::uint32_t alpha = src >> 24;
        if (alpha == 255)
            to[x] = src;
        else if (alpha != 0)
            to[x] = overPremultiplied(src, to[x]);
    }
}

#if defined(__SSE2__)
// Four pixels at once, with the same rounding.
inline void overPremultiplied4(const std::uint32_t* from, std::uint32_t* to)
{
    const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i zero = _mm_setzero_si128();
    const __m128i alpha = _mm_srli_epi32(src, 24);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, zero)) == 0xffff)
        return;
    const __m128i dst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to));
    const __m128i ia = _mm_sub_epi32(_mm_set1_epi32(255), alpha);
    const __m128i ia2 = _mm_or_si128(ia, _mm_slli_epi32(ia, 16));
    const __m128i half = _mm_set1_epi16(0x80);
    const auto byteMul = [&](__m128i pixels, __m128i a) {
        __m128i t = _mm_mullo_epi16(pixels, a);
        t = _mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), half);
        return _mm_srli_epi16(t, 8);
    };
    const __m128i low = byteMul(_mm_unpacklo_epi8(dst, zero), _mm_unpacklo_epi32(ia2, ia2));
    const __m128i high = byteMul(_mm_unpackhi_epi8(dst, zero), _mm_unpackhi_epi32(ia2, ia2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_add_epi8(src, _mm_packus_epi16(low, high)));
}
#endif

inline void blendRow(const std::uint32_t* from, std::uint32_t* to, int n)
{
    int x = 0;
#if defined(__SSE2__)
    for (; x + 4 <= n; x += 4)
        overPremultiplied4(from + x, to + x);
#endif
    blendScalar(from + x, to + x, n - x);
}

// The part of one sprite with its top left at `at` inside `area` (pixels of the image), row by row over
// the row's span only. A macro, so that each kernel's function holds the loop with its row code inlined
// (a call per row costs as much as blending a short row; a template instance could not take the
// kernel's instructions).
#define VEL_BLEND_AREA(ROW)                                                                                   \
    do {                                                                                                       \
        const int top = std::max(area.top(), at.y() + sprite.top);                                             \
        const int bottom = std::min(area.bottom(), at.y() + sprite.bottom);                                    \
        for (int y = top; y <= bottom; ++y) {                                                                  \
            const Span span = sprite.spans[static_cast<std::size_t>(y - at.y())];                              \
            const int left = std::max(area.left(), at.x() + span.first);                                       \
            const int right = std::min(area.right() + 1, at.x() + span.end);                                   \
            if (left >= right)                                                                                 \
                continue;                                                                                      \
            const auto* from = reinterpret_cast<const std::uint32_t*>(sprite.bits + (y - at.y()) * sprite.stride) \
                + (left - at.x());                                                                             \
            ROW(from, reinterpret_cast<std::uint32_t*>(bits + y * stride) + left, right - left);               \
        }                                                                                                      \
    } while (false)

void blendAreaPlain(uchar* bits, qsizetype stride, const SpriteRows& sprite, QPoint at, const QRect& area)
{
    VEL_BLEND_AREA(blendRow);
}

#if defined(VEL_SPRITE_AVX2)
// A byte shuffle that puts each pixel's alpha into the low byte of both its 16-bit halves and zeroes the
// high bytes.
alignas(16) constexpr std::int8_t kAlphaTwice[16] = {3, -128, 3, -128, 7, -128, 7, -128, 11, -128, 11, -128, 15, -128, 15, -128};

// Eight pixels at once, with the same rounding; the last few of a row through a mask, so that no pixel
// outside the row is read or written.
__attribute__((target("avx2"))) inline __m256i over8(__m256i src, __m256i dst)
{
    // Each channel in a 16-bit lane of its own, without unpacking: red and blue in place, alpha and green
    // shifted down; 255 - alpha in both lanes of the pixel.
    const __m256i lowBytes = _mm256_set1_epi32(0x00ff00ff);
    const __m256i alphaTwice = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kAlphaTwice)));
    const __m256i ia = _mm256_xor_si256(_mm256_shuffle_epi8(src, alphaTwice), lowBytes);
    const __m256i half = _mm256_set1_epi16(0x80);
    __m256i rb = _mm256_mullo_epi16(_mm256_and_si256(dst, lowBytes), ia);
    __m256i ag = _mm256_mullo_epi16(_mm256_srli_epi16(dst, 8), ia);
    rb = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(rb, _mm256_srli_epi16(rb, 8)), half), 8);
    ag = _mm256_andnot_si256(lowBytes, _mm256_add_epi16(_mm256_add_epi16(ag, _mm256_srli_epi16(ag, 8)), half));
    return _mm256_add_epi8(src, _mm256_or_si256(rb, ag));
}

__attribute__((target("avx2"), always_inline)) inline void blendRowAvx2(const std::uint32_t* from, std::uint32_t* to, int n)
{
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m256i src = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + x));
        const __m256i dst = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(to + x));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + x), over8(src, dst));
    }
    if (x < n) {
        const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const auto* f = reinterpret_cast<const int*>(from + x);
        auto* t = reinterpret_cast<int*>(to + x);
        _mm256_maskstore_epi32(t, mask, over8(_mm256_maskload_epi32(f, mask), _mm256_maskload_epi32(t, mask)));
    }
}

__attribute__((target("avx2"))) void blendAreaAvx2(uchar* bits, qsizetype stride, const SpriteRows& sprite, QPoint at, const QRect& area)
{
    VEL_BLEND_AREA(blendRowAvx2);
}
#endif

#if defined(VEL_SPRITE_AVX2)
// GCC's own AVX-512 headers start masked shifts and unpacks from an undefined vector and warn about it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define VEL_AVX512 __attribute__((target("avx512f,avx512bw")))
// Sixteen pixels at once; a row of a node target's width is one or two steps, the last through a mask.
VEL_AVX512 inline __m512i over16(__m512i src, __m512i dst)
{
    // As over8: no unpacking, each channel in a 16-bit lane.
    const __m512i lowBytes = _mm512_set1_epi32(0x00ff00ff);
    const __m512i alphaTwice = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(kAlphaTwice)));
    const __m512i ia = _mm512_xor_si512(_mm512_shuffle_epi8(src, alphaTwice), lowBytes);
    const __m512i half = _mm512_set1_epi16(0x80);
    __m512i rb = _mm512_mullo_epi16(_mm512_and_si512(dst, lowBytes), ia);
    __m512i ag = _mm512_mullo_epi16(_mm512_srli_epi16(dst, 8), ia);
    rb = _mm512_srli_epi16(_mm512_add_epi16(_mm512_add_epi16(rb, _mm512_srli_epi16(rb, 8)), half), 8);
    ag = _mm512_add_epi16(_mm512_add_epi16(ag, _mm512_srli_epi16(ag, 8)), half);
    // (ag & ~lowBytes) | rb
    return _mm512_add_epi8(src, _mm512_ternarylogic_epi32(ag, lowBytes, rb, 0xBA));
}

VEL_AVX512 __attribute__((always_inline)) inline void blendRowAvx512(const std::uint32_t* from, std::uint32_t* to, int n)
{
    int x = 0;
    for (; x + 16 <= n; x += 16)
        _mm512_storeu_si512(to + x, over16(_mm512_loadu_si512(from + x), _mm512_loadu_si512(to + x)));
    if (x < n) {
        const __mmask16 mask = static_cast<__mmask16>((1u << (n - x)) - 1);
        const __m512i src = _mm512_maskz_loadu_epi32(mask, from + x);
        const __m512i dst = _mm512_maskz_loadu_epi32(mask, to + x);
        _mm512_mask_storeu_epi32(to + x, mask, over16(src, dst));
    }
}

VEL_AVX512 void blendAreaAvx512(uchar* bits, qsizetype stride, const SpriteRows& sprite, QPoint at, const QRect& area)
{
    VEL_BLEND_AREA(blendRowAvx512);
}
#undef VEL_AVX512
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

#undef VEL_BLEND_AREA

using AreaBlend = void (*)(uchar*, qsizetype, const SpriteRows&, QPoint, const QRect&);

AreaBlend areaBlend(SpriteKernel kernel)
{
#if defined(VEL_SPRITE_AVX2)
    if (kernel == SpriteKernel::automatic) {
        static const SpriteKernel best = spriteKernelSupported(SpriteKernel::avx512) ? SpriteKernel::avx512
            : spriteKernelSupported(SpriteKernel::avx2)                             ? SpriteKernel::avx2
                                                                                    : SpriteKernel::plain;
        kernel = best;
    }
    if (kernel == SpriteKernel::avx512 && spriteKernelSupported(kernel))
        return blendAreaAvx512;
    if (kernel == SpriteKernel::avx2 && spriteKernelSupported(kernel))
        return blendAreaAvx2;
#else
    (void)kernel;
#endif
    return blendAreaPlain;
}

} // namespace

bool spriteKernelSupported(SpriteKernel kernel)
{
    switch (kernel) {
    case SpriteKernel::automatic:
    case SpriteKernel::plain:
        return true;
#if defined(VEL_SPRITE_AVX2)
    case SpriteKernel::avx2:
        return __builtin_cpu_supports("avx2");
    case SpriteKernel::avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#else
    default:
        return false;
#endif
    }
    return false;
}

void blendSprites(QImage& image, const QImage& sprite, const std::vector<QPoint>& corners, const QRect& clip, SpriteKernel kernel)
{
    if (corners.empty() || clip.isEmpty() || sprite.isNull())
        return;
    const SpriteRows rows = rowsOf(sprite);
    if (rows.bottom < rows.top)
        return;
    // Every sprite in order, band by band: a band of the image stays in cache while the sprites over it
    // are blended, and each pixel still sees the sprites in their order.
    constexpr int kBand = 32;
    const int bandCount = (clip.height() + kBand - 1) / kBand;
    const auto bandsOf = [&](QPoint at, auto&& visit) {
        const int top = std::max(at.y() + rows.top, clip.top());
        const int bottom = std::min(at.y() + rows.bottom, clip.bottom());
        if (top > bottom || at.x() > clip.right() || at.x() + sprite.width() <= clip.left())
            return;
        for (int b = (top - clip.top()) / kBand; b <= (bottom - clip.top()) / kBand; ++b)
            visit(static_cast<std::size_t>(b));
    };
    // The sprites of each band in their order, sorted by counting.
    std::vector<std::uint32_t> starts(static_cast<std::size_t>(bandCount) + 1, 0);
    for (const QPoint& at : corners)
        bandsOf(at, [&](std::size_t band) { ++starts[band + 1]; });
    for (std::size_t b = 1; b < starts.size(); ++b)
        starts[b] += starts[b - 1];
    std::vector<std::uint32_t> order(starts.back());
    std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
    for (std::uint32_t i = 0; i < corners.size(); ++i)
        bandsOf(corners[i], [&](std::size_t band) { order[next[band]++] = i; });

    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const AreaBlend blend = areaBlend(kernel);
    for (int b = 0; b < bandCount; ++b) {
        const QRect area = clip & QRect(clip.left(), clip.top() + b * kBand, clip.width(), kBand);
        for (std::uint32_t k = starts[static_cast<std::size_t>(b)]; k < starts[static_cast<std::size_t>(b) + 1]; ++k)
            blend(bits, stride, rows, corners[order[k]], area);
    }
}

} // namespace vel
