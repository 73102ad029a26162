#pragma once

// Panels whose every control edits the map follow the engine's edit lock (the assistant's turn owns the
// map meanwhile).

class QWidget;

namespace vel {

class CommandEngine;

// Before the lock, a control of the panel holding the focus gives it up, so what is typed there lands as its
// own step first; while locked the panel is disabled and faded to half opacity (wheel scrolling still
// reaches a scroll area around it), and enabled again after. Follows for the panel's life.
void disableWhileEditsLocked(QWidget& panel, CommandEngine& engine);

} // namespace vel
