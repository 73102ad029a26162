#include "history/command_types.h"

namespace vel {

using json::Value;

namespace {

constexpr std::array<std::string_view, kCommandKindCount> kKindNames = {
    "addSegmentPath",
    "deleteObjects",
    "addStation",
    "updateStation",
    "updateSegmentGeometry",
    "updateMetroLine",
    "setSegmentZ",
    "setSegmentZLevelPadding",
    "setSegmentCapStyle",
    "setSegmentLine",
    "bevelCorner",
    "toggleSegmentVisibility",
    "toggleStubVisibility",
    "toggleArcVisibility",
    "setStubZ",
    "setArcZ",
    "moveNodes",
    "pasteSelection",
    "toggleGrid",
    "newMap",
    "loadDocument",
    "addCanvasObject",
    "updateCanvasObject",
    "deleteCanvasObject",
    "updateHierarchy",
    "agentTurn",
};

static_assert(static_cast<std::size_t>(CommandKind::agentTurn) + 1 == kCommandKindCount);

[[noreturn]] void fail(const std::string& message) { throw HistoryFormatError(message); }

const Value& required(const Value& object, std::string_view key)
{
    const Value* v = object.find(key);
    if (!v)
        fail("command is missing \"" + std::string(key) + "\"");
    return *v;
}

const std::string& requiredString(const Value& object, std::string_view key)
{
    const Value& v = required(object, key);
    if (!v.isString())
        fail("command \"" + std::string(key) + "\" is not a string");
    return v.asString();
}

std::int64_t requiredInt(const Value& object, std::string_view key)
{
    const Value& v = required(object, key);
    if (!v.isInt())
        fail("command \"" + std::string(key) + "\" is not an integer");
    return v.asInt();
}

// An optional object: absent or null gives null.
Value optionalObject(const Value& object, std::string_view key)
{
    const Value& v = object[key];
    if (!v.isNull() && !v.isObject())
        fail("command \"" + std::string(key) + "\" is not an object");
    return v;
}

} // namespace

std::string_view commandKindName(CommandKind kind)
{
    return kKindNames.at(static_cast<std::size_t>(kind));
}

std::optional<CommandKind> commandKindFromName(std::string_view name)
{
    for (std::size_t i = 0; i < kKindNames.size(); ++i)
        if (kKindNames[i] == name)
            return static_cast<CommandKind>(i);
    return std::nullopt;
}

MapCommand MapCommand::copyWith(Value newPayload, Value newInversePayload) const
{
    return copyWith(std::move(newPayload), std::move(newInversePayload), committedVersion);
}

MapCommand MapCommand::copyWith(Value newPayload, Value newInversePayload,
    std::optional<std::int64_t> newCommittedVersion) const
{
    MapCommand copy = *this;
    copy.payload = std::move(newPayload);
    copy.inversePayload = std::move(newInversePayload);
    copy.committedVersion = newCommittedVersion;
    return copy;
}

Value MapCommand::toJson() const
{
    return Value::objectWithUniqueKeys({
        {"commandId", commandId},
        {"actorId", actorId},
        {"createdAtMs", createdAtMs},
        {"kind", std::string(commandKindName(kind))},
        {"payload", payload.isObject() ? payload : Value::object({})},
        {"inversePayload", inversePayload},
        {"baseVersion", baseVersion},
        {"committedVersion", committedVersion ? Value(*committedVersion) : Value()},
    });
}

MapCommand MapCommand::fromJson(const Value& object)
{
    if (!object.isObject())
        fail("command is not an object");
    MapCommand c;
    c.commandId = requiredString(object, "commandId");
    c.actorId = requiredString(object, "actorId");
    c.createdAtMs = requiredInt(object, "createdAtMs");
    const std::string& kindName = requiredString(object, "kind");
    const auto kind = commandKindFromName(kindName);
    if (!kind)
        fail("unknown command kind \"" + kindName + "\"");
    c.kind = *kind;
    c.baseVersion = requiredInt(object, "baseVersion");
    c.payload = optionalObject(object, "payload");
    if (c.payload.isNull())
        c.payload = Value::object({});
    c.inversePayload = optionalObject(object, "inversePayload");
    const Value& committed = object["committedVersion"];
    if (committed.isInt())
        c.committedVersion = committed.asInt();
    else if (!committed.isNull())
        fail("command \"committedVersion\" is not an integer");
    return c;
}

Value CommandCheckpoint::toJson() const
{
    return Value::objectWithUniqueKeys({{"version", version}, {"document", document}});
}

} // namespace vel
