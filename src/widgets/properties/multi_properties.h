#pragma once

// The editor of a selection of several items. Stations alone get their label placement, "Follows name",
// type, visibility and lock; segments alone their line, z-index, z-level padding, visibility and lock; any
// other mix only visibility and lock. A row shows the value all items share, or "Mixed" (an empty number
// field) when they differ, and an edit applies to every item as one undoable command.

#include "history/command_engine.h"
#include "models/segments/base_segment.h"
#include "models/station_data.h"
#include "strale_ui/select.h"
#include "strale_ui/selection_controls.h"
#include "strale_ui/text_field.h"
#include "widgets/properties/properties_editing.h"

#include <QPointer>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace vel {


class MultiProperties : public PropertiesEditor {
    Q_OBJECT
public:
    static const QString& mixedText();
    // The label number rows, in their order.
    enum LabelField { angle, rotation, anchorX, anchorY };

    MultiProperties(const PropertiesServices& services, const QString& key, std::vector<int> stationIndices,
                    std::vector<int> segmentIndices, QWidget* parent = nullptr);
    ~MultiProperties() override;

    // The document changed: values, tri-states and (when needed) which rows show. Fields that hold the
    // focus keep the typed text. The panel calls it once per event-loop turn.
    void refresh();

    const std::vector<int>& stationIndices() const { return stationIndices_; }
    const std::vector<int>& segmentIndices() const { return segmentIndices_; }
    PropertiesScrollView* scrollView() const { return view_; }
    bool customDirection() const { return customDirection_; }
    bool labelNumbersShown() const { return shape_.labelNumbers; }

    Select* directionSelect() const { return direction_; }
    TextField* labelField(LabelField field) const { return label_[field]; }
    Checkbox* followsNameBox() const { return followsName_; }
    Select* typeSelect() const { return type_; }
    Select* lineSelect() const { return line_; }
    TextField* zIndexField() const { return zIndex_; }
    Checkbox* zLevelPaddingBox() const { return padding_; }
    Checkbox* visibleBox() const { return visible_; }
    Checkbox* selectionLockBox() const { return lock_; }

    // The edits, as the rows make them.
    void chooseDirection(const QString& name);
    void commitLabelField(LabelField field);
    void commitZIndex();
    void chooseLine(std::int64_t lineId);
    void toggleVisibility();
    void toggleSelectionLock();

private:
    struct Shape {
        bool stations = false;
        bool segments = false;
        bool labelNumbers = false;
        friend bool operator==(const Shape&, const Shape&) = default;
    };

    // What the selected items share, read in one walk over each list.
    struct Summary;
    Summary summarise() const;
    // Calls visit(record) for every selected station (segment) the list still holds.
    template <class Visit>
    void forEachStation(Visit visit) const;
    template <class Visit>
    void forEachSegment(Visit visit) const;
    Shape shapeFor(const Summary& summary) const;
    void buildRows();
    void makeStationControls();
    void makeSegmentControls();
    void applyValues(const Summary& summary, bool includingFocusedText);
    // A refresh at the end of this event-loop turn, unless the panel's refresh comes first.
    void scheduleRefresh();
    CheckboxState visibleState() const;
    CheckboxState lockState() const;
    // One command over every selected station (or segment) as it is now at its index.
    void editStations(CommandKind kind, const std::function<StationData::Changes(const StationData&)>& change);
    void applyToStations(const std::function<StationData::Changes(const StationData&)>& change);
    void editSegments(CommandKind kind, const std::function<std::optional<SegmentChanges>(const BaseSegment&)>& change);
    void liveLabelField(LabelField field, const QString& text);

    PropertiesServices services_;
    std::vector<int> stationIndices_;
    std::vector<int> segmentIndices_;
    PropertiesScrollView* view_;
    Shape shape_;
    bool customDirection_ = false;

    QPointer<Select> direction_;
    std::array<QPointer<TextField>, 4> label_{};
    std::array<QPointer<QWidget>, 4> labelRows_{};
    QPointer<Checkbox> followsName_;
    QPointer<QWidget> followsNameRow_;
    QPointer<Select> type_;
    QPointer<Select> line_;
    QPointer<TextField> zIndex_;
    QPointer<QWidget> zIndexRow_;
    QPointer<Checkbox> padding_;
    QPointer<QWidget> paddingRow_;
    QPointer<Checkbox> visible_;
    QPointer<QWidget> visibleRow_;
    QPointer<Checkbox> lock_;
    QPointer<QWidget> lockRow_;
    std::optional<CommandEngine::Transaction> scrub_;
    Subscription geometryChanges_;
    // The values and tri-states are read again at most once per event-loop turn.
    bool refreshQueued_ = false;
    bool geometryRefreshQueued_ = false;
};

} // namespace vel
