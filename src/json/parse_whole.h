#pragma once

// Internal to vel_json (and its tests): a big text's long lists are parsed in pieces; this parses any
// text in one piece, as every text is parsed when it has no long lists or is malformed.

#include "json/parse.h"

namespace vel::json::detail {

Value parseWhole(std::string_view text, const ParseOptions& options = {});

// Whether the scan for long lists compares 64 bytes at once where the processor can (the default) or 16;
// gives what it did before. Both must cut a text alike.
bool useWideScan(bool wide);

} // namespace vel::json::detail
