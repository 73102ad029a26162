// web_search over the completion client, the skill list and paging through a skill, and the scripting
// guide itself: every Lua example in it generates on the program's own runner.

#include "agent/tools/skill_tools.h"

#include "agent/tools/tool_set.h"

#include "agent/open_router_client.h"
#include "json/parse.h"
#include "json/write.h"
#include "models/metro_line.h"
#include "rendering/text/paragraph_text_measurer.h"
#include "scripting/prefab_generator.h"
#include "support/fake_backend.h"
#include "tool_test_support.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace vel {
namespace {

using test::FakeBackend;
using test::ScriptedReply;
using test::ToolFixture;

// The smallest reply the client can read an answer from. The text goes through the JSON writer, so
// quotes and line breaks in it are escaped.
QByteArray completion(const QString& text)
{
    return QByteArray(R"({"choices":[{"message":{"content":)") +
           QByteArray::fromStdString(json::write(json::Value(text.toStdString()))) + "}}]}";
}

TEST(WebSearchTool, AsksTheBackendAndCutsLongAnswers)
{
    FakeBackend backend;
    const QString path = QStringLiteral("/api/v1/agent/completions");
    OpenRouterClient client(backend.origin(), [] { return std::optional<std::string>("T"); });
    ToolFixture f;
    // The lambda refers to the client without owning it. The client is declared before the fixture
    // and is therefore destroyed after it.
    f.context.webSearch = [&client](const QString& query) { return client.webSearch(query); };
    WebSearchTool tool;

    // The \t is a JSON escape, so the tool receives a real tab between spaces; a query of white
    // space alone is treated like a missing one.
    EXPECT_EQ(f.run(tool, R"({"query":"  \t "})").content, R"({"ok":false,"error":"query required"})");
    EXPECT_EQ(f.run(tool, "{}").content, R"({"ok":false,"error":"query required"})");
    EXPECT_TRUE(backend.requests().empty()) << "a blank query reaches nobody";
    // 2001 characters is the first length that is refused, and it fails the call instead of giving
    // an ok:false result.
    EXPECT_EQ(f.failure(tool, R"({"query":")" + std::string(2001, 'q') + "\"}"), "query: longer than 2000 characters");

    const QString pair = QString::fromUtf8("\xF0\x9F\x9A\x87"); // one character, two UTF-16 units
    struct Case {
        const char* what;
        QString answer;
        QString expected;
    };
    // The limit is counted in UTF-16 units. In the last case 3999 letters plus the pair take 4001
    // units, so a cut at 4000 would split the pair; the whole character is dropped and 3999 units
    // remain.
    const std::vector<Case> cases{
        {"4,000 units whole", QString(4000, 'a'), QString(4000, 'a')},
        {"4,001 cut", QString(4001, 'a'), QString(4000, 'a') + "\n\n[Result truncated due to length...]"},
        {"a pair across the cut stays whole", QString(3999, 'a') + pair + "b",
         QString(3999, 'a') + "\n\n[Result truncated due to length...]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        backend.answer("POST", path, ScriptedReply::json(completion(c.answer)));
        const json::Value result = f.runJson(tool, R"({"query":" Lisbon metro lines "})");
        // The spaces around the query are trimmed before it is echoed.
        EXPECT_EQ(result["query"].asString(), "Lisbon metro lines");
        EXPECT_EQ(QString::fromStdString(std::string(result["result"].asString())), c.expected);
    }
    const QByteArray body = backend.requests().back().body;
    EXPECT_LT(body.indexOf("\"messages\""), body.indexOf(R"("plugins":[{"id":"web","max_results":5}])"));
    // indexOf gives -1 for text that is not found, so this states outright that the plugin entry
    // is in the body; the check above fixes that it follows the messages.
    EXPECT_GT(body.indexOf(R"("plugins":[{"id":"web","max_results":5}])"), 0);

    // A failing search is the registry's failure; a reply without choices is "(no result)".
    AgentToolRegistry registry(f.context);
    // The registry runs the tool here because it is the one that turns an exception into an
    // ok:false content, with the tool's name in front.
    registry.registerTool(std::make_unique<WebSearchTool>());
    backend.answer("POST", path, ScriptedReply::text("B", "text/plain", 500));
    UiFuture<AgentToolResult> failed = registry.execute("web_search", json::parse(R"({"query":"x"})"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.isReady(); }, 5000));
    EXPECT_EQ(failed.value().content, R"({"ok":false,"error":"web_search failed: OpenRouterException(500): B"})");
    backend.answer("POST", path, ScriptedReply::json("{}"));
    EXPECT_EQ(f.runJson(tool, R"({"query":"x"})")["result"].asString(), "(no result)");
}

TEST(SkillTools, ListOneSkillAndPageThroughItsDocument)
{
    ToolFixture f;
    ListSkillsTool list;
    ReadSkillTool read;
    const json::Value listed = f.runJson(list);
    ASSERT_EQ(listed["skills"].asArray().size(), 1u);
    EXPECT_EQ(listed["skills"].asArray()[0]["id"].asString(), "prefab-scripting");
    EXPECT_EQ(listed["skills"].asArray()[0]["title"].asString(), "Prefab scripting (Lua)");

    const std::string document = loadAgentSkillDocument(agentSkills().front());
    // One more than the number of line feeds, so a final line feed counts as opening a last, empty
    // line.
    const auto lines = static_cast<std::int64_t>(std::count(document.begin(), document.end(), '\n')) + 1;
    ASSERT_GT(lines, 100);
    const json::Value whole = f.runJson(read, R"({"id":"prefab-scripting"})");
    EXPECT_EQ(whole["totalLines"].asInt(), lines);
    ASSERT_LE(lines, 500) << "the guide fits one default read";
    // The skill's text comes back as it is, without the line numbers that read_script puts in
    // front.
    EXPECT_EQ(whole["content"].asString(), document);
    EXPECT_FALSE(whole.contains("truncated"));
    const json::Value page = f.runJson(read, R"({"id":"prefab-scripting","offset":2,"limit":3})");
    EXPECT_TRUE(page["truncated"].asBool());
    const std::string pageText(page["content"].asString());
    // Three lines joined by line feeds hold two of them; the page does not end with one.
    EXPECT_EQ(std::count(pageText.begin(), pageText.end(), '\n'), 2);
    // An offset equal to the line count skips everything. That is an empty page, not an error, and
    // nothing is left to be truncated.
    const json::Value end = f.runJson(read, R"({"id":"prefab-scripting","offset":)" + std::to_string(lines) + "}");
    EXPECT_EQ(end["content"].asString(), "");
    EXPECT_FALSE(end.contains("truncated"));
    EXPECT_EQ(f.run(read, R"({"id":"x"})").content,
              "{\"ok\":false,\"error\":\"no skill with id x \xE2\x80\x94 call list_skills for the real ids\"}");
    EXPECT_EQ(f.run(read, "{}").content, R"({"ok":false,"error":"id required"})");
    // A negative offset is a failure here, whereas read_script takes it as the start.
    EXPECT_NE(f.failure(read, R"({"id":"prefab-scripting","offset":-1})"), "no failure");
}

// The guide is true: each of its Lua examples generates on the program's generator, with the map's lines
// and without an error.
TEST(SkillTools, EveryLuaExampleOfTheScriptingGuideGenerates)
{
    // The program measures text as its main sets it up.
    installParagraphTextMeasurer();
    const QString guide = QString::fromStdString(loadAgentSkillDocument(agentSkills().front()));
    // The lazy match ends at the nearest closing fence; a greedy one would run from the first
    // example to the end of the last. The dot has to match line breaks because the examples span
    // several lines.
    const QRegularExpression fence(QStringLiteral("```lua\\n(.*?)```"), QRegularExpression::DotMatchesEverythingOption);
    auto line = std::make_shared<MetroLine>();
    line->id = 1;
    line->name = "Harbour";
    line->color = Color(0xFF3A78D4u);
    int examples = 0;
    for (auto match = fence.globalMatch(guide); match.hasNext();) {
        const std::string source = match.next().captured(1).toStdString();
        // Puts the example's own text into a failure message, since the loop gives no other hint
        // of which one failed.
        SCOPED_TRACE(source);
        const PrefabGenerationOutcome outcome = programPrefabGenerator().generatePrefabInstance(
            {0, 0}, {}, {line}, json::Value(), source, {100, 100}, 0.5, 0.5);
        EXPECT_FALSE(outcome.errorMessage) << outcome.errorMessage.value_or("");
        // A script that runs without an error but creates nothing is no use as an example, so it
        // fails as well.
        EXPECT_FALSE(outcome.objects.empty());
        ++examples;
    }
    // Without a single match the loop would check nothing and still pass.
    EXPECT_GT(examples, 0);
}

// The schemas sent with every request: the seventeen tools in their fixed order, each exactly
// {"type":"function","function":...} with its own name.
TEST(AgentToolSet, OffersSeventeenSchemasInTheirOrder)
{
    ToolFixture f;
    AgentToolRegistry registry(f.context);
    registerAgentTools(registry);
    std::vector<std::string> names;
    for (const json::Value& entry : registry.schemas()) {
        std::vector<std::string> keys;
        for (const json::Member& m : entry.members())
            keys.emplace_back(m.key.str());
        // The keys are compared as an ordered list, so an additional key or a different order
        // fails as well.
        EXPECT_EQ(keys, (std::vector<std::string>{"type", "function"}));
        EXPECT_EQ(entry["type"].asString(), "function");
        names.emplace_back(entry["function"]["name"].asString());
        if (names.back() == "read_script") {
            const std::string description(entry["function"]["description"].asString());
            // The description shows the tab as two visible characters. The next check makes sure
            // that no real tab got into the text through a lost escape.
            EXPECT_NE(description.find("(\"12\\tlocal w = ctx.width\")"), std::string::npos) << "a backslash and a t";
            EXPECT_EQ(description.find('\t'), std::string::npos);
        }
    }
    // The whole list is compared at once, which catches a missing, added, renamed or moved tool.
    EXPECT_EQ(names, (std::vector<std::string>{"read_scene", "read_hierarchy", "render_view", "render_area", "web_search",
                                               "create_object", "get_properties", "set_properties", "read_script",
                                               "edit_script", "write_script", "split_segment", "dissolve_node",
                                               "convert_arc_to_straight", "delete_objects", "list_skills", "read_skill"}));
}

} // namespace
} // namespace vel
