/*
 * Talks to the backend's completions endpoint in two ways. streamChat feeds the reply's bytes
 * through a decoder and hands the events to a sink until a final event, a failure or the drop of
 * the returned handle ends the stream; StreamState is shared by the handle and the reply's
 * handlers and lets only one of these endings take effect. summarize and webSearch build a
 * non-streamed body and share complete, which settles a future with the answer's text. After
 * close, new calls of either kind end in a transport error.
 */
#include "agent/open_router_client.h"

#include "backend/endpoints.h"
#include "backend/http_call.h"
#include "json/parse.h"
#include "json/write.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <string_view>
#include <utility>
#include <vector>

namespace vel {

namespace {

const QString kCompletionsTarget = QStringLiteral("/api/v1/agent/completions");

const char* const kSummaryInstruction =
    "You compact tool-use conversation history for a metro-map-editing agent. Given a slice of earlier "
    "conversation, write a compact plain-text summary of it that preserves what's needed to keep working: "
    "concrete ids/names still relevant, what's already been built, and what the user asked for that isn't done "
    "yet. No preamble, no meta-commentary about summarizing.";
const char* const kSummaryRequest = "Summarize the conversation above so it can replace it in context.";
const char* const kResearchInstruction =
    "You are a web research assistant. Use the web results to answer the query factually and concisely. List "
    "the source URLs you used at the end.";

std::string statusText(std::optional<int> status)
{
    return status ? std::to_string(*status) : std::string("null");
}

json::Value message(const char* role, json::Value content)
{
    return json::Value::object({{"role", role}, {"content", std::move(content)}});
}

std::exception_ptr transportError(const QString& why)
{
    return std::make_exception_ptr(OpenRouterException(std::nullopt, QStringLiteral("transport error: ") + why));
}

// With no token source, or a source that returns none, the Authorization header is left out.
std::vector<std::pair<QByteArray, QByteArray>> requestHeaders(const OpenRouterClient::TokenSource& token)
{
    std::vector<std::pair<QByteArray, QByteArray>> fields{{"Content-Type", "application/json; charset=utf-8"}};
    // Read at every request: a sign-in or sign-out in between counts. An empty token still goes out.
    if (const std::optional<std::string> value = token ? token() : std::nullopt)
        fields.emplace_back("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(*value));
    return fields;
}

// One streamed reply. The reply's handlers share this state, so a sink that drops the stream while it is
// being called is safe; `stopped` silences everything after a cancel, the end or a failure.
struct StreamState {
    OpenRouterClient::StreamSink sink;
    AgentStreamDecoder decoder;
    QPointer<QNetworkReply> reply;
    std::vector<QMetaObject::Connection> connections;
    // Collects the body of a reply whose status is not 200; it becomes the exception's message
    // once the reply has finished.
    QByteArray errorBody;
    std::int64_t errorBodyCap = 0;
    bool stopped = false;

    // Lets the reply go without reporting anything more.
    void stop()
    {
        if (stopped)
            return;
        // Set before anything else, so a nested call returns at once.
        stopped = true;
        // Disconnected before the abort, because abort() emits finished() and that would otherwise
        // be reported as a failure.
        for (const QMetaObject::Connection& connection : connections)
            QObject::disconnect(connection);
        connections.clear();
        if (reply) {
            reply->abort();
            // Deleted later rather than now, since this can run inside one of the reply's own
            // signals.
            reply->deleteLater();
        }
    }

    void fail(std::exception_ptr error)
    {
        if (stopped)
            return;
        // Stopping first means the sink hears of at most one failure and may drop the stream from
        // within the call.
        stop();
        if (sink.failed)
            sink.failed(error);
    }

    // Delivers events one by one; the sink may cancel between two of them.
    void deliver(const std::vector<AgentStreamEvent>& events)
    {
        for (const AgentStreamEvent& event : events) {
            if (stopped)
                return;
            // The stream is stopped before its final event goes out, so the sink finds it already
            // over, and events after that one in the same batch are dropped.
            const bool last = std::holds_alternative<AgentStreamDone>(event);
            if (last)
                stop();
            if (sink.event)
                sink.event(event);
        }
    }

    int status() const
    {
        const QVariant value = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute) : QVariant();
        return value.isValid() ? value.toInt() : 0;
    }

    void readAvailable()
    {
        if (stopped || !reply)
            return;
        const int code = status();
        // Until the status is known the bytes stay in the reply, as they could be either events or
        // error text.
        if (code == 0)
            return;
        const QByteArray bytes = reply->readAll();
        if (code != 200) {
            // Checked before appending, so the kept body never exceeds the cap; a body of exactly
            // the cap is still accepted.
            if (errorBody.size() + bytes.size() > errorBodyCap) {
                fail(transportError(QStringLiteral("error reply larger than %1 bytes").arg(errorBodyCap)));
                return;
            }
            errorBody += bytes;
            return;
        }
        decode([&](std::vector<AgentStreamEvent>& events) { decoder.feed(bytes, events); });
    }

    // Delivers what a decoding step read; a reply it cannot read on fails after the events before the fault.
    template <typename Step>
    void decode(const Step& step)
    {
        std::vector<AgentStreamEvent> events;
        try {
            step(events);
        } catch (const AgentStreamError&) {
            // Taken before delivering, while the exception is still being handled. If the sink
            // cancels during the delivery, or the final event is among these, the fail below does
            // nothing.
            const std::exception_ptr error = std::current_exception();
            deliver(events);
            fail(error);
            return;
        }
        deliver(events);
    }

    void finished()
    {
        if (stopped || !reply)
            return;
        // Bytes that arrived with the end of the reply are read first; this alone may end the
        // stream, hence the second check of stopped.
        readAvailable();
        if (stopped)
            return;
        const int code = status();
        const QNetworkReply::NetworkError error = reply->error();
        // A cancel through the handle cannot show up here, because stop() disconnects this handler
        // before it aborts; a cancelled operation is therefore reported as a timeout.
        const bool timedOut =
            error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError;
        const QString why = timedOut ? QStringLiteral("no data for %1 s").arg(OpenRouterClient::kStreamTimeoutMillis / 1000)
                                     : reply->errorString();
        if (code == 0) {
            fail(transportError(why));
            return;
        }
        // Tested before the network error, since Qt also sets an error for HTTP statuses such as
        // 404, and the status with the server's text says more.
        if (code != 200) {
            fail(std::make_exception_ptr(OpenRouterException(code, QString::fromUtf8(errorBody))));
            return;
        }
        if (error != QNetworkReply::NoError) {
            fail(std::make_exception_ptr(AgentStreamError("connection broken: " + why.toStdString())));
            return;
        }
        // The connection ended cleanly, but the decoder still decides whether the reply was
        // complete; if it throws, the stream fails.
        decode([&](std::vector<AgentStreamEvent>& events) { decoder.finish(events); });
    }
};

// The handle given to the caller. Destroying it has the same effect as cancelling, so the caller
// must keep it for as long as it wants events.
class ChatStream : public AgentChatStream {
public:
    explicit ChatStream(std::shared_ptr<StreamState> state) : state_(std::move(state)) {}
    ~ChatStream() override { state_->stop(); }
    void cancel() override { state_->stop(); }

private:
    std::shared_ptr<StreamState> state_;
};

} // namespace

// The base is initialised before the members, so the message is read for what() before it is moved
// away. Status 404 with "gone" gives "OpenRouterException(404): gone"; without a status the number
// reads "null".
OpenRouterException::OpenRouterException(std::optional<int> statusCode, QString message)
    : std::runtime_error("OpenRouterException(" + statusText(statusCode) + "): " + message.toStdString()),
      statusCode_(statusCode), message_(std::move(message))
{
}

OpenRouterClient::OpenRouterClient(QString backendOrigin, TokenSource accessToken, AgentStreamLimits limits)
    : origin_(std::move(backendOrigin)), accessToken_(std::move(accessToken)), limits_(limits),
      http_(std::make_unique<QNetworkAccessManager>())
{
}

OpenRouterClient::~OpenRouterClient() = default;

void OpenRouterClient::close()
{
    // Only refuses new requests; streams and calls already running go on.
    closed_ = true;
}

QByteArray OpenRouterClient::chatBody(const json::Array& wire, const json::Array& tools)
{
    std::vector<json::Member> members{
        {"messages", json::Value::array(wire)}, {"stream", true}, {"tool_choice", "auto"}};
    // An empty tool list is left out of the body instead of being sent as an empty array.
    if (!tools.empty())
        members.push_back({"tools", json::Value::array(tools)});
    return QByteArray::fromStdString(json::write(json::Value::objectWithUniqueKeys(std::move(members))));
}

std::unique_ptr<AgentChatStream> OpenRouterClient::streamChat(const json::Array& wire, const json::Array& tools,
                                                             StreamSink sink)
{
    auto state = std::make_shared<StreamState>();
    state->sink = std::move(sink);
    state->decoder = AgentStreamDecoder(limits_);
    state->errorBodyCap = std::int64_t(limits_.replyBytes);
    auto stream = std::make_unique<ChatStream>(state);

    const QUrl url(origin_ + kCompletionsTarget, QUrl::StrictMode);
    if (closed_ || !isAcceptedOrigin(origin_) || !url.isValid()) {
        const QString why = closed_ ? QStringLiteral("client closed") : QString::fromStdString(refusedOriginMessage(origin_));
        // Reported from the event loop, like every other outcome.
        QTimer::singleShot(0, http_.get(), [state, why] { state->fail(transportError(why)); });
        return stream;
    }
    QNetworkRequest request(url);
    // Counts time without any transfer, not the length of the whole reply, so a long answer that
    // keeps arriving is not cut off.
    request.setTransferTimeout(kStreamTimeoutMillis);
    for (const auto& [name, value] : requestHeaders(accessToken_))
        request.setRawHeader(name, value);
    QNetworkReply* reply = http_->post(request, chatBody(wire, tools));
    state->reply = reply;
    // The state is held weakly by the handlers: the stream handle owns it, and a dropped handle has
    // already stopped the reply.
    const std::weak_ptr<StreamState> weak = state;
    state->connections.push_back(QObject::connect(reply, &QNetworkReply::readyRead, reply, [weak] {
        // The locked pointer keeps the state alive until the call returns, even if the sink
        // destroys the handle meanwhile.
        if (const auto alive = weak.lock())
            alive->readAvailable();
    }));
    state->connections.push_back(QObject::connect(reply, &QNetworkReply::finished, reply, [weak] {
        if (const auto alive = weak.lock())
            alive->finished();
    }));
    return stream;
}

// Posts the body and settles the future with the first choice's text. The fallback stands in only
// when a well-formed answer has no text there; failures settle the future with an error.
UiFuture<QString> OpenRouterClient::complete(const json::Value& body, QString fallback)
{
    UiPromise<QString> promise;
    if (closed_) {
        promise.setError(transportError(QStringLiteral("client closed")));
        return promise.future();
    }
    HttpRequest request;
    request.method = "POST";
    request.origin = origin_;
    request.target = kCompletionsTarget;
    request.headers = requestHeaders(accessToken_);
    request.body = QByteArray::fromStdString(json::write(body));
    request.maxBytes = kWholeReplyMaxBytes;
    request.timeoutMillis = kRequestTimeoutMillis;
    // Copied out so that the callback does not touch the client, which may be gone by then.
    const std::size_t depth = limits_.depth;
    HttpCall::send(*http_, std::move(request)).onSettled([promise, fallback, depth](const UiFuture<HttpReply>& done) {
        try {
            const HttpReply& reply = done.value();
            const QString text = decodeReplyText(reply.contentType, reply.body);
            // Thrown to the catch-all below, which passes it on unchanged with its status and the
            // server's text.
            if (reply.status != 200)
                throw OpenRouterException(reply.status, text);
            const std::string utf8 = text.toStdString();
            json::ParseOptions options;
            options.maxDepth = depth;
            const json::Value answer = json::parse(utf8, options);
            // A content that is not a string, such as null, yields the fallback.
            const json::Value& content = answer["choices"].at(0)["message"]["content"];
            promise.setValue(content.isString() ? QString::fromStdString(content.asString()) : fallback);
        } catch (const HttpTransportError& error) {
            // Rewrapped without a status, so callers see the same kind of error as from a failed
            // stream.
            promise.setError(transportError(QString::fromStdString(error.what())));
        } catch (...) {
            promise.setError(std::current_exception());
        }
    });
    return promise.future();
}

UiFuture<QString> OpenRouterClient::summarize(const json::Array& messages)
{
    json::Array all;
    all.reserve(messages.size() + 2);
    all.push_back(message("system", kSummaryInstruction));
    // The slice sits between the instruction and a closing user message, so the model answers the
    // request to summarize rather than the conversation's last line.
    all.insert(all.end(), messages.begin(), messages.end());
    all.push_back(message("user", kSummaryRequest));
    return complete(json::Value::object({{"messages", json::Value::array(std::move(all))}, {"stream", false}}),
                    QStringLiteral("(summary unavailable)"));
}

UiFuture<QString> OpenRouterClient::webSearch(const QString& query)
{
    // Sends the query alone, without the conversation, so it must make sense by itself.
    json::Array messages{message("system", kResearchInstruction), message("user", query.toStdString())};
    json::Array plugins{json::Value::object({{"id", "web"}, {"max_results", 5}})};
    return complete(json::Value::object({{"messages", json::Value::array(std::move(messages))},
                                         {"plugins", json::Value::array(std::move(plugins))},
                                         {"stream", false}}),
                    QStringLiteral("(no result)"));
}

} // namespace vel
