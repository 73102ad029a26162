#pragma once

#include "json/value.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

// The two diffs of a history entry as the history keeps them once the entry is no longer among the newest:
// the records and values written as compressed JSON text, the id lists of list patches (which entries and
// the diff's own memory share) kept as they are. Unpacking gives back values equal to the packed ones.
class PackedDiffs {
public:
    // Nothing when either is not an object.
    static std::shared_ptr<const PackedDiffs> pack(const json::Value& forward, const json::Value& inverse);
    struct Diffs {
        json::Value forward;
        json::Value inverse;
    };
    Diffs unpack() const;
    std::size_t byteSize() const { return bytes_.size(); }

private:
    std::string bytes_;
    std::vector<json::Value> idLists_; // "ids" of list patches, written as their position here
};

// Keeps one list per content among the "ids" lists of list patches. Diffs read from a file each hold their
// own copy of a long id list that most edits leave as it was; shared, it is held once.
class IdListPool {
public:
    // The diff with each "ids" list swapped for the first equal one the pool has seen (itself when none).
    json::Value share(const json::Value& diff);

private:
    std::unordered_multimap<std::uint64_t, json::Value> lists_;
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
    // Set when the history packed the diffs (see PackedDiffs): the payload's "diff" is then null and the
    // inverse payload null. unpacked() and toJson() put them back.
    std::shared_ptr<const PackedDiffs> packed;

    // This command with its diffs in place (itself when not packed).
    MapCommand unpacked() const;
    // The same command holding its diffs packed; itself when it has no diffs to pack.
    MapCommand packedCopy() const;
    // The same command with the id lists of its diffs taken from the pool (itself when packed).
    MapCommand sharingIdLists(IdListPool& pool) const;

    MapCommand copyWith(json::Value newPayload, json::Value newInversePayload) const;
    MapCommand copyWith(json::Value newPayload, json::Value newInversePayload,
        std::optional<std::int64_t> newCommittedVersion) const;

    // Always with the diffs in place.
    json::Value toJson() const;
    // The command object a history block writes: toJson() with each list patch of the two diffs written as
    // the edits it makes (DocumentDiff::compact), so an entry costs what changed, not the lists it touched.
    // Kept with the command once made, when its diffs are small.
    json::Value toSavedJson() const;
    mutable std::shared_ptr<const json::Value> savedJson;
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
