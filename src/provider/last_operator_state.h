#pragma once

#include "core/change_notifier.h"
#include "json/value.h"
#include "models/prefab/param_schema.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vel {

class CommandEngine;

// A re-runnable edit (a move, an image move, a bevel) whose parameters the last-operator panel edits.
class LastOperator {
public:
    virtual ~LastOperator() = default;

    virtual std::string title() const = 0;
    virtual std::vector<ParamField> schema() const = 0;
    // An object from parameter name to value.
    virtual json::Value values() const = 0;
    // Undoes the command this operator's latest run recorded (only that one, and only when there is one;
    // see rerunOperatorEdit) and runs the edit again with the values. On success the operator holds them.
    virtual bool reapply(const json::Value& values) = 0;
};

// Runs an operator's edit again. `recorded` is the command the operator's latest run recorded, if any:
// that command is undone first, then runEdit records the new one, whose id replaces `recorded`. Returns
// false, doing nothing, when `recorded` is no longer the newest command of our own: undoing would then
// take back an edit that is not the operator's.
bool rerunOperatorEdit(CommandEngine& engine, std::optional<std::string>& recorded,
                       const std::function<void()>& runEdit);

// Holds the last re-runnable edit.
class LastOperatorProvider : public ChangeNotifier {
public:
    explicit LastOperatorProvider(const CommandEngine& engine);

    const std::shared_ptr<LastOperator>& current() const { return current_; }

    // Stores the operator of the edit just made; always notifies.
    void setOperator(std::shared_ptr<LastOperator> op);
    // Re-runs the current operator with new values. Only while no other command of ours has been recorded
    // since the operator's latest run (a panel edit, a paste, an assistant turn), since the re-run undoes
    // the newest one; otherwise, and when the re-run fails, the operator is dismissed.
    void apply(const json::Value& values);
    void dismiss();

private:
    const CommandEngine& engine_;
    std::shared_ptr<LastOperator> current_;
    // The newest own command right after the operator's latest run.
    std::optional<std::string> newestAfterRun_;
};

} // namespace vel
