#pragma once

#include "core/change_notifier.h"
#include "history/checkpoint_chain.h"
#include "history/command_types.h"
#include "history/document_diff.h"
#include "json/value.h"
#include "platform/clock.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vel {

struct ExecuteOptions {
    // Merges line edits of one panel field into one undo step (see CommandEngine::executeKind).
    std::optional<std::string> coalesceKey;
    // The caller's payload (an object; null counts as empty). Copied, never changed.
    json::Value payload;
};

// The undo and redo history of the open map. It knows nothing of the document's structure: the editor
// core binds a capture callback (the whole document as a JSON object) and a restore callback. Every
// undoable edit is a mutation run by the engine, which diffs the captures taken before and after it.
// Captures are expected to reuse unchanged nodes, so an edit costs what changed plus a pointer walk.
class CommandEngine : public ChangeNotifier {
public:
    using CaptureCallback = std::function<json::Value()>;
    using RestoreCallback = std::function<void(const json::Value&)>;
    using Mutation = std::function<void()>;

    static constexpr std::int64_t checkpointInterval = 50;
    static constexpr std::size_t maxEvents = 500;
    static constexpr std::int64_t coalesceGapMs = 700;
    static constexpr std::int64_t coalesceBurstMs = 2000;

    // An open transaction. Destroying it without commit cancels it. A transaction begun while another
    // is open joins that one: its commit only runs its mutation, and the outermost commit records one
    // command. A handle whose transaction was closed by someone else (clear, hydrateHistory, the
    // outer handle) commits as a plain executeKind.
    class Transaction {
    public:
        Transaction() = default;
        Transaction(Transaction&& other) noexcept;
        Transaction& operator=(Transaction&& other) noexcept;
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        ~Transaction();

        // Runs the mutation and records everything changed since the transaction began as one command
        // (payload gets "transactionLabel"); records nothing when nothing changed.
        void commitAsSingleCommand(CommandKind kind, const Mutation& mutation, json::Value payload = {});
        // Forgets the transaction; the caller restores anything it changed meanwhile.
        void cancel();
        // True while this handle's transaction is the engine's open one.
        bool isOpen() const;

    private:
        friend class CommandEngine;
        Transaction(CommandEngine* engine, std::weak_ptr<int> alive, std::uint64_t id, bool outermost)
            : engine_(engine), alive_(std::move(alive)), id_(id), outermost_(outermost), pending_(true) {}
        CommandEngine* liveEngine() const;

        CommandEngine* engine_ = nullptr;
        std::weak_ptr<int> alive_;
        std::uint64_t id_ = 0;
        bool outermost_ = false;
        bool pending_ = false;
    };

    explicit CommandEngine(const Clock& clock = systemClock());
    ~CommandEngine() override;

    void bindDocument(CaptureCallback capture, RestoreCallback restore);
    // Top-level keys of a capture that the document derives from its other keys and rebuilds whenever it
    // reads a document back. History entries leave them out, so an edit does not keep whole lists of them.
    void setDerivedKeys(std::vector<std::string> keys) { derivedKeys_ = std::move(keys); }
    // Run after every recorded command (not after undo or redo).
    void setOnCommitted(std::function<void()> callback);

    void execute(const MapCommand& command, const Mutation& mutation);
    void executeKind(CommandKind kind, const Mutation& mutation, ExecuteOptions options = {});

    // Opens a transaction (joins an open one). Inert when no document is bound, or while edits are locked
    // outside the lock's holder.
    [[nodiscard]] Transaction beginTransaction(std::string label);

    // The edit lock. While it is set, execute, executeKind and beginTransaction do nothing (an inert
    // transaction) unless a Holder of this engine lives: the assistant's turn owns the open transaction and
    // only its own edits may join it. Undo and redo already do nothing inside a transaction. Setting it first
    // tells `beforeEditLock` listeners, while edits still land, so a surface commits or drops what it has
    // open; then `editLockChanges` listeners, after the flag changed.
    void setEditsLocked(bool locked);
    bool editsLocked() const { return editsLocked_; }
    // True when an edit started now would reach the document.
    bool acceptsEdits() const { return !editsLocked_ || holderDepth_ > 0; }
    ChangeNotifier& beforeEditLock() { return beforeEditLock_; }
    ChangeNotifier& editLockChanges() { return editLockChanges_; }
    class Holder {
    public:
        explicit Holder(CommandEngine& engine) : engine_(engine) { ++engine_.holderDepth_; }
        ~Holder() { --engine_.holderDepth_; }
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;

    private:
        CommandEngine& engine_;
    };

    void undoOwnLatest();
    void redoOwnLatest();
    bool canUndo() const;
    bool canRedo() const { return !redoStack_.empty(); }

    void markSaved();
    // A document state to mark saved later: a save builds its file from the state of one moment and
    // finishes after later edits may have been committed.
    struct SavePoint {
        std::int64_t version = 0;
        std::uint64_t state = 0;
        std::uint64_t history = 0;
    };
    SavePoint savePoint() const { return {currentVersion_, currentState_, historyGeneration_}; }
    // Marks that state saved; ignored once the history was cleared or replaced since.
    void markSaved(const SavePoint& point);
    // Empties the history (a new map); cancels an open transaction.
    void clear();
    // Adopts the persisted actor id, or persists the engine's own (made once, with the engine).
    void initActorId(const std::function<std::optional<std::string>()>& readPersisted,
        const std::function<void(const std::string&)>& persist);

    json::Value historyStateForSave() const;
    // Replaces the history from a block (null: empty history). The whole block is checked first: on
    // HistoryFormatError nothing has changed. Cancels an open transaction.
    void hydrateHistory(const json::Value& block);
    // A history block read and checked, not yet adopted: opening a map reads it before it changes anything.
    struct HistoryBlock {
        std::int64_t currentVersion = 0;
        std::optional<std::string> actorId;
        std::deque<MapCommand> events;
        std::vector<MapCommand> redoStack;
        std::vector<CommandCheckpoint> checkpoints;
        // Each checkpoint's "document" holds the diff that makes it from the next newer one (the newest: from
        // the document the history was opened with), as layout 3 writes them.
        bool checkpointsAsDiffs = false;
    };
    // Throws HistoryFormatError; null reads as an empty history.
    static HistoryBlock readHistoryBlock(const json::Value& block);
    // Entries read from a file hold their diffs whole, each with its own copy of every id list, and the
    // checkpoints share no records with the document: they are packed on a worker (see settlePacking).
    void hydrateHistory(HistoryBlock block);
    // Packing runs on workers: of an entry sinking below the newest few, and of a history read from a file.
    // The engine takes each result in on the application's event loop once it is ready; until then the
    // entries are used as they are. This waits for all of it and takes it in (tests and measurements).
    void settlePacking();

    std::int64_t currentVersion() const { return currentVersion_; }
    std::int64_t savedVersion() const { return savedVersion_; }
    // The document differs from the one last saved or opened, as far as the history can tell. Unlike
    // comparing versions, this stays true when undo and a different edit reach a saved version number.
    bool hasUnsavedChanges() const { return currentState_ != savedState_; }
    const std::string& actorId() const { return actorId_; }
    // Oldest first; a deque so that dropping the oldest event at the limit costs nothing. Entries below the
    // newest few hold their diffs packed (MapCommand::unpacked() gives them whole).
    const std::deque<MapCommand>& events() const { return events_; }
    const std::vector<MapCommand>& redoStack() const { return redoStack_; }
    // Every kept document whole, oldest first (made from the chain that holds them: cost of their lists).
    std::vector<CommandCheckpoint> checkpoints() const;
    // The id of the newest event of the own actor, so a re-runnable operation can check it still
    // owns the latest command.
    std::optional<std::string> latestOwnCommandId() const;
    bool transactionOpen() const { return transaction_.has_value(); }
    // True while the engine runs a command's mutation: what changes then is recorded (or joins an open
    // transaction), unlike a change made directly.
    bool runningMutation() const { return mutationDepth_ > 0; }
    std::optional<std::string> transactionLabel() const;

private:
    // Identifies a document state for the unsaved-changes test: equal ids mean the same document.
    using StateId = std::uint64_t;
    struct StateLink {
        StateId before = 0;
        StateId after = 0;
        // The captures around a recent command (null for older ones), so undo and redo can hand back
        // the very lists they held instead of patching copies.
        json::Value documentBefore;
        json::Value documentAfter;
    };
    // How many of the newest events, and of the top redo entries, keep their captures.
    static constexpr std::size_t keptDocuments = 4;
    struct OpenTransaction {
        std::uint64_t id = 0;
        std::string label;
        json::Value base;
    };

    MapCommand buildCommand(CommandKind kind, json::Value payload) const;
    void recordCommitted(const json::Value& after, const json::Value& before, const MapCommand& command);
    void tryCoalesceLast(const std::string& key);
    void trimHistory();
    void storeCheckpoint(std::int64_t version, const json::Value& document);
    // The checkpoints as a history block writes them: each as the diff from the next newer one, the newest
    // as the diff from the current document.
    json::Value checkpointsForSave() const;
    // Documents for checkpoints read as diffs, newest first from `opened`; stops at one that does not apply
    // (the older ones build on it).
    static std::vector<CommandCheckpoint> checkpointsFromDiffs(const std::vector<CommandCheckpoint>& diffs,
        const json::Value& opened);
    // Checkpoints read as diffs wait for the first capture of the document they were opened with (which an
    // edit, an undo or the session draft after an open takes anyway): opening takes none for them.
    // `document` is that capture; nothing happens when none are waiting.
    void settleReadCheckpoints(const json::Value& document);
    void forgetSavedCheckpoints();
    // The current document with `diff` applied; `from` and `to` are the kept captures the diff leads
    // between, when known.
    json::Value patchCurrentDocument(const json::Value& diff, const json::Value& from, const json::Value& to);
    // The capture without its derived keys: what diffs are taken of.
    json::Value withoutDerived(const json::Value& document) const;
    // Keeps captures on the newest few entries of a stack only, and has the diffs of the entry that sank
    // below them packed (see PackedDiffs).
    template <class Commands, class Links>
    void sinkOlderEntries(Commands& commands, Links& links);
    void endTransaction() { transaction_.reset(); }
    void runMutation(const Mutation& mutation);
    struct PackJob;
    // Hands entries (and, for a history read from a file, its checkpoints) to a worker.
    void startPacking(std::vector<MapCommand> commands, bool withCheckpoints);
    // Hands the checkpoints' differences not packed yet to a worker.
    void packCheckpointDeltas();
    void runOnWorker(const std::shared_ptr<PackJob>& job);
    // Takes in the packings that are done, those of single entries only, or all after waiting for them.
    enum class Adopt { ready, readyEntries, all };
    void adoptPacking(Adopt which);
    StateId freshState() { return ++lastStateId_; }

    // Transaction handle operations.
    void commitTransaction(std::uint64_t id, bool outermost, CommandKind kind, const Mutation& mutation,
        json::Value payload);
    void cancelTransaction(std::uint64_t id, bool outermost);

    const Clock& clock_;
    DocumentDiff::Memory diffMemory_;
    std::deque<MapCommand> events_;
    std::deque<StateLink> eventStates_; // parallel to events_
    std::vector<MapCommand> redoStack_;
    std::vector<StateLink> redoStates_; // parallel to redoStack_
    CheckpointChain checkpoints_;
    std::vector<std::shared_ptr<PackJob>> packJobs_;
    // What happened to the checkpoints while a packing of them ran, done again to the chain it gives back.
    std::vector<std::function<void(CheckpointChain&)>> checkpointChanges_;
    bool checkpointsPacking_ = false;
    // The diffs a save writes for the checkpoints, kept while their documents stay: by the older version,
    // the newer one's version and the diff; and the newest one's from the document it was taken from.
    mutable std::map<std::int64_t, std::pair<std::int64_t, json::Value>> savedCheckpointDiffs_;
    struct NewestCheckpointDiff {
        json::Value from;
        json::Value checkpoint;
        json::Value diff;
    };
    mutable NewestCheckpointDiff savedNewestDiff_;
    // Checkpoints read as diffs, not made into documents yet (see settleReadCheckpoints); saved as read.
    std::vector<CommandCheckpoint> readCheckpoints_;
    CaptureCallback capture_;
    RestoreCallback restore_;
    std::vector<std::string> derivedKeys_;
    std::function<void()> onCommitted_;
    std::optional<OpenTransaction> transaction_;
    std::uint64_t lastTransactionId_ = 0;
    json::Value lastDocument_;
    std::int64_t currentVersion_ = 0;
    std::int64_t savedVersion_ = 0;
    std::string actorId_;
    StateId lastStateId_ = 0;
    StateId currentState_ = 0;
    StateId savedState_ = 0;
    // Raised by clear() and hydrateHistory(): states of an earlier history are never marked saved.
    std::uint64_t historyGeneration_ = 0;
    int mutationDepth_ = 0;
    bool editsLocked_ = false;
    int holderDepth_ = 0;
    struct LockNotifier : ChangeNotifier {
        using ChangeNotifier::notifyListeners;
    };
    LockNotifier beforeEditLock_;
    LockNotifier editLockChanges_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace vel
