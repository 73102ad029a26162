#pragma once

// Internal to vel_json: lets the parser place the nodes of one document in shared blocks instead of
// allocating each node on its own.

#include "json/value.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace vel::json::detail {

struct ArenaBlock;
struct StringNode;

// Hands out node storage from blocks of at most kArenaBlockSize bytes. A block is freed when the
// last node in it dies and the arena has moved on, so a sub-tree kept after the rest of its document
// died pins only the blocks its own nodes sit in. Nodes are shared and released like any other;
// only one thread may create nodes through an arena.
class NodeArena {
public:
    // sizeHint: bytes of the text the nodes come from; small documents get small blocks.
    explicit NodeArena(std::size_t sizeHint);
    NodeArena(const NodeArena&) = delete;
    NodeArena& operator=(const NodeArena&) = delete;
    ~NodeArena();

    // A short text seen recently in this document shares its node: repeated enum-like values
    // ("round", "", ids referred to from many places) cost one node instead of one each.
    Value string(std::string_view text);
    Value array(Array items);
    // The caller guarantees the keys are distinct.
    Value object(std::vector<Member> members);
    // The same, moving the members out and leaving `members` empty with its room, for the next object.
    Value objectFrom(std::vector<Member>& members);
    // To call when a value made here is dropped before the document is done (a repeated key):
    // the shared strings are not owned by the arena, so it stops handing them out.
    void forgetStrings() noexcept;

private:
    // Room for `size` more bytes; the node is counted only once it is built.
    char* reserve(std::size_t size);
    template <class T, class... Args> Value make(Args&&... args);
    void seal() noexcept;

    std::size_t blockSize_;
    ArenaBlock* block_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
    std::uint32_t allocated_ = 0;
    // Recent short strings by hash, not owned: every one is held by the document being built.
    struct InternSlot {
        StringNode* node = nullptr;
        std::uint64_t hash = 0;
    };
    std::unique_ptr<InternSlot[]> strings_;
};

} // namespace vel::json::detail
