/*
 * Formats a double in fixed notation in a local buffer and trims it there, so the output string
 * only receives the finished number.
 */
#include "rendering/export/plain_number.h"

#include "core/debug_log.h"

#include <charconv>
#include <cmath>

namespace vel {

void appendPlainNumber(std::string& out, double value, int decimals, std::string_view writer)
{
    if (!std::isfinite(value)) {
        char raw[64];
        const auto shown = std::to_chars(raw, raw + sizeof raw, value);
        debugLog(std::string(writer) + ": non-finite value (" + std::string(raw, shown.ptr)
                 + ") in output, writing 0 instead");
        out += '0';
        return;
    }
    // The largest double written in fixed notation has 309 digits.
    char buffer[400];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // Reached when so many decimals are asked for that the text outgrows the buffer.
    if (error != std::errc()) {
        out += '0';
        return;
    }
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    // Without a point the zeros are significant: 100 must not become 1.
    if (text.find('.') != std::string_view::npos) {
        while (text.back() == '0')
            text.remove_suffix(1);
        if (text.back() == '.')
            text.remove_suffix(1);
    }
    // Small negatives round to this: -0.001 at two decimals is "-0.00", trimmed to "-0".
    if (text == "-0" || text.empty())
        text = "0";
    out += text;
}

} // namespace vel
