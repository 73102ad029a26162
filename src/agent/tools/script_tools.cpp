/*
 * Gives the model a paged view of a Lua script and two ways to change it, by exact replacement or
 * as a whole. Each run parses its arguments, finds the script by id in the map data and works on a
 * copy of the source with LF line ends, or on the source itself when it holds no CR. Both writers
 * build the full new text first and hand it to store, which wraps the update in a command. Reading
 * alone keeps state between calls: a record per script id of the last slice returned, which lets
 * an identical request be answered with a stub.
 */
#include "agent/tools/script_tools.h"

#include "agent/tools/agent_tool.h"
#include "history/command_engine.h"
#include "models/prefab/script_data.h"
#include "provider/map_data_state.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

namespace vel {

namespace {

// Script texts the model hands in.
constexpr std::size_t kMaxScriptTextBytes = 1024 * 1024;
// Used when limit is missing. The repeated-read check compares the limit as given, so leaving it
// out and passing 500 count as different requests.
constexpr std::int64_t kDefaultReadLimit = 500;

using Fields = std::vector<json::Member>;

// A text argument of at most 1 MiB; missing or null is nothing, another type throws.
std::optional<std::string> scriptTextArg(const json::Value& args, std::string_view field)
{
    const json::Value* value = args.find(field);
    if (!value || value->isNull())
        return std::nullopt;
    // The type is checked before asString is used, and a wrong type throws instead of passing for
    // a missing argument. An empty string is a value here, not nothing, and the callers depend on
    // that difference.
    if (!value->isString())
        throw AgentArgumentError(std::string(field) + ": expected a text");
    // The size is in bytes, not characters; a text of exactly 1048576 bytes still passes.
    if (value->asString().size() > kMaxScriptTextBytes)
        throw AgentArgumentError(std::string(field) + ": text longer than 1 MiB");
    return std::string(value->asString());
}

// A linear search that skips null entries and takes the first match. The result shares ownership,
// so views into its source stay valid while the caller holds it, even if the map gets another
// record under the same id.
ScriptPtr scriptWithId(const MapDataProvider& map, const std::string& id)
{
    for (const ScriptPtr& script : map.scripts)
        if (script && script->id == id)
            return script;
    return nullptr;
}

std::string noScript(const std::string& id)
{
    return errResult("no script with id " + id + " - read_hierarchy lists every script in the map");
}

// The text with every CR LF made LF; a text without CR is returned as it is (no copy).
std::string_view normalised(std::string_view text, std::string& storage)
{
    // The view returned points either into text or into storage, so both must outlive it, and
    // storage must not be reused while the view is in use.
    if (text.find('\r') == std::string_view::npos)
        return text;
    storage.clear();
    storage.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before an LF is dropped; the LF is copied on the next turn. A lone CR
        // stays: "a\r\nb\rc" becomes "a\nb\rc".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        storage.push_back(text[i]);
    }
    return storage;
}

// The parts of the text split at LF (an empty text is one empty part).
std::int64_t partCount(std::string_view text)
{
    // An LF separates parts, so one at the end opens a last empty part: "a\nb" has 2 and "a\nb\n"
    // has 3. The paging in read_script counts in the same way.
    return static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// Lines of a non-empty text, 0 for an empty one.
std::int64_t lineCount(std::string_view text) { return text.empty() ? 0 : partCount(text); }

// Non-overlapping occurrences from the start.
std::int64_t occurrences(std::string_view text, std::string_view part)
{
    std::int64_t count = 0;
    // The part must not be empty, or the search would stay at one position for ever; edit_script
    // handles an empty old_string before it gets here. Stepping by the whole part makes "aa" occur
    // twice in "aaaa", not three times.
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

bool blank(std::string_view text)
{
    // An empty text is blank too, since all_of holds for an empty range. The bytes of a non-ASCII
    // UTF-8 character match none of these, so they count as content.
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
}

void store(AgentToolContext& context, const std::string& id, const std::string& source)
{
    // Both writing tools change the map through this call, which makes the update a command
    // instead of a bare write. The lambda holds references to the arguments, so it is valid only
    // for the length of this call.
    context.commands.executeKind(CommandKind::updateHierarchy, [&] { context.mapData.updateScriptSource(id, source); });
}

json::Value idProperty() { return schemaType("string", "The script's id"); }

} // namespace

// ---- read_script

json::Value ReadScriptTool::schema() const
{
    // The property names must match the ones run looks up. Only id is required, so run supplies
    // defaults for the other two.
    return toolSchema(
        "read_script",
        "Read a Lua script's source, returned as numbered lines (\"12\\tlocal w = ctx.width\"), 1-indexed. This is the "
        "ONLY way to see a script's source - get_properties deliberately leaves it out. Pages by LINE with "
        "offset/limit (default 500); a truncated response says so and gives the real line count. Reading the same "
        "slice twice with nothing changed in between returns a tiny 'unchanged' stub rather than the source again. "
        "The line numbers are for your reference when navigating - dont pass them to edit_script, that works on the "
        "text itself.",
        {{"id", idProperty()},
         {"offset", schemaType("integer", "First line to return, 0-based (paging)")},
         {"limit", schemaType("integer", "Max lines to return (default 500)")}},
        {"id"});
}

// Works in two stages: it first decides from the remembered state whether this request repeats the
// last one for the script, and only then cuts out and numbers the slice.
UiFuture<AgentToolResult> ReadScriptTool::run(AgentToolContext& context, const json::Value& arguments)
{
    const std::optional<std::string> id = textArg(arguments, "id");
    const std::optional<std::int64_t> givenOffset = integerArg(arguments, "offset");
    const std::optional<std::int64_t> givenLimit = integerArg(arguments, "limit");
    // A negative limit is refused, while a negative offset is accepted and later clamped to the
    // first line.
    if (givenLimit && *givenLimit < 0)
        throw AgentArgumentError("limit: must not be negative");
    if (!id)
        return readyResult(errResult("id required"));
    const ScriptPtr script = scriptWithId(context.mapData, *id);
    if (!script)
        return readyResult(noScript(*id));
    const std::int64_t offset = givenOffset.value_or(0);
    const std::int64_t limit = givenLimit.value_or(kDefaultReadLimit);

    std::string storage;
    const std::string_view source = normalised(script->source, storage);
    const auto sameRecord = [&](const ReadState& state) {
        // Two pointers share an owner when neither orders before the other. This needs no lock on
        // the weak pointer, and because that pointer keeps the control block alive, a new record
        // cannot be mistaken for an expired one at the same address.
        return !state.record.owner_before(script) && !script.owner_before(state.record);
    };
    const auto found = reads_.find(*id);
    ReadState next;
    // Held weakly, so remembering a read does not keep a replaced script's text in memory.
    next.record = script;
    next.length = source.size();
    // A different record is hashed afresh, so a script that was replaced by one with the same text
    // still compares as unchanged.
    next.hash = found != reads_.end() && sameRecord(found->second) ? found->second.hash
                                                                    : std::hash<std::string_view>{}(source);
    next.offset = offset;
    next.limit = givenLimit;
    // The slice must match as well as the text: asking for offset 500 after offset 0 returns
    // source, not the stub.
    if (found != reads_.end() && found->second.hash == next.hash && found->second.length == next.length &&
        found->second.offset == offset && found->second.limit == givenLimit)
        return readyResult(okResult({{"id", *id},
                                {"unchanged", true},
                                {"note", "Script unchanged since your last read_script call - the source in that earlier "
                                         "result is still current, work from it."}}));
    // One entry per id, overwritten by each full answer. Reading slice A, then B, then A again
    // therefore returns A's text the second time too. It is set before the empty-script return, so
    // a second read of an empty script also gets the stub.
    reads_[*id] = next;

    const Fields head{{"kind", "script"}, {"id", *id}, {"name", script->name}};
    // Builds the answers that carry source, so that they share one field order: the head,
    // totalLines, source, then whatever the case adds.
    const auto result = [&](std::int64_t total, std::string text, Fields tail) {
        Fields fields = head;
        fields.push_back({"totalLines", total});
        fields.push_back({"source", std::move(text)});
        for (json::Member& member : tail)
            fields.push_back(std::move(member));
        return readyResult(okResult(std::move(fields)));
    };
    // Handled before the counting, because partCount would report 1 line for an empty text.
    if (source.empty())
        return result(0, std::string(), {{"note", "This script is empty. edit_script with an empty old_string will fill it."}});

    const std::int64_t total = partCount(source);
    // A negative offset becomes 0 and one beyond the end becomes total, so total - start below
    // cannot be negative.
    const std::int64_t start = std::clamp<std::int64_t>(offset, 0, total);
    // With 1200 lines, offset 1000 and limit 500 this is min(500, 200) = 200, the rest of the
    // script.
    const std::int64_t count = std::min(limit, total - start);
    if (count <= 0)
        return result(total, std::string(),
                      {{"note", "offset " + std::to_string(offset) + " is past the end of the script (" +
                                    std::to_string(total) + " lines)."}});
    // Walk to the slice's first line; only the slice's lines are copied.
    std::size_t at = 0;
    // A positive count means start is below total, so there are at least start line feeds and find
    // succeeds on each turn. Without that, npos + 1 would wrap to 0 and restart at the top.
    for (std::int64_t line = 0; line < start; ++line)
        at = source.find('\n', at) + 1;
    std::string text;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::size_t end = source.find('\n', at);
        // The last line has no LF after it and runs to the end of the source.
        const std::string_view line = source.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (i > 0)
            text += '\n';
        // Numbers are 1-based although offset is 0-based: offset 10 starts with number 11.
        text += std::to_string(start + i + 1);
        text += '\t';
        text += line;
        // After the last line of the source this wraps to 0, but count ends the loop before at is
        // used again.
        at = end + 1;
    }
    Fields tail;
    // Tells only of lines after the slice; lines skipped by the offset do not set it. With 1200
    // lines, offset 0 and limit 500 sets it, offset 1000 does not.
    if (start + count < total)
        tail.push_back({"truncated", true});
    return result(total, std::move(text), std::move(tail));
}

// ---- edit_script

json::Value EditScriptTool::schema() const
{
    return toolSchema(
        "edit_script",
        "Edit a Lua script by exact string replacement: old_string is found in the source and swapped for new_string. "
        "This is the only way to edit an existing script; set_properties won't take a source. Read the script first "
        "(read_script) so you know its exact text. old_string must match EXACTLY, whitespace and indentation "
        "included, and must be unique in the file - include the surrounding lines if a short snippet appears more "
        "than once, or set replace_all to change every occurrence. As a special case, an empty old_string on a "
        "script that has no source yet writes new_string as the whole script (that's the cheap way to fill in a "
        "freshly created empty one). Editing a script regenerates every live instance of whichever prefab uses it, "
        "straight away.",
        {{"id", idProperty()},
         {"old_string", schemaType("string", "Exact text to replace (empty only when the script has no source yet)")},
         {"new_string", schemaType("string", "Replacement text")},
         {"replace_all", schemaType("boolean", "Replace every occurrence instead of requiring a unique match")}},
        {"id", "old_string", "new_string"});
}

// Every refusal returns before store, so a failed edit leaves the script as it was.
UiFuture<AgentToolResult> EditScriptTool::run(AgentToolContext& context, const json::Value& arguments)
{
    const std::optional<std::string> id = textArg(arguments, "id");
    const std::optional<std::string> oldText = scriptTextArg(arguments, "old_string");
    const std::optional<std::string> newText = scriptTextArg(arguments, "new_string");
    // Only the boolean true asks for every occurrence.
    const json::Value* all = arguments.find("replace_all");
    const bool replaceAll = all && all->isBool() && all->asBool();
    if (!id)
        return readyResult(errResult("id required"));
    if (!oldText || !newText)
        return readyResult(errResult("old_string and new_string are both required"));
    // Compared as sent, before the script is looked up. It also means that an empty old_string
    // comes with a non-empty new_string from here on.
    if (*oldText == *newText)
        return readyResult(errResult("old_string and new_string are identical - nothing to do"));
    const ScriptPtr script = scriptWithId(context.mapData, *id);
    if (!script)
        return readyResult(noScript(*id));
    std::string storage;
    // Matching runs on LF line ends, the form read_script shows, so an old_string with LF also
    // matches a script kept with CR LF. The parts copied over from the source are stored with LF
    // as well.
    const std::string_view source = normalised(script->source, storage);

    std::string updated;
    std::int64_t replacements = 1;
    if (oldText->empty()) {
        // A source of nothing but whitespace counts as having none, and is replaced whole, not
        // appended to.
        if (!blank(source))
            return readyResult(errResult("can't use an empty old_string on a script that already has source - pass the text "
                                    "you want replaced. Call read_script first if you need to see it."));
        updated = *newText;
    } else {
        const std::int64_t found = occurrences(source, *oldText);
        if (found == 0)
            return readyResult(errResult("string to replace not found in script " + script->name +
                                    ". Read it with read_script and match the text exactly, whitespace included.\nString: " +
                                    *oldText));
        // replace_all with a single match is fine; only several matches without it are refused, as
        // the choice between them would be a guess.
        if (found > 1 && !replaceAll)
            return readyResult(errResult("found " + std::to_string(found) +
                                    " matches of the string to replace, but replace_all is false. Either set replace_all "
                                    "true, or give more surrounding context so old_string identifies one spot."));
        replacements = replaceAll ? found : 1;
        updated.reserve(source.size());
        std::size_t from = 0;
        // Searches source, not updated, so inserted text is never matched again: replacing "a"
        // with "aa" in "a b a" gives "aa b aa" and ends. The steps are those of occurrences, so
        // each find up to the count succeeds.
        for (std::int64_t done = 0; done < replacements; ++done) {
            const std::size_t at = source.find(*oldText, from);
            updated.append(source.substr(from, at - from));
            updated += *newText;
            from = at + oldText->size();
        }
        // A match at the very end leaves from equal to the source's size, for which substr gives
        // an empty view.
        updated.append(source.substr(from));
    }
    store(context, *id, updated);
    return readyResult(okResult({{"id", *id}, {"replacements", replacements}, {"totalLines", partCount(updated)}}));
}

// ---- write_script

json::Value WriteScriptTool::schema() const
{
    return toolSchema(
        "write_script",
        "Replace a script's ENTIRE source with new content. Use it only for a real rewrite: a script rebuilt from "
        "scratch, or an empty one. It is the expensive option and the destructive one - normal work, even several "
        "separate changes, is edit_script. If you're reaching for this because a few edits felt fiddly, do the edits. "
        "Read the script first (read_script) unless you're the one who just created it.",
        {{"id", idProperty()}, {"content", schemaType("string", "The complete new source - this replaces everything")}},
        {"id", "content"});
}

UiFuture<AgentToolResult> WriteScriptTool::run(AgentToolContext& context, const json::Value& arguments)
{
    const std::optional<std::string> id = textArg(arguments, "id");
    const std::optional<std::string> content = scriptTextArg(arguments, "content");
    if (!id)
        return readyResult(errResult("id required"));
    // Only a missing or null content is refused; an empty string passes and empties the script.
    if (!content)
        return readyResult(errResult("content required"));
    const ScriptPtr script = scriptWithId(context.mapData, *id);
    if (!script)
        return readyResult(noScript(*id));
    std::string oldStorage;
    std::string newStorage;
    // Each text has its own storage because both views are in use together below.
    const std::string_view before = normalised(script->source, oldStorage);
    const std::string_view after = normalised(*content, newStorage);
    // A difference in CR LF against LF alone counts as no change, and the script then keeps the
    // line ends it has.
    if (before == after)
        return readyResult(okResult({{"id", *id},
                                {"unchanged", true},
                                {"note", "The content you sent is identical to what the script already contained - "
                                         "nothing was written. If you meant to change something, use edit_script on "
                                         "the part that differs."}}));
    const std::int64_t replaced = lineCount(before);
    const std::int64_t total = lineCount(after);
    // The LF form is what gets stored, whatever line ends the content came with.
    store(context, *id, std::string(after));
    Fields fields{{"id", *id}, {"totalLines", total}, {"replacedLines", replaced}};
    // Filling an empty script overwrites nothing, so it gets no such note.
    if (replaced > 0)
        fields.push_back({"note", "Overwrote " + std::to_string(replaced) +
                                      " lines. Prefer edit_script for anything short of a full rewrite."});
    return readyResult(okResult(std::move(fields)));
}

} // namespace vel
