/*
 * Records edits of a JSON document as undoable events: a mutation runs between two captures, and
 * the diffs both ways between them become one event. Undo and redo apply a stored diff to a fresh
 * capture, pass the result to the restore callback and move the event between two stacks, each
 * with a parallel list of state links that has to change in step with it. At regular versions the
 * whole document also goes into a checkpoint chain, which is saved as diffs leading back from the
 * current document. Packing works on copies in pool threads, and a result is taken in only where
 * the entry still holds what was handed over. Without a bound capture callback mutations still run
 * but leave no event.
 */
#include "history/command_engine.h"

#include "core/id.h"
#include "history/document_diff.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace vel {

using json::Value;

namespace {

// Null becomes an empty object so that "diff" can be set on it later. executeKind calls this
// before it runs the mutation, so a payload of another type throws there with the document
// unchanged.
Value objectOrEmpty(const Value& payload)
{
    if (payload.isNull())
        return Value::object({});
    if (!payload.isObject())
        throw std::invalid_argument("command payload must be an object");
    return payload;
}

// Wraps an inverse diff under the same "diff" key the forward payload uses, which is where undo
// and coalescing look it up.
Value diffPayload(Value diff) { return Value::objectWithUniqueKeys({{"diff", std::move(diff)}}); }

// Entries whose diffs hold at most this many records or values are packed where they sink.
constexpr std::size_t kPackedInPlace = 32;

// About how many records a command's diffs hold: those of list patches, the items of values set whole.
std::size_t diffRecords(const MapCommand& command)
{
    // Both directions are summed: an edit that patches the same 3 records forward and back counts
    // 6. 16 records each way give 32, which is still packed in place; 17 each way go to a worker.
    std::size_t count = 0;
    for (const Value* diff : {command.payload.find("diff"), command.inversePayload.find("diff")}) {
        if (!diff || !diff->isObject())
            continue;
        for (const json::Member& op : diff->members()) {
            const Value& up = op.value["up"];
            const Value& v = op.value["v"];
            // A list patch counts the records in "up". Otherwise the size of "v" counts, so a
            // value set to a list of 40 items adds 40, and one whose size is 0 still adds 1.
            count += up.isArray() ? up.size() : std::max<std::size_t>(1, v.size());
        }
    }
    return count;
}

} // namespace

// ---- Transaction handle ------------------------------------------------------------------------

CommandEngine::Transaction::Transaction(Transaction&& other) noexcept
    : engine_(other.engine_), alive_(std::move(other.alive_)), id_(other.id_), outermost_(other.outermost_),
      pending_(other.pending_)
{
    // Only one handle may stay pending for a transaction; otherwise the destructor of the
    // moved-from one would cancel what the new one now holds.
    other.pending_ = false;
}

CommandEngine::Transaction& CommandEngine::Transaction::operator=(Transaction&& other) noexcept
{
    if (this != &other) {
        // The transaction this handle still holds has to end before its id is overwritten. Left
        // open, it would make execute run later mutations without recording them.
        cancel();
        engine_ = other.engine_;
        alive_ = std::move(other.alive_);
        id_ = other.id_;
        outermost_ = other.outermost_;
        pending_ = other.pending_;
        other.pending_ = false;
    }
    return *this;
}

// An early return or an exception between begin and commit ends the transaction here, so later
// edits do not fall into it.
CommandEngine::Transaction::~Transaction() { cancel(); }

// engine_ is a plain pointer and may outlive the engine, so it is used only after this check. The
// check does not keep the engine alive: it holds only on the thread that also destroys the engine.
CommandEngine* CommandEngine::Transaction::liveEngine() const { return alive_.expired() ? nullptr : engine_; }

// The mutation runs in one of three ways: as the commit of the pending transaction, as an ordinary
// command when this handle was already used or cancelled, or bare when the engine is gone.
void CommandEngine::Transaction::commitAsSingleCommand(CommandKind kind, const Mutation& mutation, Value payload)
{
    CommandEngine* engine = pending_ ? liveEngine() : nullptr;
    // Cleared before the mutation runs, so neither a second commit from inside it nor the
    // destructor ends the transaction again.
    pending_ = false;
    if (engine)
        engine->commitTransaction(id_, outermost_, kind, mutation, std::move(payload));
    else if (engine_ && liveEngine())
        engine_->executeKind(kind, mutation, {std::nullopt, std::move(payload)});
    else
        mutation();
}

void CommandEngine::Transaction::cancel()
{
    if (!pending_)
        return;
    pending_ = false;
    if (CommandEngine* engine = liveEngine())
        engine->cancelTransaction(id_, outermost_);
}

bool CommandEngine::Transaction::isOpen() const
{
    // A handle can still be pending although clear or a loaded history ended its transaction;
    // comparing the ids tells the two apart, also when another transaction has been opened since.
    const CommandEngine* engine = pending_ ? liveEngine() : nullptr;
    return engine && engine->transaction_ && engine->transaction_->id == id_;
}

// ---- Engine ------------------------------------------------------------------------------------

CommandEngine::CommandEngine(const Clock& clock) : clock_(clock), actorId_(generateId("actor")) {}

CommandEngine::~CommandEngine() = default;

void CommandEngine::bindDocument(CaptureCallback capture, RestoreCallback restore)
{
    capture_ = std::move(capture);
    restore_ = std::move(restore);
}

// There is one hook, and a later call replaces it. It runs after the listeners, for recorded
// commits only; undo and redo do not call it.
void CommandEngine::setOnCommitted(std::function<void()> callback) { onCommitted_ = std::move(callback); }

MapCommand CommandEngine::buildCommand(CommandKind kind, Value payload) const
{
    MapCommand c;
    c.commandId = generateId("cmd");
    c.actorId = actorId_;
    // Whole milliseconds, rounded down: 1500999 microseconds become 1500. Coalescing compares
    // these values with its gap and burst limits.
    c.createdAtMs = clock_.nowMicrosSinceEpoch() / 1000;
    c.kind = kind;
    c.payload = std::move(payload);
    c.baseVersion = currentVersion_;
    return c;
}

void CommandEngine::execute(const MapCommand& command, const Mutation& mutation)
{
    if (!acceptsEdits())
        return;
    // Inside a transaction the change needs no event of its own: the commit diffs against the
    // capture taken at the start and so picks it up.
    if (!capture_ || transaction_) {
        runMutation(mutation);
        return;
    }
    const Value before = capture_();
    // Checkpoints read as diffs lead back from the document as it was opened, so they have to be
    // made into documents before the mutation changes it.
    settleReadCheckpoints(before);
    runMutation(mutation);
    const Value after = capture_();
    recordCommitted(after, before, command);
}

// Counts nested mutations. The local object lowers the count in its destructor, so a mutation that
// throws does not leave it raised.
void CommandEngine::runMutation(const Mutation& mutation)
{
    struct Depth {
        int& depth;
        explicit Depth(int& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    } depth(mutationDepth_);
    if (mutation)
        mutation();
}

void CommandEngine::executeKind(CommandKind kind, const Mutation& mutation, ExecuteOptions options)
{
    if (!acceptsEdits())
        return;
    // The command has to be recorded first, because coalescing looks at the last two events. For a
    // merged step the listeners are therefore told twice, the committed hook once.
    execute(buildCommand(kind, objectOrEmpty(options.payload)), mutation);
    if (options.coalesceKey)
        tryCoalesceLast(*options.coalesceKey);
}

void CommandEngine::recordCommitted(const Value& after, const Value& before, const MapCommand& command)
{
    // Derived lists are left out on both sides, so a change that touches only them gives an empty
    // diff: no event, no new version, and the redo stack stays.
    auto [forward, inverse] = DocumentDiff::diffBothWays(withoutDerived(before), withoutDerived(after), &diffMemory_);
    if (forward.size() == 0)
        return;
    ++currentVersion_;
    // The caller's own payload members are kept beside the diff; a "diff" member it brought along
    // is replaced.
    Value payload = json::ObjectBuilder(objectOrEmpty(command.payload)).set("diff", std::move(forward)).build();
    events_.push_back(command.copyWith(std::move(payload), diffPayload(std::move(inverse)), currentVersion_));
    // The link ties the event to the states before and after it. Undo and redo walk these ids, so
    // returning to the saved state is recognised by its id and not by the version number alone.
    const StateLink link{currentState_, freshState(), before, after};
    eventStates_.push_back(link);
    sinkOlderEntries(events_, eventStates_);
    currentState_ = link.after;
    // The undone events continue a state that this edit has left, so they can no longer follow.
    // Both lists go together.
    redoStack_.clear();
    redoStates_.clear();
    lastDocument_ = after;
    if (currentVersion_ % checkpointInterval == 0)
        storeCheckpoint(currentVersion_, after);
    trimHistory();
    notifyListeners();
    if (onCommitted_)
        onCommitted_();
}

template <class Commands, class Links>
void CommandEngine::sinkOlderEntries(Commands& commands, Links& links)
{
    // Entries only sink one place per push, so handling the one that just sank below the kept ones keeps
    // every deeper entry handled.
    if (links.size() > keptDocuments) {
        // With 3 kept documents and 4 links this is 4 - 1 - 3 = 0, the oldest. Its captures are
        // let go, and a later undo of it applies the plain diff because patchCurrentDocument then
        // finds no objects to reuse.
        const std::size_t sunk = links.size() - 1 - keptDocuments;
        links[sunk].documentBefore = Value();
        links[sunk].documentAfter = Value();
        // Handing over costs the UI thread more than packing a few records does.
        if (commands[sunk].packed)
            return;
        if (diffRecords(commands[sunk]) <= kPackedInPlace)
            commands[sunk] = commands[sunk].packedCopy();
        else
            startPacking({commands[sunk]}, false);
    }
}

void CommandEngine::storeCheckpoint(std::int64_t version, const Value& document)
{
    // Versions can repeat: undo lowers the current one, and a new edit then reaches the same
    // number again with another document.
    const std::vector<std::int64_t> versions = checkpoints_.versions();
    if (!versions.empty() && version <= versions.back())
        forgetSavedCheckpoints(); // a version reached again: its document and its neighbours' diffs change
    checkpoints_.store(version, document);
    // A worker is building a new chain from an earlier copy, and that chain will replace this one.
    // The change is queued to be done again on it, or the checkpoint would vanish with the swap.
    if (checkpointsPacking_)
        checkpointChanges_.push_back([version, document](CheckpointChain& chain) { chain.store(version, document); });
    // Storing turns the former newest document into a difference, which can now be packed.
    packCheckpointDeltas();
}

void CommandEngine::trimHistory()
{
    if (events_.size() <= maxEvents)
        return;
    // With a limit of 100 and 103 events the oldest 3 go. Events and state links are cut by the
    // same number so that an index means the same entry in both.
    const auto excess = static_cast<std::ptrdiff_t>(events_.size() - maxEvents);
    events_.erase(events_.begin(), events_.begin() + excess);
    eventStates_.erase(eventStates_.begin(), eventStates_.begin() + excess);
    // Without events, or without a committed version on the first one, this is 0, and no
    // checkpoint of version 0 or above is dropped.
    const std::int64_t oldest = events_.empty() ? 0 : events_.front().committedVersion.value_or(0);
    checkpoints_.dropBelow(oldest);
    savedCheckpointDiffs_.erase(savedCheckpointDiffs_.begin(), savedCheckpointDiffs_.lower_bound(oldest));
    if (checkpointsPacking_)
        checkpointChanges_.push_back([oldest](CheckpointChain& chain) { chain.dropBelow(oldest); });
    packCheckpointDeltas();
}

// Merges the two newest events into one undo step when both are this actor's line updates with the
// same key, close enough in time. Any failed condition leaves the events as they are.
void CommandEngine::tryCoalesceLast(const std::string& key)
{
    if (events_.size() < 2)
        return;
    if (events_.back().actorId != actorId_ || events_[events_.size() - 2].actorId != actorId_)
        return;
    if (events_.back().kind != CommandKind::updateMetroLine || events_[events_.size() - 2].kind != CommandKind::updateMetroLine)
        return;
    // Either event may be held packed, so the payloads are read from unpacked copies.
    const MapCommand last = events_.back().unpacked();
    const MapCommand prev = events_[events_.size() - 2].unpacked();
    auto hasKey = [&](const MapCommand& c) {
        const Value& k = c.payload["coalesceKey"];
        return k.isString() && k.asString() == key;
    };
    if (!hasKey(last) || !hasKey(prev))
        return;
    if (std::llabs(last.createdAtMs - prev.createdAtMs) > coalesceGapMs)
        return;
    // The start of a run travels in the merged payload, so the burst limit covers the whole run.
    // With steps at 0, 900 and 1800 ms the third is measured from 0, not from 900; otherwise quick
    // edits could extend one step without end.
    const Value& storedStart = prev.payload["coalesceChainStartMs"];
    const std::int64_t chainStart = storedStart.isInt() ? storedStart.asInt() : prev.createdAtMs;
    if (last.createdAtMs - chainStart > coalesceBurstMs)
        return;
    const Value& prevDiff = prev.payload["diff"];
    const Value& lastDiff = last.payload["diff"];
    const Value& prevInverse = prev.inversePayload["diff"];
    const Value& lastInverse = last.inversePayload["diff"];
    if (!prevDiff.isObject() || !lastDiff.isObject() || !prevInverse.isObject() || !lastInverse.isObject())
        return;

    Value forward, inverse;
    try {
        forward = DocumentDiff::compose(prevDiff, lastDiff, &diffMemory_);
        // The inverse composes the other way round: undoing the merged step has to take back the
        // later change first, then the earlier one.
        inverse = DocumentDiff::compose(lastInverse, prevInverse, &diffMemory_);
    } catch (const DiffFormatError&) {
        return; // a malformed diff read from a file: keep the two events apart
    }
    Value payload = json::ObjectBuilder(last.payload)
                        .set("diff", std::move(forward))
                        .set("coalesceChainStartMs", chainStart)
                        .build();
    MapCommand merged = last.copyWith(std::move(payload), diffPayload(std::move(inverse)));
    // A merged step may span changes made outside commands between its parts: no kept captures.
    const StateLink link{eventStates_[eventStates_.size() - 2].before, eventStates_.back().after, {}, {}};
    // Two entries leave each list and one comes back, but currentVersion_ stays: merging the
    // events of versions 7 and 8 leaves it at 8.
    events_.resize(events_.size() - 2);
    eventStates_.resize(eventStates_.size() - 2);
    events_.push_back(std::move(merged));
    eventStates_.push_back(link);
    notifyListeners();
}

Value CommandEngine::withoutDerived(const Value& document) const
{
    if (derivedKeys_.empty() || !document.isObject())
        return document;
    std::vector<json::Member> kept;
    kept.reserve(document.size());
    for (const json::Member& m : document.members())
        if (std::find(derivedKeys_.begin(), derivedKeys_.end(), m.key) == derivedKeys_.end())
            kept.push_back(m);
    // With nothing left out the very same document is returned, so the diff can still recognise
    // unchanged nodes by identity.
    return kept.size() == document.size() ? document : Value::objectWithUniqueKeys(std::move(kept));
}

Value CommandEngine::patchCurrentDocument(const Value& diff, const Value& from, const Value& to)
{
    // A fresh capture keeps changes made outside commands (fonts, glyphs, canvas settings).
    const Value base = capture_ ? capture_() : lastDocument_;
    // There is neither a capture nor a last document to patch. Undo and redo take the null as a
    // reason to stop before they touch their stacks.
    if (base.isNull())
        return Value();
    settleReadCheckpoints(base);
    // Only the newest few entries of a stack keep their captures, and merged or loaded ones have
    // none; those get the plain patch without reusing lists.
    if (!from.isObject() || !to.isObject())
        return DocumentDiff::apply(base, diff, &diffMemory_);
    Value document = DocumentDiff::applyReusing(base, diff, from, to, &diffMemory_);
    // Derived lists are not in the diff; where the kept captures show them, the document gets the very lists
    // it held (the restore would otherwise build them again).
    for (const std::string& key : derivedKeys_) {
        // The kept list is put in only while the current one is still the very list captured on
        // the "from" side. A derived list that was rebuilt since belongs to other contents and is
        // left alone.
        const Value* now = base.find(key);
        const Value* was = from.find(key);
        const Value* becomes = to.find(key);
        if (now && was && becomes && now->sameAs(*was) && !was->sameAs(*becomes))
            document = document.with(key, *becomes);
    }
    return document;
}

void CommandEngine::setEditsLocked(bool locked)
{
    if (locked == editsLocked_)
        return;
    // These listeners are told while editsLocked_ is still false, so they run ahead of the lock;
    // the change listeners below already see the new value.
    if (locked)
        beforeEditLock_.notifyListeners();
    editsLocked_ = locked;
    editLockChanges_.notifyListeners();
}

void CommandEngine::undoOwnLatest()
{
    // Inside a transaction the document is the transaction's: an undo would restore under its feet.
    if (!restore_ || transaction_)
        return;
    // Finds this actor's newest event, skipping those of others. With events own, other, other the
    // index ends at 1 and the event undone is number 0.
    std::size_t index = events_.size();
    while (index > 0 && events_[index - 1].actorId != actorId_)
        --index;
    if (index == 0)
        return;
    --index;
    const MapCommand command = events_[index].unpacked();
    const Value& inverse = command.inversePayload["diff"];
    if (!inverse.isObject())
        return;
    const Value document =
        patchCurrentDocument(inverse, eventStates_[index].documentAfter, eventStates_[index].documentBefore);
    if (document.isNull())
        return;
    // The stacks change only after the restore returns, so if the callback throws, the event stays
    // where it was.
    restore_(document);
    lastDocument_ = document;

    // Only when the newest event is undone from exactly the state it led to is the result its
    // known earlier state. If that state was the saved one, the ids match again.
    const bool newest = index + 1 == events_.size();
    StateLink link = eventStates_[index];
    StateId reached;
    if (newest && currentState_ == link.after) {
        reached = link.before;
    } else {
        // Undone from under other events: the document reached is one the history has not seen.
        reached = freshState();
        link.before = reached;
        link.after = freshState();
    }
    currentState_ = reached;
    redoStack_.push_back(std::move(events_[index]));
    redoStates_.push_back(std::move(link));
    sinkOlderEntries(redoStack_, redoStates_);
    events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(index));
    eventStates_.erase(eventStates_.begin() + static_cast<std::ptrdiff_t>(index));
    // Kept at 0 or above, since a loaded history may hold more events than its stored version
    // number.
    currentVersion_ = std::max<std::int64_t>(0, currentVersion_ - 1);
    notifyListeners();
}

void CommandEngine::redoOwnLatest()
{
    if (redoStack_.empty() || !restore_ || transaction_)
        return;
    const MapCommand command = redoStack_.back().unpacked();
    const Value& forward = command.payload["diff"];
    if (!forward.isObject())
        return;
    // The same patching as for undo with the two captures swapped: from the document before the
    // event to the one after it.
    const Value document =
        patchCurrentDocument(forward, redoStates_.back().documentBefore, redoStates_.back().documentAfter);
    if (document.isNull())
        return;
    restore_(document);
    lastDocument_ = document;

    StateLink link = redoStates_.back();
    // As in undo, a state is recognised only if the redo starts exactly where the event once did;
    // otherwise new ids keep the result from passing for a saved state.
    if (currentState_ == link.before) {
        currentState_ = link.after;
    } else {
        currentState_ = freshState();
        link.before = freshState();
        link.after = currentState_;
    }
    // The event goes back before the redo entry is popped, and the sinking then handles the entry
    // it pushed below the kept ones.
    events_.push_back(std::move(redoStack_.back()));
    eventStates_.push_back(std::move(link));
    sinkOlderEntries(events_, eventStates_);
    redoStack_.pop_back();
    redoStates_.pop_back();
    ++currentVersion_;
    notifyListeners();
}

bool CommandEngine::canUndo() const
{
    return std::any_of(events_.rbegin(), events_.rend(), [&](const MapCommand& c) { return c.actorId == actorId_; });
}

std::optional<std::string> CommandEngine::latestOwnCommandId() const
{
    for (auto it = events_.rbegin(); it != events_.rend(); ++it)
        if (it->actorId == actorId_)
            return it->commandId;
    return std::nullopt;
}

std::optional<std::string> CommandEngine::transactionLabel() const
{
    if (!transaction_)
        return std::nullopt;
    return transaction_->label;
}

void CommandEngine::markSaved()
{
    // Both have to match. After an undo and a different edit the version number is the same again
    // while the state id is new.
    if (savedVersion_ == currentVersion_ && savedState_ == currentState_)
        return;
    savedVersion_ = currentVersion_;
    savedState_ = currentState_;
    notifyListeners();
}

void CommandEngine::markSaved(const SavePoint& point)
{
    // A save point taken before clear or before another history was loaded belongs to a different
    // generation and is ignored. Within one generation, edits made since the point was taken stay
    // after it.
    if (point.history != historyGeneration_ || (savedVersion_ == point.version && savedState_ == point.state))
        return;
    savedVersion_ = point.version;
    savedState_ = point.state;
    notifyListeners();
}

void CommandEngine::clear()
{
    endTransaction();
    ++historyGeneration_;
    events_.clear();
    eventStates_.clear();
    redoStack_.clear();
    redoStates_.clear();
    checkpoints_.clear();
    readCheckpoints_.clear();
    forgetSavedCheckpoints();
    // Running workers hold their jobs themselves and finish; as the jobs are no longer listed
    // here, their results are not taken in.
    packJobs_.clear();
    checkpointChanges_.clear();
    checkpointsPacking_ = false;
    lastDocument_ = Value();
    diffMemory_.clear();
    currentVersion_ = 0;
    savedVersion_ = 0;
    currentState_ = freshState();
    savedState_ = currentState_;
    notifyListeners();
}

void CommandEngine::initActorId(const std::function<std::optional<std::string>()>& readPersisted,
    const std::function<void(const std::string&)>& persist)
{
    const std::optional<std::string> stored = readPersisted ? readPersisted() : std::nullopt;
    // Undo considers only events with the current id, so commands recorded before a stored id is
    // adopted stop counting as this actor's own.
    if (stored && !stored->empty()) {
        actorId_ = *stored;
    } else if (persist) {
        // Nothing stored (or the preferences are held by another instance): this engine keeps the id it
        // was made with, so the commands already in its history stay its own and can be undone.
        persist(actorId_);
    }
    notifyListeners();
}

// ---- Transactions ------------------------------------------------------------------------------

CommandEngine::Transaction CommandEngine::beginTransaction(std::string label)
{
    // Id 0 stands for no transaction: a commit through this handle falls back to an ordinary
    // command, which does nothing while edits are not accepted.
    if (!capture_ || !acceptsEdits())
        return Transaction(this, alive_, 0, true);
    // A nested begin joins the open transaction and its label is dropped. Only the outermost
    // handle can record or end it.
    if (transaction_)
        return Transaction(this, alive_, transaction_->id, false);
    Value base = capture_();
    settleReadCheckpoints(base);
    transaction_ = OpenTransaction{++lastTransactionId_, std::move(label), std::move(base)};
    return Transaction(this, alive_, transaction_->id, true);
}

void CommandEngine::commitTransaction(std::uint64_t id, bool outermost, CommandKind kind, const Mutation& mutation,
    Value payload)
{
    // The transaction was ended meanwhile or never opened, so the mutation becomes a command of
    // its own.
    if (!transaction_ || transaction_->id != id || !capture_) {
        executeKind(kind, mutation, {std::nullopt, std::move(payload)});
        return;
    }
    if (!outermost) {
        // Joined: the change becomes part of the outermost transaction's command.
        runMutation(mutation);
        return;
    }
    // Base and label are needed after the transaction is gone. It has to be gone before
    // recordCommitted tells the listeners, who may ask for its label or undo.
    OpenTransaction open = std::move(*transaction_);
    endTransaction();
    runMutation(mutation);
    const Value after = capture_();
    Value fullPayload = json::ObjectBuilder(objectOrEmpty(payload)).set("transactionLabel", open.label).build();
    recordCommitted(after, open.base, buildCommand(kind, std::move(fullPayload)));
}

void CommandEngine::cancelTransaction(std::uint64_t id, bool outermost)
{
    // A joined handle that is dropped or cancelled leaves the transaction to the outermost one.
    if (outermost && transaction_ && transaction_->id == id)
        endTransaction();
}

// ---- History block -----------------------------------------------------------------------------

// Layout 2 wrote each list patch with every id of its list and each checkpoint as a whole document, so a
// small edit cost the file as much as the map; layout 3 writes what changed. Both are read.
constexpr std::int64_t kHistoryLayout = 3;

Value CommandEngine::historyStateForSave() const
{
    json::Array events, redo;
    events.reserve(events_.size());
    for (const MapCommand& c : events_)
        events.push_back(c.toSavedJson());
    redo.reserve(redoStack_.size());
    for (const MapCommand& c : redoStack_)
        redo.push_back(c.toSavedJson());
    return Value::objectWithUniqueKeys({
        {"version", kHistoryLayout},
        {"currentVersion", currentVersion_},
        {"events", Value::array(std::move(events))},
        {"redoStack", Value::array(std::move(redo))},
        {"checkpoints", checkpointsForSave()},
        {"actorId", actorId_},
    });
}

namespace {

// The diff from `from` to `to` with its list patches as edits.
Value compactDiff(const Value& from, const Value& to)
{
    DocumentDiff::Pair both = DocumentDiff::diffBothWays(from, to);
    return DocumentDiff::compact(both.forward, both.inverse).forward;
}

Value checkpointJson(std::int64_t version, Value diff)
{
    return Value::objectWithUniqueKeys({{"version", version}, {"diff", std::move(diff)}});
}

} // namespace

Value CommandEngine::checkpointsForSave() const
{
    // Versions 10, 20 and 30 are written as the diffs from 20 to 10, from 30 to 20 and from the
    // current document to 30. Reading starts at the current document and goes back from the
    // newest.
    const std::vector<std::int64_t> versions = checkpoints_.versions();
    json::Array out;
    if (versions.empty() && readCheckpoints_.empty())
        return Value::array(std::move(out));
    out.reserve(versions.size());
    // The whole documents are made only for a pair whose diff is not known yet (after a new checkpoint).
    if (!readCheckpoints_.empty()) {
        // Not made into documents yet: the document they lead from has not changed through the history.
        for (const CommandCheckpoint& c : readCheckpoints_)
            out.push_back(checkpointJson(c.version, c.document));
        return Value::array(std::move(out));
    }
    std::vector<CommandCheckpoint> documents;
    for (std::size_t i = 0; i + 1 < versions.size(); ++i) {
        auto known = savedCheckpointDiffs_.find(versions[i]);
        // A known diff is valid only for the neighbour it was made from. When another version has
        // come to follow this one, the diff is made again.
        if (known == savedCheckpointDiffs_.end() || known->second.first != versions[i + 1]) {
            if (documents.empty())
                documents = checkpoints_.documents();
            known = savedCheckpointDiffs_
                        .insert_or_assign(versions[i],
                            std::pair{versions[i + 1], compactDiff(documents[i + 1].document, documents[i].document)})
                        .first;
        }
        out.push_back(checkpointJson(versions[i], known->second.second));
    }
    const Value from = capture_ ? capture_() : Value::object({});
    const Value newest = checkpoints_.newest();
    NewestCheckpointDiff& known = savedNewestDiff_;
    // Saving again without a change finds the very same two documents and reuses the diff; a new
    // capture or a new checkpoint makes it anew.
    if (!known.from.sameAs(from) || !known.checkpoint.sameAs(newest) || !known.diff.isObject())
        known = {from, newest, compactDiff(from, newest)};
    out.push_back(checkpointJson(versions.back(), known.diff));
    return Value::array(std::move(out));
}

std::vector<CommandCheckpoint> CommandEngine::checkpoints() const
{
    if (readCheckpoints_.empty())
        return checkpoints_.documents();
    // Makes the documents for the caller without settling them, so the diffs as read stay in place
    // for the next save.
    return checkpointsFromDiffs(readCheckpoints_, capture_ ? capture_() : Value::object({}));
}

void CommandEngine::settleReadCheckpoints(const Value& opened)
{
    if (readCheckpoints_.empty())
        return;
    const std::vector<CommandCheckpoint> diffs = std::move(readCheckpoints_);
    readCheckpoints_.clear();
    std::vector<CommandCheckpoint> documents = checkpointsFromDiffs(diffs, opened);
    // What was read is what the next save writes while these documents stay.
    forgetSavedCheckpoints();
    // Rebuilding stops at a malformed diff and keeps only the newer documents, so they match the
    // tail of the list. With 5 diffs and a bad one at index 1, 3 documents remain, skipped is 2,
    // and document 0 belongs to diff 2.
    const std::size_t skipped = diffs.size() - documents.size();
    for (std::size_t i = 0; i + 1 < documents.size(); ++i)
        savedCheckpointDiffs_[documents[i].version] = {documents[i + 1].version, diffs[skipped + i].document};
    if (!documents.empty())
        savedNewestDiff_ = {opened, documents.back().document, diffs.back().document};
    // They share the document's records, so they are kept by difference at once.
    checkpoints_.clear();
    for (CommandCheckpoint& c : documents)
        checkpoints_.store(c.version, std::move(c.document));
    packCheckpointDeltas();
}

std::vector<CommandCheckpoint> CommandEngine::checkpointsFromDiffs(const std::vector<CommandCheckpoint>& diffs,
    const Value& opened)
{
    std::vector<CommandCheckpoint> documents;
    Value document = opened;
    // One memory for the chain: each list patched is the next one's starting list.
    DocumentDiff::Memory memory;
    // Goes from the newest to the oldest, as each diff applies to the document of the next newer
    // version.
    for (std::size_t i = diffs.size(); i-- > 0;) {
        try {
            document = DocumentDiff::apply(document, diffs[i].document, &memory);
        } catch (const DiffFormatError&) {
            // Every older checkpoint is built on this one, so none of them can be made either.
            break;
        }
        documents.push_back({diffs[i].version, document});
    }
    std::reverse(documents.begin(), documents.end());
    return documents;
}

void CommandEngine::forgetSavedCheckpoints()
{
    savedCheckpointDiffs_.clear();
    savedNewestDiff_ = {};
}

namespace {

[[noreturn]] void badBlock(const std::string& message) { throw HistoryFormatError("history " + message); }

// A list key of the block: absent or null reads as empty.
const json::Array& blockList(const Value& block, std::string_view key)
{
    // Static because a reference to it is returned.
    static const json::Array empty;
    const Value& v = block[key];
    if (v.isNull())
        return empty;
    if (!v.isArray())
        badBlock("\"" + std::string(key) + "\" is not a list");
    return v.asArray();
}

template <typename List>
List readCommands(const Value& block, std::string_view key)
{
    List out;
    // Items that are not objects are passed over without an error.
    for (const Value& item : blockList(block, key))
        if (item.isObject())
            out.push_back(MapCommand::fromJson(item));
    return out;
}

} // namespace

CommandEngine::HistoryBlock CommandEngine::readHistoryBlock(const Value& block)
{
    HistoryBlock read;
    std::int64_t& version = read.currentVersion;
    std::optional<std::string>& adoptedActor = read.actorId;
    std::vector<MapCommand>& redo = read.redoStack;
    std::deque<MapCommand>& events = read.events;
    std::vector<CommandCheckpoint>& checkpoints = read.checkpoints;
    if (!block.isNull()) {
        if (!block.isObject())
            badBlock("is not an object");
        const Value& layout = block["version"];
        if (!layout.isNull() && !layout.isInt())
            badBlock("\"version\" is not an integer");
        // A block with another layout number, or with none, gives an empty history and no error.
        if (layout.isInt() && (layout.asInt() == 2 || layout.asInt() == kHistoryLayout)) {
            const bool asDiffs = layout.asInt() == kHistoryLayout;
            read.checkpointsAsDiffs = asDiffs;
            const Value& current = block["currentVersion"];
            if (current.isInt())
                version = current.asInt();
            else if (!current.isNull())
                badBlock("\"currentVersion\" is not an integer");
            const Value& actor = block["actorId"];
            if (actor.isString()) {
                if (!actor.asString().empty())
                    adoptedActor = actor.asString();
            } else if (!actor.isNull()) {
                badBlock("\"actorId\" is not a string");
            }
            events = readCommands<std::deque<MapCommand>>(block, "events");
            redo = readCommands<std::vector<MapCommand>>(block, "redoStack");
            for (const Value& item : blockList(block, "checkpoints")) {
                if (!item.isObject())
                    continue;
                const Value& v = item["version"];
                const Value& doc = item[asDiffs ? "diff" : "document"];
                // Unlike an item that is not an object, a checkpoint with a wrong member fails the
                // whole block.
                if (!v.isInt())
                    badBlock("checkpoint without an integer \"version\"");
                if (!doc.isObject())
                    badBlock(asDiffs ? "checkpoint without a \"diff\" object" : "checkpoint without a \"document\" object");
                checkpoints.push_back({v.asInt(), doc});
            }
        }
    }
    return read;
}

void CommandEngine::hydrateHistory(const Value& block)
{
    // Read everything first, so a bad block leaves the engine as it was.
    hydrateHistory(readHistoryBlock(block));
}

void CommandEngine::hydrateHistory(HistoryBlock block)
{
    endTransaction();
    ++historyGeneration_;
    events_ = std::move(block.events);
    redoStack_ = std::move(block.redoStack);
    forgetSavedCheckpoints();
    // Checkpoints read as diffs are made from the document opened at its first capture; those read whole
    // are shared with it on a worker.
    const bool chained = block.checkpointsAsDiffs;
    checkpoints_.clear();
    readCheckpoints_.clear();
    if (chained)
        readCheckpoints_ = std::move(block.checkpoints);
    else
        checkpoints_.assign(std::move(block.checkpoints));
    lastDocument_ = Value();
    diffMemory_.clear();
    // The save point is not touched here: the loaded state becomes the saved one only with a
    // markSaved after this.
    currentVersion_ = block.currentVersion;
    if (block.actorId)
        actorId_ = *block.actorId;

    // The loaded events form one chain ending in the current document; the redo stack continues it.
    currentState_ = freshState();
    eventStates_.assign(events_.size(), {});
    // Links are filled from the newest event back. If the current state is 1, two events get 2 to
    // 1 for the newer and 3 to 2 for the older, so each undo lands on the state the next one
    // expects.
    StateId after = currentState_;
    for (std::size_t i = events_.size(); i-- > 0;) {
        eventStates_[i] = {freshState(), after, {}, {}};
        after = eventStates_[i].before;
    }
    redoStates_.assign(redoStack_.size(), {});
    // The last redo entry is the next to be redone, so it starts at the current state and the walk
    // again goes from the back.
    StateId before = currentState_;
    for (std::size_t i = redoStack_.size(); i-- > 0;) {
        redoStates_[i] = {before, freshState(), {}, {}};
        before = redoStates_[i].after;
    }
    packJobs_.clear();
    checkpointChanges_.clear();
    checkpointsPacking_ = false;
    std::vector<MapCommand> read(events_.begin(), events_.end());
    read.insert(read.end(), redoStack_.begin(), redoStack_.end());
    const bool shareCheckpoints = !chained && !checkpoints_.empty();
    if (!read.empty() || shareCheckpoints)
        startPacking(std::move(read), shareCheckpoints);
    notifyListeners();
}

// ---- Packing on workers -----------------------------------------------------------------------

struct CommandEngine::PackJob {
    // The worker fills the results before it sets done under this mutex, and the engine reads them
    // only after seeing done under it. That is why the other fields need no lock of their own.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool failed = false;

    // Kept unchanged through the run, since adoptPacking compares their payload nodes with the
    // entries to find where a result belongs.
    std::vector<MapCommand> commands; // as they were handed over
    bool withCheckpoints = false;
    std::vector<CommandCheckpoint> checkpoints;
    Value base; // the document the checkpoints' records are shared with

    std::vector<MapCommand> shared; // per command: its id lists shared with the others'
    std::vector<MapCommand> packed; // and packed
    CheckpointChain chain;

    std::vector<std::shared_ptr<const CheckpointChain::Delta>> deltas;
    std::vector<std::shared_ptr<const CheckpointChain::Delta>> packedDeltas; // per delta; null when it stays

    void run()
    {
        try {
            IdListPool pool;
            shared.reserve(commands.size());
            packed.reserve(commands.size());
            for (const MapCommand& c : commands) {
                // A single entry shares its lists with the diff memory already.
                shared.push_back(commands.size() > 1 ? c.sharingIdLists(pool) : c);
                packed.push_back(shared.back().packedCopy());
            }
            if (withCheckpoints)
                chain = CheckpointChain::sharingNodesWith(std::move(checkpoints), base);
            for (const auto& delta : deltas)
                packedDeltas.push_back(CheckpointChain::packed(*delta));
        } catch (const std::exception&) {
            // The result lists may be shorter than the inputs now, so they must not be indexed
            // when this is set.
            failed = true; // out of memory: the entries stay as they are
        }
        base = Value();
        // Reached after a caught failure too; otherwise settlePacking would wait for this job
        // without end.
        const std::lock_guard lock(mutex);
        done = true;
        finished.notify_all();
    }
};

void CommandEngine::startPacking(std::vector<MapCommand> commands, bool withCheckpoints)
{
    // Without an event loop (measurements) results would pile up; those of done entries are taken in here.
    adoptPacking(Adopt::readyEntries);
    auto job = std::make_shared<PackJob>();
    job->commands = std::move(commands);
    if (withCheckpoints) {
        job->withCheckpoints = true;
        job->checkpoints = checkpoints_.documents();
        // The document just read: the newest checkpoint usually equals it.
        job->base = capture_ ? capture_() : Value();
        // From here on, changes to the checkpoints are also queued, until the chain this job
        // builds is taken in.
        checkpointsPacking_ = true;
    }
    packJobs_.push_back(job);
    runOnWorker(job);
}

void CommandEngine::runOnWorker(const std::shared_ptr<PackJob>& job)
{
    // The engine may be destroyed before the worker ends. The worker itself touches only the job;
    // the engine pointer is used in the queued call, on the application's thread, after this token
    // was checked.
    const std::weak_ptr<int> alive = alive_;
    QThreadPool::globalInstance()->start([job, alive, this] {
        job->run();
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [alive, this] {
                if (!alive.expired())
                    adoptPacking(Adopt::ready);
            }, Qt::QueuedConnection);
    });
}

void CommandEngine::packCheckpointDeltas()
{
    // Each difference is handed out once, so one whose job is dropped or fails stays unpacked.
    auto deltas = checkpoints_.deltasToPack();
    if (deltas.empty())
        return;
    adoptPacking(Adopt::readyEntries);
    auto job = std::make_shared<PackJob>();
    job->deltas = std::move(deltas);
    packJobs_.push_back(job);
    runOnWorker(job);
}

// Waits for every listed job, so it blocks the calling thread until the workers are through.
void CommandEngine::settlePacking() { adoptPacking(Adopt::all); }

void CommandEngine::adoptPacking(Adopt which)
{
    std::vector<std::shared_ptr<PackJob>> ready;
    std::erase_if(packJobs_, [&](const std::shared_ptr<PackJob>& job) {
        // Taking in such a job replaces the whole chain, while packCheckpointDeltas calls this
        // holding differences it has just taken from the present one.
        if (which == Adopt::readyEntries && job->withCheckpoints)
            return false;
        std::unique_lock lock(job->mutex);
        if (!job->done && which != Adopt::all)
            return false;
        // Returns at once for a finished job; it really waits only when all jobs are asked for.
        job->finished.wait(lock, [&] { return job->done; });
        ready.push_back(job);
        return true;
    });
    if (ready.empty())
        return;

    // Entries may have moved between the stacks or gone meanwhile; one is taken back only while it still
    // holds the very diffs that were handed over, and packed only below the newest few of its stack. A sunk
    // entry is found a few places from the top.
    const auto place = [&](const MapCommand& handed, const MapCommand& shared, const MapCommand& packed) {
        const auto inStack = [&](auto& stack) {
            for (std::size_t k = stack.size(); k-- > 0;) {
                MapCommand& c = stack[k];
                if (c.packed || !c.payload.sameAs(handed.payload) || !c.inversePayload.sameAs(handed.inversePayload)
                    || c.commandId != handed.commandId)
                    continue;
                // With 3 kept documents and 10 entries, indexes 7 to 9 get the unpacked form and 0
                // to 6 the packed one. The place is judged now, since undo or redo may have
                // brought a sunk entry near the top again.
                c = k + keptDocuments >= stack.size() ? shared : packed;
                return true;
            }
            return false;
        };
        // Undo and redo move entries between the stacks while the worker runs, so both are
        // searched.
        return inStack(events_) || inStack(redoStack_);
    };
    for (const auto& job : ready)
        if (!job->failed)
            for (std::size_t i = 0; i < job->commands.size(); ++i)
                place(job->commands[i], job->shared[i], job->packed[i]);
    bool chainReplaced = false;
    for (const auto& job : ready) {
        if (!job->failed)
            for (std::size_t i = 0; i < job->deltas.size(); ++i)
                checkpoints_.replaceDelta(job->deltas[i], job->packedDeltas[i]);
        if (!job->withCheckpoints)
            continue;
        checkpointsPacking_ = false;
        std::vector<std::function<void(CheckpointChain&)>> changes = std::move(checkpointChanges_);
        checkpointChanges_.clear();
        // The present chain stays, and it already has the queued changes, because each was made on
        // it as well.
        if (job->failed)
            continue;
        // Replayed in the order they were made: a drop has to see the checkpoints stored before
        // it.
        for (const auto& change : changes)
            change(job->chain);
        checkpoints_ = std::move(job->chain);
        chainReplaced = true;
    }
    // Changes done again to the chain read back leave differences of their own.
    if (chainReplaced)
        packCheckpointDeltas();
}

} // namespace vel
