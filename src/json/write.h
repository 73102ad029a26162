#pragma once

#include "json/value.h"

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

namespace vel::json {

class WriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Canonical compact text: keys in order, non-ASCII unescaped, control characters escaped,
// doubles as formatDouble. NaN or an infinity throws WriteError and nothing is produced.
std::string write(const Value& value);
// The same text laid out for reading: each member and item on a line of its own, indented by `indent`
// spaces per level, ": " after keys; empty lists and objects stay "[]" and "{}".
std::string writeIndented(const Value& value, int indent = 2);
// Appends to out; on failure out is left as it was.
void writeTo(std::string& out, const Value& value);
// The same text as writeTo, handed over in pieces: whenever out holds at least pieceSize bytes after an
// element, emit receives it and writing goes on into whatever emit leaves there. A long list written on
// several threads is handed over as the pieces those wrote, so a piece may also be shorter. The tail
// stays in out.
void writeInPieces(std::string& out, const Value& value, std::size_t pieceSize,
                   const std::function<void(std::string&)>& emit);

} // namespace vel::json
