#pragma once

// The note on what is selected when the user sends a message, so that "this station" can be resolved
// without asking for ids. Computed once per message; the turn does not update it.

#include <optional>
#include <string>

namespace vel {

class MapDataProvider;
class SelectionProvider;

// "[Currently selected on the canvas: …]", none when nothing is selected and nothing is open.
std::optional<std::string> describeSelection(const SelectionProvider& selection, const MapDataProvider& map);

} // namespace vel
