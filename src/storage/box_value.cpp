/*
 * Turns keys and values into the frames of a box file and back, and converts values to and from
 * JSON. A frame is a four-byte length, the key, an optional value and a CRC-32, with numbers
 * stored little-endian. encodeValue and decodeValue mirror each other: a type byte, then the
 * payload, with lists and maps recursing up to a shared depth limit. Bad input raises BoxError
 * when writing and BoxFormatError when reading. If only the value is unreadable, the error carries
 * the key, so the box can drop that one entry.
 */
#include "storage/box_value.h"

#include "core/gzip.h"
#include "core/utf8.h"
#include "json/format_double.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace vel {

namespace {

// ---- writing ----

void putU32(std::string& out, std::uint32_t v)
{
    // Lowest byte first: 258 is written as 02 01 00 00.
    char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                 static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
    out.append(b, 4);
}

void putF64(std::string& out, double d)
{
    // The bit pattern is stored, not a text form, so negative zero and NaN come back as they were.
    const auto bits = std::bit_cast<std::uint64_t>(d);
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

void putI64(std::string& out, std::int64_t i)
{
    // Shifting the unsigned form keeps negative numbers well defined: -1 becomes eight FF bytes.
    const auto bits = static_cast<std::uint64_t>(i);
    for (int k = 0; k < 8; ++k)
        out.push_back(static_cast<char>((bits >> (8 * k)) & 0xFF));
}

// Integers that a binary64 holds exactly keep the integer types' double payload, so files stay as they
// were; any other int64 (beyond 2^53, INT64_MAX) is written as its own two's-complement bytes.
constexpr std::uint8_t kExactIntegerType = 13;
// Applies to a list as a whole: one item that a double can't hold switches all its items to
// eight-byte integers.
constexpr std::uint8_t kExactIntegerListType = 14;

// Converts there and back: 9007199254740993 (2^53 + 1) rounds to ...992 and fails. INT64_MAX
// rounds up to 2^63, which has no int64 form, so the range test must come before the cast back.
// INT64_MIN is an exact power of two and passes.
bool isExactAsDouble(std::int64_t i)
{
    const double d = static_cast<double>(i);
    return d < 9223372036854775808.0 && static_cast<std::int64_t>(d) == i;
}

// Counts and lengths take four bytes in the file; a larger one is refused rather than cut off.
void putCount(std::string& out, std::size_t count)
{
    if (count > 0xFFFFFFFFu)
        throw BoxError("box value too large");
    putU32(out, static_cast<std::uint32_t>(count));
}

void putString(std::string& out, const std::string& s)
{
    // Checked on writing because the reader rejects such a string, and the entry would be lost at
    // the next open.
    if (!isValidUtf8(s))
        throw BoxError("box string is not valid UTF-8");
    // The length is in bytes, not characters: "é" is stored as length 2 followed by C3 A9.
    putCount(out, s.size());
    out += s;
}

void encodeValue(std::string& out, const BoxValue& value, std::size_t depth)
{
    // The same limit as in decodeValue, with both starting at 0, so nesting that can be written
    // can also be read. It also bounds the recursion.
    if (depth > kMaxBoxValueDepth)
        throw BoxError("box value nested too deeply");
    // First the integers that need their own type byte; everything else falls through to the
    // common path below.
    switch (value.kind()) {
    case BoxValue::Kind::Integer:
        if (!isExactAsDouble(value.asInteger())) {
            out.push_back(static_cast<char>(kExactIntegerType));
            putI64(out, value.asInteger());
            return;
        }
        break;
    case BoxValue::Kind::IntegerList: {
        const auto& items = value.asIntegerList();
        // True for an empty list, which therefore keeps the ordinary integer list type.
        if (!std::all_of(items.begin(), items.end(), isExactAsDouble)) {
            out.push_back(static_cast<char>(kExactIntegerListType));
            putCount(out, items.size());
            for (auto i : items)
                putI64(out, i);
            return;
        }
        break;
    }
    default:
        break;
    }
    // The enum's numeric value is the type byte in the file, so it must agree with the case
    // numbers in decodeValue; renumbering the enum would make existing files unreadable.
    out.push_back(static_cast<char>(value.kind()));
    switch (value.kind()) {
    case BoxValue::Kind::Null:
        break;
    case BoxValue::Kind::Integer:
        // Loses nothing, since integers a double can't hold have already returned above.
        putF64(out, static_cast<double>(value.asInteger()));
        break;
    case BoxValue::Kind::Double:
        putF64(out, value.asDouble());
        break;
    case BoxValue::Kind::Bool:
        out.push_back(value.asBool() ? 1 : 0);
        break;
    case BoxValue::Kind::String:
        putString(out, value.asString());
        break;
    case BoxValue::Kind::Bytes:
        putCount(out, value.asBytes().size());
        out.append(reinterpret_cast<const char*>(value.asBytes().data()), value.asBytes().size());
        break;
    case BoxValue::Kind::IntegerList:
        putCount(out, value.asIntegerList().size());
        for (auto i : value.asIntegerList())
            putF64(out, static_cast<double>(i));
        break;
    case BoxValue::Kind::DoubleList:
        putCount(out, value.asDoubleList().size());
        for (auto d : value.asDoubleList())
            putF64(out, d);
        break;
    case BoxValue::Kind::BoolList:
        putCount(out, value.asBoolList().size());
        for (bool b : value.asBoolList())
            out.push_back(b ? 1 : 0);
        break;
    case BoxValue::Kind::StringList:
        putCount(out, value.asStringList().size());
        // Each string carries its own length, so the list needs no separators.
        for (const auto& s : value.asStringList())
            putString(out, s);
        break;
    case BoxValue::Kind::List:
        putCount(out, value.asList().size());
        for (const auto& item : value.asList())
            encodeValue(out, item, depth + 1);
        break;
    case BoxValue::Kind::Map:
        putCount(out, value.asMap().size());
        // Keys are written as full values, so a map may have keys that are not strings. The
        // entries keep their order.
        for (const auto& entry : value.asMap()) {
            encodeValue(out, entry.key, depth + 1);
            encodeValue(out, entry.value, depth + 1);
        }
        break;
    }
}

// ---- reading ----

class Reader {
public:
    // Reads forward through a view it doesn't own; the bytes must outlive the reader and any view
    // got from take. Every read checks the remaining length first and throws BoxFormatError when
    // it is too short.
    explicit Reader(std::string_view data) : data_(data) {}

    // Can't wrap around, because pos_ moves only after need has confirmed the bytes.
    std::size_t remaining() const { return data_.size() - pos_; }

    std::uint8_t u8()
    {
        need(1);
        return static_cast<std::uint8_t>(data_[pos_++]);
    }

    std::uint32_t u32()
    {
        need(4);
        std::uint32_t v = 0;
        // Starts at the highest byte and shifts down to the lowest. The cast to an unsigned byte
        // keeps values from 0x80 up from being sign-extended.
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<std::uint8_t>(data_[pos_ + i]);
        pos_ += 4;
        return v;
    }

    std::uint64_t u64()
    {
        need(8);
        std::uint64_t bits = 0;
        for (int i = 7; i >= 0; --i)
            bits = (bits << 8) | static_cast<std::uint8_t>(data_[pos_ + i]);
        pos_ += 8;
        return bits;
    }

    double f64() { return std::bit_cast<double>(u64()); }
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }

    // Returns a view into the frame without copying.
    std::string_view take(std::size_t n)
    {
        need(n);
        auto s = data_.substr(pos_, n);
        pos_ += n;
        return s;
    }

    std::string utf8(std::size_t n)
    {
        auto s = take(n);
        if (!isValidUtf8(s))
            throw BoxFormatError("box string is not valid UTF-8");
        return std::string(s);
    }

    // A count of items that each take at least itemSize bytes.
    std::size_t count(std::size_t itemSize)
    {
        const std::uint32_t n = u32();
        // Checked before the callers reserve memory, so a damaged count can't request gigabytes.
        // With 80 bytes left and 8-byte items, a count of 11 is refused. Dividing avoids the
        // overflow that multiplying could cause.
        if (itemSize > 0 && n > remaining() / itemSize)
            throw BoxFormatError("box list count runs past the frame");
        return n;
    }

private:
    void need(std::size_t n) const
    {
        // Compares with what is left instead of adding to pos_, so a huge n can't overflow the
        // test.
        if (remaining() < n)
            throw BoxFormatError("box frame ends inside a value");
    }

    std::string_view data_;
    std::size_t pos_ = 0;
};

std::int64_t truncateToInteger(double d)
{
    // Outside this range the truncated value has no int64 form.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
        throw BoxFormatError("box integer out of range");
    // The cast drops the fraction towards zero: 3.7 gives 3 and -3.7 gives -3.
    return static_cast<std::int64_t>(d);
}

// Reads exactly one value and leaves the reader just behind it, which is what lets lists and maps
// call it item after item. It throws on the first byte that doesn't fit.
BoxValue decodeValue(Reader& in, std::size_t depth)
{
    if (depth > kMaxBoxValueDepth)
        throw BoxFormatError("box value nested too deeply");
    const std::uint8_t type = in.u8();
    switch (type) {
    case 0:
        return BoxValue();
    case 1:
        // This integer type has a double as its payload; integers that a double can't hold come
        // under kExactIntegerType.
        return BoxValue(truncateToInteger(in.f64()));
    case 2:
        return BoxValue(in.f64());
    case 3:
        return BoxValue(in.u8() != 0);
    case 4:
        // The inner call reads the length first, then that many bytes are taken as text.
        return BoxValue(in.utf8(in.u32()));
    case 5: {
        const auto n = in.count(1);
        auto s = in.take(n);
        return BoxValue(BoxValue::Bytes(s.begin(), s.end()));
    }
    case 6: {
        const auto n = in.count(8);
        std::vector<std::int64_t> items;
        items.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            items.push_back(truncateToInteger(in.f64()));
        return BoxValue(std::move(items));
    }
    case 7: {
        const auto n = in.count(8);
        std::vector<double> items;
        items.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            items.push_back(in.f64());
        return BoxValue(std::move(items));
    }
    case 8: {
        const auto n = in.count(1);
        std::vector<bool> items;
        items.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            items.push_back(in.u8() != 0);
        return BoxValue(std::move(items));
    }
    case 9: {
        // An empty string still takes four bytes for its length, so 4 is the least size of an
        // item.
        const auto n = in.count(4);
        std::vector<std::string> items;
        items.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            items.push_back(in.utf8(in.u32()));
        return BoxValue(std::move(items));
    }
    case 10: {
        // The shortest value, null, is a lone type byte.
        const auto n = in.count(1);
        BoxValue::List items;
        items.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            items.push_back(decodeValue(in, depth + 1));
        return BoxValue(std::move(items));
    }
    case 11: {
        // An entry is at least two type bytes, one for the key and one for the value.
        const auto n = in.count(2);
        BoxValue::Map entries;
        entries.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            // Key and value are read in separate statements, in the order encodeValue writes them.
            BoxValue key = decodeValue(in, depth + 1);
            BoxValue value = decodeValue(in, depth + 1);
            entries.push_back({std::move(key), std::move(value)});
        }
        return BoxValue(std::move(entries));
    }
    case kExactIntegerType:
        return BoxValue(in.i64());
    case kExactIntegerListType: {
        const auto n = in.count(8);
        std::vector<std::int64_t> items;
        items.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            items.push_back(in.i64());
        return BoxValue(std::move(items));
    }
    default:
        // A type byte from a newer format ends up here. Its payload size is unknown, so the rest
        // of the frame can't be read either.
        throw BoxFormatError("unknown box value type " + std::to_string(type));
    }
}

// The returned reference points into the value itself and lasts as long as that value is alive and
// unchanged.
template <typename T>
const T& expect(const auto& data, const char* what)
{
    if (const auto* p = std::get_if<T>(&data))
        return *p;
    throw BoxError(std::string("box value is not ") + what);
}

// Meant for reading, not for parsing back: strings appear without quotes, so the text "1" and the
// integer 1 look alike.
void describeInto(std::string& out, const BoxValue& value)
{
    switch (value.kind()) {
    case BoxValue::Kind::Null:
        out += "null";
        return;
    case BoxValue::Kind::Integer:
        out += std::to_string(value.asInteger());
        return;
    case BoxValue::Kind::Double:
        out += json::formatDouble(value.asDouble());
        return;
    case BoxValue::Kind::Bool:
        out += value.asBool() ? "true" : "false";
        return;
    case BoxValue::Kind::String:
        out += value.asString();
        return;
    case BoxValue::Kind::Map: {
        out += '{';
        bool first = true;
        for (const auto& e : value.asMap()) {
            if (!first)
                out += ", ";
            first = false;
            describeInto(out, e.key);
            out += ": ";
            describeInto(out, e.value);
        }
        out += '}';
        return;
    }
    // The remaining kinds are all lists; listItems brings them to one form, so bytes print as
    // numbers, such as [1, 255].
    default: {
        out += '[';
        bool first = true;
        for (const auto& item : value.listItems()) {
            if (!first)
                out += ", ";
            first = false;
            describeInto(out, item);
        }
        out += ']';
        return;
    }
    }
}

} // namespace

bool BoxValue::isList() const
{
    switch (kind()) {
    case Kind::Bytes:
    case Kind::IntegerList:
    case Kind::DoubleList:
    case Kind::BoolList:
    case Kind::StringList:
    case Kind::List:
        return true;
    default:
        return false;
    }
}

bool BoxValue::asBool() const { return expect<bool>(data_, "a boolean"); }
std::int64_t BoxValue::asInteger() const { return expect<std::int64_t>(data_, "an integer"); }
// Accepts an integer too, so callers needn't care how a whole number was stored. Beyond 2^53 the
// result may be rounded.
double BoxValue::asDouble() const
{
    if (const auto* i = std::get_if<std::int64_t>(&data_))
        return static_cast<double>(*i);
    return expect<double>(data_, "a number");
}
const std::string& BoxValue::asString() const { return expect<std::string>(data_, "a string"); }
const BoxValue::Bytes& BoxValue::asBytes() const { return expect<Bytes>(data_, "bytes"); }
const std::vector<std::int64_t>& BoxValue::asIntegerList() const
{
    return expect<std::vector<std::int64_t>>(data_, "an integer list");
}
const std::vector<double>& BoxValue::asDoubleList() const { return expect<std::vector<double>>(data_, "a double list"); }
const std::vector<bool>& BoxValue::asBoolList() const { return expect<std::vector<bool>>(data_, "a boolean list"); }
const std::vector<std::string>& BoxValue::asStringList() const
{
    return expect<std::vector<std::string>>(data_, "a string list");
}
const BoxValue::List& BoxValue::asList() const { return expect<List>(data_, "a list"); }
const BoxValue::Map& BoxValue::asMap() const { return expect<Map>(data_, "a map"); }

// Builds a new list on each call, copying every item. For a single known kind, the typed accessor
// avoids that.
BoxValue::List BoxValue::listItems() const
{
    List items;
    switch (kind()) {
    case Kind::Bytes:
        for (auto b : asBytes())
            items.emplace_back(std::int64_t{b});
        break;
    case Kind::IntegerList:
        for (auto i : asIntegerList())
            items.emplace_back(i);
        break;
    case Kind::DoubleList:
        for (auto d : asDoubleList())
            items.emplace_back(d);
        break;
    case Kind::BoolList:
        for (bool b : asBoolList())
            items.emplace_back(b);
        break;
    case Kind::StringList:
        for (const auto& s : asStringList())
            items.emplace_back(s);
        break;
    case Kind::List:
        items = asList();
        break;
    default:
        throw BoxError("box value is not a list");
    }
    return items;
}

// Returns the first match in entry order, so with duplicate keys the earlier one wins. Null means
// either no such key or not a map. The pointer is into this value and must not outlive it.
const BoxValue* BoxValue::find(std::string_view key) const
{
    const auto* entries = std::get_if<Map>(&data_);
    if (!entries)
        return nullptr;
    for (const auto& e : *entries)
        if (e.key.isString() && e.key.asString() == key)
            return &e.value;
    return nullptr;
}

std::string BoxValue::describe() const
{
    std::string out;
    describeInto(out, *this);
    return out;
}

// Kinds must match as well as contents: the integer 1 and the double 1.0 are not equal.
bool operator==(const BoxValue& a, const BoxValue& b) { return a.data_ == b.data_; }

BoxValue boxValueFromJson(const json::Value& value)
{
    switch (value.type()) {
    case json::Type::Null:
        return BoxValue();
    case json::Type::Bool:
        return BoxValue(value.asBool());
    case json::Type::Int:
        return BoxValue(value.asInt());
    case json::Type::Double:
        return BoxValue(value.asDouble());
    case json::Type::String:
        return BoxValue(value.asString());
    case json::Type::Array: {
        // Arrays become the general list kind even when every item is an integer, so asIntegerList
        // throws on the result; asList and listItems work.
        BoxValue::List items;
        items.reserve(value.size());
        for (const auto& item : value.asArray())
            items.push_back(boxValueFromJson(item));
        return BoxValue(std::move(items));
    }
    case json::Type::Object: {
        BoxValue::Map entries;
        entries.reserve(value.size());
        for (const auto& m : value.members())
            entries.push_back({BoxValue(m.key), boxValueFromJson(m.value)});
        return BoxValue(std::move(entries));
    }
    }
    return BoxValue();
}

// Gives nothing if any part, at any depth, has no JSON form: bytes, or a map key that is not a
// string. A partial result is never returned.
std::optional<json::Value> boxValueToJson(const BoxValue& value)
{
    switch (value.kind()) {
    case BoxValue::Kind::Null:
        return json::Value();
    case BoxValue::Kind::Integer:
        return json::Value(static_cast<long long>(value.asInteger()));
    case BoxValue::Kind::Double:
        return json::Value(value.asDouble());
    case BoxValue::Kind::Bool:
        return json::Value(value.asBool());
    case BoxValue::Kind::String:
        return json::Value(value.asString());
    case BoxValue::Kind::Bytes:
        return std::nullopt;
    case BoxValue::Kind::Map: {
        std::vector<json::Member> members;
        members.reserve(value.asMap().size());
        for (const auto& e : value.asMap()) {
            if (!e.key.isString())
                return std::nullopt;
            auto v = boxValueToJson(e.value);
            if (!v)
                return std::nullopt;
            members.push_back({e.key.asString(), std::move(*v)});
        }
        return json::Value::object(std::move(members));
    }
    // Bytes have returned above, so only kinds that listItems can take arrive here. All of them
    // become a plain JSON array.
    default: {
        json::Array items;
        for (const auto& item : value.listItems()) {
            auto v = boxValueToJson(item);
            if (!v)
                return std::nullopt;
            items.push_back(std::move(*v));
        }
        return json::Value(std::move(items));
    }
    }
}

// Key "a" with the value true takes 4 (length) + 3 (key type, key size, "a") + 2 (type, value) + 4
// (checksum) = 13 bytes. Without a value, the frame that records a removal is 11 bytes.
std::string encodeBoxFrame(const BoxKey& key, const BoxValue* value)
{
    // Room for the length, which is known only once the key and value are written.
    std::string out(4, '\0');
    if (const auto* i = std::get_if<std::uint32_t>(&key)) {
        out.push_back(0);
        putU32(out, *i);
    } else {
        const auto& s = std::get<std::string>(key);
        // The key's size is stored in a single byte.
        if (s.size() > 255)
            throw BoxError("box key longer than 255 bytes");
        if (!isValidUtf8(s))
            throw BoxError("box key is not valid UTF-8");
        out.push_back(1);
        out.push_back(static_cast<char>(s.size()));
        out += s;
    }
    // A null pointer writes nothing at all, whereas a BoxValue holding null writes its type byte.
    // That difference separates a removed key from a key stored with null.
    if (value)
        encodeValue(out, *value, 0);
    const std::size_t total = out.size() + 4;
    if (total > 0xFFFFFFFFu)
        throw BoxError("box frame too large");
    std::string length;
    putU32(length, static_cast<std::uint32_t>(total));
    // The length must be in place before the checksum is computed, because the checksum covers it.
    std::memcpy(out.data(), length.data(), 4);
    putU32(out, crc32(out));
    return out;
}

// Expects exactly one whole frame whose length and checksum the caller has already verified, as
// Box::readAll does; neither is checked here.
DecodedBoxFrame decodeBoxFrame(std::string_view frame)
{
    if (frame.size() < 8)
        throw BoxFormatError("box frame too short");
    // Leaves out the four length bytes in front and the four checksum bytes at the end, so reads
    // can't stray into the checksum.
    Reader in(frame.substr(4, frame.size() - 8));
    DecodedBoxFrame result;
    switch (in.u8()) {
    case 0:
        result.key = in.u32();
        break;
    case 1: {
        const std::uint8_t n = in.u8();
        result.key = in.utf8(n);
        break;
    }
    default:
        // Thrown without a key, since none could be read; the caller can only skip the frame.
        throw BoxFormatError("unknown box key type");
    }
    // Nothing after the key means a removal, and the result's value stays empty.
    if (in.remaining() == 0)
        return result;
    // From here on the key is known, so a failure is passed on with it and the caller can drop any
    // older value of that key.
    try {
        result.value = decodeValue(in, 0);
        // Bytes left over mean the value was not what its type byte claimed, so it isn't used.
        if (in.remaining() != 0)
            throw BoxFormatError("box frame has bytes after its value");
    } catch (const BoxFormatError& error) {
        throw BoxUnreadableValueError(std::move(result.key), error.what());
    }
    return result;
}

} // namespace vel
