#pragma once

// The editor of one selected station: its label texts, the label placement (a compass preset or free
// angle, rotation and anchor), its type, the lines a stretched station covers, and its visibility and
// selection lock. Every edit is one undoable command of the command engine; a scrub of a label number
// changes the station live and becomes one command when it ends. Texts commit on Enter and when the
// focus leaves them, never per keystroke, and a focused field is never overwritten by the document.

#include "core/change_notifier.h"
#include "history/command_engine.h"
#include "models/station_data.h"
#include "models/station_state.h"
#include "platform/clock.h"
#include "widgets/properties/properties_editing.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vel {

class Checkbox;
class EnsureVisibleWhenFocused;
class Select;
class TextField;

// A 24 × 24 picture of a station in a state, drawn by the canvas painter (one picture per state, pixel
// ratio and drawing hooks, kept for the process).
class StationPreview : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 24;

    explicit StationPreview(StationState state, QWidget* parent = nullptr);
    StationState state() const { return state_; }
    // The picture for a state at a pixel ratio.
    static const QImage& picture(StationState state, double pixelRatio);

    QSize sizeHint() const override { return {kSize, kSize}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StationState state_;
};

// Every station type, in the order the type selects list them.
inline constexpr StationState kStationStates[] = {StationState::normal, StationState::interchange,
                                                  StationState::stepFreeTrain, StationState::stepFreePlatform};

// The user-facing name of a station type ("Step Free (Train)").
QString stationStateLabel(StationState state);

// A station type as shown in selects: its preview, an 8-px gap and its name; as wide as it needs.
QWidget* stationOption(StationState state, QWidget* parent = nullptr);

class StationProperties : public PropertiesEditor {
    Q_OBJECT
public:
    static constexpr std::int64_t kFocusCommitDelayMs = 1;

    // index: the station's position in the document's station list; showNameFields: the rows that rename
    // the station are shown. The scheduler runs the focus-commit delay.
    StationProperties(const PropertiesServices& services, StationDataPtr station, int index, bool showNameFields,
                      QWidget* parent = nullptr, Scheduler& scheduler = qtScheduler());
    ~StationProperties() override;

    // A new record of the same station (the panel's rebuild): fields that have no focus follow it.
    void setStation(StationDataPtr station, int index);
    const StationDataPtr& station() const { return station_; }
    int index() const { return index_; }
    bool showNameFields() const { return showNameFields_; }
    bool customDirectionMode() const { return customDirection_; }

    PropertiesScrollView* scrollView() const { return view_; }
    PanelList* list() const;
    // The control of a row (null while the row is absent).
    QWidget* control(const QString& group, const QString& label) const;
    TextField* nameField() const { return name_; }
    TextField* titleField() const { return title_; }
    TextField* subtitleField() const { return subtitle_; }
    TextField* angleField() const { return angle_; }
    TextField* rotationField() const { return rotation_; }
    TextField* anchorXField() const { return anchorX_; }
    TextField* anchorYField() const { return anchorY_; }
    Select* directionSelect() const { return direction_; }
    Select* typeSelect() const { return type_; }
    Checkbox* followsNameBox() const { return followsName_; }
    Checkbox* visibleBox() const { return visible_; }
    Checkbox* lockBox() const { return lock_; }
    // The covered line rows' checkboxes by line id, in document order.
    const std::vector<std::pair<std::int64_t, QPointer<Checkbox>>>& coveredLineBoxes() const { return covered_; }

    // The edits, as the controls run them.
    void chooseDirection(const QString& name);
    void chooseType(StationState state);
    void toggleRowLine(std::int64_t lineId, bool covered);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct LabelNumber {
        TextField* field = nullptr;
        int decimals = 1;
        std::function<StationDataPtr(const StationData&, double)> apply;
    };
    struct Shape {
        bool labelNumbers = false;
        std::vector<std::int64_t> coveredLines;
        friend bool operator==(const Shape&, const Shape&) = default;
    };

    Shape shape() const;
    std::optional<QString> presetName() const;
    std::vector<std::int64_t> coveredLineIds() const;
    void buildList();
    void queueRebuild();
    void refreshControls();
    void followStation(const StationData* before);
    void followStore();
    // The station as the store holds it at the index now (the editor's record when it is gone).
    StationDataPtr storedStation() const;
    // Stores change(station) at the index as one command; nothing when the station is gone.
    void runStationEdit(const std::function<StationDataPtr(const StationData&)>& change);
    // Commits what the text fields hold unstored now, without waiting for the focus to settle.
    void commitPendingText();
    void commitName();
    void commitTitle();
    void commitSubtitle();
    void commitLabelNumber(const LabelNumber& number);
    void liveLabelNumber(const LabelNumber& number, const QString& text);
    void textFocusChanged();
    TextField* makeTextField(const QString& placeholder);
    // The field inside its focus wrapper, made once.
    QWidget* wrapped(TextField* field);
    TextField* makeLabelNumberField(LabelNumber& number, double step);
    const LabelNumber* labelNumberOf(QObject* editor) const;

    PropertiesServices services_;
    Scheduler& scheduler_;
    StationDataPtr station_;
    int index_;
    bool showNameFields_;
    PropertiesScrollView* view_;
    std::vector<std::pair<TextField*, EnsureVisibleWhenFocused*>> wrappers_;
    bool customDirection_ = false;

    TextField* name_ = nullptr;
    TextField* title_ = nullptr;
    TextField* subtitle_ = nullptr;
    TextField* angle_ = nullptr;
    TextField* rotation_ = nullptr;
    TextField* anchorX_ = nullptr;
    TextField* anchorY_ = nullptr;
    LabelNumber numbers_[4];
    Checkbox* followsName_ = nullptr;
    Select* direction_ = nullptr;
    Select* type_ = nullptr;
    Checkbox* visible_ = nullptr;
    Checkbox* lock_ = nullptr;
    std::vector<std::pair<std::int64_t, QPointer<Checkbox>>> covered_;
    Shape built_;
    // The lines covered, kept for the station record and the document revision it was found in (scrubs
    // and other stations' edits ask again without a new answer).
    struct Covered {
        const StationData* station = nullptr;
        std::int64_t revision = -1;
        std::vector<std::int64_t> lineIds;
    };
    mutable Covered coveredMemo_;
    bool rebuildQueued_ = false;
    bool followQueued_ = false;
    std::unique_ptr<TimerHandle> focusCommit_;
    CommandEngine::Transaction scrub_;
    Subscription geometryChanges_;
    Subscription documentChanges_;
    Subscription editLockClosing_;
};

} // namespace vel
