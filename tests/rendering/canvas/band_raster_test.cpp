/*
 * Checks the band fills pixel for pixel, with no tolerance. referenceBand shades a straight band
 * the slow way, one distance per pixel, and blendStraightBands must turn the same patterned
 * background into the same image. A second test sets fills of straight, curved and
 * rounded-rectangle bands against each other, a repeated one against one made after a different
 * fill. The fills blend into the image they are given, so each comparison starts from newly made
 * backgrounds.
 */
#include "rendering/canvas/band_raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace vel;

namespace {

// Scales each of the four bytes by a / 255, rounded, for a from 0 to 255. A byte of 255 with a =
// 128 gives c = 32640, then (32640 + 127 + 128) >> 8 = 128. With a = 255 each byte comes back
// unchanged.
std::uint32_t byteMulRef(std::uint32_t x, std::uint32_t a)
{
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t c = ((x >> shift) & 0xffu) * a;
        out |= (((c + (c >> 8) + 0x80u) >> 8) & 0xffu) << shift;
    }
    return out;
}

// Each pixel shaded on its own by its centre's distance to the segment, blended source-over.
void referenceBand(QImage& image, const QRect& clip, const StraightBand& band, std::uint32_t colour)
{
    const Point d = band.b - band.a;
    const double length2 = dot(d, d);
    // A band of no length has no direction: zero here keeps t at 0, so distances run from band.a
    // and the band becomes a ring or disc instead of a division by zero.
    const double along = length2 > 0 ? 1 / length2 : 0;
    for (int y = clip.top(); y <= clip.bottom(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = clip.left(); x <= clip.right(); ++x) {
            const Point p(x + 0.5 - band.a.x, y + 0.5 - band.a.y);
            const double t = std::clamp((p.x * d.x + p.y * d.y) * along, 0.0, 1.0);
            const double ex = p.x - d.x * t;
            const double ey = p.y - d.y * t;
            const double distance = std::sqrt(ex * ex + ey * ey);
            const auto clamp01 = [](double v) { return std::clamp(v, 0.0, 1.0); };
            // A disc of the outer radius less one of the inner, each fading over one pixel. With
            // radii 3 and 6, distance 4 gives 1 - 0 and distance 6 gives 0.5 - 0. An inner radius
            // of 0 still leaves the centre half covered, while -1 leaves no hole.
            const double coverage = clamp01(band.outer - distance + 0.5) - clamp01(band.inner - distance + 0.5);
            if (!(coverage > 0))
                continue;
            const std::uint32_t src = byteMulRef(colour, static_cast<std::uint32_t>(coverage * 255 + 0.5));
            // The bytes can be added as one integer because the colour and the pixels are
            // premultiplied: no channel exceeds its alpha, so no sum passes 255 and carries into
            // the next byte.
            row[x] = src + byteMulRef(row[x], 255 - (src >> 24));
        }
    }
}

// A background with every channel varying, so that a pixel blended differently shows.
QImage patterned(int seed = 0)
{
    QImage image(120, 90, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The alpha wraps within 0 to 255 and scales the other channels, which keeps the pixel
            // validly premultiplied. At x = 10, y = 0 with seed 0 it is 70, giving red 70 * 50 /
            // 255 = 13 and blue 35.
            const int a = (x * 7 + y * (3 + seed) + seed * 41) % 256;
            image.setPixel(x, y, qRgba(a * ((x * 5) % 256) / 255, a * ((y * 11) % 256) / 255, a / 2, a));
        }
    }
    return image;
}

// The fast fill (whole runs of fully covered pixels) gives every pixel exactly what shading each on its
// own gives, whatever the band's slope, width and clip, blended on one thread or on several, first or
// repeated.
TEST(BandRaster, StraightBandsMatchShadingEachPixel)
{
    struct Case {
        const char* name;
        StraightBand band;
    } cases[] = {
        {"level", {{10.3, 40.2}, {100.7, 40.2}, 3, 6}},
        {"steep", {{30.1, 5.5}, {41.9, 84.0}, 3, 6}},
        {"diagonal", {{5, 5}, {110, 85}, 2.2, 5.4}},
        {"nearly level", {{-20, 30.5}, {150, 30.5001}, 4, 7}},
        {"nearly upright", {{60.5, -10}, {60.5003, 100}, 4, 7}},
        {"a dot", {{60.25, 45.75}, {60.25, 45.75}, 3, 6}},
        {"a disc centred on a pixel", {{60.5, 45.5}, {60.5, 45.5}, -1, 2.5}},
        {"from the very centre of a pixel", {{60.5, 45.5}, {60.5, 45.5}, 0, 2.5}},
        {"thinner than a pixel", {{10, 60}, {100, 20}, 3, 3.6}},
        {"no hole", {{20, 70}, {90, 75}, 0, 4}},
        {"wide", {{15, 45}, {105, 50}, 10.5, 30.25}},
        {"off the image", {{-40, -30}, {200, 120}, 3, 6}},
    };
    const QRect clips[] = {QRect(0, 0, 120, 90), QRect(17, 11, 63, 52)};
    for (const Case& c : cases) {
        for (const std::uint32_t colour : {0xFFDDEAFFu, 0x80402010u}) {
            for (const QRect& clip : clips) {
                QImage reference = patterned();
                referenceBand(reference, clip & reference.rect(), c.band, colour);
                // The second pass asks for the same band, clip and colour again, so it is a
                // repeated fill as well as a single-threaded one.
                for (const int threads : {3, 1}) {
                    QImage fast = patterned();
                    blendStraightBands(fast, clip, {c.band}, colour, threads);
                    int differing = 0;
                    // The whole image is compared, not just the clip, so a pixel written outside
                    // the clip counts too.
                    for (int y = 0; y < fast.height(); ++y) {
                        for (int x = 0; x < fast.width(); ++x)
                            differing += fast.pixel(x, y) != reference.pixel(x, y) ? 1 : 0;
                    }
                    EXPECT_EQ(differing, 0) << c.name << " colour " << std::hex << colour << std::dec << " clip "
                                            << clip.x() << "," << clip.y() << " on " << threads << " threads";
                }
            }
        }
    }
}

int differingPixels(const QImage& a, const QImage& b)
{
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x)
            differing += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    }
    return differing;
}

// The same bands filled again (a repaint of an unchanged selection) over other pixels: exactly what a
// fill from scratch over those pixels gives, the bands' own shades blended over what is there.
template <class Band, class Fill>
void expectRepeatedFillMatchesAFreshOne(const char* name, const Band& band, const Band& other, Fill fill)
{
    const QRect clip(0, 0, 120, 90);
    const std::uint32_t colour = 0xC0603018u;
    QImage first = patterned(0);
    // Only there to make the next fill a repeat; its image is not looked at.
    fill(first, clip, std::vector<Band>{band}, colour, 1);
    QImage repeated = patterned(1);
    fill(repeated, clip, std::vector<Band>{band}, colour, 1);
    QImage scratch = patterned(0);
    fill(scratch, clip, std::vector<Band>{other}, colour, 1); // another fill in between: the next starts afresh
    QImage fresh = patterned(1);
    fill(fresh, clip, std::vector<Band>{band}, colour, 1);
    EXPECT_GT(differingPixels(fresh, patterned(1)), 100) << name << ": the band is drawn";
    EXPECT_EQ(differingPixels(repeated, fresh), 0) << name;
    QImage moved = patterned(1);
    // Cuts the clip to x below 90, so a band passed to this helper has to paint something further
    // right for the images to differ.
    fill(moved, clip.adjusted(0, 0, -30, 0), std::vector<Band>{band}, colour, 1);
    EXPECT_GT(differingPixels(moved, fresh), 0) << name << ": another clip is another fill";
}

TEST(BandRaster, ARepeatedFillMatchesAFreshOne)
{
    expectRepeatedFillMatchesAFreshOne("straight", StraightBand{{10.3, 40.2}, {100.7, 70.2}, 3, 6},
                                       StraightBand{{20, 20}, {60, 20}, 3, 6}, blendStraightBands);
    CurvedBand curve;
    curve.arcs[0] = BandArc{{60, 45}, 30, 0.3, 2.5};
    curve.inner = 3;
    curve.outer = 6;
    CurvedBand other = curve;
    other.arcs[0].r = 20;
    expectRepeatedFillMatchesAFreshOne("curved", curve, other, blendCurvedBands);
    const RoundedRectBand rounded{{60.3, 44.8}, 30, 18, 9, std::cos(0.4), std::sin(0.4), -1.5, 1.5};
    RoundedRectBand otherRounded = rounded;
    otherRounded.halfWidth = 20;
    expectRepeatedFillMatchesAFreshOne("rounded", rounded, otherRounded, blendRoundedRectBands);
}

} // namespace
