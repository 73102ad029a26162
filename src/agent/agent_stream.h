#pragma once

// The streamed reply of a chat completion: server-sent events whose data lines carry chunks of the
// assistant's text and of its tool calls. The decoder is fed the body in whatever pieces the network
// hands over; a line is read only once it is complete, so where the body was cut never matters.

#include "json/value.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

namespace vel {

struct AgentContentDelta {
    QString content;
    friend bool operator==(const AgentContentDelta&, const AgentContentDelta&) = default;
};

struct AgentToolCallDelta {
    int index = 0;
    std::optional<QString> id;
    std::optional<QString> name;
    std::optional<QString> arguments;
    friend bool operator==(const AgentToolCallDelta&, const AgentToolCallDelta&) = default;
};

struct AgentStreamDone {
    friend bool operator==(const AgentStreamDone&, const AgentStreamDone&) = default;
};

using AgentStreamEvent = std::variant<AgentContentDelta, AgentToolCallDelta, AgentStreamDone>;

// A reply that cannot be read on: malformed UTF-8, a payload that is JSON but no object, a tool-call
// piece without a usable index, or a reply past one of its bounds.
class AgentStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The model's reply is untrusted and unbounded; these keep a runaway or hostile one from exhausting memory.
struct AgentStreamLimits {
    std::size_t lineBytes = std::size_t(8) << 20;
    std::size_t replyBytes = std::size_t(32) << 20;
    std::size_t calls = 2000;
    std::size_t argumentBytes = std::size_t(4) << 20;
    std::size_t depth = 64;
};

// A tool call's arguments text as the tool gets it: the decoded object, or an empty object for blank text,
// text that is no JSON and JSON that is no object.
json::Value parseToolArguments(const QString& text, std::size_t maxDepth = AgentStreamLimits{}.depth);

class AgentStreamDecoder {
public:
    explicit AgentStreamDecoder(AgentStreamLimits limits = {}) : limits_(limits) {}

    // Appends the events of the lines the bytes complete. Throws AgentStreamError; after the end of the
    // stream ("[DONE]") everything is ignored.
    void feed(QByteArrayView bytes, std::vector<AgentStreamEvent>& out);
    // The body ended: reads an unterminated last line, then ends the stream if "[DONE]" never came.
    void finish(std::vector<AgentStreamEvent>& out);
    bool done() const { return done_; }

private:
    void readLine(std::vector<AgentStreamEvent>& out);
    void readPayload(const QByteArray& payload, std::vector<AgentStreamEvent>& out);

    AgentStreamLimits limits_;
    QByteArray line_;
    std::size_t received_ = 0;
    bool afterCr_ = false;
    bool done_ = false;
    // UTF-8 bytes of arguments received per tool-call index.
    std::map<int, std::size_t> argumentBytes_;
};

} // namespace vel
