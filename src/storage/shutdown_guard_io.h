#pragma once

// The program's side of the shutdown channel: tells the runner about unsaved changes and answers
// its request to flush the session draft before the process ends.

#include "platform/async_hook.h"
#include "platform/clock.h"
#include "platform/shutdown_channel.h"

namespace vel {

inline constexpr std::int64_t kShutdownFlushLimitMillis = 2000;

// The channel to talk on (nullptr: none, which counts as a missing runner). Process-wide.
void shutdownGuardInstallChannel(ShutdownChannel* channel, Scheduler& scheduler = qtScheduler());

// Remembers the flush, forgets the dirty value last sent and starts answering the runner.
void shutdownGuardBind(const void* owner, FlushHook flush);
// Only when the owner's flush is the bound one.
void shutdownGuardUnbind(const void* owner);
// Sends the value unless it was the last one sent or sending is switched off.
void shutdownGuardSetDirty(bool dirty);

void shutdownGuardResetForTesting();

} // namespace vel
