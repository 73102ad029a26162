#pragma once

// Asynchronous hooks of the close and shutdown sequences, and running them with a time limit.

#include "platform/clock.h"

#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace vel {

// The hook calls done exactly once: with nullptr on success, or with the error.
using HookDone = std::function<void(std::exception_ptr error)>;
using FlushHook = std::function<void(HookDone done)>;
// Answers whether the window may close (ignored when error is set).
using ConfirmDone = std::function<void(bool mayClose, std::exception_ptr error)>;
using ConfirmHook = std::function<void(ConfirmDone done)>;

std::string describeError(const std::exception_ptr& error);

// Runs hook and reports once: no error when it completed within limitMillis, else the hook's error
// or a time-out. A hook that throws counts as failed; a late completion is ignored.
void runWithTimeLimit(const FlushHook& hook, std::int64_t limitMillis, Scheduler& scheduler,
                      std::function<void(std::optional<std::string> error)> finished);

} // namespace vel
