// A shader fill through the QPainter canvas lands exactly where the same fill in a plain colour lands:
// straight into the pixels, through a layer, under a clip path, replayed from a picture, turned.

#include "rendering/canvas/paint_shader.h"

#include "rendering/canvas/picture.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/pixel_support.h"

#include <gtest/gtest.h>

#include <QPainterPath>

#include <functional>
#include <memory>

using namespace vel;
using namespace vel::testing;

namespace {

// Alpha 0xCC is 204, so 51 parts in 255 of what lies beneath still show. A fill that ignored the
// background, or was laid down twice, would therefore change the pixels.
constexpr QRgb kColour = 0xCC3366AAu; // premultiplied-safe: every channel below the alpha

// Paints every pixel of its area in one premultiplied colour, source-over; counts its calls.
class SolidShader final : public PaintShader {
public:
    explicit SolidShader(QRgb colour) : colour_(qPremultiply(colour)) {}
    mutable int calls = 0;
    // The transform goes unused because the colour is the same everywhere. Nothing is clipped
    // here: the area must already lie inside the image, since its rows and columns index the scan
    // lines directly. The method is const, which is why the call counter is mutable.
    void shadeInto(QImage& image, const QRect& area, const QTransform&) const override
    {
        ++calls;
        // Source-over on premultiplied values: the source is added whole and the background is
        // weighted by 255 minus alpha. Over white, red 0x33 premultiplies to 41, the inverse is
        // 51, and the result is 41 + (255 * 51 + 127) / 255 = 92.
        const int inverse = 255 - qAlpha(colour_);
        // QRect's bottom and right name the last row and column inside it, hence <= in both loops.
        for (int y = area.top(); y <= area.bottom(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = area.left(); x <= area.right(); ++x) {
                const QRgb d = row[x];
                auto mix = [&](int s, int dc) { return s + (dc * inverse + 127) / 255; };
                row[x] = qRgba(mix(qRed(colour_), qRed(d)), mix(qGreen(colour_), qGreen(d)), mix(qBlue(colour_), qBlue(d)),
                               mix(qAlpha(colour_), qAlpha(d)));
            }
        }
    }

private:
    QRgb colour_;
};

Paint shaderPaint(const std::shared_ptr<const PaintShader>& shader)
{
    Paint paint;
    paint.shader = shader;
    return paint;
}

struct Case {
    const char* name;
    // Runs once on each of three canvases: shaded, plain and recording. It may leave a layer open,
    // so the drawing canvases live in inner scopes that end before their images are compared.
    std::function<void(Canvas&)> setUp; // transform, clip or layer before the fill
    Rect rect;
    int tolerance;
};

class ShaderFills : public ::testing::TestWithParam<Case> {};

TEST_P(ShaderFills, MatchAPlainFillOfTheSameColour)
{
    const Case& c = GetParam();
    auto shader = std::make_shared<SolidShader>(kColour);
    QImage shaded = whiteImage(120, 90);
    {
        QPainterCanvas canvas(shaded);
        c.setUp(canvas);
        canvas.drawRect(c.rect, shaderPaint(shader));
    }
    QImage plain = whiteImage(120, 90);
    {
        QPainterCanvas canvas(plain);
        c.setUp(canvas);
        canvas.drawRect(c.rect, Paint::fill(Color(kColour)));
    }
    // Without this count the comparison would also pass if the canvas filled with some plain
    // colour and skipped the shader. It is read before the replay below, which uses the same
    // shader and would raise it.
    EXPECT_GE(shader->calls, 1) << c.name;
    EXPECT_LE(maxImageDistance(shaded, plain), c.tolerance) << c.name;

    // Recorded and replayed, the same pixels.
    RecordingCanvas recording;
    c.setUp(recording);
    recording.drawRect(c.rect, shaderPaint(shader));
    const PicturePtr picture = recording.endRecording();
    QImage replayed = whiteImage(120, 90);
    {
        QPainterCanvas canvas(replayed);
        canvas.drawPicture(*picture);
    }
    // Both sides use the shader, so no rounding difference between two ways of filling is allowed
    // for, unlike the comparison above.
    EXPECT_EQ(maxImageDistance(replayed, shaded), 0) << c.name;
}

const Case kCases[] = {
    {"whole pixels", [](Canvas&) {}, Rect(10, 10, 60, 50), 1},
    {"scaled and panned", [](Canvas& c) {
         c.translate(3, 4);
         // Points are scaled first and then moved: x becomes 2x + 3 and y becomes 2y + 4, so the
         // rectangle below covers (7, 10) to (63, 44) in pixels.
         c.scale(2, 2);
     },
     Rect(2, 3, 30, 20), 1},
    {"clipped on half pixels, as the painter rounds a rectangle clip",
     [](Canvas& c) { c.clipRect(Rect(12.5, 10.4, 50.5, 40.6)); }, Rect(0, 0, 120, 90), 1},
    {"two clips under different transforms", [](Canvas& c) {
         c.clipRect(Rect(5, 5, 100, 80));
         c.scale(0.5, 0.5);
         // Given in halved units, this is 20.1, 15, 90, 60.35 in pixels, which lies within the
         // first clip.
         c.clipRect(Rect(40.2, 30, 180, 120.7));
     },
     Rect(0, 0, 240, 180), 1},
    {"inside a layer at half alpha", [](Canvas& c) { c.saveLayer(Rect(0, 0, 120, 90), Paint::fill(withAlpha(Color(0xFF000000u), 0.5))); },
     Rect(20, 20, 90, 70), 1},
    {"under a clip path", [](Canvas& c) {
         QPainterPath circle;
         circle.addEllipse(QPointF(60, 45), 30, 30);
         c.clipPath(circle);
     },
     Rect(0, 0, 120, 90), 1},
    {"through a layer's blend mode", [](Canvas& c) {
         c.saveLayer(Rect(0, 0, 120, 90), Paint::fill(Color(0xFF000000u)));
         // Opaque green fills the layer first, so the shader has to blend with the layer's content
         // and not with the white image under it.
         c.drawRect(Rect(0, 0, 120, 90), Paint::fill(Color(0xFF00FF00u)));
     },
     Rect(30, 10, 80, 60), 1},
};

INSTANTIATE_TEST_SUITE_P(Canvas, ShaderFills, ::testing::ValuesIn(kCases));

TEST(ShaderFill, TurnedFillsStayWithinTheirRectangle)
{
    auto shader = std::make_shared<SolidShader>(0xFF0000FFu);
    QImage image = whiteImage(120, 120);
    {
        QPainterCanvas canvas(image);
        canvas.translate(60, 60);
        canvas.rotate(0.5);
        canvas.drawRect(Rect(-20, -20, 20, 20), shaderPaint(shader));
    }
    EXPECT_EQ(image.pixel(60, 60), 0xFF0000FFu) << describe(image.pixel(60, 60));
    // The turned square reaches at most 20 * sqrt(2) from the centre.
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 120; ++x) {
            // Distances are taken from pixel centres, hence the added 0.5. A pixel's corner is
            // about 0.71 nearer than its centre, so beyond 29.5 the whole pixel lies outside 28.3
            // and even a softened edge cannot touch it.
            if (std::hypot(x + 0.5 - 60, y + 0.5 - 60) > 29.5) {
                ASSERT_EQ(image.pixel(x, y), 0xFFFFFFFFu) << x << "," << y;
            }
        }
    }
}

TEST(ShaderFill, NothingWhereNothingShows)
{
    auto shader = std::make_shared<SolidShader>(kColour);
    QImage image = whiteImage(50, 50);
    {
        QPainterCanvas canvas(image);
        canvas.drawRect(Rect(60, 60, 80, 80), shaderPaint(shader)); // beyond the image
        canvas.drawRect(Rect(10, 10, 10, 40), shaderPaint(shader)); // no width
        canvas.save();
        canvas.clipRect(Rect(0, 0, 5, 5));
        canvas.drawRect(Rect(20, 20, 30, 30), shaderPaint(shader)); // outside the clip
        canvas.restore();
        Paint stroke = shaderPaint(shader);
        stroke.style = PaintStyle::stroke; // a shader fills; a stroke keeps its colour
        stroke.color = Color(0xFF00FF00u);
        stroke.strokeWidth = 2;
        canvas.drawRect(Rect(40, 40, 45, 45), stroke);
    }
    // All four draws share this shader, so zero shows that it is not called even with an empty
    // area, and that the stroke does not use it.
    EXPECT_EQ(shader->calls, 0);
    // The left edge of the stroke is 2 wide around x = 40 and covers 39 to 41, so this pixel is
    // fully green.
    EXPECT_EQ(image.pixel(40, 42), 0xFF00FF00u);
    EXPECT_EQ(image.pixel(25, 25), 0xFFFFFFFFu);
}

} // namespace
