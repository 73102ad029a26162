/*
 * Tests rounded surfaces pixel by pixel: which pixels a rounded region holds, and whether bordered
 * containers keep their child inside the outline. The root is painted blue, the child red and the
 * outline green or in theme colours, so a pixel's colour tells which layer it came from. A small
 * distance function acts as an independent model of the rounded rectangle to judge the grabbed
 * images by. The last test leaves painting aside and checks that a container grows when its
 * child's text does.
 */
#include "strale_ui/kit_test_support.h"

#include "strale_ui/panel.h"
#include "strale_ui/surface.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/strale_theme.h"

#include <QBoxLayout>

#include <gtest/gtest.h>

#include <cmath>

namespace vel {
namespace {

// Signed distance of a point from a rounded rectangle's outline (negative inside).
double distanceOutside(QPointF p, QRectF r, double radius)
{
    // Nearest point of the rectangle spanned by the corner centres. std::clamp needs its low bound
    // not above the high one, so the radius may be at most half of either side.
    const double cx = std::clamp(p.x(), r.left() + radius, r.right() - radius);
    const double cy = std::clamp(p.y(), r.top() + radius, r.bottom() - radius);
    const double inCorner = std::hypot(p.x() - cx, p.y() - cy) - radius;
    // Beside a straight top or bottom edge the corner doesn't count; the larger of the two signed
    // distances is negative while the point is between the edges.
    if (p.x() >= r.left() + radius && p.x() <= r.right() - radius)
        return std::max(r.top() - p.y(), p.y() - r.bottom());
    if (p.y() >= r.top() + radius && p.y() <= r.bottom() - radius)
        return std::max(r.left() - p.x(), p.x() - r.right());
    return inCorner;
}

// A child in one flat colour, with a small size hint of its own so that it can also stand in a
// layout.
class Fill : public QWidget {
public:
    explicit Fill(QColor colour) { test::fillBackground(*this, colour); }
    QSize sizeHint() const override { return {10, 10}; }
};

TEST(RoundedRectRegion, HoldsThePixelsWhoseCentresLieInside)
{
    struct Case {
        QSize size;
        BorderRadius radius;
        QPoint pixel;
        bool inside;
    };
    // Pixel (x, y) is judged by its centre (x + 0.5, y + 0.5). For (2, 2) that is 7.5 from the
    // corner's centre both ways, √112.5 = 10.6, beyond the radius of 10; for (3, 3) it is √84.5 =
    // 9.2, within it.
    const Case cases[] = {
        {{20, 20}, BorderRadius::circular(10), {0, 0}, false},
        {{20, 20}, BorderRadius::circular(10), {10, 0}, true},
        {{20, 20}, BorderRadius::circular(10), {2, 2}, false}, // centre 10.6 from the corner's centre
        {{20, 20}, BorderRadius::circular(10), {3, 3}, true},  // 9.2
        {{20, 20}, BorderRadius::circular(10), {19, 19}, false},
        {{40, 30}, BorderRadius::circular(8), {0, 15}, true},
        {{40, 30}, BorderRadius{0, 8, 8, 0}, {0, 0}, true},     // only the right corners round
        {{40, 30}, BorderRadius{0, 8, 8, 0}, {39, 0}, false},
        {{40, 30}, BorderRadius{0, 8, 8, 0}, {0, 29}, true},
        {{40, 30}, BorderRadius{0, 8, 8, 0}, {39, 29}, false},
        {{40, 30}, BorderRadius::circular(0), {39, 29}, true},
        {{6, 40}, BorderRadius::circular(10), {0, 20}, true},   // a radius beyond half the width is cut to 3
        {{6, 40}, BorderRadius::circular(10), {0, 0}, false},
    };
    for (const Case& c : cases) {
        const QRegion region = roundedRectRegion(c.size, c.radius);
        EXPECT_EQ(region.contains(c.pixel), c.inside)
            << c.size.width() << "x" << c.size.height() << " at " << c.pixel.x() << "," << c.pixel.y();
    }
}

TEST(OutlinedContainer, ClipsItsChildInsideTheOutline)
{
    struct Case {
        double borderWidth;
        double radius;
        double innerRadius;
        ClipBehavior clip;
    };
    // The inner radius is the outer one less the border width, and not below zero: 10 - 2 = 8, 10
    // - 1 = 9, and 1 - 2 gives 0, a square inner corner.
    for (const Case& c : {Case{2, 10, 8, ClipBehavior::antiAlias}, Case{1, 10, 9, ClipBehavior::antiAlias},
                          Case{2, 1, 0, ClipBehavior::antiAlias}, Case{2, 10, 8, ClipBehavior::hardEdge}}) {
        SCOPED_TRACE(QString("width %1 radius %2 clip %3").arg(c.borderWidth).arg(c.radius).arg(int(c.clip)).toStdString());
        StraleTheme root(test::makeTheme());
        test::fillBackground(root, Qt::blue);
        auto* box = new OutlinedContainer(new Fill(Qt::red), &root);
        box->setBorderWidth(c.borderWidth);
        box->setBorderRadius(BorderRadius::circular(c.radius));
        box->setClipBehavior(c.clip);
        // Opaque green, written as alpha, red, green, blue.
        box->setBorderColor(0xFF00FF00);
        box->setGeometry(0, 0, 60, 40);
        test::showWindow(root, {60, 40});
        const QImage image = test::grabImage(*box);
        const QRectF inner = QRectF(0, 0, 60, 40).adjusted(c.borderWidth, c.borderWidth, -c.borderWidth, -c.borderWidth);
        int redInside = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Half a pixel is added to measure from the pixel's centre.
                const double d = distanceOutside(QPointF(x + 0.5, y + 0.5), inner, c.innerRadius);
                // Allows for blending: a green outline pixel with a trace of red still counts as
                // outline, while one where red shows and green has dropped below 200 counts as the
                // child's.
                const bool childColoured = pixel.red() > 40 && pixel.green() < 200;
                // No child colour on a pixel wholly outside the inner rounded rectangle.
                if (d > 0.71) {
                    EXPECT_FALSE(childColoured) << x << "," << y << " " << pixel.name().toStdString();
                }
                if (d < -0.71 && pixel == QColor(Qt::red))
                    ++redInside;
            }
        // Rounding four corners removes (4 - π)r² from the rectangle. For width 2 and radius 8
        // that is 56 × 36 - 55 = 1961, so at least about 1765 pure red pixels are needed. The
        // tenth left over covers the edge pixels not counted above, and the lower bound catches a
        // child that is clipped away too far or not drawn.
        const double area = inner.width() * inner.height() - (4 - M_PI) * c.innerRadius * c.innerRadius;
        EXPECT_GT(redInside, area * 0.9);
    }
}

TEST(OutlinedContainer, DefaultsComeFromTheTheme)
{
    const auto theme = test::makeTheme();
    StraleTheme root(theme);
    test::fillBackground(root, Qt::blue);
    // No child and no setters: fill, outline and radius all have to come from the theme or the
    // container's defaults.
    auto* box = new OutlinedContainer(nullptr, &root);
    box->setGeometry(0, 0, 60, 40);
    test::showWindow(root, {60, 40});
    const QImage image = test::grabImage(*box);
    EXPECT_TRUE(test::near(image.pixelColor(30, 20), test::role(theme, ColourRole::background), 1));
    EXPECT_TRUE(test::near(image.pixelColor(30, 0), test::role(theme, ColourRole::muted), 1));
    // Radius 10: the corner pixel is outside the box.
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::blue));
}

TEST(Panel, OutlinesWhileActiveAtOnceAndClipsItsChildToRadiusNine)
{
    const auto theme = test::makeTheme(AppColorScheme::crimson);
    StraleTheme root(theme);
    test::fillBackground(root, Qt::blue);
    auto* panel = new Panel(new Fill(Qt::red), &root);
    panel->setGeometry(0, 0, 80, 60);
    test::showWindow(root, {80, 60});
    // Grabs a new image at each call, so it shows the state at that moment.
    const auto outline = [&] { return test::grabImage(*panel).pixelColor(40, 0); };
    EXPECT_TRUE(test::near(outline(), test::role(theme, ColourRole::panelBorder), 2));
    // Nothing runs between this call and the next grab, neither a timer nor the event loop, so a
    // faded change of colour would fail.
    panel->setActive(true);
    EXPECT_TRUE(test::near(outline(), test::role(theme, ColourRole::panelBorderActive), 2));
    panel->setActive(false);
    EXPECT_TRUE(test::near(outline(), test::role(theme, ColourRole::panelBorder), 2));

    // The child's box starts inside the 1.15 outline, cut by a radius of 9 with a hard edge.
    const QImage image = test::grabImage(*panel);
    EXPECT_EQ(image.pixelColor(40, 30), QColor(Qt::red));
    // With the child's box starting at pixel 1, the corner's centre is at (10, 10). The centre of
    // pixel (2, 2) is √112.5 = 10.6 away and cut off, while that of (5, 5) is 6.4 away and stays
    // red.
    EXPECT_NE(image.pixelColor(1, 1), QColor(Qt::red));
    EXPECT_NE(image.pixelColor(2, 2), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(1, 30), QColor(Qt::red));
}

} // namespace
} // namespace vel

namespace vel {
namespace {

// A change of text has to pass from the label through the content's layout and the container to
// the outer column before the box gets wider.
TEST(OutlinedContainer, GrowsWithItsChild)
{
    StraleTheme root(test::makeTheme());
    auto* column = new QVBoxLayout;
    root.setLayout(column);
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    // Without the layout's default margins the content is exactly as wide as the label, which the
    // width sums below depend on.
    row->setContentsMargins(0, 0, 0, 0);
    auto* label = new TextLabel(QStringLiteral("A"));
    row->addWidget(label);
    auto* box = new OutlinedContainer(content);
    box->setPadding({8, 4, 8, 4});
    // The alignment lets the box keep its preferred width instead of filling the 400-pixel window.
    column->addWidget(box, 0, Qt::AlignLeft | Qt::AlignTop);
    test::showWindow(root, {400, 200});
    const int narrow = box->width();
    // 16 is the horizontal padding, 8 on either side.
    EXPECT_EQ(box->width(), label->sizeHint().width() + 16 + 2);
    label->setText(QStringLiteral("A much longer line of text"));
    // Layouts are redone through posted events, so the new width is there after the event loop has
    // run.
    test::settle();
    EXPECT_GT(box->width(), narrow + 50);
    EXPECT_EQ(box->width(), label->sizeHint().width() + 16 + 2);
    EXPECT_EQ(label->width(), label->sizeHint().width());
}

} // namespace
} // namespace vel
