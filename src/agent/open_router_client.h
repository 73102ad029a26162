#pragma once

// The assistant's link to the language model: chat completions in the OpenRouter format, sent to the
// backend's agent endpoint with the signed-in user's token. The conversation streams as server-sent
// events; a summary of older conversation and a web search come back whole.

#include "agent/agent_stream.h"
#include "json/value.h"
#include "rendering/canvas/ui_tasks.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

class QNetworkAccessManager;

namespace vel {

// A request that got no answer (statusCode none, message "transport error: …") or an answer other than 200
// (its status and body). Its text form is "OpenRouterException(<status or null>): <message>".
class OpenRouterException : public std::runtime_error {
public:
    OpenRouterException(std::optional<int> statusCode, QString message);
    std::optional<int> statusCode() const { return statusCode_; }
    const QString& message() const { return message_; }

private:
    std::optional<int> statusCode_;
    QString message_;
};

// A streamed reply being read. Dropping it or cancelling it aborts the request at once; no call reaches
// the sink afterwards.
class AgentChatStream {
public:
    virtual ~AgentChatStream() = default;
    virtual void cancel() = 0;
};

class OpenRouterClient {
public:
    using TokenSource = std::function<std::optional<std::string>()>;

    static constexpr int kStreamTimeoutMillis = 120'000;
    static constexpr int kRequestTimeoutMillis = 60'000;
    static constexpr std::int64_t kWholeReplyMaxBytes = std::int64_t(32) << 20;

    // Requests go to backendOrigin + "/api/v1/agent/completions"; the token is asked for at every request.
    OpenRouterClient(QString backendOrigin, TokenSource accessToken, AgentStreamLimits limits = {});
    ~OpenRouterClient();
    OpenRouterClient(const OpenRouterClient&) = delete;
    OpenRouterClient& operator=(const OpenRouterClient&) = delete;

    struct StreamSink {
        // Each event in order; the stream ends with AgentStreamDone or with a failure, never both.
        std::function<void(const AgentStreamEvent&)> event;
        // OpenRouterException for a transport fault or a status other than 200, AgentStreamError for a reply
        // that cannot be read on.
        std::function<void(std::exception_ptr)> failed;
    };
    // Sends the wire (and the tool schemas, when there are any) and streams the reply into the sink.
    std::unique_ptr<AgentChatStream> streamChat(const json::Array& wire, const json::Array& tools, StreamSink sink);
    // A plain-text summary of the messages, "(summary unavailable)" when the answer holds no text.
    UiFuture<QString> summarize(const json::Array& messages);
    // The model's web research on the query, "(no result)" when the answer holds no text.
    UiFuture<QString> webSearch(const QString& query);
    // Later requests fail as transport faults.
    void close();

    // The request body of streamChat.
    static QByteArray chatBody(const json::Array& wire, const json::Array& tools);

private:
    UiFuture<QString> complete(const json::Value& body, QString fallback);

    QString origin_;
    TokenSource accessToken_;
    AgentStreamLimits limits_;
    std::unique_ptr<QNetworkAccessManager> http_;
    bool closed_ = false;
};

} // namespace vel
