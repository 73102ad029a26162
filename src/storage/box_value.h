#pragma once

// Values and frames of the key-value boxes: the typed value model and its byte encoding.

#include "json/value.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vel {

class BoxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A frame whose checksum matches but whose key or value cannot be read.
class BoxFormatError : public BoxError {
public:
    using BoxError::BoxError;
};

struct BoxEntry;

// One stored value. The kind decides the type byte it is written with.
class BoxValue {
public:
    enum class Kind : std::uint8_t {
        Null = 0,
        Integer = 1,
        Double = 2,
        Bool = 3,
        String = 4,
        Bytes = 5,
        IntegerList = 6,
        DoubleList = 7,
        BoolList = 8,
        StringList = 9,
        List = 10,
        Map = 11,
    };
    using Bytes = std::vector<std::uint8_t>;
    using List = std::vector<BoxValue>;
    using Map = std::vector<BoxEntry>;

    // Defined below BoxEntry: the variant's map alternative needs it complete.
    BoxValue();
    BoxValue(std::nullptr_t);
    BoxValue(bool b);
    BoxValue(int i);
    BoxValue(std::int64_t i);
    BoxValue(double d);
    BoxValue(std::string s);
    BoxValue(std::string_view s);
    BoxValue(const char* s);
    BoxValue(Bytes bytes);
    BoxValue(std::vector<std::int64_t> items);
    BoxValue(std::vector<double> items);
    BoxValue(std::vector<bool> items);
    BoxValue(std::vector<std::string> items);
    BoxValue(List items);
    BoxValue(Map entries);

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isString() const { return kind() == Kind::String; }
    bool isBool() const { return kind() == Kind::Bool; }
    bool isMap() const { return kind() == Kind::Map; }
    bool isNumber() const { return kind() == Kind::Integer || kind() == Kind::Double; }
    // Any of the six list kinds.
    bool isList() const;

    // Accessors throw BoxError on the wrong kind.
    bool asBool() const;
    std::int64_t asInteger() const;
    double asDouble() const; // an integer is widened
    const std::string& asString() const;
    const Bytes& asBytes() const;
    const std::vector<std::int64_t>& asIntegerList() const;
    const std::vector<double>& asDoubleList() const;
    const std::vector<bool>& asBoolList() const;
    const std::vector<std::string>& asStringList() const;
    const List& asList() const;
    const Map& asMap() const;

    // The items of any list kind as values (typed lists are widened item by item).
    List listItems() const;
    // Map lookup by string key; nullptr when absent or when this is not a map.
    const BoxValue* find(std::string_view key) const;

    // Short human-readable form for log lines: strings bare, lists in [], maps in {}.
    std::string describe() const;

    friend bool operator==(const BoxValue& a, const BoxValue& b);

private:
    std::variant<std::monostate, std::int64_t, double, bool, std::string, Bytes, std::vector<std::int64_t>,
                 std::vector<double>, std::vector<bool>, std::vector<std::string>, List, Map>
        data_;
};

struct BoxEntry {
    BoxValue key;
    BoxValue value;
    friend bool operator==(const BoxEntry& a, const BoxEntry& b) = default;
};

inline BoxValue::BoxValue() = default;
inline BoxValue::BoxValue(std::nullptr_t) {}
inline BoxValue::BoxValue(bool b) : data_(b) {}
inline BoxValue::BoxValue(int i) : data_(std::int64_t{i}) {}
inline BoxValue::BoxValue(std::int64_t i) : data_(i) {}
inline BoxValue::BoxValue(double d) : data_(d) {}
inline BoxValue::BoxValue(std::string s) : data_(std::move(s)) {}
inline BoxValue::BoxValue(std::string_view s) : data_(std::string(s)) {}
inline BoxValue::BoxValue(const char* s) : data_(std::string(s)) {}
inline BoxValue::BoxValue(Bytes bytes) : data_(std::move(bytes)) {}
inline BoxValue::BoxValue(std::vector<std::int64_t> items) : data_(std::move(items)) {}
inline BoxValue::BoxValue(std::vector<double> items) : data_(std::move(items)) {}
inline BoxValue::BoxValue(std::vector<bool> items) : data_(std::move(items)) {}
inline BoxValue::BoxValue(std::vector<std::string> items) : data_(std::move(items)) {}
inline BoxValue::BoxValue(List items) : data_(std::move(items)) {}
inline BoxValue::BoxValue(Map entries) : data_(std::move(entries)) {}

// JSON <-> box values. Arrays become plain lists, objects maps with string keys.
BoxValue boxValueFromJson(const json::Value& value);
// Absent when the value holds a map key that is not a string or bytes (no JSON form).
std::optional<json::Value> boxValueToJson(const BoxValue& value);

// Box keys: the program uses string keys; integer keys exist in the format and are kept as read.
using BoxKey = std::variant<std::uint32_t, std::string>;

// Encodes one frame; value nullptr makes a deletion frame. Throws BoxError when the key is longer
// than 255 bytes, a string is not valid UTF-8, or the frame would not fit its 32-bit length.
std::string encodeBoxFrame(const BoxKey& key, const BoxValue* value);

// A frame whose key reads but whose value does not: opening a box drops that key alone.
class BoxUnreadableValueError : public BoxFormatError {
public:
    BoxUnreadableValueError(BoxKey key, const std::string& what) : BoxFormatError(what), key_(std::move(key)) {}
    const BoxKey& key() const { return key_; }

private:
    BoxKey key_;
};

struct DecodedBoxFrame {
    BoxKey key;
    std::optional<BoxValue> value; // absent for a deletion frame
};

// Decodes the body of a frame whose length and checksum were already checked (the whole frame,
// length field and checksum included). Throws BoxFormatError, BoxUnreadableValueError once the key read.
DecodedBoxFrame decodeBoxFrame(std::string_view frame);

inline constexpr std::size_t kMaxBoxValueDepth = 128;

} // namespace vel
