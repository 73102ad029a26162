#include "json/write.h"

#include "json/format_double.h"
#include "json/slices.h"
#include "json/utf8_step.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vel::json {

namespace {

// Whether any of the eight bytes in w is a control character, '"', '\\' or outside ASCII (checked one
// character at a time).
inline bool needsLook(std::uint64_t w) noexcept
{
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    const std::uint64_t quote = w ^ (ones * '"');
    const std::uint64_t slash = w ^ (ones * '\\');
    // Exact tests for "some byte is below 0x20" and "some byte is zero" (after the xors: '"' or '\\').
    return ((((w - ones * 0x20) & ~w) | ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | w) & highs) != 0;
}

void appendString(std::string& out, std::string_view s)
{
    static const char* hex = "0123456789abcdef";
    out += '"';
    const char* p = s.data();
    const std::size_t n = s.size();
    std::size_t runStart = 0;
    std::size_t i = 0;
    while (i < n) {
        // Most text is plain ASCII: eight bytes at a time up to the first that is not.
        if (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            if (!needsLook(w)) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c >= 0x80) {
            // The parser takes strict UTF-8 only: a malformed stretch that got this far is written as
            // U+FFFD rather than making the whole text unreadable.
            const Utf8Step step = utf8Step(reinterpret_cast<const unsigned char*>(p + i), n - i);
            if (!step.valid) {
                out.append(p + runStart, i - runStart);
                out += "\xEF\xBF\xBD";
                runStart = i + step.length;
            }
            i += step.length;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        out.append(p + runStart, i - runStart);
        runStart = ++i;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    out.append(p + runStart, n - runStart);
    out += '"';
}

void appendKey(std::string& out, const Key& key)
{
    if (!key.plain()) {
        appendString(out, key.view());
        return;
    }
    out += '"';
    out.append(key.data(), key.size());
    out += '"';
}

// Where finished pieces go while writing; none for a plain write.
struct PieceSink {
    std::size_t pieceSize;
    const std::function<void(std::string&)>& emit;

    void elementDone(std::string& out) const
    {
        if (out.size() >= pieceSize)
            emit(out);
    }

    // Text written elsewhere goes on as a piece of its own rather than being copied onto out; out is
    // handed over first, whatever its size, to keep the order.
    void handOver(std::string& out, std::string&& text) const
    {
        if (text.size() < pieceSize / 4) {
            out += text;
            elementDone(out);
            return;
        }
        if (!out.empty())
            emit(out);
        std::string rest = std::move(out);
        out = std::move(text);
        elementDone(out);
        if (out.empty())
            out = std::move(rest);
    }
};

// A list held at one place and written more than once in a document (a save's history names the same
// list of ids in entry after entry) is written the second time on its own and copied from then on. Only
// the thread that writes the document's top keeps this; the slices of a long list write without it.
struct Repeats {
    static constexpr std::size_t kItemsMin = 64;
    std::unordered_set<const Array*> seen;
    std::unordered_map<const Array*, std::string> texts;
};

void append(std::string& out, const Value& v, const PieceSink* sink = nullptr, Repeats* top = nullptr);

// Long arrays (the record lists of a big map) are written in slices on a few threads, each slice into text
// of its own, then joined in order.
void appendInSlices(std::string& out, const Array& items, const PieceSink* sink)
{
    const std::size_t n = items.size();
    const std::size_t threads = detail::sliceCount(n);
    std::vector<std::string> texts(threads);
    out += '[';
    detail::runInSlices(n, threads, [&](std::size_t t, std::size_t first, std::size_t last) {
        // The first slice goes straight into the output and reports its pieces as it goes.
        std::string& text = t == 0 ? out : texts[t];
        const PieceSink* pieces = t == 0 ? sink : nullptr;
        for (std::size_t i = first; i < last; ++i) {
            if (i != 0)
                text += ',';
            append(text, items[i], pieces);
            if (pieces)
                pieces->elementDone(text);
        }
    });
    for (std::size_t t = 1; t < threads; ++t) {
        if (sink)
            sink->handOver(out, std::move(texts[t]));
        else
            out += texts[t];
        texts[t] = std::string();
    }
    out += ']';
}

void append(std::string& out, const Value& v, const PieceSink* sink, Repeats* top)
{
    switch (v.type()) {
    case Type::Null: out += "null"; break;
    case Type::Bool: out += v.asBool() ? "true" : "false"; break;
    case Type::Int: {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v.asInt());
        out.append(buf, r.ptr);
        break;
    }
    case Type::Double: {
        const double d = v.asDouble();
        if (!std::isfinite(d))
            throw WriteError("Cannot write a non-finite number as JSON");
        appendDouble(out, d);
        break;
    }
    case Type::String: appendString(out, v.asString()); break;
    case Type::Array: {
        if (top && v.size() >= 2 * detail::kSliceMin) {
            appendInSlices(out, v.asArray(), sink);
            break;
        }
        if (top && v.size() >= Repeats::kItemsMin) {
            const Array* list = &v.asArray();
            if (const auto known = top->texts.find(list); known != top->texts.end()) {
                out += known->second;
                break;
            }
            if (!top->seen.insert(list).second) {
                // In one run, without pieces, so that its text can be kept.
                const std::size_t start = out.size();
                append(out, v, nullptr, nullptr);
                top->texts.emplace(list, out.substr(start));
                break;
            }
        }
        out += '[';
        bool first = true;
        for (const Value& item : v.asArray()) {
            if (!first)
                out += ',';
            first = false;
            append(out, item, sink, top);
            if (sink)
                sink->elementDone(out);
        }
        out += ']';
        break;
    }
    case Type::Object: {
        out += '{';
        bool first = true;
        for (const Member& m : v.members()) {
            if (!first)
                out += ',';
            first = false;
            appendKey(out, m.key);
            out += ':';
            append(out, m.value, sink, top);
            if (sink)
                sink->elementDone(out);
        }
        out += '}';
        break;
    }
    }
}

void appendIndented(std::string& out, const Value& v, int indent, int depth)
{
    const bool array = v.type() == Type::Array;
    if (v.size() == 0 || (!array && v.type() != Type::Object)) {
        append(out, v);
        return;
    }
    const auto newline = [&](int level) {
        out += '\n';
        out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(level), ' ');
    };
    out += array ? '[' : '{';
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i != 0)
            out += ',';
        newline(depth + 1);
        if (array) {
            appendIndented(out, v.asArray()[i], indent, depth + 1);
        } else {
            const Member& m = v.members()[i];
            appendKey(out, m.key);
            out += ": ";
            appendIndented(out, m.value, indent, depth + 1);
        }
    }
    newline(depth);
    out += array ? ']' : '}';
}

} // namespace

std::string writeIndented(const Value& value, int indent)
{
    std::string out;
    appendIndented(out, value, std::max(0, indent), 0);
    return out;
}

void writeTo(std::string& out, const Value& value)
{
    const std::size_t mark = out.size();
    try {
        Repeats repeats;
        append(out, value, nullptr, &repeats);
    } catch (...) {
        out.resize(mark);
        throw;
    }
}

void writeInPieces(std::string& out, const Value& value, std::size_t pieceSize,
                   const std::function<void(std::string&)>& emit)
{
    const PieceSink sink{pieceSize, emit};
    Repeats repeats;
    append(out, value, &sink, &repeats);
}

std::string write(const Value& value)
{
    // Growing a fresh string by doubling copies and faults in every page several times; a per-thread
    // scratch buffer keeps its capacity, so the result is copied out once at its final size. A big
    // document's buffer is let go so that it does not stay resident for the life of the thread.
    thread_local std::string scratch;
    scratch.clear();
    writeTo(scratch, value);
    std::string out(scratch);
    if (scratch.capacity() > (std::size_t{4} << 20)) {
        scratch.clear();
        scratch.shrink_to_fit();
    }
    return out;
}

} // namespace vel::json
