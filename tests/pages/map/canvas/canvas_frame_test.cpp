// A kept frame puts back from the static image only what the last frame drew over. Across sequences of
// frames (targets moving and vanishing, strokes, text and layers, the static image replaced or repainted,
// the size or ratio changed, the shown image held or written elsewhere), each composed frame must equal,
// pixel for pixel, a fresh copy of the static image with the same drawing over it.

#include "pages/map/canvas/ui/canvas_frame.h"

#include "rendering/canvas/qpainter_canvas.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QPainter>
#include <QTextLayout>

#include <vector>

namespace vel {
namespace {

// A static image whose pixels all differ, so that a pixel not put back shows.
QImage staticImage(QSize size, int seed, double ratio = 1)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgba((x * 7 + seed) % 256, (y * 5 + seed * 3) % 256, (x + y + seed) % 256, 255));
    image.setDevicePixelRatio(ratio);
    return image;
}

// A node target's kind of sprite: a soft shadow under a ring.
QImage targetSprite()
{
    QImage sprite(13, 13, QImage::Format_ARGB32_Premultiplied);
    sprite.fill(Qt::transparent);
    QPainter p(&sprite);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 60));
    p.drawEllipse(QPointF(6.5, 6.5), 6.4, 6.4);
    p.setPen(QPen(QColor(224, 168, 0, 240), 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(6.5, 6.5), 4, 4);
    return sprite;
}

enum class Draw { nothing, targets, strokes, text, layer, everything };

// What the dynamic layer might draw; `t` moves it.
void drawOverlay(QPainterCanvas& canvas, Draw what, int t)
{
    static const QImage sprite = targetSprite();
    const auto targets = [&] {
        std::vector<Point> at;
        for (int i = 0; i < 6; ++i)
            at.emplace_back(8 + 19 * i + 3 * t, 10 + 11 * ((i + t) % 5));
        at.emplace_back(-4, 40 + t); // over the left edge
        canvas.stampImage(sprite, QPointF(6.5, 6.5), at);
    };
    const auto strokes = [&] {
        canvas.drawCircle(Point(30 + 9 * t, 40), 8, Paint::stroke(Color(0xCC2266DDu), 3));
        QPainterPath vee; // a sharp miter joint reaches well past the points
        vee.moveTo(60 + 4 * t, 20);
        vee.lineTo(66 + 4 * t, 50);
        vee.lineTo(72 + 4 * t, 20);
        Paint miter = Paint::stroke(Color(0xFF118844u), 4);
        miter.strokeMiterLimit = 10;
        canvas.drawPath(vee, miter);
        canvas.drawLine(Point(0, 5 + t), Point(119, 61 - t), Paint::stroke(Color(0xFF000000u), 0));
    };
    const auto text = [&] {
        QTextLayout layout(QStringLiteral("snap %1").arg(t), QFont());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        for (const QGlyphRun& run : layout.glyphRuns())
            canvas.drawGlyphRun(run, Point(4 + 11 * t, 30), Paint::fill(Color(0xFF202020u)));
    };
    const auto layer = [&] {
        Paint group = Paint::fill(Color(0x99000000u));
        group.blendMode = BlendMode::multiply;
        canvas.saveLayer(Rect(20 + 5 * t, 12, 70 + 5 * t, 66), group);
        canvas.drawRect(Rect(25 + 5 * t, 15, 60 + 5 * t, 40), Paint::fill(Color(0xFFFF7777u)));
        canvas.drawCircle(Point(50 + 5 * t, 50), 10, Paint::fill(Color(0xFF44AAFFu)));
        canvas.restore();
    };
    switch (what) {
    case Draw::nothing: break;
    case Draw::targets: targets(); break;
    case Draw::strokes: strokes(); break;
    case Draw::text: text(); break;
    case Draw::layer: layer(); break;
    case Draw::everything:
        canvas.save();
        canvas.translate(0.5, 0.25);
        canvas.scale(1.25, 1.25);
        targets();
        strokes();
        text();
        layer();
        canvas.restore();
        break;
    }
}

enum class Before {
    none,
    repaintStatic, // the static image painted again in place
    holdShown,     // the last frame still held (a grab)
    restart,       // a plain restart, its image then written by the caller
};

struct Step {
    int image; // which static image
    Draw draw;
    int t = 0;
    Before before = Before::none;
};

int pixelsApart(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.format() != b.format())
        return -1;
    int apart = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            apart += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    return apart;
}

TEST(CanvasFrame, PuttingBackWhatTheLastFrameDrewEqualsAFullCopy)
{
    const struct {
        const char* name;
        std::vector<Step> steps;
    } sequences[] = {
        {"targets moving", {{0, Draw::targets, 0}, {0, Draw::targets, 1}, {0, Draw::targets, 2}, {0, Draw::targets, 5}}},
        {"targets vanishing", {{0, Draw::targets, 0}, {0, Draw::nothing}, {0, Draw::strokes, 1}, {0, Draw::nothing}}},
        {"strokes moving", {{0, Draw::strokes, 0}, {0, Draw::strokes, 3}, {0, Draw::strokes, 1}}},
        {"text moving", {{0, Draw::text, 0}, {0, Draw::text, 2}, {0, Draw::text, 7}, {0, Draw::nothing}}},
        {"layer moving", {{0, Draw::layer, 0}, {0, Draw::layer, 4}, {0, Draw::targets, 0}}},
        {"scaled, then plain", {{0, Draw::everything, 0}, {0, Draw::everything, 2}, {0, Draw::strokes, 0}}},
        {"static image changed", {{0, Draw::targets, 0}, {1, Draw::targets, 0}, {1, Draw::strokes, 1}, {0, Draw::nothing}}},
        {"static image repainted", {{0, Draw::everything, 0}, {0, Draw::strokes, 1, Before::repaintStatic}}},
        {"resized", {{0, Draw::everything, 1}, {2, Draw::everything, 1}, {2, Draw::targets, 3}, {0, Draw::targets, 3}}},
        {"ratio changed", {{0, Draw::strokes, 0}, {3, Draw::strokes, 0}, {3, Draw::text, 1}, {0, Draw::text, 1}}},
        {"shown frame held", {{0, Draw::everything, 0}, {0, Draw::targets, 1, Before::holdShown}, {0, Draw::nothing}}},
        {"restart between", {{0, Draw::everything, 0}, {0, Draw::targets, 1, Before::restart}, {0, Draw::nothing}}},
    };
    for (const auto& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        std::vector<QImage> images{staticImage({120, 80}, 0), staticImage({120, 80}, 90), staticImage({150, 96}, 40),
                                   staticImage({120, 80}, 0, 2)};
        CanvasFrame frame;
        QImage held;
        QImage heldPixels;
        for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
            const Step& step = sequence.steps[i];
            SCOPED_TRACE("frame " + std::to_string(i));
            QImage& base = images[static_cast<std::size_t>(step.image)];
            if (step.before == Before::repaintStatic) {
                QPainter p(&base);
                p.fillRect(QRect(0, 0, 60, 80), QColor(10, 200, 30));
            } else if (step.before == Before::restart) {
                frame.restart(base).fill(Qt::red);
            }
            QImage expected = base.copy();
            {
                QPainterCanvas canvas(expected);
                drawOverlay(canvas, step.draw, step.t);
            }
            const QImage& shown =
                frame.compose(base, [&](QPainterCanvas& canvas) { drawOverlay(canvas, step.draw, step.t); });
            EXPECT_EQ(pixelsApart(shown, expected), 0);
            EXPECT_EQ(shown.devicePixelRatio(), base.devicePixelRatio());
            if (!held.isNull()) {
                EXPECT_EQ(pixelsApart(held, heldPixels), 0) << "a held frame is never written";
            }
            if (i + 1 < sequence.steps.size() && sequence.steps[i + 1].before == Before::holdShown) {
                held = shown;
                heldPixels = shown.copy();
            }
        }
    }
}

} // namespace
} // namespace vel
