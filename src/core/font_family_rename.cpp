/*
 * Gives a font a new family name by appending a rebuilt name table and repointing its directory
 * entry, so the other tables keep their bytes and offsets. The input is checked first: header,
 * table directory, then the bounds of the name table. Records that carry a replaced name are
 * dropped, the others are copied, and fresh ones are added for Mac and Windows. Sizes and offsets
 * are checked before the reads that rely on them, because the byte readers check nothing
 * themselves.
 */
#include "core/font_family_rename.h"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

namespace vel {

namespace {

// Big-endian, as sfnt data is. The caller must ensure at + 2 <= d.size().
std::uint16_t u16(std::string_view d, std::size_t at)
{
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(d[at]) << 8) | static_cast<std::uint8_t>(d[at + 1]));
}

std::uint32_t u32(std::string_view d, std::size_t at)
{
    return (std::uint32_t{u16(d, at)} << 16) | u16(d, at + 2);
}

void put16(std::string& out, std::uint16_t v)
{
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xFF));
}

void set32(std::string& out, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

// Sum of big-endian 32-bit words, wrapping modulo 2^32. A short last word is filled with zeros:
// bytes 00 00 00 01 80 give 1 + 0x80000000 = 0x80000001.
std::uint32_t tableChecksum(std::string_view table)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < table.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4; ++k)
            word = (word << 8) | (i + k < table.size() ? static_cast<std::uint8_t>(table[i + k]) : 0);
        sum += word;
    }
    return sum;
}

struct NameRecord {
    std::uint16_t platform, encoding, language, nameId;
    std::string text;
};

bool isReplaced(std::uint16_t nameId)
{
    // Family, full name, PostScript name, typographic family, WWS family.
    return nameId == 1 || nameId == 4 || nameId == 6 || nameId == 16 || nameId == 21;
}

// Putting a zero byte before each character is valid UTF-16BE for ASCII only, which
// renameFontFamily() has checked.
std::string utf16be(std::string_view ascii)
{
    std::string out;
    for (char c : ascii) {
        out.push_back('\0');
        out.push_back(c);
    }
    return out;
}

} // namespace

std::optional<std::string> renameFontFamily(std::string_view font, std::string_view family)
{
    // Font ids are plain ASCII; anything else would need a real encoder for the Mac records.
    for (char c : family)
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E)
            return std::nullopt;
    if (font.size() < 12 || family.empty() || family.size() > 63)
        return std::nullopt;
    const std::uint32_t version = u32(font, 0);
    if (version != 0x00010000 && version != 0x4F54544F /* OTTO */ && version != 0x74727565 /* true */)
        return std::nullopt;
    const std::uint16_t numTables = u16(font, 4);
    if (font.size() < 12 + std::size_t{numTables} * 16)
        return std::nullopt;

    // Zero can mean "not found" because directory entries start at byte 12. If the tag occurs
    // twice, the last entry wins.
    std::size_t nameEntry = 0;
    for (std::uint16_t i = 0; i < numTables; ++i) {
        const std::size_t entry = 12 + std::size_t{i} * 16;
        if (u32(font, entry) == 0x6E616D65 /* name */)
            nameEntry = entry;
    }
    if (nameEntry == 0)
        return std::nullopt;
    const std::size_t offset = u32(font, nameEntry + 8);
    const std::size_t length = u32(font, nameEntry + 12);
    // Subtracting from the size, once offset is known to fit, avoids a sum that could overflow.
    // Six bytes are the table's header, read just below.
    if (offset > font.size() || length > font.size() - offset || length < 6)
        return std::nullopt;
    const std::string_view name = font.substr(offset, length);
    const std::uint16_t count = u16(name, 2);
    const std::size_t storage = u16(name, 4);
    if (6 + std::size_t{count} * 12 > name.size() || storage > name.size())
        return std::nullopt;

    std::vector<NameRecord> records;
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::size_t r = 6 + std::size_t{i} * 12;
        NameRecord record{u16(name, r), u16(name, r + 2), u16(name, r + 4), u16(name, r + 6), {}};
        const std::size_t textLength = u16(name, r + 8);
        const std::size_t textOffset = storage + u16(name, r + 10);
        // Skipped before the bounds check, so a broken string in a record being replaced does not
        // reject the font.
        if (isReplaced(record.nameId))
            continue;
        if (textOffset > name.size() || textLength > name.size() - textOffset)
            return std::nullopt;
        record.text = std::string(name.substr(textOffset, textLength));
        records.push_back(std::move(record));
    }
    // Id 21 is removed but not added again. Each id gets a single-byte Mac record and a UTF-16
    // Windows one in US English.
    for (std::uint16_t nameId : {1, 4, 6, 16}) {
        records.push_back({1, 0, 0, nameId, std::string(family)});
        records.push_back({3, 1, 0x0409, nameId, utf16be(family)});
    }
    // Records sorted by platform, encoding, language, then name id.
    std::stable_sort(records.begin(), records.end(), [](const NameRecord& a, const NameRecord& b) {
        return std::tie(a.platform, a.encoding, a.language, a.nameId) < std::tie(b.platform, b.encoding, b.language, b.nameId);
    });

    std::string table;
    put16(table, 0);
    put16(table, static_cast<std::uint16_t>(records.size()));
    put16(table, static_cast<std::uint16_t>(6 + records.size() * 12));
    std::string strings;
    for (const auto& record : records) {
        // A record holds its string's offset and length in 16 bits each, so the string area may
        // not pass 65535 bytes.
        if (strings.size() + record.text.size() > 0xFFFF)
            return std::nullopt;
        put16(table, record.platform);
        put16(table, record.encoding);
        put16(table, record.language);
        put16(table, record.nameId);
        put16(table, static_cast<std::uint16_t>(record.text.size()));
        put16(table, static_cast<std::uint16_t>(strings.size()));
        strings += record.text;
    }
    table += strings;

    // The new table goes at the end (4-byte aligned); its directory entry points there.
    std::string out(font);
    // A font of 1001 bytes gets three zeros, and the table starts at 1004.
    while (out.size() % 4 != 0)
        out.push_back('\0');
    const std::size_t newOffset = out.size();
    if (newOffset + table.size() > 0xFFFFFFFFu)
        return std::nullopt;
    out += table;
    while (out.size() % 4 != 0)
        out.push_back('\0');
    // The entry is edited in place, so the directory's order and table count stay the same. The
    // length excludes the padding, and the checksum already counts missing bytes as zeros.
    set32(out, nameEntry + 4, tableChecksum(table));
    set32(out, nameEntry + 8, static_cast<std::uint32_t>(newOffset));
    set32(out, nameEntry + 12, static_cast<std::uint32_t>(table.size()));
    return out;
}

} // namespace vel
