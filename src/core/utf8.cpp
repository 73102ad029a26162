#include "core/utf8.h"

#include "json/slices.h"
#include "json/utf8_step.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace vel {

namespace {

bool isValidUtf8InOnePass(std::string_view text) noexcept;

// A big text is checked in slices side by side. A slice boundary is moved back past continuation bytes
// (at most three) so that no character is split; a longer run is malformed, and the slice it starts is
// then found so.
bool isValidUtf8InSlices(std::string_view text) noexcept
{
    constexpr std::size_t kSlices = 4;
    std::size_t cuts[kSlices + 1] = {0};
    cuts[kSlices] = text.size();
    for (std::size_t k = 1; k < kSlices; ++k) {
        std::size_t at = std::max(cuts[k - 1], text.size() / kSlices * k);
        for (int back = 0; back < 3 && at > cuts[k - 1] && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; ++back)
            --at;
        cuts[k] = at;
    }
    std::atomic<bool> good{true};
    try {
        json::detail::runInSlices(kSlices, kSlices, [&](std::size_t k, std::size_t, std::size_t) {
            if (good && !isValidUtf8InOnePass(text.substr(cuts[k], cuts[k + 1] - cuts[k])))
                good = false;
        });
    } catch (...) {
        return isValidUtf8InOnePass(text);
    }
    return good;
}

} // namespace

bool isValidUtf8(std::string_view text) noexcept
{
    constexpr std::size_t kSlicedFrom = std::size_t{4} << 20;
    return text.size() >= kSlicedFrom ? isValidUtf8InSlices(text) : isValidUtf8InOnePass(text);
}

namespace {

bool isValidUtf8InOnePass(std::string_view text) noexcept
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // ASCII runs are the common case.
        while (i + 8 <= n) {
            std::uint64_t chunk;
            __builtin_memcpy(&chunk, s + i, 8);
            if (chunk & 0x8080808080808080ull)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        const json::Utf8Step step = json::utf8Step(s + i, n - i);
        if (!step.valid)
            return false;
        i += step.length;
    }
    return true;
}

} // namespace

std::string validUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < n;) {
        const json::Utf8Step step = json::utf8Step(s + i, n - i);
        if (!step.valid) {
            out.append(text.data() + runStart, i - runStart);
            out += kReplacementCharacter;
            runStart = i + step.length;
        }
        i += step.length;
    }
    out.append(text.data() + runStart, n - runStart);
    return out;
}

} // namespace vel
