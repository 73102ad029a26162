#pragma once

// Internal to vel_json: where a big text's long lists are cut into pieces, found by the scan of
// list_scan.cpp for the parse in pieces of parse.cpp.

#include "json/parse.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vel::json::detail {

// One stretch of a long list: whole items, without the commas around them.
struct Piece {
    std::size_t list;
    std::size_t first;
    std::size_t last;
};

struct ListCut {
    std::size_t open;  // its '['
    std::size_t close; // its ']'
    std::int64_t depth;
    std::size_t firstPiece = 0;
    std::size_t pieceCount = 0;
};

struct Cutting {
    std::vector<ListCut> lists;
    std::vector<Piece> pieces;
};

// The long lists of the text and their pieces, or nothing when the scan finds no long lists, or finds the
// text malformed (the whole parse then says how). `given`: the text scanned already, or null.
std::optional<Cutting> cutLongLists(std::string_view text, const ListScan::State* given);

} // namespace vel::json::detail
