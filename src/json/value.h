#pragma once

// Immutable, shared JSON values. Copies share the same node (atomic reference counts), so a value
// can be handed to a worker thread. Objects keep insertion order; integers and doubles stay distinct.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vel::json {

// The last three live in shared nodes (see holdsNode()).
enum class Type : std::uint8_t { Null, Bool, Int, Double, String, Array, Object };

// The type questions of a value, asked of its type().
template <class Derived>
class TypeQueries {
public:
    bool isNull() const noexcept { return type() == Type::Null; }
    bool isBool() const noexcept { return type() == Type::Bool; }
    bool isInt() const noexcept { return type() == Type::Int; }
    bool isDouble() const noexcept { return type() == Type::Double; }
    bool isNumber() const noexcept { return type() == Type::Int || type() == Type::Double; }
    bool isString() const noexcept { return type() == Type::String; }
    bool isArray() const noexcept { return type() == Type::Array; }
    bool isObject() const noexcept { return type() == Type::Object; }

private:
    Type type() const noexcept { return static_cast<const Derived&>(*this).type(); }
};

class Value;
struct Member;
using Array = std::vector<Value>;

class TypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace detail {
struct Node;
struct ObjectIndex;
class NodeArena;

// A key's characters follow this header.
struct KeyChars {
    std::uint32_t size;
    bool plain; // ASCII without a character the writer must escape: copied as it is
    const char* text() const noexcept { return reinterpret_cast<const char*>(this + 1); }
};
extern const KeyChars emptyKeyChars;
}

// An object member's key. The same few keys recur in every record of a document ("id", "position",
// "dx"), so a short key is stored once for the whole process and members only point at it; a long key,
// or any key once that shared table is full, is owned by its member.
class Key {
public:
    Key() noexcept : bits_(reinterpret_cast<std::uintptr_t>(&detail::emptyKeyChars)) {}
    Key(std::string_view text);
    Key(const char* text) : Key(std::string_view(text)) {}
    Key(const std::string& text) : Key(std::string_view(text)) {}
    Key(const Key& other) : bits_(other.bits_)
    {
        if (owned())
            bits_ = copyOwned(other.chars());
    }
    Key(Key&& other) noexcept : bits_(other.bits_) { other.bits_ = reinterpret_cast<std::uintptr_t>(&detail::emptyKeyChars); }
    Key& operator=(const Key& other)
    {
        if (this != &other)
            *this = Key(other);
        return *this;
    }
    Key& operator=(Key&& other) noexcept
    {
        std::swap(bits_, other.bits_);
        return *this;
    }
    ~Key()
    {
        if (owned())
            freeOwned();
    }

    std::string_view view() const noexcept { return {chars()->text(), chars()->size}; }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }
    const char* data() const noexcept { return chars()->text(); }
    std::size_t size() const noexcept { return chars()->size; }
    bool empty() const noexcept { return chars()->size == 0; }
    // ASCII that JSON text holds as it is, without escapes.
    bool plain() const noexcept { return chars()->plain; }

    friend bool operator==(const Key& a, const Key& b) noexcept
    {
        // Two shared keys are the same key exactly when they are the same entry.
        if (a.bits_ == b.bits_)
            return true;
        return (a.owned() || b.owned()) && a.view() == b.view();
    }
    friend bool operator==(const Key& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const Key& a, const char* b) noexcept { return a.view() == std::string_view(b); }
    friend bool operator==(const Key& a, const std::string& b) noexcept { return a.view() == std::string_view(b); }
    friend std::string operator+(std::string a, const Key& b)
    {
        a += b.view();
        return a;
    }
    template <class Stream>
    friend auto operator<<(Stream& out, const Key& key) -> decltype(out << std::string_view())
    {
        return out << key.view();
    }

private:
    static constexpr std::uintptr_t kOwned = 1;
    bool owned() const noexcept { return bits_ & kOwned; }
    const detail::KeyChars* chars() const noexcept { return reinterpret_cast<const detail::KeyChars*>(bits_ & ~kOwned); }
    static std::uintptr_t copyOwned(const detail::KeyChars* chars);
    void freeOwned() noexcept;

    std::uintptr_t bits_;
};

class Value : public TypeQueries<Value> {
public:
    Value() noexcept = default; // null
    Value(std::nullptr_t) noexcept {}
    Value(bool b) noexcept : type_(Type::Bool) { bool_ = b; }
    Value(int i) noexcept : type_(Type::Int) { int_ = i; }
    Value(long i) noexcept : type_(Type::Int) { int_ = i; }
    Value(long long i) noexcept : type_(Type::Int) { int_ = i; }
    Value(unsigned i) noexcept : type_(Type::Int) { int_ = i; }
    Value(double d) noexcept : type_(Type::Double) { double_ = d; }
    Value(std::string s);
    Value(std::string_view s);
    Value(const char* s);
    Value(Array items);
    // An object from members in order; a repeated key keeps its first position and takes the last value.
    static Value object(std::vector<Member> members);
    // The caller guarantees the keys are distinct (skips the duplicate check).
    static Value objectWithUniqueKeys(std::vector<Member> members);
    static Value array(Array items) { return Value(std::move(items)); }

    // Inline so that copying, moving and dropping scalars costs no call.
    Value(const Value& other) noexcept : type_(other.type_)
    {
        int_ = other.int_;
        if (holdsNode())
            retain();
    }
    Value(Value&& other) noexcept : type_(other.type_)
    {
        int_ = other.int_;
        other.type_ = Type::Null;
        other.node_ = nullptr;
    }
    Value& operator=(const Value& other) noexcept;
    Value& operator=(Value&& other) noexcept;
    ~Value()
    {
        if (holdsNode())
            release();
    }

    Type type() const noexcept { return type_; }

    // Accessors throw TypeError on the wrong type.
    bool asBool() const;
    std::int64_t asInt() const;
    double asDouble() const; // an int is widened
    const std::string& asString() const;
    const Array& asArray() const;
    std::span<const Member> members() const; // object members in order

    // Number of array items or object members; 0 for scalars.
    std::size_t size() const noexcept;
    // Object lookup: nullptr when absent or when this is not an object.
    const Value* find(std::string_view key) const noexcept;
    bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }
    // Object lookup that yields null when absent.
    const Value& operator[](std::string_view key) const noexcept;
    // Array item; null when out of range or not an array.
    const Value& at(std::size_t index) const noexcept;

    // Exact equality: key order counts, 1 != 1.0, 0.0 != -0.0; shared nodes compare in O(1).
    friend bool operator==(const Value& a, const Value& b) noexcept;
    // The same shared node (or the same scalar bits): a cheap test for "unchanged".
    bool sameAs(const Value& other) const noexcept { return type_ == other.type_ && int_ == other.int_; }
    // Stable hash consistent with ==; cached on shared nodes.
    std::uint64_t hash() const noexcept;

    // Copy with one key set (replaced in place when present, appended otherwise) or removed.
    Value with(std::string_view key, Value value) const;
    Value without(std::string_view key) const;

    static const Value& nullValue() noexcept;

private:
    friend struct detail::Node;
    friend class detail::NodeArena;
    explicit Value(detail::Node* node, Type type) noexcept : type_(type) { node_ = node; }
    bool holdsNode() const noexcept { return type_ >= Type::String; }
    void retain() const noexcept;
    void release() noexcept;

    Type type_ = Type::Null;
    union {
        bool bool_;
        std::int64_t int_;
        double double_;
        detail::Node* node_ = nullptr;
    };
};

struct Member {
    Key key;
    Value value;
};

// A long array whose last reference goes is taken apart on a worker thread, so that dropping a capture of
// a big document costs the dropping thread nothing per item. Waits until the worker has caught up
// (measurements and tests).
void settleDisposals();

// Builds an object in order. set() replaces a present key in place, else appends.
class ObjectBuilder {
public:
    ObjectBuilder() = default;
    explicit ObjectBuilder(const Value& start);
    ObjectBuilder& set(std::string_view key, Value value);
    // Appends without a duplicate check: the caller guarantees the key is new.
    ObjectBuilder& add(std::string key, Value value);
    ObjectBuilder& remove(std::string_view key);
    bool has(std::string_view key) const;
    Value build();

private:
    std::vector<Member> members_;
};

} // namespace vel::json
