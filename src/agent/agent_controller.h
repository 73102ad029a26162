#pragma once

// The assistant's conversations and its turn loop. The controller keeps the threads of every map, binds
// the active one to the open document and runs a turn: the user's message goes to the model, the streamed
// reply shows as it arrives, the tools the model calls run against the map and their results go back,
// until the model answers without a call or the user stops it. A whole turn is one undoable command.

#include "agent/agent_compactor.h"
#include "agent/attachment.h"
#include "agent/agent_stream.h"
#include "agent/agent_thread.h"
#include "agent/agent_tool.h"
#include "core/change_notifier.h"
#include "rendering/canvas/ui_tasks.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vel {

class AuthProvider;
class CanvasStateProvider;
class CommandEngine;
class GeometryProvider;
class MapDataProvider;
class OpenRouterClient;
class SelectionProvider;

extern const char* const kSystemPrompt;

class AgentController : public ChangeNotifier {
public:
    AgentController(MapDataProvider& map, GeometryProvider& geometry, SelectionProvider& selection,
                    CommandEngine& history, CanvasStateProvider& canvas, AuthProvider& auth,
                    QString backendOrigin = QString());
    ~AgentController() override;

    // Set by the mounted map canvas: what the canvas shows as PNG bytes, none while it has no size.
    ViewCapturer viewCapturer;
    // Puts the selection back in step with the document (the editor's own pruning); empty: nothing.
    std::function<void()> pruneSelection;

    MapDataProvider& map() const { return map_; }
    GeometryProvider& geometry() const { return geometry_; }
    SelectionProvider& selection() const { return selection_; }
    CommandEngine& history() const { return history_; }
    CanvasStateProvider& canvas() const { return canvas_; }
    AuthProvider& auth() const { return auth_; }
    AgentToolRegistry& tools() { return *tools_; }
    OpenRouterClient& client() { return *client_; }

    bool busy() const { return busy_; }
    const AgentThread& activeThread() const { return *active_; }
    // The active thread's chat, read in place (panels read it on every notification).
    const std::vector<AgentMessage>& messages() const { return active_->messages; }
    const json::Array& wireForDebug() const { return active_->wire; }
    // The threads of the open map, newest first.
    std::vector<const AgentThread*> threadsForCurrentMap() const;
    bool lastTurnFailed() const;
    // Whether retryLastTurn would send the turn again: the last turn failed, its wire waits for the
    // model's answer and someone is signed in.
    bool canRetryLastTurn() const;

    // Settles when the turn is over (at once when nothing is sent).
    UiDone sendUserMessage(const QString& text, std::vector<AgentAttachment> attachments = {});
    // Stops the running turn: an open reply is aborted at once, keeping what arrived.
    void cancel();
    UiDone retryLastTurn();
    void newThread();
    void switchThread(const QString& id);
    void renameThread(const QString& id, const QString& title);
    void deleteThread(const QString& id);
    void clearConversation();
    // Ends a running turn (the window closes): it stops, and what it changed is committed.
    void stopAndCommit();

    static QString autoTitleFrom(const QString& text);
    static QString commandLabel(const QString& text);
    static json::Value parseArgs(const QString& text);
    static QString toolLine(const QString& name, const std::string& content);

    static inline const QString kSignInMessage = QStringLiteral(
        "Sign in to use the agent \u2014 it runs through the backend now, not a local API key.");
    static inline const QString kSignInUnavailableMessage = QStringLiteral(
        "Sign-in isn't configured yet \u2014 set kOidcClientId/kOidcClientSecret in constants.");

private:
    struct Turn;

    AgentThread& newThreadFor(const std::string& mapDocId);
    AgentThread& pickOrCreateThreadFor(const std::string& mapDocId);
    void activate(AgentThread& thread);
    void persistActiveThread();
    void onMapDataMaybeChanged();
    AgentThread* findThread(const QString& id) const;
    void appendMessage(AgentMessageKind kind, QString text);
    // The wire ends with a user or tool message, so the model's answer is what is missing.
    bool wireAwaitsAnswer() const;
    // False (with the sign-in line) when nobody is signed in.
    bool checkSignedIn();

    UiDone executeTurn(const QString& label);
    void runCycle();
    void openStream();
    void onStreamEvent(const AgentStreamEvent& event);
    void endCycle(bool stopped);
    void runToolCall(std::size_t index);
    void finishTurn(std::exception_ptr error);
    void supersedeHeavy(int index, const char* stub);

    MapDataProvider& map_;
    GeometryProvider& geometry_;
    SelectionProvider& selection_;
    CommandEngine& history_;
    CanvasStateProvider& canvas_;
    AuthProvider& auth_;
    std::unique_ptr<OpenRouterClient> client_;
    std::unique_ptr<AgentToolRegistry> tools_;
    AgentCompactor compactor_;
    std::vector<std::unique_ptr<AgentThread>> threads_;
    AgentThread* active_ = nullptr;
    std::string lastMapDocId_;
    bool busy_ = false;
    bool cancelRequested_ = false;
    std::unique_ptr<Turn> turn_;
    Subscription mapSubscription_;
};

} // namespace vel
