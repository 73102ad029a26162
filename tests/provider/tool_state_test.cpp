/*
 * Runs one ToolStateProvider through a table of steps to check that listeners hear about real
 * changes only.
 */
#include "provider/tool_state.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

TEST(ToolState, NotifiesOnlyOnChange)
{
    ToolStateProvider tools(MapTool::line);
    int notified = 0;
    Subscription sub = tools.addListener([&] { ++notified; });
    EXPECT_EQ(tools.activeTool(), MapTool::line);
    EXPECT_FALSE(tools.pickingActiveLine());

    struct Step {
        MapTool tool;
        bool picking;
        int notifiedAfter;
    };
    // The last column is a running total, so the order of rows matters. Both setters run in each
    // step and notify separately: the delete_ row changes tool and picking, taking the count from
    // 2 to 4.
    const Step steps[] = {
        {MapTool::line, false, 0},
        {MapTool::select, false, 1},
        {MapTool::select, true, 2},
        {MapTool::select, true, 2},
        {MapTool::delete_, false, 4},
        {MapTool::none, false, 5},
    };
    for (const Step& step : steps) {
        tools.setActiveTool(step.tool);
        tools.setPickingActiveLine(step.picking);
        EXPECT_EQ(tools.activeTool(), step.tool);
        EXPECT_EQ(tools.pickingActiveLine(), step.picking);
        EXPECT_EQ(notified, step.notifiedAfter);
    }
}

} // namespace
} // namespace vel
