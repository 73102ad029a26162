#pragma once

// The editor's application menu: File, Edit, Tools, Insert, View and Info, built afresh from one
// EditorActions record. Entries only show their chords; the keys themselves go through the editor's
// key handler.

#include "editor_shared/editor_actions.h"
#include "strale_ui/app_menu.h"

#include <QString>

#include <vector>

class QWidget;

namespace vel {

std::vector<AppMenuGroup> buildEditorMenu(const EditorActions& actions);

} // namespace vel
