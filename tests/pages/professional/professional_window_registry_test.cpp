/*
 * Checks the registry of tool windows and the scope that hands a file name to the widgets inside
 * it. The registry lists its entries in the order they were registered and finds one by id. It
 * starts from a default table, which the first test compares field by field, and refuses a second
 * entry with a known id. The scope is found from a widget placed in it and signals when its file
 * name changes.
 */
#include "core/invalid_argument.h"
#include "pages/professional/professional_window_registry.h"
#include "pages/professional/professional_window_scope.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <algorithm>

namespace vel::test {
namespace {

TEST(ProfessionalWindowRegistry, HoldsTheNineWindowsInOrder)
{
    using Slot = ProfessionalDockSlot;
    // One expected registration. The five flags are given by position in the table below, so their
    // order here must not change without reordering each row.
    struct Row {
        const char* id;
        const char* title;
        Slot slot;
        bool visible, floating, active, padded, inMenu;
        PanelSize size;
    };
    // Each slot has one active window among its visible ones: lines, explorer and output. The
    // windows hidden by default are the same ones that float by default.
    const std::vector<Row> expected = {
        {"tools", "Tools", Slot::left, true, false, false, true, false, {320, 260}},
        {"lines", "Lines", Slot::left, true, false, true, true, true, {320, 260}},
        {"explorer", "Explorer", Slot::right, true, false, true, false, true, {320, 260}},
        {"properties", "Properties", Slot::right, true, false, false, false, true, {320, 260}},
        {"output", "Output", Slot::bottom, true, false, true, true, false, {320, 260}},
        {"settings", "Settings", Slot::right, false, true, false, true, true, {320, 260}},
        {"canvas-settings", "Canvas Settings", Slot::right, false, true, false, false, false, {320, 260}},
        {"script-editor", "Script", Slot::right, false, true, false, false, false, {420, 380}},
        {"agent", "Agent", Slot::right, false, true, false, false, true, {360, 460}},
    };
    const ProfessionalWindowRegistry registry = buildDefaultProfessionalWindowRegistry();
    const std::vector<ProfessionalPanelRegistration> all = registry.registrations();
    // Stops the test on a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ(all.size(), expected.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Row& row = expected[i];
        const ProfessionalPanelRegistration& r = all[i];
        SCOPED_TRACE(row.id);
        EXPECT_EQ(r.id, row.id);
        EXPECT_EQ(r.title, row.title);
        EXPECT_EQ(r.slot, row.slot);
        EXPECT_EQ(r.defaultVisible, row.visible);
        EXPECT_EQ(r.defaultFloating, row.floating);
        EXPECT_EQ(r.defaultActive, row.active);
        EXPECT_EQ(r.padded, row.padded);
        EXPECT_EQ(r.showInToolWindowMenu, row.inMenu);
        EXPECT_EQ(r.defaultFloatingSize, row.size);
        EXPECT_EQ(r.defaultFloatingOffset, Point(120, 120));
        // Two lookups must give the same pointer, so that callers can compare entries by it.
        EXPECT_EQ(registry[row.id], registry[row.id]);
        ASSERT_TRUE(registry[row.id]);
        EXPECT_EQ(registry[row.id]->title, row.title);
    }
    // The key is the id, tools, and not the title; an unknown key gives null instead of throwing.
    EXPECT_EQ(registry["Tools"], nullptr);
}

TEST(ProfessionalWindowRegistry, AnIdIsRegisteredOnce)
{
    ProfessionalWindowRegistry registry = buildDefaultProfessionalWindowRegistry();
    try {
        // The id alone decides: another slot and another title do not make this a new window.
        registry.registerPanel({}, ProfessionalDockSlot::bottom, "tools", QStringLiteral("Again"));
        FAIL() << "registered twice";
    } catch (const InvalidArgumentError& error) {
        EXPECT_EQ(error.name(), "id");
        EXPECT_EQ(error.message(), "Professional window already registered");
        EXPECT_EQ(error.invalidValue(), "tools");
    }
    // The refused call must leave no trace: still one entry for the id, with its first title.
    const auto all = registry.registrations();
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const auto& r) { return r.id == "tools"; }), 1);
    EXPECT_EQ(registry["tools"]->title, "Tools");
}

TEST(ProfessionalWindowScope, HandsTheFileNameDown)
{
    QWidget outside;
    auto* inner = new QWidget;
    ProfessionalWindowScope scope(QStringLiteral("a.vel"), inner);
    // This widget lies in no scope, which gives an empty result and not an error.
    EXPECT_EQ(ProfessionalWindowScope::currentFileNameOf(&outside), std::nullopt);
    EXPECT_EQ(ProfessionalWindowScope::currentFileNameOf(inner), QStringLiteral("a.vel"));
    EXPECT_EQ(ProfessionalWindowScope::maybeOf(inner), &scope);

    QSignalSpy changes(&scope, &ProfessionalWindowScope::fileNameChanged);
    // Setting the name it already has emits nothing, so listeners run only on real changes. The
    // two calls below, to b.vel and then to no name, count as one change each.
    scope.setFileName(QStringLiteral("a.vel"));
    EXPECT_EQ(changes.count(), 0);
    scope.setFileName(QStringLiteral("b.vel"));
    scope.setFileName(std::nullopt);
    EXPECT_EQ(changes.count(), 2);
    // A scope without a file gives the same empty result as having no scope; maybeOf is the call
    // that tells the two apart.
    EXPECT_EQ(ProfessionalWindowScope::currentFileNameOf(inner), std::nullopt);
}

} // namespace
} // namespace vel::test
