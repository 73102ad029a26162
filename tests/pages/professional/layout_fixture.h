/*
 * Gives the layout tests a manager whose time and storage they control. The store's two functions
 * read and write the fixture's own fields, so a save made by one manager is what the next one
 * loads after reopen(). Tests change the manager through m(), advance the clock to let a delayed
 * save run, then compare text(), groups() or the saves.
 */
#pragma once

// A window manager over the default registry, a fake clock and an in-memory layout store, counting the
// manager's notifications and keeping every record it saves.

#include "json/parse.h"
#include "json/write.h"
#include "pages/professional/professional_window_manager.h"
#include "pages/professional/professional_window_registry.h"
#include "platform/clock.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vel::test {

struct LayoutFixture {
    ProfessionalWindowRegistry registry = buildDefaultProfessionalWindowRegistry();
    FakeClock clock;
    std::optional<json::Value> stored;
    std::vector<json::Value> saves;
    std::unique_ptr<ProfessionalWindowManager> manager;
    int notifications = 0;
    Subscription counting;

    explicit LayoutFixture(std::optional<json::Value> record = std::nullopt) : stored(std::move(record)) { reopen(); }
    explicit LayoutFixture(const char* recordText) : LayoutFixture(json::parse(recordText)) {}

    // Both functions capture this, so the fixture must stay at one address while a manager exists.
    ProfessionalLayoutStore store()
    {
        return {[this] { return stored; }, [this](const json::Value& record) {
                    saves.push_back(record);
                    stored = record;
                }};
    }
    // A fresh manager over what is stored now.
    void reopen()
    {
        // The old manager goes first because its destructor may still write a pending change,
        // which the new one must load.
        counting.reset();
        manager.reset();
        manager = std::make_unique<ProfessionalWindowManager>(registry, store(), clock, clock);
        notifications = 0;
        counting = manager->addListener([this] { ++notifications; });
    }
    ProfessionalWindowManager& m() { return *manager; }
    std::string text() const { return json::write(manager->serializeLayout()); }
    ProfessionalPanel panel(const char* id) const { return *manager->panelById(id); }
    std::vector<DockLeafState> groups(ProfessionalDockSlot slot) const
    {
        const auto split = manager->splitStateFor(slot);
        return split ? split->children : std::vector<DockLeafState>{};
    }
};

} // namespace vel::test
