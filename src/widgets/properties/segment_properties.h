#pragma once

// The editors of one selected segment: a straight or arc segment, or a biarc. Both edit the segment in
// place (line, z-index, z-level padding, name, visibility, selection lock), each change one undoable
// command. They differ in the Type row, the name placeholder and the hidden set the Visible row uses.

#include "history/command_types.h"
#include "models/segments/base_segment.h"
#include "strale_ui/select.h"
#include "strale_ui/selection_controls.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"
#include "widgets/properties/properties_editing.h"

#include <QPointer>

#include <functional>

namespace vel {

class MapDataProvider;

class SegmentPropertiesBase : public PropertiesEditor {
    Q_OBJECT
public:
    ~SegmentPropertiesBase() override;

    // The panel was rebuilt for the same segment (after a document change): the fresh record and index. A
    // field that holds the focus keeps the typed text.
    void setSegment(SegmentPtr segment, int index);

    const SegmentPtr& segment() const { return segment_; }
    int index() const { return index_; }
    PropertiesScrollView* scrollView() const { return view_; }
    Select* lineSelect() const { return line_; }
    TextField* zIndexField() const { return zIndex_; }
    TextField* nameField() const { return name_; }
    Checkbox* zLevelPaddingBox() const { return padding_; }
    Checkbox* visibleBox() const { return visible_; }
    Checkbox* selectionLockBox() const { return lock_; }

    // The commits of the two text fields (Enter, focus loss; the z-index also on a change made while it
    // does not hold the focus, as a stepper click).
    void commitName();
    void commitZIndex();
    void chooseLine(std::int64_t lineId);

protected:
    SegmentPropertiesBase(const PropertiesServices& services, SegmentPtr segment, int index, bool showNameFields,
                          bool biarc, QWidget* parent);

private:
    // Runs the edit on the segment as it is now at the editor's index; nothing when it has gone.
    void editSegment(CommandKind kind, const std::function<void(MapDataProvider&, int, const BaseSegment&)>& edit);
    bool hidden() const;
    bool locked() const;
    void refreshStates();

    PropertiesServices services_;
    SegmentPtr segment_;
    int index_;
    bool biarc_;
    PropertiesScrollView* view_;
    QPointer<Select> line_;
    QPointer<TextField> zIndex_;
    QPointer<TextField> name_;
    QPointer<TextLabel> type_;
    QPointer<Checkbox> padding_;
    QPointer<Checkbox> visible_;
    QPointer<Checkbox> lock_;
    Subscription geometryChanges_;
};

// A straight or arc segment.
class SegmentProperties : public SegmentPropertiesBase {
    Q_OBJECT
public:
    SegmentProperties(const PropertiesServices& services, SegmentPtr segment, int index, bool showNameFields,
                      QWidget* parent = nullptr);
};

class BiarcProperties : public SegmentPropertiesBase {
    Q_OBJECT
public:
    BiarcProperties(const PropertiesServices& services, SegmentPtr segment, int index, bool showNameFields,
                    QWidget* parent = nullptr);
};

} // namespace vel
