#pragma once

// One description of a record's JSON object serves two sinks: JsonLayoutBuilder makes the object, and
// JsonLayoutMatcher tells whether an existing object is exactly what the builder would make (same keys in
// the same order, same types, same bits), so a record read from that object can keep it as its memo
// instead of building an equal copy.

#include "core/point.h"
#include "json/value.h"
#include "models/json_fields.h"

#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

// Counts the members first, so that the builder allocates them once at their size.
class JsonLayoutCounter {
public:
    template <class T>
    void string(const char*, const T&) { ++count; }
    void integer(const char*, std::int64_t) { ++count; }
    void number(const char*, double) { ++count; }
    void boolean(const char*, bool) { ++count; }
    void point(const char*, const Point&) { ++count; }
    void intList(const char*, const std::vector<std::int64_t>&) { ++count; }

    std::size_t count = 0;
};

class JsonLayoutBuilder {
public:
    explicit JsonLayoutBuilder(std::size_t expectedMembers) { members_.reserve(expectedMembers); }

    void string(const char* key, std::string_view value) { members_.push_back({key, json::Value(value)}); }
    void integer(const char* key, std::int64_t value) { members_.push_back({key, json::Value(static_cast<long long>(value))}); }
    void number(const char* key, double value) { members_.push_back({key, json::Value(value)}); }
    void boolean(const char* key, bool value) { members_.push_back({key, json::Value(value)}); }
    void point(const char* key, const Point& value) { members_.push_back({key, pointToJson(value)}); }
    void intList(const char* key, const std::vector<std::int64_t>& values) { members_.push_back({key, intListToJson(values)}); }

    json::Value build() { return json::Value::objectWithUniqueKeys(std::move(members_)); }

private:
    std::vector<json::Member> members_;
};

class JsonLayoutMatcher {
public:
    explicit JsonLayoutMatcher(const json::Value& object)
        : members_(object.isObject() ? object.members() : std::span<const json::Member>()), ok_(object.isObject())
    {
    }

    void string(const char* key, std::string_view value)
    {
        if (const json::Value* v = next(key); v && !(v->isString() && v->asString() == value))
            ok_ = false;
    }
    void integer(const char* key, std::int64_t value)
    {
        if (const json::Value* v = next(key); v && !(v->isInt() && v->asInt() == value))
            ok_ = false;
    }
    void number(const char* key, double value)
    {
        if (const json::Value* v = next(key); v && !sameDouble(*v, value))
            ok_ = false;
    }
    void boolean(const char* key, bool value)
    {
        if (const json::Value* v = next(key); v && !(v->isBool() && v->asBool() == value))
            ok_ = false;
    }
    void point(const char* key, const Point& value)
    {
        if (const json::Value* v = next(key); v && !samePoint(*v, value))
            ok_ = false;
    }
    void intList(const char* key, const std::vector<std::int64_t>& values)
    {
        const json::Value* v = next(key);
        if (!v)
            return;
        if (!v->isArray() || v->size() != values.size()) {
            ok_ = false;
            return;
        }
        const json::Array& items = v->asArray();
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (!items[i].isInt() || items[i].asInt() != values[i]) {
                ok_ = false;
                return;
            }
        }
    }

    // True when every member was matched and none is left over.
    bool matches() const { return ok_ && at_ == members_.size(); }

    // The same bits: what the writer prints for a double depends on nothing else.
    static bool sameDouble(const json::Value& v, double d)
    {
        return v.isDouble() && std::bit_cast<std::uint64_t>(v.asDouble()) == std::bit_cast<std::uint64_t>(d);
    }
    static bool samePoint(const json::Value& v, const Point& p)
    {
        if (!v.isObject() || v.size() != 2)
            return false;
        const std::span<const json::Member> m = v.members();
        return m[0].key == "dx" && sameDouble(m[0].value, p.x) && m[1].key == "dy" && sameDouble(m[1].value, p.y);
    }

private:
    const json::Value* next(std::string_view key)
    {
        if (!ok_ || at_ >= members_.size() || members_[at_].key != key) {
            ok_ = false;
            return nullptr;
        }
        return &members_[at_++].value;
    }

    std::span<const json::Member> members_;
    bool ok_;
    std::size_t at_ = 0;
};

} // namespace vel
