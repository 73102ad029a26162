#pragma once

// The canvas settings view of the canvas settings pane: the settings frame with the one "Canvas" page
// of the grid, the canvas bounds, the station label typography and the map's glyphs. Each edit calls the canvas state's
// setter at once (these are not document commands and are not undone); the view follows the canvas
// state and the document as they change, and rows come and go with the two switches they depend on.

#include "core/change_notifier.h"
#include "strale_ui/kit_widget.h"

#include <QPointer>

#include <functional>
#include <optional>
#include <string>

namespace vel {

class CanvasStateProvider;
class CustomGlyphsPanel;
class MapDataProvider;
class PanelList;
class Select;
class SettingsFrame;
class Switch;
class TextField;

// A number typed into a kit text field and applied on Enter: nothing is applied while typing; text that
// is not a number (or not finite) goes back to the current value; a decimal number is clamped to the
// range and shown again with its decimals, an integer is left as typed. The text follows a new value
// from outside only while nothing is being typed.
class NumberField : public KitWidget {
    Q_OBJECT
public:
    struct Options {
        bool integer = false;
        double min = -1e300;
        double max = 1e300;
        int decimals = 0;
        // Shown = stored × factor.
        double displayFactor = 1.0;
        // A fill bar over this shown range.
        std::optional<std::pair<double, double>> fill;
        QString suffix;
        QString placeholder;
        bool enabled = true;
    };

    NumberField(double value, Options options, std::function<void(double)> onChanged, QWidget* parent = nullptr);

    void setValue(double value);
    double value() const { return value_; }
    bool isEditing() const { return editing_; }
    TextField* field() const { return field_; }
    QString text() const;
    QString format(double stored) const;

    QSize sizeHint() const override;

protected:
    void relayout() override;

private:
    void commit();

    double value_;
    Options options_;
    std::function<void(double)> onChanged_;
    TextField* field_;
    bool editing_ = false;
};

class FileDialogs;

// The station label font as a select shows it: a custom font's name for its id, else the family itself.
QString stationFontLabel(const MapDataProvider& mapData, const QString& family);
// An outline select of the station label fonts: the built-in families, then the map's custom fonts (value
// the font's id, label its name) as they are when it opens. onChosen gets each family or id chosen.
Select* stationFontSelect(const MapDataProvider& mapData, std::function<void(const std::string&)> onChosen,
                          QWidget* parent = nullptr);

class CanvasSettingsContent : public KitWidget {
    Q_OBJECT
public:
    // With file dialogs, the station font row has a button that manages the map's embedded fonts.
    CanvasSettingsContent(CanvasStateProvider& canvas, MapDataProvider& mapData, QWidget* parent = nullptr,
                          FileDialogs* files = nullptr);

    SettingsFrame* frame() const { return frame_; }
    PanelList* list() const;
    // The control of a row by its group and label (null while the row is absent).
    QWidget* control(const QString& group, const QString& label) const;
    NumberField* numberField(const QString& group, const QString& label) const;
    Switch* switchOf(const QString& group, const QString& label) const;
    Select* fontSelect() const;
    // The button beside the font select that opens the fonts dialog (none without file dialogs).
    QWidget* manageFontsButton() const { return manageFonts_; }
    NumberField* widthField() const { return width_; }
    NumberField* heightField() const { return height_; }
    CustomGlyphsPanel* glyphsPanel() const;

    QSize sizeHint() const override;

protected:
    void relayout() override;

private:
    struct Shape {
        bool bounded = true;
        bool subtitleScales = true;
        friend bool operator==(const Shape&, const Shape&) = default;
    };
    Shape shape() const;
    void buildPage();
    void refresh();

    CanvasStateProvider& canvas_;
    MapDataProvider& mapData_;
    SettingsFrame* frame_;
    QPointer<PanelList> list_;
    Shape built_;
    bool rebuildQueued_ = false;
    QPointer<Switch> showGrid_, showWatermark_, unbounded_, subtitleScales_;
    QPointer<NumberField> gridZ_, width_, height_, labelSize_, subtitleScale_, subtitleSize_;
    QPointer<Select> font_;
    QPointer<QWidget> manageFonts_;
    QPointer<CustomGlyphsPanel> glyphs_;
    FileDialogs* files_ = nullptr;
    Subscription canvasChanges_;
    Subscription documentChanges_;
};

} // namespace vel
