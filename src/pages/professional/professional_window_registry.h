#pragma once

// The professional layout's window registry and window manager, as the application object provides
// them before the docking workspace is built: an empty registry and a manager over it.

#include "core/change_notifier.h"

namespace vel {

class ProfessionalWindowRegistry {};

inline ProfessionalWindowRegistry buildDefaultProfessionalWindowRegistry() { return {}; }

class ProfessionalWindowManager : public ChangeNotifier {
public:
    explicit ProfessionalWindowManager(const ProfessionalWindowRegistry& registry) : registry_(registry) {}
    const ProfessionalWindowRegistry& registry() const { return registry_; }

private:
    const ProfessionalWindowRegistry& registry_;
};

} // namespace vel
