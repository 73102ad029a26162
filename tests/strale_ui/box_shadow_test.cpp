// Box shadows: the rendered shadow's reach and strength, and the follower that draws it from under its
// box, in the box's parent or in an ancestor with room, moving, hiding and going with the box.

#include "strale_ui/box_shadow.h"

#include "strale_ui/kit_test_support.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/surface.h"

#include <gtest/gtest.h>

#include <QPointer>

namespace vel {
namespace {

TEST(BoxShadow, TheRenderedShadowFadesOutWithinItsExtent)
{
    const BoxShadow shadow{0x26000000, 4.0, 2.0, {}};
    const int extent = boxShadowExtent(shadow);
    EXPECT_EQ(extent, 11);
    const QImage image = renderBoxShadow(QSizeF(100, 40), BorderRadius::circular(10), shadow, 1.0);
    ASSERT_EQ(image.size(), QSize(100 + 2 * extent, 40 + 2 * extent));
    // Under the box the full 15 %; at the edge of the spread about half of it; at the image's rim nothing.
    EXPECT_NEAR(qAlpha(image.pixel(extent + 50, extent + 20)), 38, 1);
    const int atSpread = qAlpha(image.pixel(extent + 50, extent + 40 + 2));
    EXPECT_GT(atSpread, 10);
    EXPECT_LT(atSpread, 30);
    EXPECT_EQ(qAlpha(image.pixel(extent + 50, image.height() - 1)), 0);
    // The pixel ratio doubles the image, not the reach in logical pixels.
    EXPECT_EQ(renderBoxShadow(QSizeF(100, 40), {}, shadow, 2.0).size(), QSize(2 * (100 + 2 * extent), 2 * (40 + 2 * extent)));
    EXPECT_TRUE(renderBoxShadow(QSizeF(0, 40), {}, shadow, 1.0).isNull());
}

TEST(BoxShadow, TheFollowerDrawsUnderItsBoxAndFollowsIt)
{
    StraleApp root{test::makeTheme(AppColorScheme::zinc, true)};
    auto* page = new QWidget;
    test::fillBackground(*page, Qt::white);
    auto* holder = new QWidget(page);
    holder->setGeometry(40, 40, 220, 100);
    auto* box = new OutlinedContainer(nullptr, holder);
    box->setGeometry(0, 0, 220, 100);
    box->setShadow(BoxShadow{});
    root.setPage(page);
    test::showWindow(root, {320, 220});
    QPointer<BoxShadowFollower> follower = box->shadowFollower();
    ASSERT_TRUE(follower);
    // In its parent the shadow has no room: nothing shows below the holder.
    QImage grab = test::grabImage(root);
    EXPECT_EQ(grab.pixelColor(150, 143), QColor(Qt::white));

    // Drawn in the page it shows below the box, under it in the stacking order.
    follower->setHost(page);
    test::settle();
    grab = test::grabImage(root);
    EXPECT_LT(grab.pixelColor(150, 143).red(), 250);
    EXPECT_EQ(follower->geometry(), QRect(40, 40, 220, 100).adjusted(-11, -11, 11, 11));

    // Moving the holder moves the shadow; hiding it hides the shadow; the box going takes it along.
    holder->move(60, 50);
    test::settle();
    EXPECT_EQ(follower->geometry().topLeft(), QPoint(60 - 11, 50 - 11));
    holder->hide();
    test::settle();
    EXPECT_FALSE(follower->isVisible());
    holder->show();
    test::settle();
    EXPECT_TRUE(follower->isVisible());
    delete box;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(follower);
}

} // namespace
} // namespace vel
