/*
 * Runs the agent's chat threads, one active at a time, and drives each user message through a turn
 * of model replies and tool calls. A turn goes from executeTurn to runCycle, which compacts the
 * wire if needed, then openStream, onStreamEvent and endCycle; runToolCall works through the
 * requested tools and starts the next cycle, until a reply without calls, a stop or an error leads
 * to finishTurn. Each thread holds two records: messages for the chat display and wire for the
 * model. busy_ blocks sending and changing threads during a turn, and asynchronous callbacks go on
 * only while turn_ is still the turn they were started for.
 */
#include "agent/agent_controller.h"

#include "agent/agent_selection_context.h"
#include "agent/agent_thread_store.h"
#include "agent/open_router_client.h"
#include "agent/tools/tool_set.h"
#include "backend/auth_provider.h"
#include "backend/endpoints.h"
#include "core/id.h"
#include "history/command_engine.h"
#include "json/parse.h"
#include "json/write.h"
#include "provider/map_data_state.h"
#include "provider/selection_state.h"

#include <algorithm>
#include <map>

namespace vel {

namespace {

const QString kEllipsis = QStringLiteral("\u2026");

// The first `units` UTF-16 units, one fewer when that would split a surrogate pair.
QString leftUnits(const QString& text, qsizetype units)
{
    if (units > 0 && units < text.size() && text.at(units - 1).isHighSurrogate())
        --units;
    return text.left(units);
}

json::Value wireMessage(const char* role, json::Value content)
{
    return json::Value::object({{"role", role}, {"content", std::move(content)}});
}

// Rethrows to pick the text by type, so the pointer must not be null; finishTurn checks that. A
// status of 429 with the message "slow down" reads "OpenRouter error (429): slow down".
std::string errorText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const OpenRouterException& e) {
        QString line = QStringLiteral("OpenRouter error");
        if (e.statusCode())
            line += QStringLiteral(" (%1)").arg(*e.statusCode());
        return (line + QStringLiteral(": ") + e.message()).toStdString();
    } catch (const std::exception& e) {
        return std::string("Agent error: ") + e.what();
    } catch (...) {
        return "Agent error: unknown error";
    }
}

} // namespace

// One tool call put together from stream pieces: a later id or name replaces the earlier one,
// while argument pieces are joined.
struct ToolCallAcc {
    std::optional<QString> id;
    std::optional<QString> name;
    QString arguments;
};

// What lives as long as one turn. The selection, transaction and promise span all its cycles;
// openStream empties the buffer, calls and images for each new cycle. Its address also serves
// callbacks as the mark of the turn they belong to.
struct AgentController::Turn {
    SelectionProvider::Snapshot selection;
    CommandEngine::Transaction transaction;
    UiPromise<std::monostate> done;
    std::unique_ptr<AgentChatStream> stream;
    // The cycle's assistant line, while it is in the chat.
    std::optional<std::size_t> assistantLine;
    // The reply's text, also when its chat line was left out for being blank.
    QString buffer;
    // Keyed by the index the stream gives, so iteration follows the call order even when the
    // pieces of several calls arrive interleaved.
    std::map<int, ToolCallAcc> calls;
    // The cycle's calls in index order, with the ids sent in the wire.
    std::vector<std::pair<ToolCallAcc, std::string>> ordered;
    // Held back until the last tool of the cycle is done, then sent together in one user message.
    std::vector<std::string> images;
};

// The order matters: the tools' web search uses the client, activate needs the tools and the
// loaded threads, and the map listener comes last so that it finds an active thread.
AgentController::AgentController(MapDataProvider& map, GeometryProvider& geometry, SelectionProvider& selection,
                                 CommandEngine& history, CanvasStateProvider& canvas, AuthProvider& auth,
                                 QString backendOrigin)
    : map_(map), geometry_(geometry), selection_(selection), history_(history), canvas_(canvas), auth_(auth)
{
    client_ = std::make_unique<OpenRouterClient>(backendOrigin.isEmpty() ? Endpoints::defaults().backend : backendOrigin,
                                                 [&auth] { return auth.accessToken(); });
    OpenRouterClient* client = client_.get();
    tools_ = std::make_unique<AgentToolRegistry>(AgentToolContext{
        map_, geometry_, selection_, history_, canvas_,
        [client](const QString& query) { return client->webSearch(query); }, &viewCapturer});
    registerAgentTools(*tools_);
    for (AgentThread& thread : AgentThreadStore::loadAll())
        threads_.push_back(std::make_unique<AgentThread>(std::move(thread)));
    lastMapDocId_ = map_.mapDocId();
    activate(pickOrCreateThreadFor(lastMapDocId_));
    mapSubscription_ = map_.addListener([this] { onMapDataMaybeChanged(); });
}

// Unsubscribes first, so that map changes made while the turn is wrapped up don't switch threads.
// The turn's edits are committed before the client closes, and the thread is saved even when no
// turn was running.
AgentController::~AgentController()
{
    mapSubscription_.reset();
    stopAndCommit();
    persistActiveThread();
    client_->close();
}

std::vector<const AgentThread*> AgentController::threadsForCurrentMap() const
{
    std::vector<const AgentThread*> list;
    for (const auto& thread : threads_)
        if (thread->mapDocId.toStdString() == map_.mapDocId())
            list.push_back(thread.get());
    // Newest first; threads with equal times keep their order in threads_.
    std::stable_sort(list.begin(), list.end(),
                     [](const AgentThread* a, const AgentThread* b) { return a->updatedAt > b->updatedAt; });
    return list;
}

// True for a refused sign-in too, since checkSignedIn also leaves an error line. That is why
// canRetryLastTurn looks at the wire as well.
bool AgentController::lastTurnFailed() const
{
    return !active_->messages.empty() && active_->messages.back().kind == AgentMessageKind::error;
}

// A finished reply ends the wire with an assistant message. A request that failed adds nothing, so
// the wire still ends with the user message or tool result it was meant to answer.
bool AgentController::wireAwaitsAnswer() const
{
    const json::Value* role = active_->wire.empty() ? nullptr : active_->wire.back().find("role");
    return role && role->isString() && (role->asString() == "user" || role->asString() == "tool");
}

bool AgentController::canRetryLastTurn() const
{
    return lastTurnFailed() && wireAwaitsAnswer() && auth_.accessToken();
}

// The system message must come first, as compaction requires it at index 0. The returned reference
// outlasts growth of threads_, because the vector holds pointers and the thread itself doesn't
// move.
AgentThread& AgentController::newThreadFor(const std::string& mapDocId)
{
    auto thread = std::make_unique<AgentThread>();
    thread->id = QString::fromStdString(generateId("thread"));
    thread->mapDocId = QString::fromStdString(mapDocId);
    thread->wire.push_back(wireMessage("system", kSystemPrompt));
    threads_.push_back(std::move(thread));
    return *threads_.back();
}

AgentThread& AgentController::pickOrCreateThreadFor(const std::string& mapDocId)
{
    AgentThread* newest = nullptr;
    for (const auto& thread : threads_)
        if (thread->mapDocId.toStdString() == mapDocId && (!newest || thread->updatedAt > newest->updatedAt))
            newest = thread.get();
    return newest ? *newest : newThreadFor(mapDocId);
}

// Must run at each change of thread, as the tools' dedup state was built up against the wire of
// the thread being left.
void AgentController::activate(AgentThread& thread)
{
    active_ = &thread;
    tools_->resetDedupState();
}

// Also stamps the time that threadsForCurrentMap and pickOrCreateThreadFor sort by, so a thread
// counts as recent when it is left, not only when a turn ends.
void AgentController::persistActiveThread()
{
    active_->updatedAt = QDateTime::currentDateTime();
    AgentThreadStore::save(*active_);
}

AgentThread* AgentController::findThread(const QString& id) const
{
    for (const auto& thread : threads_)
        if (thread->id == id)
            return thread.get();
    return nullptr;
}

// Called for map changes of whatever kind; comparing document ids filters out those that stay
// within the same map.
void AgentController::onMapDataMaybeChanged()
{
    const std::string& id = map_.mapDocId();
    if (id == lastMapDocId_)
        return;
    lastMapDocId_ = id;
    if (busy_)
        return;
    persistActiveThread();
    activate(pickOrCreateThreadFor(id));
    notifyListeners();
}

void AgentController::newThread()
{
    if (busy_)
        return;
    persistActiveThread();
    activate(newThreadFor(map_.mapDocId()));
    notifyListeners();
}

void AgentController::switchThread(const QString& id)
{
    if (busy_ || id == active_->id)
        return;
    AgentThread* found = findThread(id);
    if (!found)
        return;
    persistActiveThread();
    activate(*found);
    notifyListeners();
}

void AgentController::renameThread(const QString& id, const QString& title)
{
    AgentThread* found = findThread(id);
    if (!found)
        return;
    const QString trimmed = title.trimmed();
    // A blank title goes back to the untitled one instead of being stored empty.
    found->title = trimmed.isEmpty() ? AgentThread::kUntitled : trimmed;
    AgentThreadStore::save(*found);
    notifyListeners();
}

void AgentController::deleteThread(const QString& id)
{
    if (busy_)
        return;
    const auto it = std::find_if(threads_.begin(), threads_.end(), [&](const auto& t) { return t->id == id; });
    if (it == threads_.end())
        return;
    const bool wasActive = it->get() == active_;
    // Keeps the thread alive to the end of the function: clearConversation passes the thread's own
    // id by reference, and that id is still read after the erase.
    std::unique_ptr<AgentThread> removed = std::move(*it);
    threads_.erase(it);
    AgentThreadStore::remove(id);
    if (wasActive) {
        const std::vector<const AgentThread*> left = threadsForCurrentMap();
        // active_ would point to a deleted thread, so another one takes over at once: the newest
        // of this map, or a new one. The list holds const pointers, hence the lookup by id.
        activate(left.empty() ? newThreadFor(map_.mapDocId()) : *findThread(left.front()->id));
    }
    notifyListeners();
}

void AgentController::clearConversation()
{
    deleteThread(active_->id);
}

// Line breaks become spaces first. A text of 40 units stays whole; a longer one is cut to at most
// 40 plus the ellipsis. Blank text, as with a message of images alone, gives the untitled title.
QString AgentController::autoTitleFrom(const QString& text)
{
    QString title = text;
    title.replace(QLatin1Char('\n'), QLatin1Char(' '));
    title = title.trimmed();
    if (title.isEmpty())
        return AgentThread::kUntitled;
    if (title.size() <= 40)
        return title;
    // Trimmed at the right only.
    QString cut = leftUnits(title, 40);
    while (!cut.isEmpty() && cut.back().isSpace())
        cut.chop(1);
    return cut + kEllipsis;
}

// At most 80 units follow the prefix: a text of 81 keeps 79 and gets the ellipsis. The text is
// empty when only images were sent.
QString AgentController::commandLabel(const QString& text)
{
    if (text.isEmpty())
        return QStringLiteral("Agent");
    return QStringLiteral("Agent: ") + (text.size() > 80 ? leftUnits(text, 79) + kEllipsis : text);
}

json::Value AgentController::parseArgs(const QString& text)
{
    return parseToolArguments(text);
}

// Only an explicit "ok": false counts as failure, so {"ok":false,"error":"no scene"} from
// read_scene shows as "read_scene — error: no scene". Content that is not JSON, or has no boolean
// "ok", gets the check mark. An error that is not a string is written out as JSON.
QString AgentController::toolLine(const QString& name, const std::string& content)
{
    try {
        const json::Value result = json::parse(content);
        const json::Value* ok = result.find("ok");
        if (ok && ok->isBool() && !ok->asBool()) {
            const json::Value& error = result["error"];
            const std::string text = error.isString() ? error.asString() : json::write(error);
            return name + QStringLiteral(" \u2014 error: ") + QString::fromStdString(text);
        }
    } catch (const json::ParseError&) {
    }
    return name + QStringLiteral(" \u2713");
}

void AgentController::appendMessage(AgentMessageKind kind, QString text)
{
    active_->messages.push_back({kind, std::move(text), false, {}});
}

bool AgentController::checkSignedIn()
{
    if (auth_.accessToken())
        return true;
    appendMessage(AgentMessageKind::error, auth_.available() ? kSignInMessage : kSignInUnavailableMessage);
    notifyListeners();
    return false;
}

// Blank input, a running turn or a missing sign-in gives a future that is already done, with the
// wire untouched. Otherwise the message goes into both records before the turn starts, because the
// request sends the wire as it then stands.
UiDone AgentController::sendUserMessage(const QString& typed, std::vector<AgentAttachment> attachments)
{
    const QString text = typed.trimmed();
    if ((text.isEmpty() && attachments.empty()) || busy_)
        return UiDone::ready({});
    if (!checkSignedIn())
        return UiDone::ready({});
    cancelRequested_ = false;
    if (active_->isUntitled())
        active_->title = autoTitleFrom(text);
    AgentMessage shown{AgentMessageKind::user, text, false, {}};
    for (const AgentAttachment& attachment : attachments)
        shown.images.push_back(attachment.bytes);
    active_->messages.push_back(std::move(shown));
    // The selection note goes into the wire only; the chat shows just what the user typed.
    const std::optional<std::string> note = describeSelection(selection_, map_);
    const auto withNote = [&](const QString& body) {
        return body.toStdString() + (note ? "\n\n" + *note : std::string());
    };
    if (attachments.empty()) {
        active_->wire.push_back(wireMessage("user", withNote(text)));
    } else {
        // The text part comes first and is never blank: a message of images alone gets a
        // placeholder sentence.
        json::Array parts{json::Value::object(
            {{"type", "text"}, {"text", withNote(text.isEmpty() ? QStringLiteral("(see the attached image)") : text)}})};
        for (const AgentAttachment& attachment : attachments)
            parts.push_back(json::Value::object(
                {{"type", "image_url"}, {"image_url", json::Value::object({{"url", attachment.dataUrl.toStdString()}})}}));
        active_->wire.push_back(wireMessage("user", json::Value::array(std::move(parts))));
    }
    // Kept for retryLastTurn, which has no typed text to label its command with.
    active_->lastTurnLabel = text;
    return executeTurn(text);
}

// Sends the existing wire again without adding a user message, so the model doesn't see the
// question twice.
UiDone AgentController::retryLastTurn()
{
    if (busy_ || !lastTurnFailed())
        return UiDone::ready({});
    auto& chat = active_->messages;
    // A stream that breaks off goes straight to finishTurn, which leaves the partial reply marked
    // as streaming below the error line. Both are removed here; finished replies and tool lines
    // stay.
    while (!chat.empty() && (chat.back().kind == AgentMessageKind::error ||
                             (chat.back().kind == AgentMessageKind::assistant && chat.back().streaming)))
        chat.pop_back();
    // Only a wire that waits for the model's answer is sent again; the sign-in is checked as sending does.
    if (!wireAwaitsAnswer()) {
        notifyListeners();
        return UiDone::ready({});
    }
    if (!checkSignedIn())
        return UiDone::ready({});
    notifyListeners();
    cancelRequested_ = false;
    return executeTurn(active_->lastTurnLabel);
}

// With no reply open, during a summary or a tool, only the flag is set; openStream finds it before
// the next request. stopAndCommit, by contrast, ends the turn in that state too.
void AgentController::cancel()
{
    if (!busy_)
        return;
    cancelRequested_ = true;
    // An open reply stops at once, before its first byte too.
    if (turn_ && turn_->stream)
        endCycle(true);
}

void AgentController::stopAndCommit()
{
    if (!busy_ || !turn_)
        return;
    cancelRequested_ = true;
    if (turn_->stream) {
        endCycle(true);
        return;
    }
    // Waiting for a summary or a tool: end the turn here; what arrives later finds no turn.
    appendMessage(AgentMessageKind::tool, QStringLiteral("stopped"));
    finishTurn(nullptr);
}

UiDone AgentController::executeTurn(const QString& label)
{
    turn_ = std::make_unique<Turn>();
    // Taken before a tool can change the selection; finishTurn puts it back.
    turn_->selection = selection_.snapshot();
    busy_ = true;
    // Locking closes what the other surfaces hold open while their edits still land, so the turn's
    // transaction starts after them and only the turn's own edits join it.
    history_.setEditsLocked(true);
    notifyListeners();
    {
        // Edits are locked by now, so the turn takes a Holder wherever it works on the history
        // itself: here, around each tool call and for the commit.
        CommandEngine::Holder holder(history_);
        turn_->transaction = history_.beginTransaction(commandLabel(label).toStdString());
    }
    // Taken before runCycle, which may finish the turn, and so empty turn_, before it returns.
    const UiDone done = turn_->done.future();
    runCycle();
    return done;
}

// One cycle is a size check of the wire followed by one model request. It runs again after each
// round of tools, as their results may have pushed the wire over the bound.
void AgentController::runCycle()
{
    Turn* turn = turn_.get();
    compactor_.maybeCompact(*client_, active_->wire)
        .onSettled([this, turn](const UiFuture<std::optional<CompactionResult>>& compacted) {
            if (turn_.get() != turn)
                return;
            if (compacted.hasError()) {
                // Without a summary the turn ends with the error; the oversized wire is not sent.
                finishTurn(compacted.error());
                return;
            }
            if (const std::optional<CompactionResult>& result = compacted.value()) {
                active_->wire = result->wire;
                // Both indexes point into the wire just replaced. Left as they were,
                // supersedeHeavy would overwrite the content of some unrelated message; it ignores
                // -1.
                active_->lastSceneMsgIndex = -1;
                active_->lastImageMsgIndex = -1;
                tools_->resetDedupState();
                appendMessage(AgentMessageKind::tool, AgentCompactor::reportLine(*result));
                notifyListeners();
            }
            openStream();
        });
}

void AgentController::openStream()
{
    Turn& turn = *turn_;
    turn.buffer.clear();
    turn.calls.clear();
    turn.ordered.clear();
    turn.images.clear();
    active_->messages.push_back({AgentMessageKind::assistant, QString(), true, {}});
    // An index, not a pointer, because messages may reallocate as lines are added.
    turn.assistantLine = active_->messages.size() - 1;
    notifyListeners();
    // Catches a cancel that came during a summary or a tool. endCycle then removes the blank line
    // just added and writes "stopped".
    if (cancelRequested_) {
        endCycle(true);
        return;
    }
    Turn* current = turn_.get();
    turn.stream = client_->streamChat(
        active_->wire, tools_->schemas(),
        {[this, current](const AgentStreamEvent& event) {
             if (turn_.get() == current)
                 onStreamEvent(event);
         },
         [this, current](std::exception_ptr error) {
             if (turn_.get() == current)
                 finishTurn(error);
         }});
}

void AgentController::onStreamEvent(const AgentStreamEvent& event)
{
    Turn& turn = *turn_;
    if (cancelRequested_) {
        endCycle(true);
        return;
    }
    if (const auto* content = std::get_if<AgentContentDelta>(&event)) {
        if (content->content.isEmpty())
            return;
        // The text grows in the chat line itself: no copy of the whole reply per piece.
        active_->messages[*turn.assistantLine].text += content->content;
        notifyListeners();
    } else if (const auto* call = std::get_if<AgentToolCallDelta>(&event)) {
        // The first piece for an index creates its entry. Arguments arrive in fragments, such as
        // {"pa and ge":1}, and are parsed only once the stream has ended.
        ToolCallAcc& acc = turn.calls[call->index];
        if (call->id)
            acc.id = call->id;
        if (call->name)
            acc.name = call->name;
        if (call->arguments)
            acc.arguments += *call->arguments;
    } else {
        endCycle(false);
    }
}

// Closes the reply, whether it ended by itself or was stopped. A stopped reply stays visible in
// the chat as far as it got but is not added to the wire.
void AgentController::endCycle(bool stopped)
{
    Turn& turn = *turn_;
    // With the stream gone, cancel and stopAndCommit treat the turn as waiting for a tool or
    // summary.
    turn.stream.reset();
    if (turn.assistantLine) {
        AgentMessage& line = active_->messages[*turn.assistantLine];
        // Saved before the line may be erased: a blank line disappears from the chat, but its text
        // still goes into the wire.
        turn.buffer = line.text;
        line.streaming = false;
        if (line.text.trimmed().isEmpty())
            active_->messages.erase(active_->messages.begin() + std::ptrdiff_t(*turn.assistantLine));
        turn.assistantLine.reset();
    }
    if (stopped || cancelRequested_) {
        appendMessage(AgentMessageKind::tool, QStringLiteral("stopped"));
        notifyListeners();
        finishTurn(nullptr);
        return;
    }
    std::vector<json::Member> assistant{{"role", "assistant"},
                                        {"content", turn.buffer.isEmpty() ? json::Value() : json::Value(turn.buffer.toStdString())}};
    if (!turn.calls.empty()) {
        json::Array calls;
        for (const auto& [index, acc] : turn.calls) {
            // A call that came without an id gets one from its index, such as "call_0". The same
            // id goes into ordered, so that the tool result can name the call it answers.
            const std::string id = acc.id ? acc.id->toStdString() : "call_" + std::to_string(index);
            calls.push_back(json::Value::object(
                {{"id", id},
                 {"type", "function"},
                 {"function", json::Value::object({{"name", acc.name.value_or(QString()).toStdString()},
                                                   {"arguments", acc.arguments.toStdString()}})}}));
            turn.ordered.emplace_back(acc, id);
        }
        assistant.push_back({"tool_calls", json::Value::array(std::move(calls))});
    }
    // Added before the tools run, because the tool messages must follow the assistant message that
    // made the calls.
    active_->wire.push_back(json::Value::objectWithUniqueKeys(std::move(assistant)));
    notifyListeners();
    if (turn.ordered.empty()) {
        finishTurn(nullptr);
        return;
    }
    runToolCall(0);
}

// Runs the calls one after another: each settled call starts the next index. The index past the
// last one closes the round and starts a new cycle.
void AgentController::runToolCall(std::size_t index)
{
    Turn* turn = turn_.get();
    if (index == turn->ordered.size()) {
        // The images wait until here because a user message between two tool results would
        // separate results from their calls.
        if (!turn->images.empty()) {
            json::Array parts{json::Value::object({{"type", "text"}, {"text", "Here is the rendered view you asked for."}})};
            for (const std::string& image : turn->images)
                parts.push_back(json::Value::object(
                    {{"type", "image_url"}, {"image_url", json::Value::object({{"url", image}})}}));
            active_->wire.push_back(wireMessage("user", json::Value::array(std::move(parts))));
            // lastImageMsgIndex still names the previous image message here. Its images give way
            // to a stub, then the index moves to the message just added.
            supersedeHeavy(active_->lastImageMsgIndex, "[earlier screenshot removed to save context]");
            active_->lastImageMsgIndex = int(active_->wire.size()) - 1;
        }
        runCycle();
        return;
    }
    // Named references, not a structured binding: clang 14 cannot capture a binding in a lambda.
    const ToolCallAcc& acc = turn->ordered[index].first;
    const std::string& id = turn->ordered[index].second;
    const QString name = acc.name.value_or(QString());
    // The lambda confines the Holder to starting the tool; it is released before the wait for the
    // result begins.
    UiFuture<AgentToolResult> running = [&] {
        CommandEngine::Holder holder(history_);
        return tools_->execute(name.toStdString(), parseArgs(acc.arguments));
    }();
    // The name and id are copied, since acc and id refer into turn->ordered, which the next cycle
    // clears.
    running.onSettled([this, turn, index, name, id = id](const UiFuture<AgentToolResult>& done) {
            if (turn_.get() != turn)
                return;
            const AgentToolResult& result = done.value();
            appendMessage(AgentMessageKind::tool, toolLine(name, result.content));
            active_->wire.push_back(json::Value::object(
                {{"role", "tool"}, {"tool_call_id", id}, {"content", result.content}}));
            // Only a complete snapshot makes the previous one stale: the unchanged stub, a page or an error
            // leaves it in place.
            if (name == QLatin1String("read_scene") && result.supersedesEarlier) {
                supersedeHeavy(active_->lastSceneMsgIndex,
                               "[stale scene removed \xE2\x80\x94 call read_scene again for the current state]");
                active_->lastSceneMsgIndex = int(active_->wire.size()) - 1;
            }
            if (result.image)
                turn->images.push_back(*result.image);
            notifyListeners();
            runToolCall(index + 1);
        });
}

// Only the content changes: the role and tool_call_id stay, so the result still matches its call,
// and no message shifts, so the saved indexes hold. An index of -1, meaning none yet, is ignored.
void AgentController::supersedeHeavy(int index, const char* stub)
{
    if (index < 0 || std::size_t(index) >= active_->wire.size())
        return;
    active_->wire[index] = withWireContent(active_->wire[index], stub);
}

// The single exit of every turn; a null error means it completed or was stopped.
void AgentController::finishTurn(std::exception_ptr error)
{
    // Emptying turn_ first makes callbacks that arrive from now on return early. The local pointer
    // keeps the transaction and the promise alive to the end.
    std::unique_ptr<Turn> turn = std::move(turn_);
    turn->stream.reset();
    // Whatever the tools changed becomes one command, also when the turn failed.
    {
        CommandEngine::Holder holder(history_);
        turn->transaction.commitAsSingleCommand(CommandKind::agentTurn, [] {});
    }
    // Unlocks only after the commit, so no outside edit gets into the turn's command.
    history_.setEditsLocked(false);
    if (error)
        appendMessage(AgentMessageKind::error, QString::fromStdString(errorText(error)));
    // The snapshot is older than the turn's edits, so the pruning hook, when set, runs after the
    // restore.
    selection_.restore(turn->selection);
    if (pruneSelection)
        pruneSelection();
    // Cleared before the listeners run, so they see an idle controller. The error line is already
    // in place and is saved with the thread.
    busy_ = false;
    persistActiveThread();
    notifyListeners();
    // Comes last, so that whoever waits on the turn finds it committed, saved and no longer busy,
    // and can send the next message.
    turn->done.setValue({});
}

} // namespace vel
