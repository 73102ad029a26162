/*
 * Drives SettingsProvider over an in-memory preferences box to pin down how it loads, changes,
 * saves and derives its state. Construction reads the stored values and puts defaults in place of
 * those it cannot use. A setter that changes something updates the state, writes one key and
 * notifies listeners. Editor colours, canvas colours and theme objects are then derived from that
 * state. Tests about storage look inside the fake box, while most of those about derived colours
 * pass a null box and rely on the setters alone.
 */
#include "provider/settings_state.h"

#include "core/debug_log.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <variant>

namespace vel {
namespace {

using R = ColourRole;
using Stored = std::variant<std::string, bool, double>;

// A preferences box in memory that holds whatever type a key was given, as a real box may.
class FakePreferences : public AppearancePreferences {
public:
    std::map<std::string, Stored> values;
    // Counts attempts, failed ones included, so zero proves that no save was even tried.
    int writes = 0;
    bool failWrites = false;

    std::optional<std::string> text(const std::string& key) const
    {
        // A missing key and a value of another type both come out as nullopt, so a caller cannot
        // tell them apart. The type check has to precede std::get, which throws on a mismatch.
        auto it = values.find(key);
        if (it == values.end() || !std::holds_alternative<std::string>(it->second))
            return std::nullopt;
        return std::get<std::string>(it->second);
    }
    std::optional<bool> flag(const std::string& key) const
    {
        auto it = values.find(key);
        if (it == values.end() || !std::holds_alternative<bool>(it->second))
            return std::nullopt;
        return std::get<bool>(it->second);
    }
    // The throw comes before the assignment, so a failed save leaves the old value in place while
    // still being counted.
    void put(const std::string& key, Stored value)
    {
        ++writes;
        if (failWrites)
            throw std::runtime_error("disk full");
        values[key] = std::move(value);
    }

    std::optional<std::string> editorScheme() const override { return text("editor_scheme"); }
    std::optional<std::string> editorAccent() const override { return text("editor_accent"); }
    std::optional<bool> editorDarkMode() const override { return flag("editor_dark_mode"); }
    std::optional<bool> canvasDarkMode() const override { return flag("canvas_dark_mode"); }
    std::optional<std::string> canvasScheme() const override { return text("canvas_scheme"); }
    std::optional<std::string> uiDensity() const override { return text("ui_density"); }

    void saveEditorScheme(const std::string& name) override { put("editor_scheme", name); }
    void saveEditorAccent(const std::string& name) override { put("editor_accent", name); }
    void saveEditorDarkMode(bool dark) override { put("editor_dark_mode", dark); }
    void saveCanvasDarkMode(bool dark) override { put("canvas_dark_mode", dark); }
    // Cannot go through put(), because nullopt means erasing the key rather than storing
    // something. Counting and failing follow the same order as there.
    void saveCanvasScheme(const std::optional<std::string>& name) override
    {
        ++writes;
        if (failWrites)
            throw std::runtime_error("disk full");
        if (name)
            values["canvas_scheme"] = *name;
        else
            values.erase("canvas_scheme");
    }
    void saveUiDensity(const std::string& name) override { put("ui_density", name); }
};

// An aggregate filled by position from the table rows. The two dark mode flags are both bool, so
// swapping them would still compile.
struct Loaded {
    AppColorScheme scheme;
    AppAccentColor accent;
    bool darkMode;
    bool canvasDarkMode;
    std::optional<AppColorScheme> canvasScheme;
    DensityMode density;
};

TEST(SettingsLoading, FallsBackSilentlyOnMissingOrUnknownValues)
{
    // Both dark flags default to true, so the valid row stores false to show that the stored value
    // was really read.
    const Loaded defaults{AppColorScheme::crimson, AppAccentColor::rose, true, true, std::nullopt,
                          DensityMode::compact};
    struct Case {
        const char* name;
        std::map<std::string, Stored> stored;
        Loaded expected;
    };
    // Names match by exact case: "Teal" is unknown and gives crimson. Types are not converted
    // either: the string "false" leaves editor dark mode at true, and 0.0 leaves canvas dark mode
    // at true.
    const Case cases[] = {
        {"fresh installation", {}, defaults},
        {"every key valid",
         {{"editor_scheme", "teal"}, {"editor_accent", "none"}, {"editor_dark_mode", false},
          {"canvas_dark_mode", false}, {"canvas_scheme", "zinc"}, {"ui_density", "normal"}},
         {AppColorScheme::teal, AppAccentColor::none, false, false, AppColorScheme::zinc, DensityMode::normal}},
        {"names in another case",
         {{"editor_scheme", "Teal"}, {"editor_accent", "Blue"}, {"canvas_scheme", "ZINC"}, {"ui_density", "Normal"}},
         defaults},
        {"values of the wrong type",
         {{"editor_scheme", 3.0}, {"editor_dark_mode", std::string("false")}, {"canvas_dark_mode", 0.0},
          {"ui_density", true}},
         defaults},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto preferences = std::make_shared<FakePreferences>();
        preferences->values = c.stored;
        SettingsProvider settings(preferences);
        EXPECT_EQ(settings.scheme(), c.expected.scheme);
        EXPECT_EQ(settings.accent(), c.expected.accent);
        EXPECT_EQ(settings.darkMode(), c.expected.darkMode);
        EXPECT_EQ(settings.canvasDarkMode(), c.expected.canvasDarkMode);
        EXPECT_EQ(settings.canvasScheme(), c.expected.canvasScheme);
        EXPECT_EQ(settings.density(), c.expected.density);
        // Loading must not repair the box: unusable values stay stored and no default is written
        // back.
        EXPECT_EQ(preferences->writes, 0);
    }
}

TEST(SettingsSetters, WriteEachChangeUnderItsKeyAndNotifyOnce)
{
    struct Case {
        const char* key;
        std::function<void(SettingsProvider&)> change;
        Stored stored;
    };
    // Each row moves away from the default, for instance compact to normal. Setting a default on a
    // fresh provider would change nothing, so there would be no write or notification to check.
    const Case cases[] = {
        {"editor_scheme", [](SettingsProvider& s) { s.setScheme(AppColorScheme::forest); }, std::string("forest")},
        {"editor_accent", [](SettingsProvider& s) { s.setAccent(AppAccentColor::sky); }, std::string("sky")},
        {"editor_dark_mode", [](SettingsProvider& s) { s.setDarkMode(false); }, false},
        {"canvas_dark_mode", [](SettingsProvider& s) { s.setCanvasDarkMode(false); }, false},
        {"canvas_scheme", [](SettingsProvider& s) { s.setCanvasScheme(AppColorScheme::amber); }, std::string("amber")},
        {"ui_density", [](SettingsProvider& s) { s.setDensity(DensityMode::normal); }, std::string("normal")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        auto preferences = std::make_shared<FakePreferences>();
        SettingsProvider settings(preferences);
        int notified = 0;
        Subscription sub = settings.addListener([&] { ++notified; });
        c.change(settings);
        EXPECT_EQ(notified, 1);
        // Has to be an ASSERT, which ends the test, because at() on the next line throws when the
        // key is absent.
        ASSERT_EQ(preferences->values.count(c.key), 1u);
        EXPECT_EQ(preferences->values.at(c.key), c.stored);
        // The same value again: no write, no notification.
        c.change(settings);
        EXPECT_EQ(notified, 1);
        EXPECT_EQ(preferences->writes, 1);
        // The next start sees the change.
        SettingsProvider reloaded(preferences);
        // Repeating the change checks the load without a getter for each row. Had reloaded started
        // from the default, this would be a real change and the write count would reach 2.
        c.change(reloaded);
        EXPECT_EQ(preferences->writes, 1);
    }
}

TEST(SettingsSetters, NoCanvasSchemeDeletesTheKey)
{
    auto preferences = std::make_shared<FakePreferences>();
    preferences->values["canvas_scheme"] = std::string("stone");
    SettingsProvider settings(preferences);
    // Confirms there is a loaded scheme to remove. If the provider already held null, setting null
    // would be no change and the key would stay for the wrong reason.
    ASSERT_EQ(settings.canvasScheme(), AppColorScheme::stone);
    settings.setCanvasScheme(std::nullopt);
    EXPECT_EQ(preferences->values.count("canvas_scheme"), 0u);
    EXPECT_EQ(settings.canvasScheme(), std::nullopt);
}

// A save that throws must not undo the change or escape from the setter: the state is updated and
// listeners are told, although the box still lacks the value.
TEST(SettingsSetters, AFailedWriteKeepsTheChange)
{
    auto preferences = std::make_shared<FakePreferences>();
    preferences->failWrites = true;
    SettingsProvider settings(preferences);
    int notified = 0;
    Subscription sub = settings.addListener([&] { ++notified; });
    DebugLogCapture log;
    settings.setScheme(AppColorScheme::slate);
    EXPECT_EQ(settings.scheme(), AppColorScheme::slate);
    EXPECT_EQ(notified, 1);
    // This is the message of the exception thrown by put(), so finding it shows that the setter
    // caught the failure and logged it.
    EXPECT_TRUE(log.contains("disk full"));
}

TEST(SettingsSetters, WorkWithoutAPreferencesBox)
{
    // With a null box there is nothing to load or save, so the defaults apply and changes are held
    // by the provider alone.
    SettingsProvider settings(nullptr);
    EXPECT_EQ(settings.scheme(), AppColorScheme::crimson);
    settings.setDensity(DensityMode::normal);
    EXPECT_EQ(settings.density(), DensityMode::normal);
}

TEST(SettingsSchemes, DefaultEditorTakesTheRoseAccent)
{
    SettingsProvider settings(std::make_shared<FakePreferences>());
    const ColourScheme colours = settings.colorScheme();
    // The accent replaces these three roles, while the background below still comes from the plain
    // crimson scheme.
    EXPECT_EQ(colours[R::primary], 0xFFF43F5Eu);
    EXPECT_EQ(colours[R::primaryHovered], 0xFFF43F5Eu);
    EXPECT_EQ(colours[R::ring], 0xFFF43F5Eu);
    // The second argument of scheme() selects the light variant, so false asks for the dark one.
    EXPECT_EQ(colours[R::background], scheme(AppColorScheme::crimson, false)[R::background]);
}

TEST(SettingsSchemes, DeriveEditorAndCanvasSchemes)
{
    struct Case {
        const char* name;
        AppColorScheme scheme;
        AppAccentColor accent;
        bool dark;
        bool canvasDark;
        std::optional<AppColorScheme> canvasScheme;
        const ColourScheme& expectedVel;
        const ColourScheme& expectedCanvas;
    };
    using S = AppColorScheme;
    // Dark flags pair with the opposite argument of scheme(): dark true expects scheme(...,
    // false). Without its own scheme the canvas borrows the editor's choice but keeps its own
    // brightness, so the second row gives light teal for the editor and dark teal for the canvas.
    // The third row separates both: dark zinc against light amber.
    const Case cases[] = {
        {"canvas follows the editor", S::teal, AppAccentColor::blue, true, true, std::nullopt, scheme(S::teal, false),
         scheme(S::teal, false)},
        {"light editor, dark canvas", S::teal, AppAccentColor::none, false, true, std::nullopt,
         scheme(S::teal, true), scheme(S::teal, false)},
        {"own canvas scheme in light", S::zinc, AppAccentColor::rose, true, false, S::amber, scheme(S::zinc, false),
         scheme(S::amber, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsProvider settings(nullptr);
        settings.setScheme(c.scheme);
        settings.setAccent(c.accent);
        settings.setDarkMode(c.dark);
        settings.setCanvasDarkMode(c.canvasDark);
        settings.setCanvasScheme(c.canvasScheme);
        // velScheme() is the editor scheme before the accent, and colorScheme() is the same scheme
        // with the accent applied.
        EXPECT_EQ(settings.velScheme(), c.expectedVel);
        EXPECT_EQ(settings.colorScheme(), c.expectedVel.withAccent(accentColour(c.accent)));
        // The canvas never takes the accent.
        EXPECT_EQ(settings.canvasColorScheme(), c.expectedCanvas);
    }
}

TEST(SettingsSchemes, NoAccentLeavesTheEditorSchemeAsItIs)
{
    SettingsProvider settings(nullptr);
    // The default accent is rose, so it has to be switched off before the two schemes can agree.
    settings.setAccent(AppAccentColor::none);
    EXPECT_EQ(settings.colorScheme(), settings.velScheme());
}

TEST(SettingsTheme, FollowsTheSchemeAccentAndDensityAndIsNewAtEachRead)
{
    SettingsProvider settings(nullptr);
    settings.setScheme(AppColorScheme::zinc);
    settings.setAccent(AppAccentColor::blue);
    settings.setDensity(DensityMode::normal);

    const auto first = settings.themeData();
    EXPECT_EQ(first->colourScheme(), settings.colorScheme());
    EXPECT_EQ(first->colourScheme()[R::primary], *accentColour(AppAccentColor::blue));
    // Compares addresses: the theme must refer to the shared Density object, not to a copy with
    // equal values.
    EXPECT_EQ(&first->density(), &Density::normal());

    // Readers rebuild when the object is replaced, so an unchanged read must still be a new object.
    const auto second = settings.themeData();
    // The first object is still held here, so the second cannot get the same address through reuse
    // of freed memory.
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(second->colourScheme(), first->colourScheme());

    // Density was set to normal above, so compact is a real change here, and the next theme must
    // show both this and the switch to light.
    settings.setDensity(DensityMode::compact);
    settings.setDarkMode(false);
    const auto light = settings.themeData();
    EXPECT_EQ(&light->density(), &Density::compact());
    EXPECT_EQ(light->colourScheme().brightness(), Brightness::light);
}

} // namespace
} // namespace vel
