/*
 * Turns threads and their messages into JSON and back. Reading is strict about what a thread
 * cannot do without (its ids, the message kinds, and messages and wire entries being objects) and
 * throws AgentThreadFormatError there; the remaining members go through small helpers that fall
 * back to a default. A thread leaves each chat message to AgentMessage, while the wire is carried
 * over as it stands. The key names in toJson and fromJson have to match, since a renamed optional
 * key would silently read as its default.
 */
#include "agent/agent_thread.h"

#include "core/base64.h"

#include <cmath>
#include <climits>
#include <string>

namespace vel {

namespace {

// Indexed by the numeric value of AgentMessageKind, so the order must follow the enum. The names
// are written into the JSON: renaming one makes fromJson reject threads that hold it. A new kind
// also needs the loop bound in agentMessageKindNamed raised.
constexpr const char* kKindNames[] = {"user", "assistant", "tool", "error"};

std::string utf8(const QString& text)
{
    return text.toStdString();
}

// Members other than those a thread cannot do without read as their defaults when they are of another kind.
QString textMember(const json::Value& object, std::string_view key, const QString& fallback)
{
    const json::Value* value = object.find(key);
    return value && value->isString() ? QString::fromStdString(value->asString()) : fallback;
}

// Null covers both an absent member and one of another kind. The pointer leads into object and is
// valid only while that lives unchanged.
const json::Array* arrayMember(const json::Value& object, std::string_view key)
{
    const json::Value* value = object.find(key);
    return value && value->isArray() ? &value->asArray() : nullptr;
}

// Gives -1 when the member is absent, no number or out of range for an int. Fractions are cut
// toward zero, so 7.9 reads as 7.
int indexMember(const json::Value& object, std::string_view key)
{
    const json::Value* value = object.find(key);
    if (!value || !value->isNumber())
        return -1;
    const double number = std::trunc(value->asDouble());
    // Kept in range before it becomes an int.
    if (number < double(INT_MIN) || number > double(INT_MAX))
        return -1;
    return int(number);
}

// Text that does not parse as an ISO date falls back to now, just like a missing member.
QDateTime dateMember(const json::Value& object, std::string_view key, const QDateTime& now)
{
    const json::Value* value = object.find(key);
    if (!value || !value->isString())
        return now;
    const QDateTime time = QDateTime::fromString(QString::fromStdString(value->asString()), Qt::ISODateWithMs);
    return time.isValid() ? time : now;
}

} // namespace

const char* agentMessageKindName(AgentMessageKind kind)
{
    return kKindNames[int(kind)];
}

// The match is exact and case-sensitive; none leaves it to the caller to decide whether an unknown
// name is an error.
std::optional<AgentMessageKind> agentMessageKindNamed(std::string_view name)
{
    for (int i = 0; i < 4; ++i)
        if (name == kKindNames[i])
            return AgentMessageKind(i);
    return std::nullopt;
}

// Local time with milliseconds and no offset. dateMember reads text without an offset as local
// time, so the two agree within one time zone.
QString agentDateText(const QDateTime& time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

json::Value AgentMessage::toJson() const
{
    std::vector<json::Member> members{{"kind", agentMessageKindName(kind)}, {"text", utf8(text)}};
    // The member is left out when there are no images; fromJson reads its absence as an empty
    // list.
    if (!images.empty()) {
        json::Array encoded;
        encoded.reserve(images.size());
        for (const QByteArray& image : images)
            encoded.emplace_back(base64Encode(std::string_view(image.constData(), std::size_t(image.size()))));
        members.push_back({"images", json::Value::array(std::move(encoded))});
    }
    // The keys must stay distinct when a member is added, as the name of this factory asks for.
    return json::Value::objectWithUniqueKeys(std::move(members));
}

AgentMessage AgentMessage::fromJson(const json::Value& value)
{
    if (!value.isObject())
        throw AgentThreadFormatError("a message is not an object");
    const json::Value& kind = value["kind"];
    const std::optional<AgentMessageKind> named =
        kind.isString() ? agentMessageKindNamed(kind.asString()) : std::nullopt;
    // One unknown kind fails not just this message but the whole thread, because
    // AgentThread::fromJson lets the exception through.
    if (!named)
        throw AgentThreadFormatError("unknown message kind");
    AgentMessage message;
    message.kind = *named;
    message.text = textMember(value, "text", QString());
    if (const json::Array* images = arrayMember(value, "images"))
        for (const json::Value& image : *images) {
            // An image that is no base64 text is left out.
            if (const std::optional<std::string> bytes = image.isString() ? base64Decode(image.asString()) : std::nullopt)
                message.images.push_back(QByteArray::fromStdString(*bytes));
        }
    return message;
}

json::Value AgentThread::toJson() const
{
    json::Array chat;
    chat.reserve(messages.size());
    for (const AgentMessage& message : messages)
        chat.push_back(message.toJson());
    return json::Value::objectWithUniqueKeys({
        {"id", utf8(id)},
        {"mapDocId", utf8(mapDocId)},
        {"title", utf8(title)},
        {"messages", json::Value::array(std::move(chat))},
        {"wire", json::Value::array(wire)},
        {"lastSceneMsgIndex", lastSceneMsgIndex},
        {"lastImageMsgIndex", lastImageMsgIndex},
        {"lastTurnLabel", utf8(lastTurnLabel)},
        {"createdAt", utf8(agentDateText(createdAt))},
        {"updatedAt", utf8(agentDateText(updatedAt))},
    });
}

// The thread is built in a local, so a throw leaves the caller with nothing half-filled. The
// caller passes now in, and both dates fall back to that same moment.
AgentThread AgentThread::fromJson(const json::Value& value, const QDateTime& now)
{
    if (!value.isObject())
        throw AgentThreadFormatError("a thread is not an object");
    AgentThread thread;
    const json::Value& id = value["id"];
    const json::Value& mapDocId = value["mapDocId"];
    if (!id.isString() || !mapDocId.isString())
        throw AgentThreadFormatError("a thread lacks its \"id\" or \"mapDocId\"");
    thread.id = QString::fromStdString(id.asString());
    thread.mapDocId = QString::fromStdString(mapDocId.asString());
    // The default title stands in only for a missing or non-text title; an empty string is kept as
    // it is.
    thread.title = textMember(value, "title", kUntitled);
    // A missing or non-array "messages" gives an empty chat, but one bad entry in a real array
    // throws.
    if (const json::Array* chat = arrayMember(value, "messages"))
        for (const json::Value& message : *chat)
            thread.messages.push_back(AgentMessage::fromJson(message));
    // Every entry is checked before the array is copied as a whole. Only its being an object is
    // tested; its members are left as they are.
    if (const json::Array* wire = arrayMember(value, "wire")) {
        for (const json::Value& message : *wire)
            if (!message.isObject())
                throw AgentThreadFormatError("a wire message is not an object");
        thread.wire = *wire;
    }
    thread.lastSceneMsgIndex = indexMember(value, "lastSceneMsgIndex");
    thread.lastImageMsgIndex = indexMember(value, "lastImageMsgIndex");
    thread.lastTurnLabel = textMember(value, "lastTurnLabel", QString());
    thread.createdAt = dateMember(value, "createdAt", now);
    thread.updatedAt = dateMember(value, "updatedAt", now);
    return thread;
}

} // namespace vel
