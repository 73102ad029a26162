#pragma once

#include <QString>
#include <Qt>

#include <cstdint>

namespace vel {

// A key by its meaning, not its place on the keyboard, with the ids the keymap and the menu signatures
// use: printable keys are their lower-case character (n = 0x6e), other keys live above 0x100000000.
struct LogicalKey {
    std::uint64_t id = 0;
    // What a shortcut shows for the key ("N", "Delete", "Arrow Down").
    QString label;

    static constexpr std::uint64_t kControl = 0x2000001F0;
    static constexpr std::uint64_t kControlLeft = 0x200000100;
    static constexpr std::uint64_t kControlRight = 0x200000101;
    static constexpr std::uint64_t kShift = 0x2000001F2;
    static constexpr std::uint64_t kShiftLeft = 0x200000102;
    static constexpr std::uint64_t kShiftRight = 0x200000103;
    static constexpr std::uint64_t kAlt = 0x2000001F4;
    static constexpr std::uint64_t kAltLeft = 0x200000104;
    static constexpr std::uint64_t kAltRight = 0x200000105;
    static constexpr std::uint64_t kMeta = 0x2000001F6;
    static constexpr std::uint64_t kMetaLeft = 0x200000106;
    static constexpr std::uint64_t kMetaRight = 0x200000107;
    static constexpr std::uint64_t kBackspace = 0x100000008;
    static constexpr std::uint64_t kTab = 0x100000009;
    static constexpr std::uint64_t kEnter = 0x10000000D;
    static constexpr std::uint64_t kEscape = 0x10000001B;
    static constexpr std::uint64_t kDelete = 0x10000007F;
    static constexpr std::uint64_t kArrowDown = 0x100000301;
    static constexpr std::uint64_t kArrowLeft = 0x100000302;
    static constexpr std::uint64_t kArrowRight = 0x100000303;
    static constexpr std::uint64_t kArrowUp = 0x100000304;
    static constexpr std::uint64_t kEnd = 0x100000305;
    static constexpr std::uint64_t kHome = 0x100000306;
    static constexpr std::uint64_t kPageDown = 0x100000307;
    static constexpr std::uint64_t kPageUp = 0x100000308;
    static constexpr std::uint64_t kInsert = 0x100000407;
    static constexpr std::uint64_t kF1 = 0x100000801;

    // The key Qt reports; an unknown key gets id 0 and an empty label.
    static LogicalKey fromQt(Qt::Key key);
    // A printable key by its character ('n', 'N' and 'S' alike give the letter's key).
    static LogicalKey character(char32_t c);

    friend bool operator==(const LogicalKey& a, const LogicalKey& b) { return a.id == b.id; }
};

// One key with the modifiers that must be held.
struct SingleActivator {
    LogicalKey trigger;
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool meta = false;

    friend bool operator==(const SingleActivator&, const SingleActivator&) = default;
};

} // namespace vel
