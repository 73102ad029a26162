#pragma once

#include <QString>

namespace vel {

// The program's own folder for boxes and autosaves, inside the platform's per-user data folder;
// empty when the platform offers none.
QString applicationDataFolder();

} // namespace vel
