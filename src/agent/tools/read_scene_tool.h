#pragma once

// The model's snapshot of the track: lines, stations and segments (in pages), the canvas settings and the
// hidden track items. A second call without paging on an unchanged map answers with a short stub.

#include "agent/agent_tool.h"
#include "models/metro_line.h"
#include "models/segments/base_segment.h"
#include "models/station_data.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vel {

class SceneSerializer {
public:
    // "activeLineId", "lines", "stations", "segments", in this order.
    static std::vector<json::Member> serialize(std::int64_t activeLineId, const std::vector<MetroLinePtr>& lines,
                                               std::span<const SegmentPtr> segments,
                                               std::span<const StationDataPtr> stations);
    // A station's compact object: optional keys only where they differ from their defaults.
    static json::Value stationJson(const StationData& station);
};

class ReadSceneTool : public AgentTool {
public:
    static constexpr std::int64_t kDefaultStationLimit = 300;
    static constexpr std::int64_t kDefaultSegmentLimit = 400;

    std::string name() const override { return "read_scene"; }
    json::Value schema() const override;
    UiFuture<AgentToolResult> run(AgentToolContext& context, const json::Value& arguments) override;
    void resetDedup() override { lastRevision_.reset(); }

private:
    // The store's revision at the last complete snapshot sent without paging.
    std::optional<std::int64_t> lastRevision_;
};

} // namespace vel
