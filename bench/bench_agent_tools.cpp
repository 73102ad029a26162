// The assistant's tools on the huge map. Reading, through the registry as the turn loop runs them:
// read_scene (whole, a late page, and the unchanged stub), get_properties, read_hierarchy, render_area of a
// 2,000 x 2,000 box, and render_view of the whole map in a 1600 x 1000 view. Editing: a reply of 1,000
// set_properties calls through the controller on the loopback backend, its undo, and delete_objects of
// 1,000 stations and 1,000 segments. Scripts: read_script's second page of a 100,000-line script and its
// unchanged stub.

#include "agent/agent_controller.h"
#include "agent/agent_thread_store.h"
#include "agent/agent_tool.h"
#include "backend/auth_provider.h"
#include "support/fake_backend.h"
#include "support/editor_bench.h"
#include "agent/tools/tool_set.h"
#include "agent/view_capture.h"
#include "history/editor_document.h"
#include "json/parse.h"
#include "json/write.h"
#include "rendering/canvas/ui_tasks.h"
#include "rendering/painter_hooks.h"
#include "rendering/program_painter_hooks.h"
#include "support/gui_bench_main.h"
#include "support/map_generator.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <QElapsedTimer>

#include <algorithm>

namespace vel {
namespace {

struct HugeMap {
    EditorDocument document;
    ViewCapturer capturer;
    AgentToolRegistry registry{AgentToolContext{document.map, document.geometry, document.selection, document.engine,
                                                document.canvas, {}, &capturer}};

    HugeMap()
    {
        document.hydrateFromJsonString(json::write(bench::generateMapEnvelope(bench::MapSize::Huge)));
        registerAgentTools(registry);
    }
    static HugeMap& get()
    {
        static HugeMap map;
        return map;
    }
    AgentToolResult call(const char* name, std::string_view arguments)
    {
        UiFuture<AgentToolResult> result = registry.execute(name, json::parse(arguments));
        while (!result.isReady())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return result.value();
    }
};

void reportSize(benchmark::State& state, const AgentToolResult& result)
{
    state.counters["bytes"] = double(result.content.size());
    if (result.image)
        state.counters["imageBytes"] = double(result.image->size());
}

void BM_ReadSceneWhole(benchmark::State& state)
{
    HugeMap& m = HugeMap::get();
    AgentToolResult result;
    for (auto _ : state) {
        m.registry.resetDedupState();
        result = m.call("read_scene", "{}");
    }
    reportSize(state, result);
}
BENCHMARK(BM_ReadSceneWhole)->Unit(benchmark::kMillisecond);

void BM_ReadSceneLatePage(benchmark::State& state)
{
    HugeMap& m = HugeMap::get();
    AgentToolResult result;
    for (auto _ : state)
        result = m.call("read_scene", R"({"stationOffset":9700})");
    reportSize(state, result);
}
BENCHMARK(BM_ReadSceneLatePage)->Unit(benchmark::kMillisecond);

void BM_ReadSceneUnchangedStub(benchmark::State& state)
{
    HugeMap& m = HugeMap::get();
    m.registry.resetDedupState();
    m.call("read_scene", "{}");
    AgentToolResult result;
    for (auto _ : state)
        result = m.call("read_scene", "{}");
    reportSize(state, result);
}
BENCHMARK(BM_ReadSceneUnchangedStub)->Unit(benchmark::kMicrosecond);

void BM_GetPropertiesOfASegment(benchmark::State& state)
{
    HugeMap& m = HugeMap::get();
    // The last segment: the lookup passes stations and segments before it finds it.
    const std::string arguments = json::write(json::Value::object({{"id", m.document.map.segments.back()->id()}}));
    AgentToolResult result;
    for (auto _ : state)
        result = m.call("get_properties", arguments);
    reportSize(state, result);
}
BENCHMARK(BM_GetPropertiesOfASegment)->Unit(benchmark::kMicrosecond);

void BM_ReadHierarchy(benchmark::State& state)
{
    HugeMap& m = HugeMap::get();
    AgentToolResult result;
    for (auto _ : state)
        result = m.call("read_hierarchy", "{}");
    reportSize(state, result);
}
BENCHMARK(BM_ReadHierarchy)->Unit(benchmark::kMillisecond);

void BM_RenderArea2000(benchmark::State& state)
{
    HugeMap& m = HugeMap::get();
    ScopedPainterHooks hooks{std::make_shared<ProgramPainterHooks>()};
    AgentToolResult result;
    bench::perfControl("enable");
    for (auto _ : state)
        result = m.call("render_area", R"({"minX":2000,"minY":2000,"maxX":4000,"maxY":4000})");
    bench::perfControl("disable");
    reportSize(state, result);
}
BENCHMARK(BM_RenderArea2000)->Unit(benchmark::kMillisecond);

// The same box after each edit of the track (the first segment, far from the box, replaced by a copy): the
// capture follows the line topology and lays out every station's shape again, as after any edit of a line.
void BM_RenderArea2000AfterATrackEdit(benchmark::State& state)
{
    HugeMap& m = HugeMap::get();
    ScopedPainterHooks hooks{std::make_shared<ProgramPainterHooks>()};
    AgentToolResult result;
    for (auto _ : state) {
        state.PauseTiming();
        m.document.map.updateSegmentAt(0, m.document.map.segments.front()->copyWith(SegmentChanges{}));
        state.ResumeTiming();
        result = m.call("render_area", R"({"minX":2000,"minY":2000,"maxX":4000,"maxY":4000})");
    }
    reportSize(state, result);
}
BENCHMARK(BM_RenderArea2000AfterATrackEdit)->Unit(benchmark::kMillisecond);

void BM_RenderViewWholeMap(benchmark::State& state)
{
    HugeMap& m = HugeMap::get();
    ScopedPainterHooks hooks{std::make_shared<ProgramPainterHooks>()};
    Rect bounds{1e300, 1e300, -1e300, -1e300};
    for (const StationDataPtr& s : m.document.map.stations) {
        bounds.left = std::min(bounds.left, s->position.x);
        bounds.top = std::min(bounds.top, s->position.y);
        bounds.right = std::max(bounds.right, s->position.x);
        bounds.bottom = std::max(bounds.bottom, s->position.y);
    }
    const double zoom = std::min(1600 / bounds.width(), 1000 / bounds.height());
    const Point pan = Point(800, 500) - bounds.center() * zoom;
    m.capturer = [&m, pan, zoom] {
        return captureMapViewPng(m.document.canvas, m.document.geometry, m.document.map, pan, {1600, 1000}, zoom);
    };
    AgentToolResult result;
    for (auto _ : state)
        result = m.call("render_view", "{}");
    reportSize(state, result);
    m.capturer = nullptr;
}
BENCHMARK(BM_RenderViewWholeMap)->Unit(benchmark::kMillisecond);

// One reply of 1,000 set_properties calls, each moving another station, through the controller. The
// times are the program's own work: from the reply's last event to the last tool result, plus from the
// closing reply's end to the committed turn (the second request's round trip is left out).
void BM_SetPropertiesReplyOf1000(benchmark::State& state)
{
    EditorDocument document;
    document.hydrateFromJsonString(json::write(bench::generateMapEnvelope(bench::MapSize::Huge)));
    QByteArray reply;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = document.map.stations[std::size_t(i) * 10]->id;
        const std::string arguments = json::write(json::Value::object(
            {{"id", id}, {"properties", json::Value::object({{"x", 10.0 * i}, {"y", -500.0}})}}));
        reply += test::sseToolCall(i, QStringLiteral("c%1").arg(i), QStringLiteral("set_properties"), QString::fromStdString(arguments));
    }
    reply += test::kSseDone;
    test::FakeBackend backend;
    AuthProvider auth;
    auth.setAccessToken("T");
    AgentThreadStore::reset();
    AgentController controller(document.map, document.geometry, document.selection, document.engine, document.canvas,
                               auth, backend.origin());
    QElapsedTimer clock;
    qint64 lastEvent = 0, toolsDone = 0, closingEnd = 0, committed = 0;
    const Subscription watch = controller.addListener([&] {
        const auto& messages = controller.messages();
        if (messages.empty())
            return;
        // The reply's calls are on the wire: its last event has been read.
        const json::Array& wire = controller.wireForDebug();
        if (!lastEvent && !wire.empty() && wire.back()["role"] == json::Value("assistant") && wire.back().contains("tool_calls"))
            lastEvent = clock.nsecsElapsed();
        if (messages.back().kind == AgentMessageKind::tool)
            toolsDone = clock.nsecsElapsed();
        if (messages.back().kind == AgentMessageKind::assistant && messages.back().text == QStringLiteral("ok") && !closingEnd)
            closingEnd = clock.nsecsElapsed();
    });
    document.engine.setOnCommitted([&] { committed = clock.nsecsElapsed(); });
    double workMs = 0, undoMs = 0;
    bool closing = false;
    backend.handler = [&](const test::RecordedRequest&) -> std::optional<test::ScriptedReply> {
        closing = !closing;
        if (closing)
            return test::ScriptedReply::events({reply});
        return test::ScriptedReply::events({test::sseContent(QStringLiteral("ok")), test::kSseDone});
    };
    for (auto _ : state) {
        lastEvent = toolsDone = closingEnd = committed = 0;
        clock.start();
        const UiDone done = controller.sendUserMessage(QStringLiteral("Move them"));
        while (!done.isReady())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double work = double((toolsDone - lastEvent) + (committed - closingEnd)) / 1e6;
        state.SetIterationTime(work / 1e3);
        workMs += work;
        QElapsedTimer undo;
        undo.start();
        document.engine.undoOwnLatest();
        undoMs += double(undo.nsecsElapsed()) / 1e6;
        controller.clearConversation();
    }
    state.counters["work_ms"] = workMs / double(state.iterations());
    state.counters["undo_ms"] = undoMs / double(state.iterations());
    AgentThreadStore::reset();
}
BENCHMARK(BM_SetPropertiesReplyOf1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// delete_objects of 1,000 stations and 1,000 segments as one command of its own.
void BM_DeleteObjects1000And1000(benchmark::State& state)
{
    EditorDocument document;
    document.hydrateFromJsonString(json::write(bench::generateMapEnvelope(bench::MapSize::Huge)));
    ViewCapturer none;
    AgentToolRegistry registry{AgentToolContext{document.map, document.geometry, document.selection, document.engine,
                                                document.canvas, {}, &none}};
    registerAgentTools(registry);
    json::Array stations, segments;
    for (int i = 0; i < 1000; ++i) {
        stations.emplace_back(document.map.stations[std::size_t(i) * 10]->id);
        segments.emplace_back(document.map.segments[std::size_t(i) * 25]->id());
    }
    const json::Value arguments = json::Value::object({{"stationIds", json::Value::array(stations)}, {"segmentIds", json::Value::array(segments)}});
    int notifications = 0;
    const Subscription counting = document.map.addListener([&] { ++notifications; });
    for (auto _ : state) {
        notifications = 0;
        const UiFuture<AgentToolResult> result = registry.execute("delete_objects", arguments);
        benchmark::DoNotOptimize(result.isReady());
        state.PauseTiming();
        state.counters["notifications"] = notifications;
        document.engine.undoOwnLatest();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DeleteObjects1000And1000)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- Scripts: a 100,000-line script read through the registry.

struct ScriptToolsBench {
    EditorDocument document;
    ViewCapturer capturer;
    AgentToolRegistry registry{{document.map, document.geometry, document.selection, document.engine, document.canvas,
                                {}, &capturer}};
    std::string scriptId;

    explicit ScriptToolsBench(int lines)
    {
        registerAgentTools(registry);
        std::string source;
        source.reserve(std::size_t(lines) * 24);
        for (int i = 1; i <= lines; ++i)
            source += "local value" + std::to_string(i) + " = " + std::to_string(i) + "\n";
        scriptId = document.map.addScript(std::nullopt, source);
    }
    std::string read(const std::string& extra)
    {
        const UiFuture<AgentToolResult> done =
            registry.execute("read_script", json::parse("{\"id\":\"" + scriptId + "\"" + extra + "}"));
        return done.value().content;
    }
};

// The second page (lines 501-1000) of a 100,000-line script, each call a different read.
void BM_ReadScriptSecondPage(benchmark::State& state)
{
    ScriptToolsBench bench(100'000);
    bool odd = false;
    for (auto _ : state) {
        // Alternating the limit keeps every read new, so none is answered by the stub.
        odd = !odd;
        benchmark::DoNotOptimize(bench.read(odd ? ",\"offset\":500" : ",\"offset\":500,\"limit\":499"));
    }
}
BENCHMARK(BM_ReadScriptSecondPage)->Unit(benchmark::kMillisecond);

// The same read again of an unchanged 100,000-line script: the stub.
void BM_ReadScriptUnchangedStub(benchmark::State& state)
{
    ScriptToolsBench bench(100'000);
    bench.read(",\"offset\":500");
    for (auto _ : state)
        benchmark::DoNotOptimize(bench.read(",\"offset\":500"));
}
BENCHMARK(BM_ReadScriptUnchangedStub)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace vel

int main(int argc, char** argv) { return vel::bench::runWidgetBenchmarks(argc, argv); }
