#pragma once

// History entries keep the JSON of what they hold as compressed text while they wait.

#include "json/value.h"

#include <optional>
#include <string>

namespace vel {

// The value's text compressed for keeping; nothing when the reader would refuse the text (it takes strict
// UTF-8 only). Throws what the writer throws.
std::optional<std::string> packJson(const json::Value& value);
// The value packJson kept.
json::Value unpackJson(const std::string& packed);

} // namespace vel
