/*
 * Answers questions the map itself cannot: it passes a query to the search function in the
 * context, and serves built-in documents from the program's Qt resources. The skills come from one
 * constant table, which listing shows without the asset path and reading searches by id. A
 * document is loaded afresh for each read and cut into a slice of lines. The search finishes later
 * through a continuation, while the skill tools answer at once.
 */
#include "agent/tools/skill_tools.h"

#include "agent/tools/agent_tool.h"

#include <QFile>

#include <algorithm>
#include <stdexcept>

namespace vel {

namespace {

// Counted in UTF-16 units, the unit of QString::size, whereas the query limit below is counted in
// code points.
constexpr qsizetype kMaxSearchResult = 4000;
constexpr qsizetype kMaxQueryCharacters = 2000;
constexpr std::int64_t kDefaultSkillLines = 500;

using Fields = std::vector<json::Member>;


} // namespace

// The table is built on the first call and lives to the end of the program, so references and
// iterators into it stay valid. Ids must be unique, as read_skill takes the first match.
const std::vector<AgentSkill>& agentSkills()
{
    static const std::vector<AgentSkill> skills{
        {"prefab-scripting", "Prefab scripting (Lua)",
         "How to write a Lua script that generates a prefab's contents from parameters \u2014 the language, the drawing "
         "API (box/text), declaring parameters, and what triggers a re-run. Read this before writing a script with "
         "create_object or editing one with edit_script, rather than guessing at the API.",
         "docs/users/prefab_scripting_guide.md"},
    };
    return skills;
}

std::string loadAgentSkillDocument(const AgentSkill& skill)
{
    // The asset path has no leading slash; the prefix makes it, for example,
    // ":/docs/users/prefab_scripting_guide.md".
    QFile file(QStringLiteral(":/") + QString::fromStdString(skill.assetPath));
    // The exception carries Qt's own reason, which read_skill turns into an error result for the
    // model.
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    return bytes.toStdString();
}

QString truncatedSearchResult(const QString& answer)
{
    if (answer.size() <= kMaxSearchResult)
        return answer;
    qsizetype cut = kMaxSearchResult;
    // If the 4000th unit is the first half of a pair, cutting there would leave it without its
    // second half, so the cut moves to 3999.
    if (answer.at(cut - 1).isHighSurrogate())
        --cut;
    // The mark comes on top of the limit, so a shortened answer is somewhat longer than 4000
    // units.
    return answer.left(cut) + QStringLiteral("\n\n[Result truncated due to length...]");
}

// ---- web_search

json::Value WebSearchTool::schema() const
{
    return toolSchema("web_search",
                      "Search the web for up-to-date or real-world facts you don't already know \u2014 e.g. the actual "
                      "line names, station lists or geography of a real transit network. Returns a concise summary "
                      "with sources.",
                      {{"query", schemaType("string", "What to look up")}}, {"query"});
}

UiFuture<AgentToolResult> WebSearchTool::run(AgentToolContext& context, const json::Value& arguments)
{
    const std::optional<std::string> given = textArg(arguments, "query");
    // Trimming makes a query of only whitespace count as missing. The trimmed text is also what is
    // searched for and echoed back.
    const QString query = given ? QString::fromStdString(*given).trimmed() : QString();
    if (query.isEmpty())
        return readyResult(errResult("query required"));
    // UCS-4 counts a character outside the basic plane once, where size() would count it twice:
    // 2000 emoji of one code point each pass.
    if (query.toUcs4().size() > kMaxQueryCharacters)
        throw AgentArgumentError("query: longer than 2000 characters");
    // The search is an optional callable in the context; calling it while unset would fail.
    if (!context.webSearch)
        return readyResult(errResult("web_search unavailable"));
    // The query is captured by value because the continuation can run after this method has
    // returned and its locals are gone.
    return context.webSearch(query).then([query](const QString& result) {
        return AgentToolResult{okResult({{"query", query.toStdString()},
                                         {"result", truncatedSearchResult(result).toStdString()}}),
                               std::nullopt};
    });
}

// ---- list_skills

json::Value ListSkillsTool::schema() const
{
    return toolSchema("list_skills",
                      "List reference documentation you can pull into context on demand \u2014 id, title, and when to "
                      "use each one. Cheap; call it whenever a task touches something you're not fully sure of the "
                      "rules/API for, then read_skill the relevant one instead of guessing.");
}

UiFuture<AgentToolResult> ListSkillsTool::run(AgentToolContext&, const json::Value&)
{
    json::Array skills;
    for (const AgentSkill& skill : agentSkills())
        skills.push_back(json::Value::object({{"id", skill.id}, {"title", skill.title}, {"description", skill.description}}));
    return readyResult(okResult({{"skills", json::Value::array(std::move(skills))}}));
}

// ---- read_skill

json::Value ReadSkillTool::schema() const
{
    return toolSchema("read_skill",
                      "Read a skill's full content by id (see list_skills for real ids). Capped at 500 lines by default "
                      "- page a longer one with offset/limit (both count LINES, offset 0-based).",
                      {{"id", schemaType("string")},
                       {"offset", schemaType("integer", "First line to return, 0-based (paging)")},
                       {"limit", schemaType("integer", "Max lines to return (default 500)")}},
                      {"id"});
}

UiFuture<AgentToolResult> ReadSkillTool::run(AgentToolContext&, const json::Value& arguments)
{
    const std::optional<std::string> id = textArg(arguments, "id");
    // Unlike in read_script, a negative offset is refused here and not clamped, which is why the
    // slice below needs only an upper bound.
    const std::int64_t offset = integerArg(arguments, "offset").value_or(0);
    const std::int64_t limit = integerArg(arguments, "limit").value_or(kDefaultSkillLines);
    if (offset < 0)
        throw AgentArgumentError("offset: must not be negative");
    if (limit < 0)
        throw AgentArgumentError("limit: must not be negative");
    if (!id)
        return readyResult(errResult("id required"));
    const auto& skills = agentSkills();
    const auto skill = std::find_if(skills.begin(), skills.end(), [&](const AgentSkill& s) { return s.id == *id; });
    if (skill == skills.end())
        return readyResult(errResult("no skill with id " + *id + " \u2014 call list_skills for the real ids"));
    std::string document;
    // A document that cannot be read becomes an ordinary error result, so the exception does not
    // leave the tool.
    try {
        document = loadAgentSkillDocument(*skill);
    } catch (const std::exception& error) {
        return readyResult(errResult("failed to load skill " + *id + ": " + error.what()));
    }
    // Lines are the parts between line feeds; only the slice is copied out.
    std::vector<std::string_view> lines;
    // The lines are views into document, which must stay alive and unchanged until content is
    // built.
    std::string_view rest = document;
    // Each turn takes one line, and the last one is whatever follows the final LF, even if empty.
    // "a\nb\n" gives 3 lines and an empty document gives 1.
    for (;;) {
        const std::size_t end = rest.find('\n');
        lines.push_back(rest.substr(0, end));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    const auto total = static_cast<std::int64_t>(lines.size());
    // An offset past the end gives start = total and count 0, so content is empty and truncated is
    // not set. With 700 lines, offset 600 and limit 500 gives 100 lines.
    const std::int64_t start = std::min(offset, total);
    const std::int64_t count = std::min(limit, total - start);
    std::string content;
    for (std::int64_t i = 0; i < count; ++i) {
        if (i > 0)
            content += '\n';
        content += lines[std::size_t(start + i)];
    }
    Fields fields{{"id", skill->id}, {"title", skill->title}, {"content", std::move(content)}, {"totalLines", total}};
    // Set only when lines remain after the slice: 700 lines read with the defaults stop at 500 and
    // set it.
    if (start + count < total)
        fields.push_back({"truncated", true});
    return readyResult(okResult(std::move(fields)));
}

} // namespace vel
