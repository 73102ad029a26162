#pragma once

// A docking shell in a shown window over its own registry: three tabs on the left, one on the right that
// has no content, one at the bottom, one floating window (hidden at first). Its animations run on the
// fixture's fake clock.

#include "pages/professional/professional_window_manager.h"
#include "pages/professional/widgets/dock_tabs.h"
#include "pages/professional/widgets/professional_mode_shell.h"
#include "platform/clock.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/theme/strale_theme.h"

#include <QLabel>

namespace vel::test {

// Three tabs on the left, one on the right that has no content, one at the bottom, one floating.
inline ProfessionalWindowRegistry shellRegistry()
{
    ProfessionalWindowRegistry r;
    r.registerPanel({}, ProfessionalDockSlot::left, "a", "Alpha");
    r.registerPanel({}, ProfessionalDockSlot::left, "b", "Beta", {.defaultActive = true});
    r.registerPanel({}, ProfessionalDockSlot::left, "c", "Gamma");
    r.registerPanel({}, ProfessionalDockSlot::right, "empty", "Empty");
    r.registerPanel({}, ProfessionalDockSlot::bottom, "out", "Out");
    r.registerPanel({}, ProfessionalDockSlot::right, "float", "Floater",
                    {.defaultVisible = false, .defaultFloating = true, .padded = false});
    return r;
}

// A label naming the window, except for "empty", which has no content.
inline QWidget* buildLabel(const ProfessionalPanelRegistration& registration, QWidget* parent)
{
    if (registration.id == "empty")
        return nullptr;
    return new QLabel(QString::fromStdString(registration.id) + " body", parent);
}

struct ShellFixture {
    FakeClock clock;
    ProfessionalWindowRegistry registry = shellRegistry();
    ProfessionalWindowManager manager{registry,
                                      ProfessionalLayoutStore{[] { return std::optional<json::Value>(); },
                                                              [](const json::Value&) {}},
                                      clock, clock};
    StraleTheme theme{test::makeTheme()};
    QWidget* canvas = new QWidget;
    ProfessionalModeShell* shell;

    explicit ShellFixture(QSize size = {1600, 900})
    {
        canvas->setObjectName("canvas");
        shell = new ProfessionalModeShell(manager, canvas, std::nullopt, buildLabel, nullptr, clock, clock);
        theme.setChild(shell);
        test::showWindow(theme, size);
    }
    DockLeafPane* pane(const char* id) const { return shell->leafPane(id); }
};

} // namespace vel::test
