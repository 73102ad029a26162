/*
 * Turns SVG path text into a DrawPath in two steps: tokenise cuts the text into command letters
 * and numbers, then parseSvgPathD walks the tokens with one index, carrying the current command
 * from one round to the next. Text it cannot read ends in an SvgPathFormatError, and the partly
 * built path is dropped. The built-in pictogram goes through the same parser once and is then
 * handed out by reference.
 */
#include "rendering/stations/icon_paths.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <vector>

namespace vel {

// The pieces join into one string, so a piece that ends in a number needs its closing space:
// without it 14.028 and 4.315 would fuse into 14.0284.315, which parseNumber rejects.
const char* const kAccessibilityIconPathData =
    "M15.486 2.069 C 14.947 2.215,14.462 2.608,14.225 3.090 C 14.042 3.464,14.000 3.664,14.018 4.079 C 14.028 "
    "4.315,14.052 4.487,14.095 4.620 C 14.284 5.204,14.795 5.714,15.373 5.897 C 15.946 6.079,16.607 "
    "5.999,17.070 5.691 C 17.263 5.563,17.537 5.292,17.668 5.100 C 17.999 4.616,18.085 3.964,17.897 3.373 C "
    "17.714 2.794,17.202 2.282,16.620 2.096 C 16.330 2.003,15.778 1.990,15.486 2.069 M7.828 4.021 C 7.527 "
    "4.070,7.469 4.121,5.772 5.825 C 4.735 6.867,4.131 7.495,4.099 7.566 C 4.012 7.759,3.982 7.993,4.022 "
    "8.184 C 4.068 8.410,4.138 8.540,4.295 8.699 C 4.611 9.016,5.111 9.088,5.490 8.871 C 5.548 8.838,6.176 "
    "8.232,6.886 7.525 L 8.177 6.239 10.116 7.296 L 12.054 8.353 11.408 9.314 C 11.052 9.843,10.757 "
    "10.280,10.752 10.286 C 10.747 10.292,10.624 10.268,10.479 10.233 C 9.975 10.110,9.704 10.075,9.120 "
    "10.059 C 8.287 10.037,7.635 10.138,6.937 10.398 C 6.327 10.626,6.146 10.754,5.993 11.064 C 5.907 "
    "11.239,5.895 11.293,5.895 11.504 C 5.895 11.701,5.909 11.775,5.973 11.910 C 6.118 12.217,6.362 "
    "12.410,6.696 12.478 C 6.912 12.523,7.101 12.490,7.453 12.348 C 7.744 12.231,7.962 12.164,8.197 12.118 C "
    "9.933 11.782,11.684 12.614,12.506 14.165 C 12.979 15.056,13.088 16.016,12.837 17.081 C 12.732 "
    "17.528,12.737 17.653,12.868 17.931 C 12.982 18.172,13.197 18.361,13.453 18.445 C 13.562 18.481,13.691 "
    "18.510,13.739 18.510 C 14.050 18.510,14.426 18.312,14.581 18.068 C 14.692 17.894,14.769 17.650,14.867 "
    "17.169 C 15.064 16.194,14.993 15.125,14.665 14.136 C 14.597 13.934,14.547 13.764,14.554 13.759 C 14.578 "
    "13.739,17.787 13.217,17.800 13.231 C 17.807 13.239,17.632 14.501,17.411 16.035 C 16.965 19.131,16.963 "
    "19.153,17.113 19.449 C 17.260 19.738,17.496 19.912,17.837 19.982 C 18.293 20.075,18.811 19.763,18.944 "
    "19.314 C 18.969 19.230,19.220 17.545,19.502 15.569 C 19.971 12.286,20.012 11.961,19.982 11.815 C 19.885 "
    "11.350,19.477 11.010,19.014 11.010 C 18.934 11.010,17.654 11.212,16.170 11.460 C 14.686 11.707,13.442 "
    "11.910,13.407 11.910 C 13.369 11.910,13.259 11.831,13.139 11.718 C 13.027 11.612,12.847 11.455,12.739 "
    "11.369 L 12.543 11.212 13.389 9.958 C 14.373 8.500,14.421 8.424,14.464 8.265 C 14.554 7.935,14.425 "
    "7.483,14.180 7.272 C 14.053 7.162,8.617 4.176,8.370 4.080 C 8.198 4.014,8.003 3.993,7.828 4.021 M4.003 "
    "13.526 C 3.852 13.565,3.602 13.715,3.508 13.822 C 3.374 13.975,3.286 14.173,3.200 14.520 C 2.989 "
    "15.369,2.966 16.292,3.135 17.109 C 3.473 18.747,4.353 20.053,5.745 20.985 C 7.086 21.882,8.903 "
    "22.189,10.477 21.782 C 11.119 21.616,11.618 21.402,11.819 21.208 C 12.015 21.017,12.105 20.797,12.105 "
    "20.505 C 12.104 20.083,11.907 19.774,11.524 19.594 C 11.383 19.528,11.315 19.515,11.115 19.517 C 10.907 "
    "19.519,10.835 19.536,10.575 19.641 C 10.001 19.873,9.619 19.951,9.044 19.952 C 7.903 19.955,6.934 "
    "19.546,6.148 18.730 C 5.480 18.036,5.120 17.233,5.040 16.259 C 5.006 15.846,5.044 15.433,5.161 14.935 C "
    "5.269 14.479,5.265 14.342,5.139 14.075 C 4.983 13.744,4.661 13.530,4.296 13.512 C 4.186 13.507,4.054 "
    "13.513,4.003 13.526";

namespace {

// Other letters, lower case included, are not commands: after a command they reach parseNumber and
// fail there as numbers.
bool isCommand(std::string_view token)
{
    return token.size() == 1 && (token[0] == 'M' || token[0] == 'L' || token[0] == 'C' || token[0] == 'Z');
}

bool isSeparator(char c)
{
    // The cast matters because isspace is undefined for a negative char, which bytes beyond ASCII
    // can be.
    return c == ',' || std::isspace(static_cast<unsigned char>(c));
}

// A command letter touching its first number gets a space after it, then the text is split at runs of
// white space and commas.
std::vector<std::string> tokenise(std::string_view text)
{
    std::string spaced;
    spaced.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        spaced += c;
        // M7.828 becomes M 7.828 and so two tokens. Only the side after the letter is opened: in
        // 5C the number and the letter stay one token, which parseNumber rejects.
        if ((c == 'M' || c == 'L' || c == 'C' || c == 'Z') && i + 1 < text.size()) {
            const char next = text[i + 1];
            if (std::isdigit(static_cast<unsigned char>(next)) || next == '.' || next == '-')
                spaced += ' ';
        }
    }
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < spaced.size()) {
        while (i < spaced.size() && isSeparator(spaced[i]))
            ++i;
        const std::size_t start = i;
        while (i < spaced.size() && !isSeparator(spaced[i]))
            ++i;
        // Start equals i only when the text ends in separators; the check keeps an empty token out
        // of the list.
        if (i > start)
            tokens.emplace_back(spaced, start, i - start);
    }
    return tokens;
}

double parseNumber(const std::string& token)
{
    std::string_view digits(token);
    // from_chars accepts a leading minus but not a plus, so +1.5 is read as 1.5 once the sign is
    // off.
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    double value = 0;
    // from_chars reports success even when it stops early, as at the second point of 1.2.3, so the
    // end pointer is compared as well. It also reads inf and nan, which the finite check turns
    // away.
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole token must be one finite decimal number.
    if (digits.empty() || result.ec != std::errc() || result.ptr != digits.data() + digits.size() || !std::isfinite(value))
        throw SvgPathFormatError("Invalid double: '" + token + "'");
    return value;
}

} // namespace

DrawPath parseSvgPathD(std::string_view pathData)
{
    const std::vector<std::string> tokens = tokenise(pathData);
    DrawPath path;
    std::size_t next = 0;
    // Takes the next token whatever it is, so a command letter that comes before the current
    // command has all its numbers fails in parseNumber.
    const auto readNum = [&]() {
        if (next >= tokens.size())
            throw SvgPathFormatError("parseSvgPathD: ran out of numbers mid-command in '" + std::string(pathData) + "'");
        return parseNumber(tokens[next++]);
    };
    char command = 0;
    while (next < tokens.size()) {
        // A number here leaves next alone and repeats the command in force: C followed by twelve
        // numbers draws two curves. A command of 0 means that none is in force.
        if (isCommand(tokens[next]))
            command = tokens[next++][0];
        else if (command == 0)
            throw SvgPathFormatError("parseSvgPathD: no command to start with '" + tokens[next] + "' in '"
                                     + std::string(pathData) + "'");
        switch (command) {
        case 'M': {
            // Read into named values one after the other, because C++ does not fix the order in
            // which the arguments of a call are evaluated.
            const double x = readNum();
            const double y = readNum();
            path.moveTo(x, y);
            // Further pairs draw lines.
            command = 'L';
            break;
        }
        case 'L': {
            const double x = readNum();
            const double y = readNum();
            path.lineTo(x, y);
            break;
        }
        case 'C': {
            const double x1 = readNum();
            const double y1 = readNum();
            const double x2 = readNum();
            const double y2 = readNum();
            const double x3 = readNum();
            const double y3 = readNum();
            path.cubicTo(x1, y1, x2, y2, x3, y3);
            break;
        }
        default: // 'Z': the next token must name a command again
            path.close();
            // Without this reset a number after Z would run the Z case again without using up a
            // token, and the loop would never end.
            command = 0;
            break;
        }
    }
    return path;
}

const DrawPath& lucideAccessibilityIconPath()
{
    // Built once even when several threads ask first at the same time; the fill type is set inside
    // the initialiser because the path is const afterwards.
    static const DrawPath path = [] {
        DrawPath parsed = parseSvgPathD(kAccessibilityIconPathData);
        // Under even-odd a region enclosed by two outlines is left open whichever way they run, so
        // the direction of the subpaths does not matter.
        parsed.setFillType(PathFillType::evenOdd);
        return parsed;
    }();
    return path;
}

} // namespace vel
