#pragma once

// Internal to vel_json (and its tests): a big text's long lists are parsed in pieces; this parses any
// text in one piece, as every text is parsed when it has no long lists or is malformed.

#include "json/parse.h"

namespace vel::json::detail {

Value parseWhole(std::string_view text, const ParseOptions& options = {});

} // namespace vel::json::detail
