#pragma once

// The line editor: which line is active (a searchable select, the pick mode and an add button), and the
// active line's name, width, colour and style, with a preview drawn by the canvas painter. Every edit of
// the document is one command of the engine; quick edits of one line merge into one undo step.

#include "core/change_notifier.h"
#include "models/metro_line.h"
#include "strale_ui/kit_widget.h"
#include "widgets/line_edits.h"

#include <QPointer>

#include <functional>
#include <optional>
#include <string>

namespace vel {

class Button;
class ColorInput;
class CommandEngine;
class LineStylePreview;
class MapDataProvider;
class PanelList;
class Select;
class SettingsProvider;
class TextField;
class ToolStateProvider;

class LinesPanelV2 : public KitWidget {
    Q_OBJECT
public:
    // Stands in for the active line while the map has none; edits of it change nothing.
    static MetroLinePtr placeholderLine();
    // The active line of the map, or the placeholder.
    static MetroLinePtr activeLine(const MapDataProvider& map);
    // Width text as the field shows it: one decimal.
    static QString widthText(double width);

    // onCloseMore and showCloseButton are accepted for the hosts' sake; the panel does not use them.
    LinesPanelV2(MapDataProvider& map, CommandEngine& history, ToolStateProvider& tools, SettingsProvider& settings,
                 std::function<void()> onCloseMore = {}, bool showCloseButton = true, QWidget* parent = nullptr);
    ~LinesPanelV2() override;

    PanelList* list() const { return list_; }
    Select* activeSelect() const { return select_; }
    Button* pickButton() const { return pick_; }
    Button* addButton() const { return add_; }
    TextField* nameField() const { return name_; }
    TextField* widthField() const { return width_; }
    ColorInput* colourInput() const { return colour_; }
    Select* styleSelect() const { return style_; }
    LineStylePreview* preview() const { return preview_; }

    // The coalesce key of the active line's edits.
    std::string coalesceKey() const;

    QSize sizeHint() const override;

protected:
    void relayout() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scheduleRefresh();
    void refresh();
    void refreshPick();
    void refreshHint();
    void commitLineName();
    void applyWidthText(const QString& text);
    void colourChanging(Argb colour);
    void colourChanged(Argb colour);
    void chooseStyle(int style);
    // One line edit as a command: the line with the id is looked up when it runs; nothing when it is gone.
    void editLine(std::int64_t lineId, const MetroLine::Changes& changes, bool coalesce);

    MapDataProvider& map_;
    CommandEngine& history_;
    ToolStateProvider& tools_;
    SettingsProvider& settings_;
    QWidget* scroll_ = nullptr;
    PanelList* list_ = nullptr;
    Select* select_ = nullptr;
    Button* pick_ = nullptr;
    Button* add_ = nullptr;
    TextField* name_ = nullptr;
    TextField* width_ = nullptr;
    ColorInput* colour_ = nullptr;
    Select* style_ = nullptr;
    LineStylePreview* preview_ = nullptr;
    std::int64_t shownLineId_ = 0;
    MetroLinePtr shownLine_;
    bool refreshPending_ = false;
    LineColourEdit colourEdit_;
    Subscription mapListener_;
    Subscription toolListener_;
    Subscription settingsListener_;
};

} // namespace vel
