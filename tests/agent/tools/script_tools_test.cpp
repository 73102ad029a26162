// The script tools: paging a source as numbered lines with the unchanged stub, exact replacement and whole
// rewrites through the command engine, and the regeneration of the instances that use the script.

#include "agent/tools/script_tools.h"

#include "agent/tools/read_hierarchy_tool.h"

#include "json/write.h"
#include "models/canvas_objects/prefab_instance_object_data.h"
#include "models/prefab/script_data.h"
#include "provider/map_data_state.h"
#include "tool_test_support.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

using test::ToolFixture;

// The read tool is a member so that one instance lives through a whole test: it remembers earlier
// reads, and a new instance for each call would never answer with the stub.
struct ScriptFixture : ToolFixture {
    ReadScriptTool read;
    EditScriptTool edit;
    WriteScriptTool write;

    // The name is set after adding because the tools' answers quote it, and the expected texts
    // below are compared whole.
    std::string addScript(const std::string& source, const std::string& name = "Legend")
    {
        const std::string id = document.map.addScript(std::nullopt, source);
        document.map.renameScript(id, name);
        return id;
    }
    // Reads the document itself, not a tool's answer, so a test can tell what was stored from what
    // was reported. An unknown id gives a marker text that fails the comparison.
    std::string source(const std::string& id) const
    {
        for (const ScriptPtr& s : document.map.scripts)
            if (s->id == id)
                return s->source;
        return "<none>";
    }
    // The rest is raw JSON spliced in after the id, without escaping: id "s" with the rest
    // "limit":5 gives {"id":"s","limit":5}. Callers must pass members that are already valid JSON.
    std::string args(const std::string& id, std::string rest = {}) const
    {
        return "{\"id\":\"" + id + "\"" + (rest.empty() ? "" : "," + rest) + "}";
    }
};

// Line breaks go between lines and not after the last one, so the count asked for is also the line
// count the tools report.
std::string numberedLines(int count)
{
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += (i > 1 ? "\n" : "") + std::string("local v") + std::to_string(i) + " = " + std::to_string(i);
    return text;
}

TEST(ReadScriptTool, PagesNumberedLinesAndAnswersARepeatedReadWithTheStub)
{
    ScriptFixture f;
    const std::string id = f.addScript(numberedLines(1200));
    json::Value first = f.runJson(f.read, f.args(id));
    EXPECT_EQ(first["kind"].asString(), "script");
    EXPECT_EQ(first["name"].asString(), "Legend");
    EXPECT_EQ(first["totalLines"].asInt(), 1200);
    EXPECT_TRUE(first["truncated"].asBool());
    const std::string page = std::string(first["source"].asString());
    EXPECT_EQ(page.substr(0, 16), "1\tlocal v1 = 1\n2");
    // Without a limit, a page ends after 500 lines, and the last of them has no line feed behind
    // it.
    EXPECT_EQ(page.substr(page.rfind('\n') + 1), "500\tlocal v500 = 500");

    const std::string stub = R"({"ok":true,"id":")" + id +
                             R"(","unchanged":true,"note":"Script unchanged since your last read_script call - the source in that earlier result is still current, work from it."})";
    // The identical call is answered with the note in place of the source, which saves sending the
    // same page to the model twice.
    EXPECT_EQ(f.run(f.read, f.args(id)).content, stub);
    // An explicit 500 is another read than the default one.
    EXPECT_TRUE(f.runJson(f.read, f.args(id, R"("limit":500)")).contains("source"));

    // The offset counts lines to skip: 1100 skipped makes 1101 the first one shown. The 100 lines
    // left fit in a page, so nothing is marked as truncated.
    const json::Value last = f.runJson(f.read, f.args(id, R"("offset":1100)"));
    EXPECT_FALSE(last.contains("truncated"));
    const std::string tail = std::string(last["source"].asString());
    EXPECT_EQ(tail.substr(0, 5), "1101\t");
    EXPECT_EQ(tail.substr(tail.rfind('\n') + 1), "1200\tlocal v1200 = 1200");
    // Each combination of arguments is remembered by itself, so this slice gets its own stub.
    EXPECT_EQ(f.run(f.read, f.args(id, R"("offset":1100)")).content.find("unchanged") != std::string::npos, true);

    // After an edit the same read gives the source again; a reset forgets every read.
    f.runJson(f.edit, f.args(id, R"("old_string":"local v1200 = 1200","new_string":"local last = 0")"));
    EXPECT_TRUE(f.runJson(f.read, f.args(id, R"("offset":1100)")).contains("source"));
    f.read.resetDedup();
    EXPECT_TRUE(f.runJson(f.read, f.args(id, R"("offset":1100)")).contains("source"));
}

TEST(ReadScriptTool, LineEndingsEmptySlicesAndArguments)
{
    ScriptFixture f;
    const std::string crlf = f.addScript("a\r\nb\r\n");
    const std::string three = f.addScript("x\ny\nz");
    const std::string empty = f.addScript("");
    struct Case {
        const char* what;
        std::string id;
        std::string rest;
        std::string expected; // the result's text, or "failure"
    };
    // The line count is the number of line feeds plus one, except for an empty script, which has 0
    // lines. So "a\r\nb\r\n" has three, the last one empty, and the carriage returns do not show
    // in the page.
    const std::vector<Case> cases{
        {"CR LF lines and the empty last one", crlf, "",
         R"({"ok":true,"kind":"script","id":")" + crlf + R"(","name":"Legend","totalLines":3,"source":"1\ta\n2\tb\n3\t"})"},
        {"offset past the end names it", three, R"("offset":10)",
         R"({"ok":true,"kind":"script","id":")" + three +
             R"(","name":"Legend","totalLines":3,"source":"","note":"offset 10 is past the end of the script (3 lines)."})"},
        {"a negative offset reads from the start", three, R"("offset":-5,"limit":1)",
         R"({"ok":true,"kind":"script","id":")" + three + R"(","name":"Legend","totalLines":3,"source":"1\tx","truncated":true})"},
        {"an empty script", empty, "",
         R"({"ok":true,"kind":"script","id":")" + empty +
             R"(","name":"Legend","totalLines":0,"source":"","note":"This script is empty. edit_script with an empty old_string will fill it."})"},
        {"no such script", "nope", "",
         R"({"ok":false,"error":"no script with id nope - read_hierarchy lists every script in the map"})"},
        {"a negative limit", three, R"("limit":-1)", "failure"},
        {"an id that is not a text", "", R"("id":4)", "failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty id here means that the rest is the whole object, which lets a case send an id
        // of the wrong type.
        const std::string arguments = c.id.empty() ? "{" + c.rest + "}" : f.args(c.id, c.rest);
        // Wrong types and a negative limit make the call fail, while an unknown or absent id is
        // answered as an ok:false result the model can act on.
        if (c.expected == "failure")
            EXPECT_NE(f.failure(f.read, arguments), "no failure");
        else
            EXPECT_EQ(f.run(f.read, arguments).content, c.expected);
    }
    EXPECT_EQ(f.run(f.read, "{}").content, R"({"ok":false,"error":"id required"})");
}

TEST(EditScriptTool, ReplacesExactlyOneMatchOrAllAndStoresLineFeedsOnly)
{
    ScriptFixture f;
    // The source starts with CR LF endings so that the first successful edit can show them stored
    // as plain line feeds.
    const std::string id = f.addScript("local a = 1\r\nlocal b = 1\r\n");
    const auto edit = [&](const std::string& rest) { return f.run(f.edit, f.args(id, rest)).content; };
    EXPECT_EQ(edit(R"("old_string":"= 1","new_string":"= 2")"),
              R"({"ok":false,"error":"found 2 matches of the string to replace, but replace_all is false. Either set replace_all true, or give more surrounding context so old_string identifies one spot."})");
    EXPECT_NE(edit(R"("old_string":"= 1","new_string":"= 2","replace_all":"yes")").find("found 2 matches"), std::string::npos)
        << "only the boolean true replaces every match";
    // Both matches are replaced. The count of 3 lines includes the empty one after the final line
    // feed.
    EXPECT_EQ(edit(R"("old_string":"= 1","new_string":"= 2","replace_all":true)"),
              R"({"ok":true,"id":")" + id + R"(","replacements":2,"totalLines":3})");
    EXPECT_EQ(f.source(id), "local a = 2\nlocal b = 2\n");
    EXPECT_EQ(edit(R"("old_string":"local c","new_string":"x")"),
              R"({"ok":false,"error":"string to replace not found in script Legend. Read it with read_script and match the text exactly, whitespace included.\nString: local c"})");
    EXPECT_EQ(f.run(f.edit, f.args("missing", R"("old_string":"a","new_string":"a")")).content,
              R"({"ok":false,"error":"old_string and new_string are identical - nothing to do"})")
        << "before the script is looked up";
    EXPECT_EQ(edit(R"("old_string":"a")"), R"({"ok":false,"error":"old_string and new_string are both required"})");
    // An empty old string would match anywhere, so it is accepted only for a script without text
    // and refused here.
    EXPECT_NE(edit(R"("old_string":"","new_string":"x")").find("already has source"), std::string::npos);

    // An empty old string fills a blank script, once.
    const std::string blank = f.addScript(" \n\t");
    // The check for identical strings comes before the rule for blank scripts, so two empty
    // strings are refused even here.
    EXPECT_NE(f.run(f.edit, f.args(blank, R"("old_string":"","new_string":"")")).content.find("identical"), std::string::npos);
    EXPECT_EQ(f.run(f.edit, f.args(blank, R"("old_string":"","new_string":"return 1")")).content,
              R"({"ok":true,"id":")" + blank + R"(","replacements":1,"totalLines":1})");
    // A script of nothing but white space counts as blank, and the new text takes the place of
    // that white space instead of being added to it.
    EXPECT_EQ(f.source(blank), "return 1");

    // Text from the model is bounded before anything is written.
    const std::size_t entries = f.document.engine.events().size();
    // One byte over 1 MiB, the smallest size that is refused.
    const std::string huge(1024 * 1024 + 1, 'x');
    EXPECT_EQ(f.failure(f.edit, f.args(id, R"("old_string":"local","new_string":")" + huge + "\"")),
              "new_string: text longer than 1 MiB");
    EXPECT_EQ(f.failure(f.write, f.args(id, R"("content":")" + huge + "\"")), "content: text longer than 1 MiB");
    // The number of recorded commands is unchanged, so neither refused call left an undo step
    // behind.
    EXPECT_EQ(f.document.engine.events().size(), entries);
}

TEST(WriteScriptTool, ReportsTheLinesItReplacedAndWritesNothingUnchanged)
{
    ScriptFixture f;
    const std::string ten = f.addScript(numberedLines(10));
    EXPECT_EQ(f.run(f.write, f.args(ten, R"("content":"a\nb\nc")")).content,
              R"({"ok":true,"id":")" + ten +
                  R"(","totalLines":3,"replacedLines":10,"note":"Overwrote 10 lines. Prefer edit_script for anything short of a full rewrite."})");
    const std::string empty = f.addScript("");
    // There was nothing to overwrite, so the answer reports 0 replaced lines and leaves out the
    // advice to prefer edit_script.
    EXPECT_EQ(f.run(f.write, f.args(empty, R"("content":"x")")).content,
              R"({"ok":true,"id":")" + empty + R"(","totalLines":1,"replacedLines":0})");
    const std::size_t entries = f.document.engine.events().size();
    // The stored text is already "a\nb\nc". With its CR LF endings turned into line feeds the new
    // content is equal to it, so no command is recorded.
    const std::string same = f.run(f.write, f.args(ten, R"("content":"a\r\nb\r\nc")")).content;
    EXPECT_NE(same.find(R"("unchanged":true)"), std::string::npos);
    EXPECT_EQ(f.document.engine.events().size(), entries);
    EXPECT_EQ(f.run(f.write, f.args(ten)).content, R"({"ok":false,"error":"content required"})");
}

// An edit is one command that regenerates the instances of the prefab using the script; its undo brings the
// old source and the old instance back. A failing run shows on the instance, not in the edit's result.
TEST(EditScriptTool, RegeneratesTheInstancesAndUndoesAsOneStep)
{
    ScriptFixture f;
    const std::string id = f.addScript("CanvasObject.new(\"box\", { width = 40, height = 20 })");
    // The order is fixed by the ids: the prefab needs the collection and the script, and the
    // instance needs the prefab.
    const std::string master = f.document.map.addCollection();
    const std::string prefab = f.document.map.addPrefab(master, id);
    const std::string instance = f.document.map.addPrefabInstance(prefab, {100, 100});
    // Drops what the setup recorded, so the count of events below covers the edits alone.
    f.document.engine.clear();
    // Looks the instance up anew at each call, so the number is the one after the latest
    // regeneration or undo.
    const auto children = [&] { return f.document.map.instanceById(instance)->generatedChildIds.size(); };
    ASSERT_EQ(children(), 1u);

    // The text contains a parenthesis followed by a quote, which would end a plain raw string,
    // hence the x delimiter. The backslashes are JSON escapes and reach the tool as such.
    const std::string more =
        R"x("old_string":"height = 20 })","new_string":"height = 20 })\nCanvasObject.new(\"box\", { x = 50 })")x";
    EXPECT_NE(f.run(f.edit, f.args(id, more)).content.find(R"("replacements":1)"), std::string::npos);
    EXPECT_EQ(children(), 2u);
    // The new source and the regenerated children are recorded as one event, so a single undo
    // takes both back.
    ASSERT_EQ(f.document.engine.events().size(), 1u);
    EXPECT_EQ(f.document.engine.events().back().kind, CommandKind::updateHierarchy);

    // The source is stored even though the script cannot run, and the instance loses its two
    // children and carries the error instead.
    const std::string broken = f.run(f.write, f.args(id, R"x("content":"CanvasObject.new(\"circle\")")x")).content;
    EXPECT_EQ(broken.find("error"), std::string::npos);
    EXPECT_EQ(children(), 0u);
    EXPECT_TRUE(f.document.map.instanceById(instance)->errorMessage);
    ReadHierarchyTool hierarchy;
    EXPECT_NE(f.run(hierarchy).content.find("\"generationErrors\":[\"script created a CanvasObject of kind"),
              std::string::npos) << "the failure reaches the model through the hierarchy";

    // Two undos for two changes: the first takes back the failing rewrite, the second the edit
    // that added the other box.
    f.document.engine.undoOwnLatest();
    f.document.engine.undoOwnLatest();
    EXPECT_EQ(f.source(id), "CanvasObject.new(\"box\", { width = 40, height = 20 })");
    EXPECT_EQ(children(), 1u);
    EXPECT_FALSE(f.document.map.instanceById(instance)->errorMessage);
}

} // namespace
} // namespace vel
