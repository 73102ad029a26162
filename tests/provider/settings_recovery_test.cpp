/*
 * Checks that SettingsProvider and RecoveryStore together carry appearance settings across a
 * restart. One provider saves through the store's preferences, the store is reset and opened again
 * on the same directory, and a second provider must load what the first one saved. The other test
 * leaves the store unopened, so a change lives only in the provider that made it.
 */
#include "provider/settings_state.h"

#include "storage/recovery_store.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace vel {
namespace {

class SettingsInPreferencesBox : public ::testing::Test {
protected:
    // The store is static state shared by the tests, so it has to be closed again for the next
    // one.
    void TearDown() override { RecoveryStore::resetForTesting(); }
    QTemporaryDir dir;
};

TEST_F(SettingsInPreferencesBox, ChangesSurviveARestart)
{
    RecoveryStore::init(dir.path());
    {
        SettingsProvider settings(recoveryStoreAppearancePreferences());
        settings.setScheme(AppColorScheme::teal);
        settings.setDarkMode(false);
        settings.setDensity(DensityMode::normal);
        // Saving zinc first gives the null below a stored value to remove.
        settings.setCanvasScheme(AppColorScheme::zinc);
        settings.setCanvasScheme(std::nullopt);
    }
    RecoveryStore::resetForTesting();
    RecoveryStore::init(dir.path());
    SettingsProvider settings(recoveryStoreAppearancePreferences());
    EXPECT_EQ(settings.scheme(), AppColorScheme::teal);
    EXPECT_FALSE(settings.darkMode());
    EXPECT_EQ(settings.density(), DensityMode::normal);
    EXPECT_EQ(settings.canvasScheme(), std::nullopt);
    EXPECT_EQ(RecoveryStore::getCanvasScheme(), std::nullopt);
}

TEST_F(SettingsInPreferencesBox, AClosedBoxGivesDefaultsAndRemembersNothing)
{
    SettingsProvider settings(recoveryStoreAppearancePreferences());
    settings.setScheme(AppColorScheme::amber);
    EXPECT_EQ(settings.scheme(), AppColorScheme::amber);
    SettingsProvider again(recoveryStoreAppearancePreferences());
    EXPECT_EQ(again.scheme(), AppColorScheme::crimson);
    EXPECT_TRUE(again.darkMode());
    EXPECT_EQ(again.accent(), AppAccentColor::rose);
}

} // namespace
} // namespace vel
