/*
 * Checks that embedded fonts are loaded into Qt under their own ids and that font data which
 * cannot be used is refused. Registering a font only makes it known; the loading runs when the
 * fake clock is flushed, and each success raises the revision and calls the listener. The fixture
 * shares the font bytes, clock, registry and notification count among its tests. The last test
 * calls the rename step directly, without a registry.
 */
#include "models/fonts/custom_font_registry.h"

#include "core/debug_log.h"
#include "core/font_family_rename.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QRawFont>

namespace vel {
namespace {

// Returns an empty string when the file cannot be opened, which the callers take as the signal to
// skip.
std::string interBytes()
{
    QFile f("/usr/share/fonts/opentype/inter/Inter-Regular.otf");
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

CustomFontPtr font(std::string id, std::string bytes, std::string name = "Inter")
{
    auto f = std::make_shared<CustomFontData>();
    f->id = std::move(id);
    f->name = std::move(name);
    f->bytes = EmbeddedBytes(std::move(bytes));
    return f;
}

class CustomFontRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        inter = interBytes();
        // A skip in SetUp also keeps the test body from running, so the tests can rely on having
        // real font bytes.
        if (inter.empty())
            GTEST_SKIP() << "the Inter font is not installed";
        subscription = registry.addListener([this] { ++notifications; });
    }

    std::string inter;
    // The clock is declared before the registry because members are built in this order and the
    // registry takes the clock. Destruction runs in reverse, so the subscription goes before the
    // registry.
    FakeClock clock;
    CustomFontRegistry registry{clock};
    int notifications = 0;
    Subscription subscription;
};

TEST_F(CustomFontRegistryTest, TwoFontsWithOneInternalNameLoadLaterEachUnderItsId)
{
    // Both entries carry the same bytes and so the same internal family name. Only a rename to the
    // id lets Qt tell them apart.
    registry.registerAll({font("font_reg_a", inter), font("font_reg_b", inter, "Inter copy")});
    EXPECT_TRUE(registry.isKnown("font_reg_a"));
    EXPECT_FALSE(registry.isRegistered("font_reg_a"));
    EXPECT_EQ(registry.fontRevision(), 0);

    clock.flush();
    EXPECT_TRUE(registry.isRegistered("font_reg_a"));
    EXPECT_TRUE(registry.isRegistered("font_reg_b"));
    EXPECT_EQ(registry.fontRevision(), 2);
    EXPECT_EQ(notifications, 2);
    const QStringList families = QFontDatabase::families();
    EXPECT_TRUE(families.contains("font_reg_a"));
    EXPECT_TRUE(families.contains("font_reg_b"));
    // QFontInfo reports the font really chosen, so a silent fallback to another family would show
    // up here.
    EXPECT_EQ(QFontInfo(QFont("font_reg_b")).family(), "font_reg_b");

    // Again: nothing to do.
    registry.registerAll({font("font_reg_a", inter)});
    clock.flush();
    EXPECT_EQ(registry.fontRevision(), 2);
    EXPECT_EQ(notifications, 2);
}

TEST_F(CustomFontRegistryTest, FontsThatCannotLoad)
{
    DebugLogCapture log;
    // The font with an empty id is dropped without a log line. The one without bytes becomes known
    // and is logged again on each call, hence two equal lines.
    registry.registerAll({font("", inter), font("font_empty", "", "Empty")});
    registry.registerAll({font("font_empty", "", "Empty")});
    clock.flush();
    EXPECT_FALSE(registry.isKnown(""));
    EXPECT_TRUE(registry.isKnown("font_empty"));
    EXPECT_FALSE(registry.isRegistered("font_empty"));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"CustomFontRegistry: skipping 'Empty' (font_empty) - no font bytes.",
                                                     "CustomFontRegistry: skipping 'Empty' (font_empty) - no font bytes."}));

    log.clear();
    registry.registerAll({font("font_junk", "not a font", "Junk")});
    registry.registerAll({font("font_junk", "not a font", "Junk")}); // still loading: not started twice
    clock.flush();
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains("CustomFontRegistry: failed to load font 'Junk' (font_junk): "));
    EXPECT_FALSE(registry.isRegistered("font_junk"));

    // A later call tries again, and succeeds with good bytes.
    registry.registerAll({font("font_junk", inter, "Junk")});
    clock.flush();
    EXPECT_TRUE(registry.isRegistered("font_junk"));
    // Only the successful load notified the listener; the failed attempt before it did not.
    EXPECT_EQ(notifications, 1);
    EXPECT_TRUE(registry.isKnown("font_junk"));
}

TEST(FontFamilyRenameTest, RenamesOrRefuses)
{
    const std::string inter = interBytes();
    if (inter.empty())
        GTEST_SKIP() << "the Inter font is not installed";
    const auto renamed = renameFontFamily(inter, "font_x_1");
    ASSERT_TRUE(renamed);
    QRawFont raw(QByteArray::fromStdString(*renamed), 12);
    ASSERT_TRUE(raw.isValid());
    EXPECT_EQ(raw.familyName(), "font_x_1");

    struct Case {
        const char* name;
        std::string bytes;
        std::string family;
    };
    // The cut at 40 bytes falls inside the table directory: a 12 byte header and one 16 byte
    // record fill 28, so the second record is incomplete. The last two cases use a good font and
    // fail on the family name alone.
    const std::vector<Case> refused = {
        {"not a font", "hello world, not a font", "f"},
        {"cut inside the table directory", inter.substr(0, 40), "f"},
        {"family with a space", inter, "my font"},
        {"empty family", inter, ""},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(renameFontFamily(c.bytes, c.family)) << c.name;
}

} // namespace
} // namespace vel
