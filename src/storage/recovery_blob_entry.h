#pragma once

#include <cstdint>
#include <string>

namespace vel {

// One file of the autosave folder.
struct RecoveryBlobEntry {
    std::string name;                // without the folder
    std::int64_t modifiedMillis = 0; // last modification, milliseconds since the Unix epoch

    friend bool operator==(const RecoveryBlobEntry&, const RecoveryBlobEntry&) = default;
};

} // namespace vel
