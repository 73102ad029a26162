#pragma once

#include <string>

namespace vel {

// Process-wide station-label typography, read by label geometry, painters and exporters that have no
// access to the open document. Only CanvasStateProvider writes them (UI thread).
inline double kStationLabelFontSize = 11.0;
inline double kFixedStationLabelSubtitleFontSize = 9.0;
inline double kStationLabelSubtitleFontScale = 9.0 / 11.0;
inline bool kStationLabelSubtitleScalesWithLabel = true;
inline std::string kStationLabelFontFamily = "Inter";

// The subtitle size in effect: scaled from the label size while the subtitle follows it, else fixed.
inline double kStationLabelSubtitleFontSize()
{
    return kStationLabelSubtitleScalesWithLabel ? kStationLabelFontSize * kStationLabelSubtitleFontScale
                                                : kFixedStationLabelSubtitleFontSize;
}

} // namespace vel
