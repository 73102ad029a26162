#pragma once

#include <QString>

namespace vel {

// The program's own folder for boxes and autosaves, inside the platform's per-user data folder;
// empty when the platform offers none.
QString applicationDataFolder();

// The user's documents folder, where the key-value boxes live (made when missing); empty when the
// platform offers none.
QString applicationDocumentsFolder();

} // namespace vel
