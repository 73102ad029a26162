/*
 * Turns a node id back into the point written in it: "node_-5_12.5" gives (-5, 12.5), while an id
 * of another shape gives the origin.
 */
#include "pages/map/canvas/state/canvas_view_state.h"

#include <charconv>

namespace vel {
namespace {

double parseCoordinate(std::string_view text)
{
    // std::from_chars rejects a leading plus sign, so one is removed first.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must parse: "12px" gives 0, not 12.
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return 0.0;
    return value;
}

} // namespace

Point _offsetFromNodeIdCanvas(std::string_view id)
{
    constexpr std::string_view prefix = "node_";
    if (!id.starts_with(prefix))
        return {};
    const std::string_view rest = id.substr(prefix.size());
    const std::size_t k = rest.find('_');
    if (k == std::string_view::npos || k == 0 || k + 1 == rest.size())
        return {};
    return {parseCoordinate(rest.substr(0, k)), parseCoordinate(rest.substr(k + 1))};
}

} // namespace vel
