#pragma once

// A conversation with the assistant, bound to one map document: the chat the user sees and the wire the
// model is sent, kept side by side, and their JSON form in the thread store.

#include "json/value.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

namespace vel {

enum class AgentMessageKind { user, assistant, tool, error };

// A stored thread that cannot be read back.
class AgentThreadFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct AgentMessage {
    AgentMessageKind kind = AgentMessageKind::user;
    QString text;
    // Only on the assistant line whose text is still arriving; never stored.
    bool streaming = false;
    // The encoded image files the user attached.
    std::vector<QByteArray> images;

    json::Value toJson() const;
    // Throws AgentThreadFormatError.
    static AgentMessage fromJson(const json::Value& value);
};

struct AgentThread {
    static inline const QString kUntitled = QStringLiteral("New thread");

    QString id;
    QString mapDocId;
    QString title = kUntitled;
    std::vector<AgentMessage> messages;
    json::Array wire;
    int lastSceneMsgIndex = -1;
    int lastImageMsgIndex = -1;
    QString lastTurnLabel;
    QDateTime createdAt = QDateTime::currentDateTime();
    QDateTime updatedAt = createdAt;

    bool isUntitled() const { return title == kUntitled; }

    json::Value toJson() const;
    // Missing dates read as `now`. Throws AgentThreadFormatError.
    static AgentThread fromJson(const json::Value& value, const QDateTime& now);
};

const char* agentMessageKindName(AgentMessageKind kind);
std::optional<AgentMessageKind> agentMessageKindNamed(std::string_view name);

// ISO 8601 local time with milliseconds and no zone ("2026-03-04T05:06:07.089").
QString agentDateText(const QDateTime& time);

} // namespace vel
