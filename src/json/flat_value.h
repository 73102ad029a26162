#pragma once

// A value laid out flat: its descendants follow it in one buffer, and a container knows where it ends.
// The long record lists of a big text are read into records from these, straight from the parse: a
// record keeps its fields, not the values it was read from, so building those values would be work
// thrown away.

#include "json/value.h"

#include <any>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

namespace vel::json {

class FlatValue : public TypeQueries<FlatValue> {
public:
    Type type() const noexcept { return type_; }

    // The caller checks the type first.
    bool asBool() const noexcept { return bool_; }
    std::int64_t asInt() const noexcept { return int_; }
    double asDouble() const noexcept { return type_ == Type::Int ? static_cast<double>(int_) : double_; }
    std::string_view asString() const noexcept { return {text_, size_}; }
    // The member's key, for a value inside an object.
    std::string_view key() const noexcept { return {key_, keySize_}; }

    // Number of array items or object members (a repeated key counted each time); 0 for scalars.
    std::size_t size() const noexcept { return type_ >= Type::Array ? size_ : 0; }
    // Object lookup: nullptr when absent or when this is not an object. A repeated key takes the last value.
    // Members are looked up in about the order they were written: the member after the last one found (at
    // first the first member) is tried first.
    const FlatValue* find(std::string_view key) const noexcept
    {
        if (type_ != Type::Object)
            return nullptr;
        const std::uint32_t hash = keyHash(key);
        const FlatValue* end = this + span_;
        if (const FlatValue* next = this + (cursor_ != 0 ? cursor_ : 1); next < end && next->named(key, hash)) {
            cursor_ = static_cast<std::uint32_t>(next->after() - this);
            return next;
        }
        // Readers ask for many optional keys an object lacks: most are told absent by the summary of the
        // members' keys, without a walk over the members.
        if (const std::uint64_t bits = keyBits(hash); (keyBits_ & bits) != bits)
            return nullptr;
        for (const FlatValue* child = this + 1; child < end; child = child->after()) {
            if (child->named(key, hash)) {
                cursor_ = static_cast<std::uint32_t>(child->after() - this);
                return child;
            }
        }
        return nullptr;
    }
    // Array items (or object members) in order: [first(), end()) stepping with after().
    const FlatValue* first() const noexcept { return this + 1; }
    const FlatValue* end() const noexcept { return this + span_; }
    // The value after this one and all it holds.
    const FlatValue* after() const noexcept { return this + span_; }

private:
    friend struct FlatBuilder;
    // Tells most keys apart without comparing their characters.
    static std::uint32_t keyHash(std::string_view key) noexcept
    {
        const std::size_t n = key.size();
        if (n == 0)
            return 0;
        return static_cast<std::uint32_t>(n) | static_cast<std::uint32_t>(static_cast<unsigned char>(key[0])) << 8
            | static_cast<std::uint32_t>(static_cast<unsigned char>(key[n - 1])) << 16
            | static_cast<std::uint32_t>(static_cast<unsigned char>(key[n / 2])) << 24;
    }
    // Two of 64 bits for a key hash. With one bit, a record's dozen members left an absent key a one-in-five
    // chance of a walk over them all; two bits make it rare.
    static std::uint64_t keyBits(std::uint32_t hash) noexcept
    {
        const std::uint32_t mixed = hash * 0x9E3779B9u;
        return std::uint64_t{1} << (mixed >> 26) | std::uint64_t{1} << ((mixed >> 20) & 63);
    }
    bool named(std::string_view key, std::uint32_t hash) const noexcept
    {
        return keyHash_ == hash && !shadowed_ && keySize_ == key.size() && sameText(key_, key.data(), key.size());
    }
    // Keys are short, and the hash has matched their ends and middle already: a few word compares beat a
    // call to memcmp.
    static bool sameText(const char* a, const char* b, std::size_t n) noexcept
    {
        if (n >= 8) {
            for (std::size_t i = 0; i + 8 < n; i += 8)
                if (load8(a + i) != load8(b + i))
                    return false;
            return load8(a + n - 8) == load8(b + n - 8);
        }
        if (n >= 4)
            return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
        // Up to three characters, all covered by the hash's first, middle and last.
        return true;
    }
    static std::uint64_t load8(const char* p) noexcept
    {
        std::uint64_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static std::uint32_t load4(const char* p) noexcept
    {
        std::uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }

    const char* key_ = nullptr;
    std::uint32_t keySize_ = 0;
    std::uint32_t keyHash_ = 0;
    Type type_ = Type::Null;
    // A member whose key comes again later in its object.
    bool shadowed_ = false;
    // Values this one spans, itself included.
    std::uint32_t span_ = 1;
    mutable std::uint32_t cursor_ = 0;
    std::uint32_t size_ = 0;
    // An object's summary of its members' keys: the key bits of each, or'ed.
    std::uint64_t keyBits_ = 0;
    union {
        bool bool_;
        std::int64_t int_ = 0;
        double double_;
        const char* text_;
    };
};

// The items of one stretch of a long list, each laid out flat when asked for (the previous one is then
// gone).
class FlatItems {
public:
    virtual std::size_t size() const noexcept = 0;
    virtual const FlatValue& at(std::size_t i) = 0;

protected:
    ~FlatItems() = default;
};

// A list the parse reads into records of the caller's instead of values. `read` is called for each
// stretch of the list, on any thread, and must not throw (a reader keeps its error in what it returns).
struct ListRead {
    // The keys leading to the list from the root object, e.g. {"document", "stations"}.
    std::vector<std::string_view> path;
    std::function<std::any(FlatItems&)> read;
};

// A list read by a ListRead: the value standing for it in the parsed tree (an empty array no other
// value shares) and what `read` returned for each stretch, in order.
struct ReadList {
    std::size_t reader = 0;
    Value placeholder;
    std::vector<std::any> parts;
};

} // namespace vel::json
