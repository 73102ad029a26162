// The assistant's hot paths: a long streamed reply through the completion client and the controller into
// a shown panel, laying out the streaming bubble of a long chat, estimating a very large wire, and what a
// save of a thread with big images costs the UI thread.

#include "agent/agent_compactor.h"
#include "agent/agent_controller.h"
#include "agent/agent_thread_store.h"
#include "agent/widgets/agent_message_list.h"
#include "agent/widgets/agent_panel.h"
#include "agent/widgets/blender_agent_panel.h"
#include "backend/auth_provider.h"
#include "history/editor_document.h"
#include "platform/clipboard_port.h"
#include "platform/file_dialogs.h"
#include "provider/app_color_scheme.h"
#include "provider/theme_data.h"
#include "storage/box_store.h"
#include "strale_ui/strale_app.h"
#include "support/fake_backend.h"
#include "support/gui_bench_main.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>

namespace vel {
namespace {

std::vector<AgentMessage> chatOf(int count)
{
    std::vector<AgentMessage> messages;
    for (int i = 0; i < count; ++i)
        messages.push_back({i % 2 ? AgentMessageKind::assistant : AgentMessageKind::user,
                            QStringLiteral("Message %1 with **some** text that wraps over a line or two in the panel.").arg(i),
                            false, {}});
    return messages;
}

// The open map's only thread in a fresh thread store, holding the chat; a controller made next shows it.
AgentThread seedThread(BoxStore& store, const EditorDocument& document, std::vector<AgentMessage> messages)
{
    AgentThreadStore::init(store);
    AgentThread seeded;
    seeded.id = QStringLiteral("thread_bench");
    seeded.mapDocId = QString::fromStdString(document.map.mapDocId());
    seeded.messages = std::move(messages);
    seeded.wire = {json::Value::object({{"role", "system"}, {"content", "S"}})};
    AgentThreadStore::save(seeded);
    AgentThreadStore::waitForWrites();
    return seeded;
}

// 2,000 pieces of ten characters into a thread of 200 messages, the panel shown; the time per piece of the
// whole turn (request, decoding, controller, panel).
void BM_AgentStreamedReplyPerPiece(benchmark::State& state)
{
    QTemporaryDir dir;
    BoxStore store(dir.path());
    EditorDocument document;
    const AgentThread seeded = seedThread(store, document, chatOf(200));

    constexpr int kPieces = 2000;
    QByteArray body;
    for (int i = 0; i < kPieces; ++i)
        body += test::sseContent(QStringLiteral("word%1 ").arg(i % 1000, 3, 10, QLatin1Char('0')));
    body += test::kSseDone;
    test::FakeBackend backend;
    backend.answer("POST", "/api/v1/agent/completions", test::ScriptedReply::events({body}));
    AuthProvider auth;
    auth.setAccessToken("T");
    AgentController controller(document.map, document.geometry, document.selection, document.engine, document.canvas,
                               auth, backend.origin());
    StraleApp root{std::make_shared<const ThemeData>(scheme(AppColorScheme::zinc, false), Density::compact())};
    auto* panel = new AgentPanel(controller);
    root.setPage(panel);
    root.resize(AgentPanel::kWidth, AgentPanel::kHeight);
    root.show();
    QCoreApplication::processEvents();

    for (auto _ : state) {
        const UiDone done = controller.sendUserMessage(QStringLiteral("Go"));
        while (!done.isReady())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::processEvents();
        state.PauseTiming();
        controller.newThread();
        controller.switchThread(seeded.id);
        state.ResumeTiming();
    }
    state.counters["perPiece_us"] = benchmark::Counter(
        double(kPieces) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    AgentThreadStore::reset();
}
BENCHMARK(BM_AgentStreamedReplyPerPiece)->Unit(benchmark::kMillisecond)->Iterations(5);

// Pieces streamed into the last bubble of the chat, shown in a list of the look at the size: each frame
// the list takes the chat in (the same messages, one text grown) and paints.
void streamIntoLastBubble(benchmark::State& state, AgentListLook look, QSize size, std::vector<AgentMessage> messages)
{
    StraleApp root{std::make_shared<const ThemeData>(scheme(AppColorScheme::zinc, false), Density::compact())};
    auto* list = new AgentMessageList(look);
    root.setPage(list);
    root.resize(size);
    root.show();
    messages.push_back({AgentMessageKind::assistant, QString(), true, {}});
    list->sync(messages);
    QCoreApplication::processEvents();
    const std::size_t layouts = list->layoutsMade();
    const std::size_t decoded = list->imagesDecoded();
    for (auto _ : state) {
        messages.back().text += QStringLiteral("word ");
        if (messages.back().text.size() > 20000)
            messages.back().text.clear();
        list->sync(messages);
        list->repaint();
    }
    const double frames = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["layoutsPerFrame"] = double(list->layoutsMade() - layouts) / frames;
    state.counters["decodesPerFrame"] = double(list->imagesDecoded() - decoded) / frames;
}

// One streamed piece into the last bubble of a 200-message chat in the compact panel's list.
void BM_AgentStreamingBubbleFrame(benchmark::State& state)
{
    streamIntoLastBubble(state, AgentListLook::compact(), {AgentPanel::kWidth, AgentPanel::kHeight}, chatOf(200));
}
BENCHMARK(BM_AgentStreamingBubbleFrame)->Unit(benchmark::kMicrosecond);

// 200 messages, every tenth a user message with a 1024 x 768 JPEG (each a picture of its own).
std::vector<AgentMessage> chatWithImages()
{
    std::vector<AgentMessage> messages = chatOf(200);
    for (int i = 0; i < 20; ++i) {
        QImage image(1024, 768, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i * 17, 160, 200));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG");
        messages[std::size_t(i) * 10].images.push_back(bytes);
    }
    return messages;
}

// The start layout's panel made and shown on a thread of 200 messages holding 20 images: until its list
// has taken the chat in (thumbnails decoded, rows laid out) and painted.
void BM_BlenderAgentPanelFirstBuild(benchmark::State& state)
{
    QTemporaryDir dir;
    BoxStore store(dir.path());
    EditorDocument document;
    const AgentThread seeded = seedThread(store, document, chatWithImages());
    AuthProvider auth;
    AgentController controller(document.map, document.geometry, document.selection, document.engine, document.canvas,
                               auth);
    FakeClipboard clipboard;
    FakeFileDialogs dialogs;
    StraleApp root{std::make_shared<const ThemeData>(scheme(AppColorScheme::zinc, false), Density::compact())};
    root.resize(320, 640);
    root.show();
    std::size_t decoded = 0;
    for (auto _ : state) {
        auto* panel = new BlenderAgentPanel(controller, {clipboard, dialogs});
        root.setPage(panel);
        while (panel->list().rowCount() != seeded.messages.size())
            QCoreApplication::processEvents();
        panel->repaint();
        decoded = panel->list().imagesDecoded();
        state.PauseTiming();
        root.setPage(nullptr);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["imagesDecoded"] = double(decoded);
    AgentThreadStore::reset();
}
BENCHMARK(BM_BlenderAgentPanelFirstBuild)->Unit(benchmark::kMillisecond)->Iterations(10);

// One streamed piece into the last bubble of that chat in the start layout's list: only that bubble is
// laid out and no image is decoded again.
void BM_BlenderAgentStreamingBubbleFrame(benchmark::State& state)
{
    streamIntoLastBubble(state, AgentListLook::blender(), {320, 560}, chatWithImages());
}
BENCHMARK(BM_BlenderAgentStreamingBubbleFrame)->Unit(benchmark::kMicrosecond);

// A wire of about 900k tokens: 900 messages of 4,000 characters.
void BM_AgentEstimateLargeWire(benchmark::State& state)
{
    json::Array wire;
    for (int i = 0; i < 900; ++i)
        wire.push_back(json::Value::object({{"role", i % 2 ? "assistant" : "user"}, {"content", std::string(4000, 'a' + i % 26)}}));
    std::int64_t tokens = 0;
    for (auto _ : state) {
        tokens = estimateWireMessagesTokens(wire);
        benchmark::DoNotOptimize(tokens);
    }
    state.counters["tokens"] = double(tokens);
}
BENCHMARK(BM_AgentEstimateLargeWire)->Unit(benchmark::kMillisecond);

// What saving a thread with ten 1 MB images costs the UI thread; the serial writer does the rest.
void BM_AgentSaveThreadWithImages(benchmark::State& state)
{
    QTemporaryDir dir;
    BoxStore store(dir.path());
    AgentThreadStore::init(store);
    AgentThread thread;
    thread.id = QStringLiteral("thread_images");
    thread.mapDocId = QStringLiteral("doc");
    thread.messages = chatOf(200);
    for (int i = 0; i < 10; ++i)
        thread.messages[std::size_t(i) * 2].images.push_back(QByteArray(1 << 20, char('a' + i)));
    for (auto _ : state) {
        AgentThreadStore::save(thread);
        state.PauseTiming();
        AgentThreadStore::waitForWrites();
        state.ResumeTiming();
    }
    AgentThreadStore::reset();
}
BENCHMARK(BM_AgentSaveThreadWithImages)->Unit(benchmark::kMicrosecond)->Iterations(20);

} // namespace
} // namespace vel

int main(int argc, char** argv) { return vel::bench::runWidgetBenchmarks(argc, argv); }
