#include "json/parse.h"

#include <simdjson.h>

#include <string>
#include <unordered_map>

namespace vel::json {

namespace {

struct Converter {
    std::size_t maxDepth;

    Value convert(simdjson::dom::element e, std::size_t depth)
    {
        using simdjson::dom::element_type;
        switch (e.type()) {
        case element_type::NULL_VALUE: return Value();
        case element_type::BOOL: return Value(bool(e.get_bool().value_unsafe()));
        case element_type::INT64: return Value(static_cast<long long>(e.get_int64().value_unsafe()));
        // Integers beyond int64 are kept as the nearest double.
        case element_type::UINT64: return Value(static_cast<double>(e.get_uint64().value_unsafe()));
        case element_type::DOUBLE: return Value(e.get_double().value_unsafe());
        case element_type::STRING: return Value(std::string(e.get_string().value_unsafe()));
        case element_type::ARRAY: {
            if (depth >= maxDepth)
                throw ParseError("JSON nesting is deeper than " + std::to_string(maxDepth));
            simdjson::dom::array a = e.get_array().value_unsafe();
            Array items;
            items.reserve(a.size());
            for (simdjson::dom::element child : a)
                items.push_back(convert(child, depth + 1));
            return Value::array(std::move(items));
        }
        case element_type::OBJECT: {
            if (depth >= maxDepth)
                throw ParseError("JSON nesting is deeper than " + std::to_string(maxDepth));
            simdjson::dom::object o = e.get_object().value_unsafe();
            std::vector<Member> members;
            members.reserve(o.size());
            std::unordered_map<std::string_view, std::size_t> positions;
            for (auto field : o) {
                Value value = convert(field.value, depth + 1);
                // A repeated key keeps its first position and takes the last value.
                std::size_t existing = members.size();
                if (members.size() < 16) {
                    for (std::size_t i = 0; i < members.size(); ++i)
                        if (members[i].key == field.key) {
                            existing = i;
                            break;
                        }
                } else {
                    if (positions.empty())
                        for (std::size_t i = 0; i < members.size(); ++i)
                            positions.emplace(members[i].key, i);
                    auto it = positions.find(field.key);
                    if (it != positions.end())
                        existing = it->second;
                }
                if (existing < members.size()) {
                    members[existing].value = std::move(value);
                } else {
                    members.push_back({std::string(field.key), std::move(value)});
                    if (!positions.empty())
                        positions.emplace(members.back().key, members.size() - 1);
                }
            }
            return Value::objectWithUniqueKeys(std::move(members));
        }
        }
        throw ParseError("Unexpected JSON element");
    }
};

// simdjson rejects integer literals outside the 64-bit range; such a literal becomes a double, so
// give it a fraction and let the fast parser read it.
std::string widenBigIntegers(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 16);
    bool inString = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (inString) {
            out += c;
            if (c == '\\' && i + 1 < text.size()) {
                out += text[i + 1];
                i += 2;
                continue;
            }
            if (c == '"')
                inString = false;
            ++i;
            continue;
        }
        if (c == '"') {
            inString = true;
            out += c;
            ++i;
            continue;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t j = i + (c == '-' ? 1 : 0);
            const std::size_t digitsStart = j;
            while (j < text.size() && text[j] >= '0' && text[j] <= '9')
                ++j;
            out.append(text.substr(i, j - i));
            const bool fractionOrExponent = j < text.size() && (text[j] == '.' || text[j] == 'e' || text[j] == 'E');
            if (!fractionOrExponent && j - digitsStart > 18)
                out += ".0";
            i = j;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

simdjson::error_code parseInto(simdjson::dom::parser& parser, std::string_view text, simdjson::dom::element& root)
{
    return parser.parse(text.data(), text.size(), true).get(root);
}

} // namespace

Value parse(std::string_view text, const ParseOptions& options)
{
    thread_local simdjson::dom::parser parser;
    // Our own depth check reports the limit; simdjson's only guards its stack.
    const std::size_t simdDepth = options.maxDepth + 2;
    if (parser.max_depth() != simdDepth) {
        if (auto err = parser.allocate(std::max<std::size_t>(text.size(), 4096), simdDepth))
            throw ParseError(std::string("Invalid JSON: ") + simdjson::error_message(err));
    }
    simdjson::dom::element root;
    auto err = parseInto(parser, text, root);
    std::string widened;
    if (err == simdjson::NUMBER_ERROR) {
        widened = widenBigIntegers(text);
        if (widened.size() != text.size())
            err = parseInto(parser, widened, root);
    }
    if (err) {
        if (err == simdjson::DEPTH_ERROR)
            throw ParseError("JSON nesting is deeper than " + std::to_string(options.maxDepth));
        throw ParseError(std::string("Invalid JSON: ") + simdjson::error_message(err));
    }
    return Converter{options.maxDepth}.convert(root, 0);
}

} // namespace vel::json
