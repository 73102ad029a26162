#pragma once

#include "json/flat_value.h"
#include "json/value.h"

#include <memory>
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
// The same without taking the text; `scan`, when given, is the text's scan for long lists (ListScan below).
class ListScan;
Value parse(std::string_view text, const ParseOptions& options, std::vector<ReadList>& read,
            const ListScan* scan = nullptr);

// A scan of a text for its long lists, made in stretches side by side while the text is still being
// written (an inflate writes its members side by side), for a parse of the text to use instead of
// scanning it again. It is trusted no further than a scan the parse makes itself.
class ListScan {
public:
    // The text will be cut into stretches at `bounds`: 0, ..., its size.
    explicit ListScan(std::vector<std::size_t> bounds);
    ~ListScan();
    ListScan(const ListScan&) = delete;
    ListScan& operator=(const ListScan&) = delete;

    std::size_t stretches() const noexcept;
    // Scans stretch t of `text` (the whole text, of which only stretches up to t need be written yet), on
    // any thread, once. It waits for every stretch before it to be scanned or dropped, so stretches are
    // to be claimed in order.
    void scan(std::string_view text, std::size_t t);
    // Stretch t will not be scanned: the scan is then of no use.
    void drop(std::size_t t);

    struct State;
    const State* state() const noexcept { return state_.get(); }

private:
    std::unique_ptr<State> state_;
};

// The capacity (in document bytes) of the scratch the calling thread keeps between parses; it never
// grows past about 1 MiB, whatever was parsed.
std::size_t keptParseScratch();

} // namespace vel::json
