#pragma once

// The start layout's "Lines" tab: the map's lines as slots, adding a line with the next palette colour,
// choosing the active line (here or by picking a segment on the canvas), renaming and deleting it, and
// its appearance (colour, width, padding, style). Every edit of the document is a command of the
// engine; quick edits of one line merge into one undo step. The panel follows the map in place, once per
// turn of the event loop, and makes widgets only when what it shows changed.

#include "core/change_notifier.h"
#include "history/command_engine.h"
#include "models/metro_line.h"
#include "pages/blender/blender_side_panel.h"
#include "widgets/line_edits.h"

#include <QPointer>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vel {

class BlenderSlotsList;
class Button;
class Clock;
class ColorInput;
class MapDataProvider;
class PaneRoute;
class PropertiesSection;
class Scheduler;
class Select;
class TextField;
class ToolStateProvider;

class BlenderLinesPanel : public BlenderSidePanel {
    Q_OBJECT
public:
    // One of the appearance section's two number fields (width, padding).
    class NumberField;

    BlenderLinesPanel(MapDataProvider& map, CommandEngine& engine, ToolStateProvider& tools, QWidget* parent = nullptr);
    ~BlenderLinesPanel() override;

    // The line's name, or "Line <id>" when it has none.
    static QString lineLabel(const MetroLine& line);
    // What quick edits of the line carry, so that they merge.
    static std::string coalesceKey(std::int64_t lineId);
    // The Delete line pane's message for a line with n segments, reassigned to the named line.
    static QString deleteMessage(std::size_t segments, const QString& targetLabel);
    // The clock and scheduler of the delete pane (tests pass a fake pair).
    void setPaneTiming(Clock& clock, Scheduler& scheduler);

    BlenderSlotsList* slotsList() const { return slots_; }
    Button* addButton() const { return add_; }
    Button* pickButton() const { return pick_; }
    // "Add a line", shown only while the map has no line.
    Button* emptyAddButton() const { return emptyAdd_; }
    TextField* nameField() const;
    Button* deleteButton() const;
    PropertiesSection* appearance() const;
    ColorInput* colourInput() const;
    NumberField* widthField() const;
    NumberField* paddingField() const;
    Select* styleSelect() const;
    // The delete pane while open.
    PaneRoute* deletePane() const;
    // Asks whether to delete the active line.
    void confirmDelete();
    // How often the panel made its line rows and fields anew.
    int builds() const { return builds_; }

protected:
    void relayout() override;

private:
    class NameRow;
    class Appearance;
    void refresh() override;
    void refreshPick();
    void addLine();
    void chooseLine(std::int64_t lineId);

    MapDataProvider& map_;
    CommandEngine& engine_;
    ToolStateProvider& tools_;
    Clock* paneClock_ = nullptr;
    Scheduler* paneScheduler_ = nullptr;
    BlenderSlotsList* slots_ = nullptr;
    Button* add_ = nullptr;
    Button* pick_ = nullptr;
    Button* emptyAdd_ = nullptr;
    QPointer<NameRow> nameRow_;
    QPointer<Appearance> appearance_;
    bool collapsed_ = false;
    std::vector<MetroLinePtr> shownLines_;
    MetroLinePtr shownLine_;
    bool shown_ = false;
    int builds_ = 0;
    QPointer<PaneRoute> deletePane_;
    LineColourEdit colourEdit_;
    Subscription mapChanges_;
    Subscription toolChanges_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Width or padding of the active line: a centred number with three decimals and "px", scrubbed by 0.1 per
// pixel. Typing applies each number at once without a command and the commit (Enter, focus loss,
// teardown) records the whole edit as one command from the value before the first keystroke; no
// transaction stays open while the field only has the focus. A scrub is one transaction. The field belongs
// to one line: torn down, it commits to that line.
class BlenderLinesPanel::NumberField : public KitWidget {
public:
    struct Spec {
        double min = 0.0;
        double max = 30.0;
        double defaultValue = 0.0;
        const char* transactionLabel = "";
        double MetroLine::*member = nullptr;
        std::optional<double> MetroLine::Changes::*change = nullptr;
    };

    NumberField(Spec spec, MapDataProvider& map, CommandEngine& engine, std::int64_t lineId, QWidget* parent = nullptr);
    ~NumberField() override;

    static QString format(double value);
    TextField* field() const { return field_; }
    std::int64_t lineId() const { return lineId_; }
    // The line as it is now (a focused field keeps its text).
    void follow(const MetroLine& line);
    // Reset and paste: one command of its own.
    void set(double value);
    // Commits what was typed, then reports nothing more.
    void detach();

    QSize sizeHint() const override;

protected:
    void relayout() override;

private:
    std::optional<double> current() const;
    void live(double value, bool rewriteText);
    void liveFromText(const QString& text);
    void commit();
    void end();

    Spec spec_;
    MapDataProvider& map_;
    CommandEngine& engine_;
    std::int64_t lineId_;
    TextField* field_;
    // The line's value before the first live write of a typed edit.
    std::optional<double> before_;
    std::optional<CommandEngine::Transaction> scrub_;
    bool detached_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vel
