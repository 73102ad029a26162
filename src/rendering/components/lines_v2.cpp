#include "rendering/components/lines_v2.h"

namespace vel {

void _drawLinesV2PaddingOnly(const CanvasPainter&, DrawTarget&, const PaintFrame&, const SegmentsByLineZ&)
{
    // Nothing yet: the line composition fills this in.
}

void _drawLinesV2(const CanvasPainter&, DrawTarget&, const PaintFrame&, bool, bool, V2TileKey, const SegmentsByLineZ&,
    const std::vector<int>&)
{
    // Nothing yet: the line composition fills this in.
}

} // namespace vel
