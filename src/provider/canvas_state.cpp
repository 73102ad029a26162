/*
 * Holds a document's canvas settings and label typography and tells listeners about changes. Each
 * setter stores through one helper that reports whether the value differed, and notifies only
 * then. Label setters first write the accepted value to a process-wide variable, so listeners that
 * read it during the notification see the new one. Several states can exist, and the last to write
 * owns those variables until another one mirrors its own.
 */
#include "provider/canvas_state.h"

#include "models/fonts/custom_font_registry.h"
#include "models/station_label_constants.h"

#include <algorithm>
#include <cmath>

namespace vel {

namespace {

// The ratio of the default sizes, 9 and 11, so a scaled subtitle starts at the same size as a
// fixed one. The header repeats it as the field's initial value.
constexpr double kDefaultSubtitleScale = 9.0 / 11.0;

int snapDimension(int cells)
{
    // Divides as double because integer division would always round down: 302 becomes 300 and 303
    // becomes 305.
    const double snapped = std::round(static_cast<double>(cells) / 5.0) * 5.0;
    // Both limits are multiples of 5, so clamping keeps the result on the grid. Zero and negative
    // sizes become 5.
    return static_cast<int>(std::clamp(snapped, 5.0, 1000.0));
}

} // namespace

CanvasStateProvider::CanvasStateProvider(CustomFontCheck isKnownCustomFont)
    : isKnownCustomFont_(std::move(isKnownCustomFont))
{
    // Guarantees that the check can be called, since an empty std::function would throw in
    // setStationLabelFontFamily. The registry is asked at each call, so fonts registered later
    // count too.
    if (!isKnownCustomFont_)
        isKnownCustomFont_ = [](const std::string& family) { return CustomFontRegistry::instance().isKnown(family); };
}

template <typename T>
bool CanvasStateProvider::store(T& field, const T& value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

void CanvasStateProvider::setShowGrid(bool value)
{
    if (store(showGrid_, value))
        notifyListeners();
}

void CanvasStateProvider::setShowWatermark(bool value)
{
    if (store(showWatermark_, value))
        notifyListeners();
}

void CanvasStateProvider::setGridZLevel(int value)
{
    if (store(gridZLevel_, value))
        notifyListeners();
}

void CanvasStateProvider::setCanvasUnbounded(bool value)
{
    if (store(canvasUnbounded_, value))
        notifyListeners();
}

void CanvasStateProvider::setCanvasWidth(int cells)
{
    if (store(canvasWidth_, cells))
        notifyListeners();
}

void CanvasStateProvider::setCanvasHeight(int cells)
{
    if (store(canvasHeight_, cells))
        notifyListeners();
}

void CanvasStateProvider::normalizeCanvasBounds()
{
    const int width = snapDimension(canvasWidth_);
    const int height = snapDimension(canvasHeight_);
    if (width == canvasWidth_ && height == canvasHeight_)
        return;
    // Both fields are set before the one notification, so no listener sees one side snapped and
    // the other not.
    canvasWidth_ = width;
    canvasHeight_ = height;
    notifyListeners();
}

void CanvasStateProvider::setStationLabelFontSize(double size)
{
    // NaN would pass through std::clamp and, being unequal to itself, would count as a change on
    // every call.
    if (!std::isfinite(size))
        return;
    const double clamped = std::clamp(size, 4.0, 24.0);
    // Written even when the field is unchanged, because another state may have overwritten it.
    kStationLabelFontSize = clamped;
    if (store(stationLabelFontSize_, clamped))
        notifyListeners();
}

void CanvasStateProvider::setStationLabelSubtitleFontSize(double size)
{
    if (!std::isfinite(size))
        return;
    const double clamped = std::clamp(size, 4.0, 24.0);
    kFixedStationLabelSubtitleFontSize = clamped;
    if (store(stationLabelSubtitleFontSize_, clamped))
        notifyListeners();
}

void CanvasStateProvider::setStationLabelSubtitleFontScale(double scale)
{
    if (!std::isfinite(scale))
        return;
    const double clamped = std::clamp(scale, 0.1, 2.0);
    kStationLabelSubtitleFontScale = clamped;
    if (store(stationLabelSubtitleFontScale_, clamped))
        notifyListeners();
}

void CanvasStateProvider::setStationLabelSubtitleScalesWithLabel(bool value)
{
    kStationLabelSubtitleScalesWithLabel = value;
    if (store(stationLabelSubtitleScalesWithLabel_, value))
        notifyListeners();
}

void CanvasStateProvider::setStationLabelFontFamily(const std::string& family)
{
    const bool builtIn = std::find(kBuiltInLabelFontFamilies.begin(), kBuiltInLabelFontFamilies.end(), family)
        != kBuiltInLabelFontFamilies.end();
    // Checked only at this moment, so a document's embedded fonts must be registered before its
    // family is set, or "Inter" is stored instead.
    const bool known = builtIn || isKnownCustomFont_(family);
    const std::string accepted = known ? family : std::string("Inter");
    kStationLabelFontFamily = accepted;
    if (store(stationLabelFontFamily_, accepted))
        notifyListeners();
}

void CanvasStateProvider::mirrorLabelTypography() const
{
    kStationLabelFontSize = stationLabelFontSize_;
    kFixedStationLabelSubtitleFontSize = stationLabelSubtitleFontSize_;
    kStationLabelSubtitleFontScale = stationLabelSubtitleFontScale_;
    kStationLabelSubtitleScalesWithLabel = stationLabelSubtitleScalesWithLabel_;
    kStationLabelFontFamily = stationLabelFontFamily_;
}

void CanvasStateProvider::reset()
{
    // Assigns the fields directly, because going through the setters could notify once per field.
    showGrid_ = true;
    showWatermark_ = true;
    gridZLevel_ = -1;
    canvasUnbounded_ = false;
    canvasWidth_ = 300;
    canvasHeight_ = 300;
    stationLabelFontSize_ = 11.0;
    stationLabelSubtitleFontSize_ = 9.0;
    stationLabelSubtitleFontScale_ = kDefaultSubtitleScale;
    stationLabelSubtitleScalesWithLabel_ = true;
    stationLabelFontFamily_ = "Inter";
    kStationLabelFontSize = 11.0;
    kFixedStationLabelSubtitleFontSize = 9.0;
    kStationLabelSubtitleFontScale = kDefaultSubtitleScale;
    kStationLabelSubtitleScalesWithLabel = true;
    kStationLabelFontFamily = "Inter";
    notifyListeners();
}

} // namespace vel
