/*
 * Estimates what a chat wire costs in tokens and, when that is too much, swaps its older messages
 * for a summary. maybeCompact measures the wire, lets findCompactionCutIndex choose the boundary
 * and has the client summarize the part before it, without images. The continuation joins the
 * system message, the summary, an acknowledgement and the untouched tail, then measures again.
 * Nothing here keeps state between calls.
 */
#include "agent/agent_compactor.h"

#include "agent/open_router_client.h"

#include <bit>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace vel {

namespace {

// The UTF-16 length of UTF-8 text: every byte that starts a character counts one, a four-byte one two.
// Eight bytes at a time: a wire of a million tokens is estimated before every request.
std::int64_t utf16Length(std::string_view text)
{
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    // Starts from one unit per byte and corrects from there: a two-byte letter gives 2 - 1 = 1, a
    // four-byte emoji 4 - 3 + 1 = 2.
    std::int64_t units = std::int64_t(text.size());
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t x;
        std::memcpy(&x, text.data() + i, 8);
        if (!(x & kHigh))
            continue;
        // Per byte, bit 7 set and bit 6 clear: a continuation byte; bits 7 to 4 set: a four-byte lead.
        const std::uint64_t continuation = x & kHigh & ~((x << 1) & kHigh);
        // The shifts bring bits 6, 5 and 4 up to bit 7 of their own byte; bits that spill into the
        // next byte land low and kHigh masks them off.
        const std::uint64_t fourByteLead = x & (x << 1) & (x << 2) & (x << 3) & kHigh;
        units -= std::popcount(continuation);
        units += std::popcount(fourByteLead);
    }
    // The last seven bytes or fewer, by the same two tests as the masks above.
    for (; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        units -= (byte & 0xC0) == 0x80;
        units += byte >= 0xF0;
    }
    return units;
}

// Rounds up: 0 gives 0, 1 to 4 give 1, 5 gives 2.
std::int64_t quarterUp(std::int64_t length)
{
    return (length + 3) / 4;
}

std::int64_t textTokens(const json::Value* text)
{
    return text && text->isString() ? quarterUp(utf16Length(text->asString())) : 0;
}

bool isImagePart(const json::Value& part)
{
    const json::Value* type = part.find("type");
    return type && type->isString() && type->asString() == "image_url";
}

} // namespace

// An assistant message with null content and one call, name "read_scene" and arguments "{}", comes
// to 4 + 4 + 3 + 1 = 12; name and arguments are rounded up separately.
std::int64_t estimateWireMessageTokens(const json::Value& message)
{
    std::int64_t tokens = 4;
    const json::Value* content = message.find("content");
    if (content && content->isString()) {
        tokens += textTokens(content);
    } else if (content && content->isArray()) {
        for (const json::Value& part : content->asArray()) {
            const json::Value* type = part.find("type");
            if (!type || !type->isString())
                continue;
            if (type->asString() == "text")
                tokens += textTokens(part.find("text"));
            else if (type->asString() == "image_url")
                tokens += 1000;
        }
    }
    const json::Value* calls = message.find("tool_calls");
    if (calls && calls->isArray())
        for (const json::Value& call : calls->asArray()) {
            if (!call.isObject())
                continue;
            tokens += 4;
            const json::Value* function = call.find("function");
            if (function && function->isObject())
                tokens += textTokens(function->find("name")) + textTokens(function->find("arguments"));
        }
    return tokens;
}

std::int64_t estimateWireMessagesTokens(const json::Array& messages)
{
    std::int64_t tokens = 0;
    for (const json::Value& message : messages)
        tokens += estimateWireMessageTokens(message);
    return tokens;
}

// With user messages at 1, 3 and 5 the cut is 3: messages 1 and 2 are summarized, the rest stays.
// Cutting at a user message keeps an assistant's tool calls on the same side as the results that
// follow them.
std::optional<std::size_t> findCompactionCutIndex(const json::Array& wire)
{
    std::vector<std::size_t> users;
    for (std::size_t i = 1; i < wire.size(); ++i) {
        const json::Value* role = wire[i].find("role");
        if (role && role->isString() && role->asString() == "user")
            users.push_back(i);
    }
    if (users.size() < 3)
        return std::nullopt;
    return users[users.size() - 2];
}

// A message without a "content" key comes back unchanged; none is added.
json::Value withWireContent(const json::Value& message, json::Value content)
{
    std::vector<json::Member> members(message.members().begin(), message.members().end());
    for (json::Member& member : members)
        if (member.key == "content")
            member.value = std::move(content);
    return json::Value::objectWithUniqueKeys(std::move(members));
}

json::Array AgentCompactor::stripImages(const json::Array& messages)
{
    json::Array stripped;
    stripped.reserve(messages.size());
    for (const json::Value& message : messages) {
        const json::Value* content = message.find("content");
        if (!content || !content->isArray()) {
            stripped.push_back(message);
            continue;
        }
        json::Array parts;
        for (const json::Value& part : content->asArray())
            if (!isImagePart(part))
                parts.push_back(part);
        // A message of images alone stays, with an empty array, so the number and order of
        // messages hold.
        stripped.push_back(withWireContent(message, json::Value::array(std::move(parts))));
    }
    return stripped;
}

UiFuture<std::optional<CompactionResult>> AgentCompactor::maybeCompact(OpenRouterClient& client,
                                                                       const json::Array& wire) const
{
    using Result = std::optional<CompactionResult>;
    const std::int64_t before = estimateWireMessagesTokens(wire);
    const json::Value* firstRole = wire.empty() ? nullptr : wire[0].find("role");
    const bool startsWithSystem = firstRole && firstRole->isString() && firstRole->asString() == "system";
    // An estimate of exactly kMaxTokens still passes. Without a leading system message nothing is
    // compacted, since the rebuild puts wire[0] back in front.
    const std::optional<std::size_t> cut = before > kMaxTokens && startsWithSystem ? findCompactionCutIndex(wire)
                                                                                    : std::nullopt;
    if (!cut || *cut <= 1)
        return UiFuture<Result>::ready(std::nullopt);
    const json::Array head(wire.begin() + 1, wire.begin() + std::ptrdiff_t(*cut));
    json::Array kept{wire[0]};
    json::Array tail(wire.begin() + std::ptrdiff_t(*cut), wire.end());
    // Captured by copy: the summary arrives later, when the caller's wire may have changed.
    return client.summarize(stripImages(head)).then([kept, tail, before](const QString& summary) -> Result {
        CompactionResult result;
        result.wire = kept;
        // Room for the system message, summary and acknowledgement: ten messages cut at 7 become 3
        // + 3 = 6.
        result.wire.reserve(tail.size() + 3);
        const std::string note = "[Earlier conversation summarized to save context]\n\n" + summary.toStdString();
        result.wire.push_back(json::Value::object({{"role", "user"}, {"content", note}}));
        // Keeps the roles alternating, as the tail starts with a user message.
        result.wire.push_back(
            json::Value::object({{"role", "assistant"}, {"content", "Got it, continuing from that summary."}}));
        result.wire.insert(result.wire.end(), tail.begin(), tail.end());
        result.tokensBefore = before;
        result.tokensAfter = estimateWireMessagesTokens(result.wire);
        return result;
    });
}

// Whole thousands, rounded down: 915,900 shows as 915k.
QString AgentCompactor::reportLine(const CompactionResult& result)
{
    return QStringLiteral("compacted conversation (~%1k \u2192 ~%2k tokens)")
        .arg(result.tokensBefore / 1000)
        .arg(result.tokensAfter / 1000);
}

} // namespace vel
