/*
 * Builds the canvas settings side panel and keeps it in step with the canvas and map providers.
 * Edits go from a widget straight to a provider setter; the provider's listener then schedules a
 * refresh, which brings the new values back into the widgets. A refresh rebuilds the widgets only
 * when the shape changes, meaning the two settings that decide which fields exist or can be
 * edited, and otherwise just updates them. Collapsed sections and the glyphs panel outlive a
 * rebuild. Fields are flushed before they go, so that typed text is not lost.
 */
#include "pages/blender/blender_canvas_panel.h"

#include "pages/professional/widgets/object_properties_panel.h"
#include "provider/canvas_state.h"
#include "provider/map_data_state.h"
#include "scripting/prefab_generation_outcome.h"
#include "strale_ui/button.h"
#include "strale_ui/properties.h"
#include "strale_ui/select.h"
#include "strale_ui/selection_controls.h"
#include "widgets/canvas_settings_content.h"
#include "widgets/custom_fonts_dialog.h"
#include "widgets/custom_glyphs_dialog.h"

#include <QMetaObject>

#include <cmath>

namespace vel {
namespace {

using inspector::ValueField;

constexpr double kFieldScrub = 0.05;
constexpr int kDimensionMin = 5;
constexpr int kDimensionMax = 1000;
constexpr double kZLimit = 1'000'000.0;
constexpr double kDefaultSubtitleScale = 9.0 / 11.0;

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. The value must already fit an
// int.
int rounded(double value) { return static_cast<int>(std::lround(value)); }

CheckboxState stateOf(bool on) { return on ? CheckboxState::checked : CheckboxState::unchecked; }

// A flag row's actions: reset and paste set the flag; without a setter, copy only.
PropertyRowActions flagActions(bool value, std::optional<bool> defaultValue, std::function<void(bool)> set)
{
    PropertyActions<bool> a;
    a.value = value;
    a.typeKey = "bool";
    if (set) {
        a.defaultValue = defaultValue;
        a.onReset = [set](const bool& v) { set(v); };
        a.onPaste = a.onReset;
    }
    return a.erased();
}

// Reset and paste run the same setter; reset hands it the default and paste the pasted number.
PropertyRowActions numberActions(double value, double defaultValue, std::function<void(double)> set)
{
    PropertyActions<double> a;
    a.value = value;
    a.typeKey = "number";
    a.defaultValue = defaultValue;
    a.onReset = [set](const double& v) { set(v); };
    a.onPaste = a.onReset;
    return a.erased();
}

// A number of the canvas state in stored units, shown × factor.
ValueField::Config numberConfig(double value, double min, double max, int decimals, std::function<void(double)> set,
                                double factor = 1.0)
{
    // min and max are in stored units like the value; only the display is multiplied. The same
    // setter runs during a drag and on commit, so the canvas follows the drag.
    ValueField::Config c;
    c.value = value;
    c.min = min;
    c.max = max;
    c.decimals = decimals;
    c.scrubSensitivity = kFieldScrub;
    c.displayFactor = factor;
    c.onLive = set;
    c.onCommit = set;
    return c;
}

} // namespace

BlenderCanvasPanel::BlenderCanvasPanel(CanvasStateProvider& canvas, MapDataProvider& map, FileDialogs* files,
                                       QWidget* parent)
    : BlenderSidePanel("frame", QStringLiteral("Canvas"), 8, 0, parent), canvas_(canvas), map_(map), files_(files)
{
    // Canvas changes are counted because refresh() has no other sign of them. The map needs no
    // counter, since refresh() compares its fonts directly.
    canvasListener_ = canvas_.addListener([this] {
        ++canvasChanges_;
        scheduleRefresh();
    });
    mapListener_ = map_.addListener([this] { scheduleRefresh(); });
    refresh();
}

BlenderCanvasPanel::~BlenderCanvasPanel()
{
    *alive_ = false;
    // The listeners go before the fields are flushed: a flush can commit a value to the canvas,
    // and that change must not schedule a refresh of a panel being destroyed.
    canvasListener_.reset();
    mapListener_.reset();
    for (ValueField* field : {gridZ_.data(), width_.data(), height_.data(), labelSize_.data(), subtitleScale_.data(),
                              subtitleSize_.data()})
        if (field)
            field->flushAndDetach();
}

// The settings that force a rebuild. Unbounded belongs here because the size fields get their
// read-only flag only in build(), and the subtitle flag because it selects which of two fields is
// made.
BlenderCanvasPanel::Shape BlenderCanvasPanel::shape() const
{
    return {!canvas_.canvasUnbounded(), canvas_.stationLabelSubtitleScalesWithLabel()};
}

Select* BlenderCanvasPanel::fontSelect() const { return font_; }
CustomGlyphsPanel* BlenderCanvasPanel::glyphsPanel() const { return glyphs_; }
ValueField* BlenderCanvasPanel::widthField() const { return width_; }
ValueField* BlenderCanvasPanel::heightField() const { return height_; }

PropertiesSection* BlenderCanvasPanel::section(const std::string& key) const
{
    for (const auto& entry : sections_)
        if (entry.first == key)
            return entry.second;
    return nullptr;
}

// Finds a row by its exact visible label. follow() uses the result unchecked for rows that build()
// makes in every shape, so a label changed in one place must be changed in the other.
PropertyRow* BlenderCanvasPanel::row(const QString& label) const
{
    for (const auto& entry : rows_)
        if (entry.first == label)
            return entry.second;
    return nullptr;
}

// Returns null for an unknown label and also for a row holding another widget: "Size" holds a
// group, so its fields are reached through widthField() and heightField().
ValueField* BlenderCanvasPanel::valueField(const QString& label) const
{
    PropertyRow* r = row(label);
    return r ? qobject_cast<ValueField*>(r->value()) : nullptr;
}

Checkbox* BlenderCanvasPanel::checkbox(const QString& label) const
{
    PropertyRow* r = row(label);
    return r ? qobject_cast<Checkbox*>(r->value()) : nullptr;
}

void BlenderCanvasPanel::refresh()
{
    // A map change that leaves the custom fonts alone ends here, as does a repeated refresh with
    // nothing new.
    if (hasBuilt_ && canvasChanges_ == shownCanvasChanges_ && map_.customFonts == shownFonts_)
        return;
    // Recorded before build() runs, so that a change committed by the flush in there still counts
    // as new for the next refresh.
    shownCanvasChanges_ = canvasChanges_;
    shownFonts_ = map_.customFonts;
    if (!hasBuilt_ || !(shape() == built_))
        build();
    follow();
}

void BlenderCanvasPanel::toggle(const std::string& key)
{
    // erase() returns 0 when the key was absent, that is when the section was open, and only then
    // is it inserted.
    if (!collapsed_.erase(key))
        collapsed_.insert(key);
    if (PropertiesSection* s = section(key)) {
        s->setCollapsed(isCollapsed(key));
        s->updateGeometry();
    }
}

// Replaces all sections with new ones for the current shape. The order matters: flush the old
// fields, detach the glyphs panel, drop the old sections, then create. Without the detaching, the
// glyphs panel would be deleted along with its old section.
void BlenderCanvasPanel::build()
{
    ++builds_;
    hasBuilt_ = true;
    built_ = shape();
    // Typed text is committed before its field goes.
    for (ValueField* field : {gridZ_.data(), width_.data(), height_.data(), labelSize_.data(), subtitleScale_.data(),
                              subtitleSize_.data()})
        if (field)
            field->flushAndDetach();
    // The glyphs panel is made once: it keeps its selection and typing across rebuilds.
    if (glyphs_)
        glyphs_->setParent(nullptr);
    for (auto& entry : sections_)
        if (entry.second) {
            // deleteLater() destroys the section only once control is back in the event loop, so
            // it is hidden at once to keep it from showing beside its replacement.
            entry.second->hide();
            entry.second->deleteLater();
        }
    // The lookups return the first match, so entries left from the last build would hide the new
    // ones.
    sections_.clear();
    rows_.clear();
    // The callbacks below capture this reference by reference, which binds them to the provider
    // itself and not to the local name. A local pointer captured the same way would dangle after
    // build() returns.
    CanvasStateProvider& c = canvas_;

    // Every row must be made through this helper to be found by row().
    const auto makeRow = [this](const QString& label, QWidget* value) {
        auto* r = new PropertyRow(label, value);
        r->setLabelFraction(0.4);
        rows_.emplace_back(label, r);
        return r;
    };

    // Grid
    showGrid_ = new Checkbox(stateOf(c.showGrid()), [&c](CheckboxState) { c.setShowGrid(!c.showGrid()); });
    // The limit of a million either way keeps the rounded level well inside an int.
    gridZ_ = new ValueField(numberConfig(c.gridZLevel(), -kZLimit, kZLimit, 0, [&c](double v) { c.setGridZLevel(rounded(v)); }));
    // Has no callback, so this box only displays the setting.
    watermark_ = new Checkbox(stateOf(c.showWatermark()));
    std::vector<QWidget*> grid{makeRow(QStringLiteral("Show grid"), showGrid_), makeRow(QStringLiteral("Grid Z-level"), gridZ_),
                               makeRow(QStringLiteral("Watermark"), watermark_)};

    // Bounds
    unbounded_ = new Checkbox(stateOf(c.canvasUnbounded()), [&c](CheckboxState) { c.setCanvasUnbounded(!c.canvasUnbounded()); });
    // Makes the width or the height field; the setter is passed as a member pointer because the
    // two differ in nothing else but label and value.
    const auto dimension = [&c](const QString& axis, int value, void (CanvasStateProvider::*set)(int)) {
        ValueField::Config config;
        config.axisLabel = axis;
        config.value = value;
        // Clamped before it is rounded: a typed 1e300 must not reach an int.
        config.min = kDimensionMin;
        config.max = kDimensionMax;
        config.decimals = 0;
        config.scrubSensitivity = 2.0;
        config.readOnly = c.canvasUnbounded();
        // Live changes set the size without normalising the bounds; that waits for the end of the
        // drag or the commit.
        config.onLive = [&c, set](double v) { (c.*set)(rounded(v)); };
        config.onDragEnd = [&c] { c.normalizeCanvasBounds(); };
        config.onCommit = [&c, set](double v) {
            (c.*set)(rounded(v));
            c.normalizeCanvasBounds();
        };
        return new ValueField(config);
    };
    width_ = dimension(QStringLiteral("W"), c.canvasWidth(), &CanvasStateProvider::setCanvasWidth);
    height_ = dimension(QStringLiteral("H"), c.canvasHeight(), &CanvasStateProvider::setCanvasHeight);
    std::vector<QWidget*> bounds{makeRow(QStringLiteral("Unbounded"), unbounded_),
                                 makeRow(QStringLiteral("Size"), new ButtonGroup({width_, height_}, Qt::Vertical, true))};

    // Stations
    font_ = stationFontSelect(map_, [&c](const std::string& family) { c.setStationLabelFontFamily(family); });
    // The dialog needs the file dialogs, so without them the button is disabled and the handler
    // does nothing.
    auto* fonts = new IconButton("file-type", [this] {
        if (files_)
            showCustomFontsDialog(this, map_, canvas_, *files_);
    }, IconButton::Options(ButtonVariance::ghost, 1.0, ButtonDensity::compactDensity()));
    fonts->setEnabled(files_ != nullptr);
    fonts_ = fonts;
    font_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* fontRow = new ButtonGroup({font_, fonts}, Qt::Horizontal, false);
    labelSize_ = new ValueField(numberConfig(c.stationLabelFontSize(), 4, 24, 3, [&c](double v) { c.setStationLabelFontSize(v); }));
    subtitleScales_ = new Checkbox(stateOf(c.stationLabelSubtitleScalesWithLabel()), [&c](CheckboxState) {
        c.setStationLabelSubtitleScalesWithLabel(!c.stationLabelSubtitleScalesWithLabel());
    });
    std::vector<QWidget*> stations{makeRow(QStringLiteral("Font"), fontRow), makeRow(QStringLiteral("Label size"), labelSize_),
                                   makeRow(QStringLiteral("Size subtitle by scale"), subtitleScales_)};
    // Both are cleared because only one is made again. The other would still point to its old
    // field, which lives until the event loop deletes it, and follow() would go on updating it.
    subtitleScale_ = nullptr;
    subtitleSize_ = nullptr;
    if (built_.subtitleScales) {
        // Stored as a fraction from 0.1 to 2.0 and shown as 10 to 200 percent: the default 9/11
        // appears as 82 with no decimals.
        ValueField::Config scale = numberConfig(c.stationLabelSubtitleFontScale(), 0.1, 2.0, 0,
                                                [&c](double v) { c.setStationLabelSubtitleFontScale(v); }, 100.0);
        scale.fillRange = std::make_pair(0.0, 100.0);
        scale.suffix = QStringLiteral("%");
        subtitleScale_ = new ValueField(scale);
        stations.push_back(makeRow(QStringLiteral("Subtext scale"), subtitleScale_));
    } else {
        subtitleSize_ = new ValueField(numberConfig(c.stationLabelSubtitleFontSize(), 4, 24, 3,
                                                    [&c](double v) { c.setStationLabelSubtitleFontSize(v); }));
        stations.push_back(makeRow(QStringLiteral("Subtitle size"), subtitleSize_));
    }

    // Glyphs
    if (!glyphs_)
        glyphs_ = new CustomGlyphsPanel(map_, files_);
    // The empty label marks a row that no lookup by a visible name finds.
    PropertyRow* glyphRow = makeRow(QString(), glyphs_);
    glyphRow->setValueOnly(true);

    // The first string is the key under which the collapsed state is kept, separate from the title
    // shown, so a title can change without losing that state.
    const std::pair<const char*, std::pair<QString, std::vector<QWidget*>>> groups[] = {
        {"grid", {QStringLiteral("Grid"), grid}},
        {"bounds", {QStringLiteral("Bounds"), bounds}},
        {"stations", {QStringLiteral("Stations"), stations}},
        {"glyphs", {QStringLiteral("Glyphs"), {glyphRow}}},
    };
    std::vector<Item> items;
    for (const auto& group : groups) {
        const std::string key = group.first;
        // The new section starts with the collapsed state its predecessor had, as that is kept in
        // the panel. The callback holds its own copy of the key.
        auto* s = new PropertiesSection(group.second.first, group.second.second, isCollapsed(key), [this, key] { toggle(key); });
        sections_.emplace_back(key, s);
        items.push_back({s, 4, items.empty() ? 0 : 6});
    }
    setItems(std::move(items));
}

// Writes the current settings into the existing widgets, then gives each row new actions, since
// the actions carry a copy of the value for the copy command. It needs the rows made by build().
void BlenderCanvasPanel::follow()
{
    CanvasStateProvider& c = canvas_;
    const auto setField = [](ValueField* field, double value) {
        if (!field)
            return;
        // The configuration is copied whole and only its value replaced, which keeps the limits,
        // callbacks and read-only flag from build(). A null field is the subtitle field that the
        // current shape lacks.
        ValueField::Config config = field->config();
        config.value = value;
        field->setConfig(std::move(config));
    };
    showGrid_->setState(stateOf(c.showGrid()));
    watermark_->setState(stateOf(c.showWatermark()));
    unbounded_->setState(stateOf(c.canvasUnbounded()));
    subtitleScales_->setState(stateOf(c.stationLabelSubtitleScalesWithLabel()));
    setField(gridZ_, c.gridZLevel());
    setField(width_, c.canvasWidth());
    setField(height_, c.canvasHeight());
    setField(labelSize_, c.stationLabelFontSize());
    setField(subtitleScale_, c.stationLabelSubtitleFontScale());
    setField(subtitleSize_, c.stationLabelSubtitleFontSize());
    font_->setValue(QVariant(QString::fromStdString(c.stationLabelFontFamily())));

    // Wraps a setter given as a member pointer into the plain function that flagActions takes.
    const auto setFlag = [&c](void (CanvasStateProvider::*set)(bool)) {
        return std::function<void(bool)>([&c, set](bool v) { (c.*set)(v); });
    };
    row(QStringLiteral("Show grid"))->setActions(flagActions(c.showGrid(), true, setFlag(&CanvasStateProvider::setShowGrid)));
    // An empty setter leaves this row with copy alone.
    row(QStringLiteral("Watermark"))->setActions(flagActions(c.showWatermark(), std::nullopt, {}));
    row(QStringLiteral("Unbounded"))
        ->setActions(flagActions(c.canvasUnbounded(), false, setFlag(&CanvasStateProvider::setCanvasUnbounded)));
    row(QStringLiteral("Size subtitle by scale"))
        ->setActions(flagActions(c.stationLabelSubtitleScalesWithLabel(), true,
                                 setFlag(&CanvasStateProvider::setStationLabelSubtitleScalesWithLabel)));
    row(QStringLiteral("Grid Z-level"))->setActions(numberActions(c.gridZLevel(), -1, [&c](double v) {
        c.setGridZLevel(rounded(v));
    }));
    row(QStringLiteral("Label size"))->setActions(numberActions(c.stationLabelFontSize(), 11, [&c](double v) {
        c.setStationLabelFontSize(v);
    }));
    // Only one of the two subtitle rows exists in a given shape, so both lookups are tested,
    // unlike the ones above.
    if (PropertyRow* r = row(QStringLiteral("Subtext scale")))
        r->setActions(numberActions(c.stationLabelSubtitleFontScale(), kDefaultSubtitleScale,
                                    [&c](double v) { c.setStationLabelSubtitleFontScale(v); }));
    if (PropertyRow* r = row(QStringLiteral("Subtitle size")))
        r->setActions(numberActions(c.stationLabelSubtitleFontSize(), 9, [&c](double v) { c.setStationLabelSubtitleFontSize(v); }));

    // Width and height are copied, pasted and reset as one value.
    PropertyActions<SizeF> size;
    size.value = SizeF{double(c.canvasWidth()), double(c.canvasHeight())};
    size.typeKey = "size";
    size.defaultValue = SizeF{300, 300};
    size.onReset = [&c](const SizeF& v) {
        // A pasted size did not pass through the fields' limits, so it is clamped here, and before
        // rounding. For example, 2000 by 299.6 becomes 1000 by 300. The bounds are normalised
        // once, after both sides are set.
        c.setCanvasWidth(rounded(std::clamp(v.width, double(kDimensionMin), double(kDimensionMax))));
        c.setCanvasHeight(rounded(std::clamp(v.height, double(kDimensionMin), double(kDimensionMax))));
        c.normalizeCanvasBounds();
    };
    // No size is pasted into an unbounded canvas.
    if (!c.canvasUnbounded())
        size.onPaste = size.onReset;
    row(QStringLiteral("Size"))->setActions(size.erased());

    PropertyActions<QString> font;
    font.value = QString::fromStdString(c.stationLabelFontFamily());
    font.typeKey = "stationLabelFontFamily";
    font.defaultValue = QStringLiteral("Inter");
    font.onReset = [&c](const QString& v) { c.setStationLabelFontFamily(v.toStdString()); };
    font.onPaste = font.onReset;
    row(QStringLiteral("Font"))->setActions(font.erased());
}

} // namespace vel
