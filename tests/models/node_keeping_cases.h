#pragma once

#include <string>

namespace vel::testing_support {

// A record's JSON text and whether reading it should keep the very node it was read from.
struct NodeKeepingCase {
    std::string input;
    bool kept;
};

// The text with the first occurrence of `from` replaced.
inline std::string replaceOnce(std::string text, const std::string& from, const std::string& to)
{
    return text.replace(text.find(from), from.size(), to);
}

} // namespace vel::testing_support
