/*
 * Runs the last edit again with new values by undoing its command and recording another.
 * setOperator notes the newest own command id, and apply goes on only while that id is still the
 * newest, then notes the new one. rerunOperatorEdit makes the same kind of check against the
 * operator's own recorded id.
 */
#include "provider/last_operator_state.h"

#include "history/command_engine.h"

#include <utility>

namespace vel {

bool rerunOperatorEdit(CommandEngine& engine, std::optional<std::string>& recorded,
                       const std::function<void()>& runEdit)
{
    if (recorded) {
        if (engine.latestOwnCommandId() != recorded)
            return false;
        engine.undoOwnLatest();
    }
    // Read after the undo: with c1 and c2 in the history and c2 recorded, before is c1, and an
    // edit that records c3 makes recorded c3.
    const std::optional<std::string> before = engine.latestOwnCommandId();
    runEdit();
    const std::optional<std::string> after = engine.latestOwnCommandId();
    // An edit that changed nothing records nothing; the next re-run must then undo nothing.
    recorded = after != before ? after : std::nullopt;
    return true;
}

LastOperatorProvider::LastOperatorProvider(const CommandEngine& engine) : engine_(engine) {}

void LastOperatorProvider::setOperator(std::shared_ptr<LastOperator> op)
{
    current_ = std::move(op);
    newestAfterRun_ = engine_.latestOwnCommandId();
    notifyListeners();
}

void LastOperatorProvider::apply(const json::Value& values)
{
    if (!current_)
        return;
    if (engine_.latestOwnCommandId() != newestAfterRun_) {
        dismiss();
        return;
    }
    // Keep the operator alive even if a listener replaces it during the re-run.
    const std::shared_ptr<LastOperator> op = current_;
    const bool rerun = op->reapply(values);
    // A listener set another operator or dismissed this one during the re-run; that newer state
    // must not be overwritten.
    if (current_ != op)
        return;
    if (!rerun) {
        dismiss();
        return;
    }
    newestAfterRun_ = engine_.latestOwnCommandId();
    notifyListeners();
}

void LastOperatorProvider::dismiss()
{
    if (!current_)
        return;
    current_.reset();
    newestAfterRun_.reset();
    notifyListeners();
}

} // namespace vel
