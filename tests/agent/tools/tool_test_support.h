/*
 * Builds small maps in memory and runs agent tools against them synchronously, so a test can state
 * a map, a call and its outcome in a few lines. The free functions make records with just enough
 * set to be placed on a map, and hydrate moves them into the document. The tool context is built
 * over that same document, so what a tool changes through it shows up in the document the checks
 * read. Calls go through run, which turns the tool's future into a plain result or exception, and
 * the other helpers build on it.
 */
#pragma once

// A map held by an EditorDocument, the tool context over it, and small record makers for the tools' tests.

#include "agent/agent_tool.h"
#include "history/editor_document.h"
#include "json/parse.h"
#include "models/collection_data.h"
#include "models/metro_line.h"
#include "models/prefab/prefab_data.h"
#include "models/prefab/script_data.h"
#include "models/segments/base_segment.h"
#include "models/station_data.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vel::test {

inline StationDataPtr station(std::string id, Point at, std::vector<std::int64_t> lines = {0})
{
    auto s = std::make_shared<StationData>();
    s->id = std::move(id);
    s->name = s->id;
    s->position = at;
    s->lineIds = std::move(lines);
    return s;
}

inline SegmentFields segmentFields(std::string id, Point from, Point to, std::int64_t line = 0)
{
    SegmentFields f;
    f.id = std::move(id);
    f.start = from;
    f.end = to;
    f.lineId = line;
    return f;
}

inline SegmentPtr straight(std::string id, Point from, Point to, std::int64_t line = 0)
{
    return std::make_shared<StraightSegment>(segmentFields(std::move(id), from, to, line));
}

inline MetroLinePtr line(std::int64_t id, std::uint32_t argb = 0xFF3A78D4u)
{
    auto l = std::make_shared<MetroLine>();
    l->id = id;
    l->name = "Line " + std::to_string(id + 1);
    l->color = Color(argb);
    l->width = 8.0;
    return l;
}

inline CollectionPtr collection(std::string id, std::string name = "C")
{
    auto c = std::make_shared<CollectionData>();
    c->id = std::move(id);
    c->name = std::move(name);
    return c;
}

inline ScriptPtr script(std::string id, std::string name, std::string source = {})
{
    auto x = std::make_shared<ScriptData>();
    x->id = std::move(id);
    x->name = std::move(name);
    x->source = std::move(source);
    return x;
}

inline PrefabPtr prefab(std::string id, std::string name, std::string master, std::optional<std::string> scriptId = {})
{
    auto p = std::make_shared<PrefabData>();
    p->id = std::move(id);
    p->name = std::move(name);
    p->masterCollectionId = std::move(master);
    p->scriptId = std::move(scriptId);
    return p;
}

struct ToolFixture {
    EditorDocument document;
    ViewCapturer capturer;
    // Must stay declared after document and capturer, because members are initialised in
    // declaration order and this one is built from both.
    AgentToolContext context{document.map,    document.geometry, document.selection, document.engine,
                             document.canvas, {},                &capturer};

    void hydrate(std::vector<MetroLinePtr> lines, std::vector<SegmentPtr> segments, std::vector<StationDataPtr> stations,
                 MapDocumentExtras extras = {})
    {
        document.map.hydrate(0, std::move(lines), std::move(segments), std::move(stations), std::move(extras));
    }

    // The tool's result, waited for; a thrown error comes back as the exception.
    AgentToolResult run(AgentTool& tool, std::string_view arguments = "{}")
    {
        UiFuture<AgentToolResult> future = tool.run(context, json::parse(arguments));
        // Waiting through QTest keeps the event loop running, so work the tool posts to this
        // thread can finish. After 10 seconds it throws instead of hanging the test run.
        if (!QTest::qWaitFor([&] { return future.isReady(); }, 10000))
            throw std::runtime_error("the tool did not finish");
        return future.value();
    }
    json::Value runJson(AgentTool& tool, std::string_view arguments = "{}") { return json::parse(run(tool, arguments).content); }
    // A refused call: its answer (or the text of the error it throws), with the document as it was and no
    // command recorded.
    void expectRefused(AgentTool& tool, std::string_view arguments, const std::string& outcome)
    {
        const json::Value before = document.captureDocumentJson();
        const std::size_t commands = document.engine.events().size();
        std::string got;
        try {
            // An answer and a thrown error land in the same string, so the caller states the
            // outcome without saying which way the refusal came.
            got = run(tool, arguments).content;
        } catch (const std::exception& e) {
            got = e.what();
        }
        EXPECT_EQ(got, outcome) << arguments;
        EXPECT_EQ(document.captureDocumentJson(), before) << arguments;
        EXPECT_EQ(document.engine.events().size(), commands) << arguments;
    }
    // The text of the error the run throws (the registry reports it after "<tool> failed: ").
    std::string failure(AgentTool& tool, std::string_view arguments)
    {
        try {
            run(tool, arguments);
        } catch (const std::exception& e) {
            return e.what();
        }
        // A run that succeeds yields this text, so a comparison with the expected error fails
        // readably.
        return "no failure";
    }
};

} // namespace vel::test
