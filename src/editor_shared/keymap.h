#pragma once

// The editor's keymap as the application object provides it before the bindings are built: an
// observable object the editor page listens to.

#include "utils/change_notifier.h"

namespace vel {

class Keymap : public ChangeNotifier {};

} // namespace vel
