#include "json/format_double.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace vel::json {

void appendDouble(std::string& out, double value)
{
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-Infinity" : "Infinity";
        return;
    }
    if (value == 0.0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    // Whole numbers below 2^53 are exact as integers: the common case of grid coordinates.
    if (std::fabs(value) < 9007199254740992.0 && value == std::trunc(value)) {
        char ibuf[24];
        auto r = std::to_chars(ibuf, ibuf + sizeof ibuf, static_cast<long long>(value));
        out.append(ibuf, r.ptr);
        out += ".0";
        return;
    }
    // Shortest round-trip digits in scientific form: d[.ddd]e±xx.
    char buf[64];
    auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const char* p = buf;
    const char* end = result.ptr;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    char digits[32];
    int k = 0;
    while (p < end && *p != 'e') {
        if (*p != '.')
            digits[k++] = *p;
        ++p;
    }
    int exponent = 0;
    if (p < end)
        std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
    // ECMAScript's layout: value = 0.d1..dk × 10^n.
    const int n = exponent + 1;
    if (k <= n && n <= 21) {
        out.append(digits, k);
        out.append(static_cast<std::size_t>(n - k), '0');
        out += ".0";
    } else if (0 < n && n <= 21) {
        out.append(digits, n);
        out += '.';
        out.append(digits + n, k - n);
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out.append(digits, k);
    } else {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out.append(digits + 1, k - 1);
        }
        out += 'e';
        const int e = n - 1;
        out += e < 0 ? '-' : '+';
        char ebuf[8];
        auto r = std::to_chars(ebuf, ebuf + sizeof ebuf, std::abs(e));
        out.append(ebuf, r.ptr);
    }
}

std::string formatDouble(double value)
{
    std::string out;
    appendDouble(out, value);
    return out;
}

} // namespace vel::json
