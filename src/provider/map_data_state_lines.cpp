/*
 * Keeps the document's metro lines: adding, editing and removing them, choosing the active one and
 * picking colours for new ones. A new line takes the first unused palette colour and, once those
 * are gone, a jittered palette colour drawn from a hash of its id, so the same id and the same
 * used colours give the same result. Removal moves the line's segments and stations, and the
 * active id if needed, over to a remaining line.
 */
#include "provider/map_data_state.h"

#include "provider/valid_text.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vel {

namespace {

// Generated colours keep away from these two reference colours.
constexpr std::uint32_t kReferenceColours[2] = {0xFFE5E5F7u, 0xFFB0B0D8u};

struct Rgb {
    double r, g, b;
};

Rgb fractionsOf(std::uint32_t argb)
{
    const Color c(argb);
    return {c.red() / 255.0, c.green() / 255.0, c.blue() / 255.0};
}

// Euclidean distance with channels from 0 to 1, so black to white is about 1.73; the colour
// thresholds below are on this scale.
double distance(const Rgb& a, const Rgb& b)
{
    return std::sqrt((a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b));
}

// Runs before the store is touched, so a throw leaves the lines unchanged.
void requireFiniteLine(const MetroLine& line, const char* operation)
{
    if (!std::isfinite(line.width) || !std::isfinite(line.padding))
        throw std::invalid_argument(std::string(operation) + ": line width and padding must be finite numbers");
}

} // namespace

// The final mask keeps 31 bits, so the result lies from 0 to 2147483647 and callers can use % on
// it without a negative remainder, which would index before the start of the palette.
std::int64_t MapDataProvider::mixSeed(std::int64_t a, std::int64_t b)
{
    // Two's-complement wrap-around done in unsigned arithmetic; the shifts are arithmetic.
    auto wrap = [](std::uint64_t v) { return static_cast<std::int64_t>(v); };
    std::int64_t h = wrap((static_cast<std::uint64_t>(a) * 0x45D9F3Bull) ^ (static_cast<std::uint64_t>(b) * 0x27D4EB2Dull));
    h ^= h >> 16;
    h = wrap(static_cast<std::uint64_t>(h) * 0x45D9F3Bull);
    return (h ^ (h >> 16)) & 0x7FFFFFFF;
}

std::uint32_t MapDataProvider::generateRandomMetroClassicColor(std::int64_t lineId,
                                                               const std::vector<std::uint32_t>& usedArgb)
{
    constexpr std::int64_t salts[3] = {11, 23, 37};
    for (std::int64_t attempt = 0; attempt < 48; ++attempt) {
        const std::int64_t l = mixSeed(lineId, attempt);
        const Color base(kLinePalette[l % 7]);
        const int baseChannels[3] = {base.red(), base.green(), base.blue()};
        int channels[3];
        for (int c = 0; c < 3; ++c) {
            // The remainder is 0 to 72, so the jitter runs from -36 to 36; a channel of 250 with a
            // jitter of 20 is cut from 270 to 255.
            const std::int64_t jitter = mixSeed(l, salts[c]) % 73 - 36;
            const double value = std::round(baseChannels[c] / 255.0 * 255.0) + static_cast<double>(jitter);
            channels[c] = static_cast<int>(std::clamp(value, 0.0, 255.0));
        }
        const std::uint32_t candidate = Color::fromArgb(255, channels[0], channels[1], channels[2]).argb;
        if (std::find(usedArgb.begin(), usedArgb.end(), candidate) != usedArgb.end())
            continue;
        const Rgb rgb = fractionsOf(candidate);
        const double mean = (rgb.r + rgb.g + rgb.b) / 3.0;
        // The mean channel must lie in 0.35 to 0.72: RGB 200, 40, 60 averages 100 of 255, about
        // 0.39, and passes; 240, 230, 220 averages about 0.90 and is dropped.
        if (mean < 0.35 || mean > 0.72)
            continue;
        if (distance(rgb, fractionsOf(kReferenceColours[0])) < 0.19
            || distance(rgb, fractionsOf(kReferenceColours[1])) < 0.19)
            continue;
        const bool tooClose = std::any_of(usedArgb.begin(), usedArgb.end(),
                                          [&](std::uint32_t used) { return distance(rgb, fractionsOf(used)) < 0.16; });
        if (tooClose)
            continue;
        return candidate;
    }
    // After 48 rejected draws a palette colour is returned without the tests above, so it may
    // repeat a used one.
    return kLinePalette[mixSeed(lineId, 97) % 7];
}

std::int64_t MapDataProvider::nextFreeLineId() const
{
    if (metroLines.empty())
        return 0;
    // Starts from a real id rather than 0, so negative ids work too: -5 and -3 give -2. Gaps are
    // not refilled: 0, 2 and 5 give 6.
    std::int64_t highest = metroLines.front()->id;
    for (const MetroLinePtr& line : metroLines)
        highest = std::max(highest, line->id);
    return highest + 1;
}

void MapDataProvider::addMetroLine(const MetroLinePtr& line)
{
    requireFiniteLine(*line, "addMetroLine");
    metroLines.push_back(withValidText(line));
    notifyListeners();
}

void MapDataProvider::addNewMetroLineWithPalette()
{
    const std::int64_t id = nextFreeLineId();
    std::vector<std::uint32_t> used;
    used.reserve(metroLines.size());
    for (const MetroLinePtr& line : metroLines)
        used.push_back(line->color.argb);
    std::optional<std::uint32_t> colour;
    for (std::uint32_t candidate : kLinePalette) {
        if (std::find(used.begin(), used.end(), candidate) == used.end()) {
            colour = candidate;
            break;
        }
    }
    auto line = std::make_shared<MetroLine>();
    line->id = id;
    line->name = "Line " + std::to_string(metroLines.size() + 1);
    line->color = Color(colour ? *colour : generateRandomMetroClassicColor(id, used));
    line->style = LineStyle::single;
    line->width = 10;
    line->padding = 5;
    metroLines.push_back(std::move(line));
    activeLineId = id;
    notifyListeners();
}

void MapDataProvider::updateMetroLine(const MetroLinePtr& line)
{
    requireFiniteLine(*line, "updateMetroLine");
    for (MetroLinePtr& existing : metroLines) {
        if (existing->id == line->id) {
            existing = withValidText(line);
            notifyListeners();
            return;
        }
    }
}

bool MapDataProvider::removeMetroLine(std::int64_t lineId)
{
    // The last line can't be removed, since its segments and stations need another line to move
    // to.
    if (metroLines.size() < 2)
        return false;
    const auto doomed = std::find_if(metroLines.begin(), metroLines.end(),
                                     [&](const MetroLinePtr& line) { return line->id == lineId; });
    if (doomed == metroLines.end())
        return false;
    const auto target = std::find_if(metroLines.begin(), metroLines.end(),
                                     [&](const MetroLinePtr& line) { return line->id != lineId; });
    // The id is copied because erase invalidates target when it lies behind doomed.
    const std::int64_t targetId = (*target)->id;
    metroLines.erase(doomed);

    for (SegmentPtr& segment : segments) {
        if (segment->lineId() == lineId)
            segment = segment->copyWith(SegmentChanges{.lineId = targetId});
    }
    for (StationDataPtr& station : stations) {
        const auto refers = [&](const std::vector<std::int64_t>& ids) {
            return std::find(ids.begin(), ids.end(), lineId) != ids.end();
        };
        if (!refers(station->lineIds) && !refers(station->excludedLineIds))
            continue;
        std::vector<std::int64_t> lineIds;
        for (std::int64_t id : station->lineIds) {
            // The removed id becomes the target's, and the search below drops duplicates: removing
            // 1 with target 2 turns 1, 2, 3 into 2, 3.
            const std::int64_t mapped = id == lineId ? targetId : id;
            if (std::find(lineIds.begin(), lineIds.end(), mapped) == lineIds.end())
                lineIds.push_back(mapped);
        }
        std::vector<std::int64_t> excluded;
        for (std::int64_t id : station->excludedLineIds) {
            // Exclusions are dropped, not moved: excluding the removed line says nothing about the
            // one that takes over.
            if (id != lineId)
                excluded.push_back(id);
        }
        StationData::Changes changes;
        changes.lineIds = std::move(lineIds);
        changes.excludedLineIds = std::move(excluded);
        station = station->copyWith(changes);
    }
    if (activeLineId == lineId)
        activeLineId = targetId;
    notifyListeners();
    return true;
}

void MapDataProvider::setActiveLineId(std::int64_t lineId)
{
    if (activeLineId == lineId)
        return;
    activeLineId = lineId;
    notifyListeners();
}

} // namespace vel
