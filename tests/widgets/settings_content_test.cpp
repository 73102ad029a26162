// The settings view against real settings: the Appearance page's sections, the rail's collapse slot,
// choices from the selects applied through the settings (the canvas scheme's "Follow editor" clearing
// it), the switches, and the chips of the option rows.

#include "widgets/settings_content.h"

#include "backend/auth_provider.h"
#include "provider/settings_state.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/navigation.h"
#include "strale_ui/select.h"
#include "strale_ui/selection_controls.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_label.h"
#include "widgets/panel_layout.h"
#include "widgets/settings_frame.h"

#include <gtest/gtest.h>

#include <QTest>

namespace vel {
namespace {

// Puts a settings view on a page inside a real app root and shows it in a window, so tests can
// drive it with clicks and read the outcome from `settings`. Members are destroyed in reverse
// order, so `root` goes before the `settings` and `auth` that the view was built on; keep them
// declared first.
struct ContentFixture {
    SettingsProvider settings{nullptr};
    AuthProvider auth;
    StraleApp root;
    QWidget* page = new QWidget;
    SettingsContent* content = nullptr;

    explicit ContentFixture(bool light = false) : root(test::makeTheme(AppColorScheme::zinc, light))
    {
        root.setPage(page);
        content = new SettingsContent(settings, auth, page);
        test::showWindow(root, {1000, 700});
        // The view ends at y 300, which leaves the lower page bare; the chip test places its
        // option there, at y 400.
        content->setGeometry(0, 0, 450, 300);
        test::settle();
    }
    // Opens the select and picks its row.
    void choose(Select* select, int row)
    {
        // A failed ASSERT returns from choose only, so the calling test still runs its own
        // expectations afterwards.
        ASSERT_TRUE(select);
        test::click(*select->trigger(), {10, 5});
        test::settle();
        ASSERT_TRUE(select->popup());
        QWidget* item = select->popup()->row(row);
        if (!item) {
            // A row may have no widget until it is scrolled to. The offset counts 30 pixels per
            // row, so row 5 scrolls to 150, and the lookup is then repeated.
            select->popup()->scrollTo(row * 30);
            test::settle();
            item = select->popup()->row(row);
        }
        ASSERT_TRUE(item);
        test::click(*item, item->rect().center());
        test::settle();
    }
};

QStringList triggerTexts(Select* select)
{
    QStringList out;
    // The search is recursive and keeps every label's text, so callers test with contains instead
    // of comparing the whole list.
    for (const TextLabel* label : select->trigger()->findChildren<TextLabel*>())
        out << label->text();
    return out;
}

TEST(SettingsContent, OpensOnAppearanceWithItsThreeSectionsAndACollapsedRail)
{
    ContentFixture f;
    EXPECT_EQ(f.content->selectedPage(), "Appearance");
    EXPECT_EQ(f.content->height(), 300);
    std::vector<QString> sections;
    for (const PanelSection* s : f.content->list()->sections())
        sections.push_back(s->title());
    EXPECT_EQ(sections, (std::vector<QString>{"Editor", "Interface", "Canvas"}));
    NavigationRail* rail = f.content->frame()->rail();
    EXPECT_EQ(rail->width(), 50);
    test::click(*f.content->frame()->collapseSlot(), {10, 10});
    EXPECT_TRUE(f.content->frame()->railExpanded());
    // The expanded state is checked right after the click, but the width is polled for up to two
    // seconds. Waiting for the full 150 also means the second click starts from a finished
    // expansion.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rail->width() == 150; }, 2000));
    test::click(*f.content->frame()->collapseSlot(), {10, 10});
    ASSERT_TRUE(QTest::qWaitFor([&] { return rail->width() == 50; }, 2000));
}

TEST(SettingsContent, ChoicesApplyThroughTheSettings)
{
    ContentFixture f;
    // Editor scheme: the sixth family (forest); accent: the first row (none).
    f.choose(f.content->editorScheme(), 5);
    EXPECT_EQ(f.settings.scheme(), AppColorScheme::forest);
    EXPECT_TRUE(triggerTexts(f.content->editorScheme()).contains("Forest"));
    f.choose(f.content->accent(), 0);
    EXPECT_EQ(f.settings.accent(), AppAccentColor::none);
    EXPECT_TRUE(triggerTexts(f.content->accent()).contains("None"));
    f.choose(f.content->density(), 1);
    EXPECT_EQ(f.settings.density(), DensityMode::normal);
    EXPECT_TRUE(triggerTexts(f.content->density()).contains("Normal"));

    // Canvas scheme: a family, then "Follow editor" removes it again.
    f.choose(f.content->canvasScheme(), 3);
    EXPECT_EQ(f.settings.canvasScheme(), AppColorScheme::carbon);
    f.choose(f.content->canvasScheme(), 0);
    // Following the editor is stored as no value at all, not as a copy of the editor's scheme.
    EXPECT_EQ(f.settings.canvasScheme(), std::nullopt);
    EXPECT_TRUE(triggerTexts(f.content->canvasScheme()).contains("Follow editor"));

    // The switches, and a change made elsewhere shows at once.
    const bool dark = f.settings.darkMode();
    test::click(*f.content->darkMode(), f.content->darkMode()->rect().center());
    EXPECT_EQ(f.settings.darkMode(), !dark);
    // Nothing settles between this call and the check below, so the switch has to update within
    // the setter itself.
    f.settings.setCanvasDarkMode(!f.settings.canvasDarkMode());
    EXPECT_EQ(f.content->canvasDarkMode()->value(), f.settings.canvasDarkMode());
}

TEST(SettingsContent, SchemeChipsKeepTheirColourInBothModes)
{
    // The option row's chip centre, drawn on a plain page.
    const auto chipColour = [](QWidget* option, bool light) {
        // Each call builds its own window in the requested mode, and the option joins that page,
        // so callers pass a fresh option every time.
        ContentFixture f(light);
        option->setParent(f.page);
        option->setGeometry(300, 400, option->sizeHint().width(), 20);
        // Qt hides a widget when its parent changes, so it must be shown again before grabbing.
        option->show();
        test::settle();
        // With the option 20 high, y 10 is its middle, and x 6 falls inside the chip at the left.
        return test::grabImage(*option).pixelColor(6, 10);
    };
    struct Case {
        AppColorScheme scheme;
        // Opaque ARGB, one value per scheme with no light variant: 0xFF2F2235 is red 47, green 34,
        // blue 53 in both modes.
        QRgb chip;
    };
    for (bool light : {false, true}) {
        for (const Case c : {Case{AppColorScheme::zinc, 0xFF3D3D3D}, Case{AppColorScheme::carbon, 0xFF141414},
                             Case{AppColorScheme::fuchsia, 0xFF2F2235}}) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(c.scheme) << (light ? " light" : " dark"));
            EXPECT_TRUE(test::near(chipColour(schemeOption(static_cast<int>(c.scheme)), light),
                                   QColor::fromRgba(c.chip), 2));
        }
    }
    EXPECT_TRUE(test::near(chipColour(accentOption(static_cast<int>(AppAccentColor::red)), false),
                           QColor(0xEF, 0x44, 0x44), 2));
}

} // namespace
} // namespace vel
