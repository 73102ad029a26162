/*
 * Decodes the streamed body of a chat completion into events. feed collects bytes until a line
 * ends, readLine decodes that line and strips its "data:" prefix, and readPayload turns the JSON
 * into text and tool-call pieces appended to the caller's vector. The partial line, the byte
 * counts and the end flag live on between calls, so one decoder serves one reply. finish has to
 * follow the last feed, or an unterminated last line and the closing event may be missing.
 */
#include "agent/agent_stream.h"

#include "json/parse.h"

#include <QStringDecoder>

#include <climits>
#include <string>
#include <string_view>

namespace vel {

namespace {

// Absent, null and non-text members all become none, so the result of find can be passed straight
// in.
std::optional<QString> textOf(const json::Value* value)
{
    if (!value || !value->isString())
        return std::nullopt;
    return QString::fromStdString(value->asString());
}

} // namespace

// Nesting past maxDepth is a parse error too and so gives an empty object here, whereas in
// readPayload it ends the whole reply.
json::Value parseToolArguments(const QString& text, std::size_t maxDepth)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return json::Value::object({});
    try {
        json::ParseOptions options;
        options.maxDepth = maxDepth;
        json::Value value = json::parse(trimmed.toStdString(), options);
        return value.isObject() ? value : json::Value::object({});
    } catch (const json::ParseError&) {
        return json::Value::object({});
    }
}

void AgentStreamDecoder::feed(QByteArrayView bytes, std::vector<AgentStreamEvent>& out)
{
    // Byte by byte, so that a bound stops the reply at the same byte however the body was cut.
    for (const char byte : bytes) {
        if (done_)
            return;
        // Tested before counting, so exactly replyBytes bytes pass and the next one throws. Line
        // ends and lines that are later skipped count as well.
        if (received_ == limits_.replyBytes)
            throw AgentStreamError("reply larger than " + std::to_string(limits_.replyBytes) + " bytes");
        ++received_;
        // CR, LF and CRLF each end a line once. For CRLF the CR reads the line and the LF is
        // swallowed; afterCr_ is a member because the pair may be split between two feeds.
        if (byte == '\n' || byte == '\r') {
            const bool secondOfPair = byte == '\n' && afterCr_;
            afterCr_ = byte == '\r';
            if (!secondOfPair)
                readLine(out);
            continue;
        }
        afterCr_ = false;
        if (std::size_t(line_.size()) == limits_.lineBytes)
            throw AgentStreamError("line longer than " + std::to_string(limits_.lineBytes) + " bytes");
        line_.append(byte);
    }
}

void AgentStreamDecoder::finish(std::vector<AgentStreamEvent>& out)
{
    if (done_)
        return;
    if (!line_.isEmpty())
        readLine(out);
    // Tested again because the last line may itself have been "[DONE]", which has already added
    // the closing event.
    if (!done_) {
        done_ = true;
        out.emplace_back(AgentStreamDone{});
    }
}

void AgentStreamDecoder::readLine(std::vector<AgentStreamEvent>& out)
{
    // A fresh decoder per line is enough: CR and LF bytes never occur inside a multi-byte UTF-8
    // character, so no character spans two lines. hasError is asked only after the conversion to
    // QString, which is what does the decoding.
    QStringDecoder decoder(QStringConverter::Utf8);
    const QString line = QString(decoder.decode(line_)).trimmed();
    line_.clear();
    if (decoder.hasError())
        throw AgentStreamError("malformed UTF-8 in the reply");
    // Blank separator lines and other event-stream fields end here without an event.
    if (!line.startsWith(QLatin1String("data:")))
        return;
    const QString payload = line.mid(5).trimmed();
    if (payload == QLatin1String("[DONE]")) {
        done_ = true;
        out.emplace_back(AgentStreamDone{});
        return;
    }
    readPayload(payload.toUtf8(), out);
}

void AgentStreamDecoder::readPayload(const QByteArray& payload, std::vector<AgentStreamEvent>& out)
{
    json::Value chunk;
    try {
        json::ParseOptions options;
        options.maxDepth = limits_.depth;
        chunk = json::parse(std::string_view(payload.constData(), std::size_t(payload.size())), options);
    } catch (const json::ParseError& error) {
        // Text that is no JSON is skipped; JSON nested past the bound ends the reply.
        if (std::string_view(error.what()).starts_with("JSON nesting is deeper"))
            throw AgentStreamError("reply nested deeper than " + std::to_string(limits_.depth));
        return;
    }
    if (!chunk.isObject())
        throw AgentStreamError("stream chunk is not a JSON object");
    // A chunk without a usable first choice or delta is skipped, not treated as an error; only the
    // first choice is read.
    const json::Value* choices = chunk.find("choices");
    if (!choices || !choices->isArray() || choices->size() == 0 || !choices->at(0).isObject())
        return;
    const json::Value* delta = choices->at(0).find("delta");
    if (!delta || !delta->isObject())
        return;
    if (std::optional<QString> content = textOf(delta->find("content")))
        out.emplace_back(AgentContentDelta{std::move(*content)});
    const json::Value* calls = delta->find("tool_calls");
    if (!calls || !calls->isArray())
        return;
    for (const json::Value& call : calls->asArray()) {
        if (!call.isObject())
            continue;
        // The index is what ties the pieces of one call together, so a piece without it cannot be
        // placed. The range is checked before the narrowing to int.
        const json::Value* index = call.find("index");
        if (!index || !index->isInt() || index->asInt() < 0 || index->asInt() > INT_MAX)
            throw AgentStreamError("tool call without an integer index");
        const int at = int(index->asInt());
        const json::Value* function = call.find("function");
        if (function && !function->isObject())
            function = nullptr;
        const json::Value* arguments = function ? function->find("arguments") : nullptr;
        // The bound counts distinct indexes, not pieces: at 2000 calls, more pieces for a known
        // index still pass, while a new index throws.
        auto seen = argumentBytes_.find(at);
        if (seen == argumentBytes_.end()) {
            if (argumentBytes_.size() == limits_.calls)
                throw AgentStreamError("more than " + std::to_string(limits_.calls) + " tool calls");
            seen = argumentBytes_.emplace(at, 0).first;
        }
        // The total runs over all pieces of one index: with the 4 MiB default, two pieces of 3 MiB
        // throw at the second, before its event is added.
        if (arguments && arguments->isString()) {
            seen->second += arguments->asString().size();
            if (seen->second > limits_.argumentBytes)
                throw AgentStreamError("tool call arguments larger than " + std::to_string(limits_.argumentBytes) +
                                       " bytes");
        }
        // Members the piece lacks stay none, which keeps them apart from empty text.
        out.emplace_back(AgentToolCallDelta{at, textOf(call.find("id")), function ? textOf(function->find("name")) : std::nullopt,
                                            textOf(arguments)});
    }
}

} // namespace vel
