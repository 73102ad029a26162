#pragma once

#include <memory>

namespace vel::json {

// Lets go of `held` on the worker that takes long arrays apart (settleDisposals() waits for it too), or
// here when no worker can be had: for the record lists of a big document, whose last references would
// otherwise cost the thread that drops them a cache miss per record.
void disposeAside(std::shared_ptr<const void> held) noexcept;

} // namespace vel::json
