/*
 * Registers font files under the names the program asks for and checks how sizes are set. Loading
 * tests share the single FontLoader instance, so what one registers stays for the others. The size
 * test needs no loaded file, as it reads back only the size set on the font.
 */
#include "core/debug_log.h"
#include "platform/font_loader.h"

#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QImage>

#include <gtest/gtest.h>

using namespace vel;

TEST(FontLoader, MapsTheRequestedFamilyToTheOneInTheFile)
{
    if (!QFile::exists(QStringLiteral(":/fonts/GeistMono-Regular.ttf")))
        GTEST_SKIP() << "the kit's fonts are not built in (run scripts/setup)";
    auto& loader = FontLoader::instance();
    ASSERT_TRUE(loader.addFontFile(QStringLiteral(":/fonts/GeistMono-Regular.ttf"), QStringLiteral("GeistMono")));
    // The file calls itself "Geist Mono"; asking by either name finds it.
    EXPECT_EQ(loader.family(QStringLiteral("GeistMono")), QStringLiteral("Geist Mono"));
    EXPECT_TRUE(loader.isLoaded(QStringLiteral("GeistMono")));
    // Goes through QFont alone, so the requested name must also resolve for code that never asks
    // the loader.
    EXPECT_EQ(QFontInfo(QFont(QStringLiteral("GeistMono"))).family(), QStringLiteral("Geist Mono"));
    // A second registration of the same file is a no-op that still succeeds.
    EXPECT_TRUE(loader.addFontFile(QStringLiteral(":/fonts/GeistMono-Regular.ttf"), QStringLiteral("GeistMono")));
    // A family never registered is passed through unchanged.
    EXPECT_EQ(loader.family(QStringLiteral("Nowhere Sans")), QStringLiteral("Nowhere Sans"));
}

TEST(FontLoader, AnUnreadableFileIsLoggedAndRefused)
{
    DebugLogCapture log;
    auto& loader = FontLoader::instance();
    EXPECT_FALSE(loader.addFontFile(QStringLiteral(":/fonts/no-such-file.ttf"), QStringLiteral("Nothing")));
    EXPECT_TRUE(log.contains("fonts: could not load :/fonts/no-such-file.ttf"));
    // A failed load must not leave its family marked as loaded.
    EXPECT_FALSE(loader.isLoaded(QStringLiteral("Nothing")));
}

TEST(FontLoader, FractionalPixelSizesBecomePointSizesForTheDevice)
{
    struct Case {
        double pixels;
        int dotsPerMeter; // 3780 = 96 dpi, 5669 = 144 dpi
    };
    // Worked for the first case: 7.5 pixels at 96 dpi are 7.5 * 72 / 96 = 5.625 points, and the
    // check turns them back into 5.625 * 96 / 72 = 7.5. QFont takes pixel sizes only as integers,
    // hence the points.
    for (const Case& c : {Case{7.5, 3780}, Case{11.0, 3780}, Case{10.25, 5669}, Case{7.5, 5669}}) {
        SCOPED_TRACE(c.pixels);
        QImage device(4, 4, QImage::Format_ARGB32_Premultiplied);
        // The image's dots per metre decide its logical dpi, which lets one test stand in for
        // several screens.
        device.setDotsPerMeterX(c.dotsPerMeter);
        device.setDotsPerMeterY(c.dotsPerMeter);
        QFont font(QStringLiteral("Geist"));
        setFontPixelSize(font, c.pixels, &device);
        EXPECT_NEAR(font.pointSizeF() * device.logicalDpiY() / 72.0, c.pixels, 1e-9);
    }
}
