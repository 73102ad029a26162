#pragma once

#include "json/value.h"

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vel {

// What kind of edit a command is; stored in the map file by name.
enum class CommandKind {
    addSegmentPath,
    deleteObjects,
    addStation,
    updateStation,
    updateSegmentGeometry,
    updateMetroLine,
    setSegmentZ,
    setSegmentZLevelPadding,
    setSegmentCapStyle,
    setSegmentLine,
    bevelCorner,
    toggleSegmentVisibility,
    toggleStubVisibility,
    toggleArcVisibility,
    setStubZ,
    setArcZ,
    moveNodes,
    pasteSelection,
    toggleGrid,
    newMap,
    loadDocument,
    addCanvasObject,
    updateCanvasObject,
    deleteCanvasObject,
    updateHierarchy,
    agentTurn,
};

inline constexpr std::size_t kCommandKindCount = 26;

std::string_view commandKindName(CommandKind kind);
std::optional<CommandKind> commandKindFromName(std::string_view name);

// A history block or command object that cannot be read.
class HistoryFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One recorded edit. The payload carries the forward diff under "diff"; the inverse payload is
// {"diff": inverse diff}, or null for events read from a file without one.
struct MapCommand {
    std::string commandId;
    std::string actorId;
    std::int64_t createdAtMs = 0;
    CommandKind kind = CommandKind::addSegmentPath;
    json::Value payload;        // always an object
    json::Value inversePayload; // an object, or null for none
    std::int64_t baseVersion = 0;
    std::optional<std::int64_t> committedVersion;

    MapCommand copyWith(json::Value newPayload, json::Value newInversePayload) const;
    MapCommand copyWith(json::Value newPayload, json::Value newInversePayload,
        std::optional<std::int64_t> newCommittedVersion) const;

    json::Value toJson() const;
    // Throws HistoryFormatError on a missing or mistyped key or an unknown kind.
    static MapCommand fromJson(const json::Value& object);
};

// The whole document right after the command that brought the history to `version`.
struct CommandCheckpoint {
    std::int64_t version = 0;
    json::Value document;

    json::Value toJson() const;
};

} // namespace vel
