#pragma once

// The start layout's "Canvas" tab: the grid, the canvas bounds, the station label typography and the
// map's glyphs. Every edit calls a setter of the canvas state at once: none is a command or undoable (the
// document marks the map unsaved), and scrubs apply each step live. Collapsed sections stay so while the
// panel lives. The panel follows the canvas state and the map in place, once per turn of the event loop.

#include "core/change_notifier.h"
#include "models/fonts/custom_font_data.h"
#include "pages/blender/blender_side_panel.h"

#include <QPointer>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vel {

class CanvasStateProvider;
class Checkbox;
class CustomGlyphsPanel;
class FileDialogs;
class MapDataProvider;
class PropertiesSection;
class PropertyRow;
class Select;

namespace inspector {
class ValueField;
}

class BlenderCanvasPanel : public BlenderSidePanel {
    Q_OBJECT
public:
    // Without file dialogs the fonts button and the glyph import are disabled.
    BlenderCanvasPanel(CanvasStateProvider& canvas, MapDataProvider& map, FileDialogs* files, QWidget* parent = nullptr);
    ~BlenderCanvasPanel() override;

    // The section with the key ("grid", "bounds", "stations", "glyphs").
    PropertiesSection* section(const std::string& key) const;
    bool isCollapsed(const std::string& key) const { return collapsed_.count(key) > 0; }
    // A row by its label, while shown.
    PropertyRow* row(const QString& label) const;
    inspector::ValueField* valueField(const QString& label) const;
    inspector::ValueField* widthField() const;
    inspector::ValueField* heightField() const;
    Checkbox* checkbox(const QString& label) const;
    Select* fontSelect() const;
    QWidget* fontsButton() const { return fonts_; }
    CustomGlyphsPanel* glyphsPanel() const;
    // How often the rows were made anew (a switch that adds or removes rows).
    int builds() const { return builds_; }

private:
    struct Shape {
        bool bounded = true;
        bool subtitleScales = true;
        friend bool operator==(const Shape&, const Shape&) = default;
    };
    Shape shape() const;
    void refresh() override;
    void build();
    void follow();
    void toggle(const std::string& key);

    CanvasStateProvider& canvas_;
    MapDataProvider& map_;
    FileDialogs* files_;
    std::set<std::string> collapsed_;
    Shape built_;
    bool hasBuilt_ = false;
    int builds_ = 0;
    std::vector<std::pair<std::string, QPointer<PropertiesSection>>> sections_;
    std::vector<std::pair<QString, QPointer<PropertyRow>>> rows_;
    QPointer<inspector::ValueField> gridZ_, width_, height_, labelSize_, subtitleScale_, subtitleSize_;
    QPointer<Checkbox> showGrid_, watermark_, unbounded_, subtitleScales_;
    QPointer<Select> font_;
    QPointer<QWidget> fonts_;
    QPointer<CustomGlyphsPanel> glyphs_;
    // What the rows show: a notification that changed neither is passed over.
    std::int64_t canvasChanges_ = 0;
    std::int64_t shownCanvasChanges_ = -1;
    std::vector<CustomFontPtr> shownFonts_;
    Subscription canvasListener_;
    Subscription mapListener_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vel
