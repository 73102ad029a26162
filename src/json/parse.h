#pragma once

#include "json/flat_value.h"
#include "json/value.h"

#include <stdexcept>
#include <string_view>
#include <vector>

namespace vel::json {

class ParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ParseOptions {
    // Deepest nesting of arrays and objects accepted.
    std::size_t maxDepth = 512;
    // Object members left out of the result, each named by its path of keys from the root object (e.g.
    // {"document", "nodes"}): what a reader would only throw away is never built. At most 32 paths.
    std::vector<std::vector<std::string_view>> skipMembers;
    // Long lists read into the caller's records instead of values (see parseOwned below).
    std::vector<ListRead> readLists;
};

// Strict parse: valid UTF-8, finite numbers, no trailing content. A literal without '.', 'e' or 'E'
// is an integer (one beyond int64 becomes a double); a repeated key keeps its first position and takes
// the last value. Throws ParseError.
Value parse(std::string_view text, const ParseOptions& options = {});
// The same, taking the text: it is let go as soon as it has been read, before the tree is built, and when
// its capacity leaves room past the end the parser reads it in place instead of copying it.
Value parseOwned(std::string&& text, const ParseOptions& options = {});
// The same, handing the long lists at the paths of options.readLists to their readers, side by side, when
// the text is parsed in pieces: each such list stands in the tree as the placeholder of its entry in `read`.
// Every check of the parse still holds for them (a list that fails one is parsed as values and fails as
// they do); lists the parse does not read so stay values in the tree.
Value parseOwned(std::string&& text, const ParseOptions& options, std::vector<ReadList>& read);
// The same without taking the text.
Value parse(std::string_view text, const ParseOptions& options, std::vector<ReadList>& read);

// The capacity (in document bytes) of the scratch the calling thread keeps between parses; it never
// grows past about 1 MiB, whatever was parsed.
std::size_t keptParseScratch();

} // namespace vel::json
