#pragma once

#include "core/change_notifier.h"

#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace vel {

// Label families that need no embedded font.
inline constexpr std::array<std::string_view, 7> kBuiltInLabelFontFamilies = {
    "Inter", "Roboto", "Montserrat", "Work Sans", "Rubik", "Space Grotesk", "Geist",
};

// The map's canvas settings and station-label typography. Part of the document: loading, undo and redo set
// them back through the setters. The typography is mirrored into the process-wide label values.
class CanvasStateProvider : public ChangeNotifier {
public:
    // Answers whether a family names a font embedded in some document (registered under its font id).
    using CustomFontCheck = std::function<bool(const std::string&)>;

    // Without a check the process-wide custom font registry answers.
    explicit CanvasStateProvider(CustomFontCheck isKnownCustomFont = {});

    bool showGrid() const { return showGrid_; }
    bool showWatermark() const { return showWatermark_; }
    int gridZLevel() const { return gridZLevel_; }
    bool canvasUnbounded() const { return canvasUnbounded_; }
    int canvasWidth() const { return canvasWidth_; }
    int canvasHeight() const { return canvasHeight_; }
    double stationLabelFontSize() const { return stationLabelFontSize_; }
    double stationLabelSubtitleFontSize() const { return stationLabelSubtitleFontSize_; }
    double stationLabelSubtitleFontScale() const { return stationLabelSubtitleFontScale_; }
    bool stationLabelSubtitleScalesWithLabel() const { return stationLabelSubtitleScalesWithLabel_; }
    const std::string& stationLabelFontFamily() const { return stationLabelFontFamily_; }

    void setShowGrid(bool value);
    void setShowWatermark(bool value);
    void setGridZLevel(int value);
    void setCanvasUnbounded(bool value);
    // Stored as given; normalizeCanvasBounds brings them into range.
    void setCanvasWidth(int cells);
    void setCanvasHeight(int cells);
    // Snaps both dimensions to multiples of 5 within 5..1000; notifies once when either changes.
    void normalizeCanvasBounds();

    // Label setters clamp, always refresh the process-wide value, and notify only on a change.
    // A value that is not finite is ignored: it would make the document unsavable.
    void setStationLabelFontSize(double size);
    void setStationLabelSubtitleFontSize(double size);
    void setStationLabelSubtitleFontScale(double scale);
    void setStationLabelSubtitleScalesWithLabel(bool value);
    // Unknown families become "Inter".
    void setStationLabelFontFamily(const std::string& family);

    // Every field and process-wide value back to its default; always notifies.
    void reset();
    // Writes this state's label typography into the process-wide values again (after another state wrote them).
    void mirrorLabelTypography() const;

private:
    template <typename T>
    bool store(T& field, const T& value);

    CustomFontCheck isKnownCustomFont_;
    bool showGrid_ = true;
    bool showWatermark_ = true;
    int gridZLevel_ = -1;
    bool canvasUnbounded_ = false;
    int canvasWidth_ = 300;
    int canvasHeight_ = 300;
    double stationLabelFontSize_ = 11.0;
    double stationLabelSubtitleFontSize_ = 9.0;
    double stationLabelSubtitleFontScale_ = 9.0 / 11.0;
    bool stationLabelSubtitleScalesWithLabel_ = true;
    std::string stationLabelFontFamily_ = "Inter";
};

} // namespace vel
