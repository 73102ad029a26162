#pragma once

// What each fuzz target checks about one input. The libFuzzer targets call these, and so do the
// ordinary tests, which run the saved regression inputs and the seed corpus through them: a check
// passes quietly or throws CheckFailure (any other exception escaping is a fault too).

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vel::fuzz {

class CheckFailure : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Throws CheckFailure with the message unless the property holds.
void require(bool holds, std::string_view property);

struct Target {
    std::string_view name;
    void (*check)(std::string_view input);
    // Inputs written by the program's own writers, to start the fuzzer from.
    std::vector<std::string> (*seeds)();
};

const std::vector<Target>& targets();
// nullptr for an unknown name.
const Target* findTarget(std::string_view name);

// JSON text: a document that parses writes canonical text that parses back equal, and reads the same
// inside a document that also holds an integer beyond 64 bits.
void checkJsonParse(std::string_view input);
// Map file bytes (gzip or plain): a map that opens saves, and the saved bytes open to the same map.
void checkMapFile(std::string_view input);
// One box frame: what decodes encodes and decodes again to the same key and value. The input read as
// JSON is a value that a box stores and gives back unchanged.
void checkBoxFrame(std::string_view input);
// A box data file: it opens (damage costs frames, never the box), opens again to the same entries, and
// entries written back read back.
void checkBoxStore(std::string_view input);
// Clipboard text pasted into a small map: a refused paste changes nothing; an accepted one leaves a map
// that saves and opens again to the same document.
void checkClipboardPaste(std::string_view input);
// Gzip bytes: inflating agrees under every limit (none included), a limit below the size refuses, and
// what inflates survives a round trip.
void checkGzipInflate(std::string_view input);
// Base64 text and bytes: decoding is strict and canonical, encoding round-trips.
void checkBase64(std::string_view input);

} // namespace vel::fuzz
