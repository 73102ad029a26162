#pragma once

// The selection editor: it looks at the selection and shows exactly one editor (several items, a station, a
// biarc, another segment, the one segment end at a node, a node where segments meet) or "No selection".
// Each editor is keyed by what it edits, so choosing another object makes a fresh one while a document
// change hands the same editor the fresh record.

#include "models/segments/base_segment.h"
#include "models/station_data.h"
#include "widgets/properties/properties_editing.h"

#include <QPointer>
#include <QString>

#include <string>
#include <vector>

namespace vel {

class MapDataProvider;
class Select;
class SelectionProvider;

enum class PropertiesEditorKind { empty, multi, station, segment, biarc, node, junction };

// Which editor the selection calls for, with what it is given.
struct PropertiesTarget {
    PropertiesEditorKind kind = PropertiesEditorKind::empty;
    // Empty for the empty state.
    QString key;
    // Several items: indices into the station and segment lists (selected nodes are counted, not handed on).
    std::vector<int> stationIndices;
    std::vector<int> segmentIndices;
    // One station, segment or node: the record, its index in its list; for a node the one segment that
    // ends there, and whether that end is the segment's start.
    StationDataPtr station;
    SegmentPtr segment;
    int index = -1;
    bool atStart = false;
};

// before: what the selection called for last time (its positions are checked before they are searched).
PropertiesTarget resolvePropertiesTarget(const SelectionProvider& selection, const MapDataProvider& mapData,
                                         const PropertiesTarget& before = {});

// The segment ends lying exactly on a point: how many (a segment with both ends there counts twice) and the
// last one found, its segment's index and whether it is that segment's start.
struct SegmentEndsAtPoint {
    int matches = 0;
    int index = -1;
    SegmentPtr segment;
    bool atStart = false;
};
SegmentEndsAtPoint segmentEndsAt(const std::vector<SegmentPtr>& segments, Point point);

// The cap style of the one segment end at a selected node.
class NodeProperties : public PropertiesEditor {
    Q_OBJECT
public:
    NodeProperties(const PropertiesServices& services, const QString& key, SegmentPtr segment, int index,
                   bool atStart, QWidget* parent = nullptr);

    void setSegment(SegmentPtr segment, int index, bool atStart);
    Select* capSelect() const { return cap_; }
    PropertiesScrollView* scrollView() const { return view_; }

    // Stores the cap at the editor's end of its segment as one undoable command.
    void applyCap(CapStyle style);

private:
    PropertiesServices services_;
    SegmentPtr segment_;
    int index_;
    bool atStart_;
    PropertiesScrollView* view_;
    Select* cap_;
};

// A node where no segment, or more than one segment end, lies: nothing to adjust.
class NodeJunctionState : public PropertiesEditor {
    Q_OBJECT
public:
    static const QString& text();

    explicit NodeJunctionState(const QString& key, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class PropertiesPanel : public KitWidget {
    Q_OBJECT
public:
    // showNameFields: the rows that rename the object are shown (left out in the compact overlay).
    PropertiesPanel(const PropertiesServices& services, bool showNameFields, QWidget* parent = nullptr);
    ~PropertiesPanel() override;

    bool showNameFields() const { return showNameFields_; }
    // The editor shown now (null in the empty state) and what it was made for.
    PropertiesEditor* editor() const { return editor_; }
    const PropertiesTarget& target() const { return target_; }
    // Shows the editor for the selection and document as they are now (changes are otherwise picked up
    // once per turn of the event loop).
    void rebuildNow();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void scheduleRebuild();
    PropertiesEditor* makeEditor(const PropertiesTarget& target);
    void updateEditor(const PropertiesTarget& target);

    PropertiesServices services_;
    bool showNameFields_;
    PropertiesTarget target_;
    QPointer<PropertiesEditor> editor_;
    bool rebuildQueued_ = false;
    Subscription selectionChanges_;
    Subscription documentChanges_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vel
