// The assistant's panel where the running program puts it: floating over the standard layout's canvas,
// 8 px from its right and bottom edges, and as the content of the professional layout's "agent" window.

#include "agent/agent_controller.h"
#include "agent/widgets/agent_panel.h"
#include "pages/professional/professional_window_manager.h"
#include "strale_ui/text_field.h"
#include "support/fake_backend.h"
#include "editor_page_fixture.h"

#include <gtest/gtest.h>

#include <QDir>

namespace vel {
namespace {

using test::FakeBackend;
using test::ScriptedReply;

// Types a message into the panel and waits for the reply to be over.
void runTurn(AgentPanel& panel, AgentController& agent)
{
    QWidget* editor = panel.input().editor();
    editor->setFocus();
    QTest::keyClicks(editor, QStringLiteral("Add a stop"));
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !agent.busy() && agent.messages().size() == 2; }, 5000));
    QTest::qWait(30);
}

void saveGrab(const QWidget& window, const char* name)
{
    QDir().mkpath(QStringLiteral("/work/notes/grabs"));
    const_cast<QWidget&>(window).grab().save(QStringLiteral("/work/notes/grabs/%1.png").arg(QLatin1String(name)));
}

const QByteArray kReply = "Added **Central** at (120, 80).";

TEST(AgentPanelPlacement, FloatsAtTheBottomRightOfTheStandardCanvas)
{
    FakeBackend backend;
    backend.answer("POST", "/api/v1/agent/completions",
                   ScriptedReply::events({test::sseContent(QString::fromUtf8(kReply)), test::kSseDone}));
    test::EditorPageFixture f({1280, 800}, "/standard", backend.endpoints());
    ASSERT_TRUE(f.showPastSplash({600, 300}));
    f.auth.setAccessToken("T");
    AgentPanel* panel = f.page()->agentPanel();
    ASSERT_TRUE(panel);
    const QWidget* canvas = panel->parentWidget();
    EXPECT_EQ(panel->size(), QSize(AgentPanel::kWidth, AgentPanel::kHeight));
    EXPECT_EQ(canvas->width() - panel->geometry().right() - 1, AgentPanel::kInset);
    EXPECT_EQ(canvas->height() - panel->geometry().bottom() - 1, AgentPanel::kInset);
    runTurn(*panel, f.app->agent());
    EXPECT_EQ(f.app->agent().messages().back().text, QString::fromUtf8(kReply));
    saveGrab(f.root, "agent_turn_standard");
}

TEST(AgentPanelPlacement, FillsTheProfessionalAgentWindow)
{
    FakeBackend backend;
    backend.answer("POST", "/api/v1/agent/completions",
                   ScriptedReply::events({test::sseContent(QString::fromUtf8(kReply)), test::kSseDone}));
    test::EditorPageFixture f({1280, 800}, "/professional", backend.endpoints());
    ASSERT_TRUE(f.showPastSplash({600, 300}));
    f.auth.setAccessToken("T");
    // No floating panel over the canvas here.
    EXPECT_FALSE(f.page()->agentPanel());
    f.app->windowManager().togglePanelVisibility("agent");
    AgentPanel* panel = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        panel = f.root.findChild<AgentPanel*>();
        return panel && panel->isVisible();
    }, 2000));
    runTurn(*panel, f.app->agent());
    saveGrab(f.root, "agent_turn_professional");
}

} // namespace
} // namespace vel
