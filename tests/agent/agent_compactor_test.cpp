// The token estimate, where a wire is cut, and a compaction against the loopback fake: what the summary
// request holds and what the new wire keeps.

#include "agent/agent_compactor.h"
#include "agent/open_router_client.h"
#include "json/parse.h"
#include "json/write.h"
#include "support/fake_backend.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

using test::FakeBackend;
using test::ScriptedReply;
using test::settled;

json::Value msg(const char* role, json::Value content)
{
    return json::Value::object({{"role", role}, {"content", std::move(content)}});
}

json::Value textPart(const char* text)
{
    return json::Value::object({{"type", "text"}, {"text", text}});
}

json::Value imagePart()
{
    return json::Value::object(
        {{"type", "image_url"}, {"image_url", json::Value::object({{"url", "data:image/png;base64,AAAA"}})}});
}

TEST(AgentCompactor, EstimatesTokensFromLengths)
{
    // The null content adds nothing to the estimate; the name and the arguments of the call do.
    const json::Value readScene = json::Value::object(
        {{"role", "assistant"},
         {"content", nullptr},
         {"tool_calls", json::Array{json::Value::object(
                            {{"id", "a"}, {"type", "function"},
                             {"function", json::Value::object({{"name", "read_scene"}, {"arguments", "{}"}})}})}}});
    struct Case {
        const char* name;
        json::Value message;
        std::int64_t tokens;
    };
    // The expected numbers fit 4 tokens per message plus a quarter of the text length, rounded up:
    // "Hello" is 4 + 2. A call adds 4 of its own, then 3 for the ten characters of its name and 1
    // for its arguments, so 12 in all. An image counts a flat 1000 whatever its data: 4 + 1 +
    // 1000. A call that is an empty object still adds its 4, while the number beside it adds
    // nothing.
    const Case cases[] = {
        {"five characters", msg("user", "Hello"), 6},
        {"empty text", msg("user", ""), 4},
        {"no content", json::Value::object({{"role", "user"}}), 4},
        {"a number", msg("user", 5), 4},
        {"a call", readScene, 12},
        {"a text part and an image", msg("user", json::Array{textPart("ab"), imagePart()}), 1005},
        {"a part without text, a part that is no object, an unknown part",
         msg("user", json::Array{json::Value::object({{"type", "text"}}), 7, json::Value::object({{"type", "audio"}})}), 4},
        // UTF-16 units: "é" one, "😀" two.
        {"characters beyond ASCII", msg("user", "\xC3\xA9\xF0\x9F\x98\x80\xF0\x9F\x98\x80"), 4 + 2},
        {"calls that are no objects", json::Value::object({{"tool_calls", json::Array{1, json::Value::object({})}}}), 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(estimateWireMessageTokens(c.message), c.tokens) << c.name;
    }
    // The list adds no cost of its own: 6 + 12.
    EXPECT_EQ(estimateWireMessagesTokens({msg("user", "Hello"), readScene}), 18);
}

TEST(AgentCompactor, CutsAtTheSecondToLastUserMessage)
{
    // Entry 0 is a user message in each wire built here, so a cut that counted it would show in
    // the results. The other entries are from the assistant unless listed.
    const auto wireWithUsersAt = [](std::vector<std::size_t> users, std::size_t size) {
        json::Array wire;
        for (std::size_t i = 0; i < size; ++i)
            wire.push_back(msg(i == 0 ? "user" : "assistant", "x"));
        for (std::size_t at : users)
            wire[at] = msg("user", "u");
        return wire;
    };
    // With users at 1, 5, 9 and 14 the last two exchanges stay, so the cut falls on 9. Three user
    // messages past entry 0 are enough for a cut; the two at 5 and 9 below are not, though 5 is
    // the second to last.
    EXPECT_EQ(findCompactionCutIndex(wireWithUsersAt({1, 5, 9, 14}, 16)), std::optional<std::size_t>(9));
    EXPECT_EQ(findCompactionCutIndex(wireWithUsersAt({1, 2, 3}, 4)), std::optional<std::size_t>(2));
    // Entry 0 never counts, even as a user message.
    EXPECT_EQ(findCompactionCutIndex(wireWithUsersAt({5, 9}, 12)), std::nullopt);
    EXPECT_EQ(findCompactionCutIndex({}), std::nullopt);
}

// A wire with user messages at 1, 5, 9 and 14, an image in the head, padded to the estimate.
json::Array largeWire(std::int64_t tokens)
{
    // Sixteen short entries and the padding make 17. The cut falls on 9, so the image at 5 belongs
    // to the part that gets summarised.
    json::Array wire{msg("system", "S")};
    for (std::size_t i = 1; i < 16; ++i) {
        const bool user = i == 1 || i == 5 || i == 9 || i == 14;
        if (i == 5)
            wire.push_back(msg("user", json::Array{textPart("look"), imagePart()}));
        else
            wire.push_back(msg(user ? "user" : (i % 2 ? "assistant" : "tool"), "m" + std::to_string(i)));
    }
    // The padding message costs 4 tokens itself, and four characters make one token: 100 missing
    // tokens become 400 letters, with nothing lost to rounding. The estimate has to be exact
    // because the test below tells the bound from one token more.
    const std::int64_t missing = tokens - estimateWireMessagesTokens(wire) - 4;
    wire.push_back(msg("assistant", std::string(std::size_t(missing) * 4, 'a')));
    EXPECT_EQ(estimateWireMessagesTokens(wire), tokens);
    return wire;
}

TEST(AgentCompactor, SummarisesTheHeadOnceTheWireIsTooLarge)
{
    FakeBackend backend;
    backend.answer("POST", "/api/v1/agent/completions",
                   ScriptedReply::json(R"({"choices":[{"message":{"content":"SUM"}}]})"));
    OpenRouterClient client(backend.origin(), [] { return std::optional<std::string>("T"); });
    const AgentCompactor compactor;

    // A wire exactly at the bound is still small enough, and the answer is ready at once, with no
    // event loop run.
    const json::Array atBound = largeWire(AgentCompactor::kMaxTokens);
    const auto untouched = compactor.maybeCompact(client, atBound);
    ASSERT_TRUE(untouched.isReady());
    EXPECT_EQ(untouched.value(), std::nullopt);
    // One token over, but without a system message in front there is no compaction either. The
    // role does not count in the estimate, so the swap leaves the wire over the bound.
    json::Array notSystem = largeWire(AgentCompactor::kMaxTokens + 1);
    notSystem[0] = msg("user", "S");
    EXPECT_EQ(settled(compactor.maybeCompact(client, notSystem)).value(), std::nullopt);
    EXPECT_TRUE(backend.requests().empty());

    const json::Array wire = largeWire(AgentCompactor::kMaxTokens + 1);
    const auto compacted = settled(compactor.maybeCompact(client, wire));
    ASSERT_TRUE(compacted.value().has_value());
    const CompactionResult& result = *compacted.value();
    // The system message, the summary and the assistant's reply to it replace entries 0 to 8, and
    // the 8 entries from the cut on follow: 3 + 17 - 9 = 11. Entry 9 therefore lands at 3, six
    // places earlier.
    ASSERT_EQ(result.wire.size(), 3 + wire.size() - 9);
    EXPECT_TRUE(result.wire[0].sameAs(wire[0]));
    EXPECT_EQ(json::write(result.wire[1]),
              R"({"role":"user","content":"[Earlier conversation summarized to save context]\n\nSUM"})");
    EXPECT_EQ(json::write(result.wire[2]), R"({"role":"assistant","content":"Got it, continuing from that summary."})");
    for (std::size_t i = 9; i < wire.size(); ++i)
        EXPECT_TRUE(result.wire[i - 6].sameAs(wire[i])) << i;
    EXPECT_EQ(result.tokensBefore, AgentCompactor::kMaxTokens + 1);
    EXPECT_EQ(result.tokensAfter, estimateWireMessagesTokens(result.wire));
    EXPECT_EQ(AgentCompactor::reportLine(result),
              QStringLiteral("compacted conversation (~914k \u2192 ~%1k tokens)").arg(result.tokensAfter / 1000));

    // The summary request holds wire[1..8], the image part left out.
    ASSERT_EQ(backend.requests().size(), 1u);
    // Eight messages of the head with one before and one after them make 10, so wire[i] is found
    // at the same index in the request.
    const json::Value sent = json::parse(backend.requests()[0].body.toStdString())["messages"];
    ASSERT_EQ(sent.size(), 10u);
    EXPECT_EQ(json::write(sent.at(2)), R"({"role":"tool","content":"m2"})");
    EXPECT_EQ(json::write(sent.at(5)), R"({"role":"user","content":[{"type":"text","text":"look"}]})");
    EXPECT_EQ(json::write(sent.at(8)), R"({"role":"tool","content":"m8"})");
    // The given wire keeps its image.
    EXPECT_EQ(wire[5]["content"].size(), 2u);
}

TEST(AgentCompactor, AFailedSummaryLeavesNoResult)
{
    FakeBackend backend;
    backend.answer("POST", "/api/v1/agent/completions", ScriptedReply::text("upstream down", "text/plain", 502));
    OpenRouterClient client(backend.origin(), [] { return std::optional<std::string>("T"); });
    // The wire is over the bound, so the request does go out. The failure arrives as the future's
    // error and not as an empty result, which would mean that no compaction was needed. The
    // compactor and the wire are temporaries that live until settled() returns.
    const auto failed = settled(AgentCompactor().maybeCompact(client, largeWire(AgentCompactor::kMaxTokens + 1)));
    EXPECT_TRUE(failed.hasError());
    EXPECT_THROW(failed.value(), OpenRouterException);
}

} // namespace
} // namespace vel
