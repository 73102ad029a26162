// JSON, gzip and base64: the decoders of bytes that come from files, drafts and the clipboard.

#include "fuzz_checks.h"
#include "sample_map.h"

#include "core/base64.h"
#include "core/gzip.h"
#include "json/parse.h"
#include "json/write.h"

#include <cstdint>

namespace vel::fuzz {

void checkJsonParse(std::string_view input)
{
    json::Value value;
    try {
        value = json::parse(input);
    } catch (const json::ParseError&) {
        return;
    }
    // A parsed document holds finite numbers only, so it always writes.
    const std::string written = json::write(value);
    // Comparing the values alone would miss a writer that gives equal values different text, so
    // the text is compared as well.
    const json::Value again = json::parse(written);
    require(again == value, "written text parses back to the same value");
    require(json::write(again) == written, "written text is canonical");

    // The retry that reads integers beyond 64 bits must not change any other token.
    json::ParseOptions deeper;
    // The wrapping array adds one level, so a document nested exactly to the default limit would
    // otherwise be refused here.
    deeper.maxDepth = json::ParseOptions{}.maxDepth + 1;
    // 10^20 lies above the unsigned 64-bit maximum of about 1.8 * 10^19. The input {"a":1} becomes
    // [{"a":1},100000000000000000000].
    const std::string wrapped = "[" + std::string(input) + ",100000000000000000000]";
    json::Value both;
    try {
        both = json::parse(wrapped, deeper);
    } catch (const json::ParseError& error) {
        require(false, std::string("a document beside a big integer still parses: ") + error.what());
    }
    require(both.isArray() && both.size() == 2 && both.at(0) == value, "a document beside a big integer reads the same");
    require(both.at(1).isDouble(), "an integer beyond 64 bits reads as a double");
}

std::vector<std::string> jsonSeeds()
{
    // The map text gives a realistic document; the values after it cover negative zero, both
    // 64-bit extremes, very large and small exponents, escapes and nesting.
    std::vector<std::string> seeds = {sampleMapText()};
    const json::Value values[] = {
        json::Value::object({{"a", json::Value::array({1, -0.0, 1.5e-7, 0.30000000000000004, 1e21, true, nullptr})},
                             {"s", "Gare du Nord \xE2\x86\x92 \"quoted\" \\ \n"}}),
        json::Value::array({json::Value(static_cast<long long>(INT64_MAX)), json::Value(static_cast<long long>(INT64_MIN)),
                            1e300, -2.5e-300}),
        json::Value::array({json::Value::array({json::Value::array({json::Value::object({})})})}),
    };
    for (const auto& v : values)
        seeds.push_back(json::write(v));
    return seeds;
}

void checkGzipInflate(std::string_view input)
{
    std::string out;
    try {
        out = gzipDecompress(input);
    } catch (const GzipError&) {
        // No limit changes a refusal of the stream itself (fuzz inputs stay far below the default limit).
        bool refused = false;
        // Only the limit differs from the first attempt, so success here would mean that the limit
        // had caused the refusal.
        try {
            gzipDecompress(input, SIZE_MAX);
        } catch (const GzipError&) {
            refused = true;
        }
        require(refused, "a stream refused under the default limit is refused without a limit");
        return;
    }
    require(gzipDecompress(input, SIZE_MAX) == out, "no limit inflates the same bytes");
    // The limit is inclusive: with 4 bytes of output, 4 must pass and 3 must be refused.
    require(gzipDecompress(input, out.size()) == out, "a limit of exactly the size inflates the same bytes");
    // For empty output, size() - 1 would wrap to the largest size and act as no limit at all.
    if (!out.empty()) {
        bool refused = false;
        try {
            gzipDecompress(input, out.size() - 1);
        } catch (const GzipError&) {
            refused = true;
        }
        require(refused, "a limit below the size refuses");
    }
    // Inputs that inflate a thousandfold are common here; compressing megabytes teaches nothing new.
    if (out.size() <= (std::size_t{1} << 16))
        require(gzipDecompress(gzipCompress(out, 1)) == out, "inflated bytes survive compression");
    // When no marked copy is returned, there is nothing to check.
    if (const auto marked = gzipWithExtraSubfield(input, 'V', 'w', "12345678")) {
        require(gzipExtraSubfield(*marked, 'V', 'w') == "12345678", "an added subfield is found");
        require(gzipDecompress(*marked) == out, "an added subfield leaves the contents alone");
    }
}

std::vector<std::string> gzipSeeds()
{
    const std::string text = sampleMapText();
    // The joined pair is one stream of two gzip members, and the run of 5000 equal bytes starts
    // from a high compression ratio.
    return {gzipCompress(text), gzipCompress(""), gzipCompress("ab") + gzipCompress("cd"),
            gzipCompress(std::string(5000, 'q'), 9), gzipCompress(text, 1)};
}

void checkBase64(std::string_view input)
{
    // Re-encoding must give back the exact input. "Zg==" is "f", while "Zh==" differs only in
    // unused bits and would hold the same byte, so accepting it would fail this check.
    if (const auto decoded = base64Decode(input))
        require(base64Encode(*decoded) == input, "decoding accepts canonical text only");
    require(base64Decode(base64Encode(input)) == std::string(input), "encoded bytes decode back");
}

std::vector<std::string> base64Seeds()
{
    // Lengths 1, 2 and 3 give two, one and no padding characters. The binary seed states its
    // length because it begins with a zero byte.
    return {base64Encode(""), base64Encode("f"), base64Encode("fo"), base64Encode("foo"),
            base64Encode(std::string("\0\xff\x10\x80", 4)), base64Encode(gzipCompress("embedded font"))};
}

} // namespace vel::fuzz
