/*
 * Builds the editor for one selected segment or biarc and turns its controls into undoable
 * commands. The constructor makes the controls once and lays them out in rows. An edit goes
 * through the command engine, either to the segment in the document or to the visibility and lock
 * sets of the geometry provider. The outcome comes back by two ways: setSegment brings the fresh
 * record after a document change, and a geometry listener refreshes the two checkboxes. The
 * record's id and index together tie an edit to the right segment.
 */
#include "widgets/properties/segment_properties.h"

#include "history/command_engine.h"
#include "provider/geometry_state.h"
#include "provider/map_data_state.h"
#include "strale_ui/select.h"
#include "strale_ui/selection_controls.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"
#include "widgets/line_option.h"
#include "widgets/panel_layout.h"

#include <utility>

namespace vel {
namespace {

const QString kIdentity = QStringLiteral("Identity");
const QString kAppearance = QStringLiteral("Appearance");
const QString kCanvas = QStringLiteral("Canvas");

CheckboxState checkedIf(bool value) { return value ? CheckboxState::checked : CheckboxState::unchecked; }

QString typeText(const BaseSegment& segment)
{
    // Biarc is tested first, so a segment that also answers true to isArc still reads "Biarc".
    if (segment.isBiarc())
        return QStringLiteral("Biarc");
    return segment.isArc() ? QStringLiteral("Arc") : QStringLiteral("Straight");
}

} // namespace

SegmentPropertiesBase::SegmentPropertiesBase(const PropertiesServices& services, SegmentPtr segment, int index,
                                             bool showNameFields, bool biarc, QWidget* parent)
    : PropertiesEditor((biarc ? QStringLiteral("biarc_props_") : QStringLiteral("segment_props_")) +
                           QString::fromStdString(segment->id()),
                       parent),
      services_(services), segment_(std::move(segment)), index_(index), biarc_(biarc),
      view_(new PropertiesScrollView(this))
{
    setChild(view_);

    line_ = vel::lineSelect(services_.mapData, [this](std::int64_t id) { chooseLine(id); }, view_);
    line_->setValue(QVariant::fromValue<qlonglong>(segment_->lineId()));

    zIndex_ = propertyTextField(QString::number(segment_->zIndex()), true, view_);
    zIndex_->setFeatures(InputFeature::steppers());
    commitFieldOn(zIndex_, [this] { commitZIndex(); }, true);

    type_ = new TextLabel(typeText(*segment_), view_);
    TextStyle typeStyle;
    typeStyle.size = 12.0;
    type_->setStyle(typeStyle);
    type_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // The new value is taken from the proposed state. The box is set again from the record when
    // setSegment brings the changed one.
    padding_ = new Checkbox(checkedIf(segment_->zLevelPadding()), [this](CheckboxState proposed) {
        const bool padding = proposed == CheckboxState::checked;
        editSegment(CommandKind::setSegmentZLevelPadding, [padding](MapDataProvider& map, int i, const BaseSegment& s) {
            SegmentChanges changes;
            changes.zLevelPadding = padding;
            map.updateSegmentAt(i, s.copyWith(changes));
        });
    }, false, view_);

    // The two toggles below capture the id and the services themselves, not the editor, so their
    // commands hold no pointer to this widget. They ignore the proposed state and flip what the
    // provider holds; refreshStates then makes the boxes match.
    const std::string id = segment_->id();
    GeometryProvider& geometry = services_.geometry;
    CommandEngine& engine = services_.engine;
    visible_ = new Checkbox(checkedIf(!hidden()), [&geometry, &engine, id, biarc](CheckboxState) {
        engine.executeKind(CommandKind::toggleSegmentVisibility, [&geometry, id, biarc] {
            if (biarc)
                geometry.toggleBiarcVisibility(id);
            else
                geometry.toggleSegmentVisibility(id);
        });
    }, false, view_);
    lock_ = new Checkbox(checkedIf(locked()), [&geometry, &engine, id](CheckboxState) {
        engine.executeKind(CommandKind::updateHierarchy, [&geometry, id] { geometry.toggleSegmentSelectionLock(id); });
    }, false, view_);

    std::vector<PanelField> fields{{kIdentity, QStringLiteral("Line"), line_}};
    // A biarc lists its type under Identity, before the z-index; another segment lists it under
    // Appearance, after the z-index.
    if (biarc) {
        fields.push_back({kIdentity, QStringLiteral("Type"), type_});
        fields.push_back({kAppearance, QStringLiteral("Z-index"), new EnsureVisibleWhenFocused(zIndex_, zIndex_->editor())});
    } else {
        fields.push_back({kAppearance, QStringLiteral("Z-index"), new EnsureVisibleWhenFocused(zIndex_, zIndex_->editor())});
        fields.push_back({kAppearance, QStringLiteral("Type"), type_});
    }
    fields.push_back({kAppearance, QStringLiteral("Z-level padding"), atCellStart(padding_)});
    // Without the name row name_ stays null, which is why commitName and setSegment test it first.
    if (showNameFields) {
        name_ = propertyTextField(QString::fromStdString(segment_->name()), false, view_);
        name_->setPlaceholder(biarc ? QStringLiteral("Biarc name") : QStringLiteral("Segment name"));
        commitFieldOn(name_, [this] { commitName(); });
        fields.push_back({kCanvas, QStringLiteral("Name"), new EnsureVisibleWhenFocused(name_, name_->editor())});
    }
    fields.push_back({kCanvas, QStringLiteral("Visible"), atCellStart(visible_)});
    fields.push_back({kCanvas, QStringLiteral("Selection Lock"), atCellStart(lock_)});
    view_->setFields(fields);

    // Registered last, when both checkboxes that refreshStates sets already exist.
    geometryChanges_ = services_.geometry.addListener([this] { refreshStates(); });
}

SegmentPropertiesBase::~SegmentPropertiesBase() = default;

bool SegmentPropertiesBase::hidden() const
{
    const std::string& id = segment_->id();
    return biarc_ ? services_.geometry.hiddenBiarcIds.contains(id) : services_.geometry.hiddenSegmentIds.contains(id);
}

bool SegmentPropertiesBase::locked() const
{
    return services_.geometry.selectionLockedSegmentIds.contains(segment_->id());
}

void SegmentPropertiesBase::refreshStates()
{
    if (visible_)
        visible_->setState(checkedIf(!hidden()));
    if (lock_)
        lock_->setState(checkedIf(locked()));
}

void SegmentPropertiesBase::setSegment(SegmentPtr segment, int index)
{
    // The old record is kept for comparison: a text field is rewritten only when its own stored
    // value changed. If the z-index is 3 and another edit changes just the line, text in the
    // z-index field stays as it is, even without the focus.
    const SegmentPtr previous = std::exchange(segment_, std::move(segment));
    index_ = index;
    if (name_ && !name_->hasFocusedEditor() && segment_->name() != previous->name()) {
        const QString name = QString::fromStdString(segment_->name());
        if (name_->text() != name)
            name_->setText(name);
    }
    if (zIndex_ && !zIndex_->hasFocusedEditor() && segment_->zIndex() != previous->zIndex())
        zIndex_->setText(QString::number(segment_->zIndex()));
    if (line_)
        line_->setValue(QVariant::fromValue<qlonglong>(segment_->lineId()));
    if (type_)
        type_->setText(typeText(*segment_));
    if (padding_)
        padding_->setState(checkedIf(segment_->zLevelPadding()));
    refreshStates();
}

// Looks the segment up by index and id inside the command, so an index that now belongs to another
// segment changes nothing. The edit gets the record as stored at that moment, not the editor's
// copy. It is captured by reference, as is the name in commitName, so executeKind has to run the
// lambda before it returns.
void SegmentPropertiesBase::editSegment(CommandKind kind,
                                        const std::function<void(MapDataProvider&, int, const BaseSegment&)>& edit)
{
    MapDataProvider& map = services_.mapData;
    const int index = index_;
    const std::string id = segment_->id();
    services_.engine.executeKind(kind, [&map, index, id, &edit] {
        if (const SegmentPtr current = recordAt(map.segments, index, id))
            edit(map, index, *current);
    });
}

void SegmentPropertiesBase::commitName()
{
    if (!name_)
        return;
    // Taken as typed: not trimmed, and an empty text stores an empty name.
    const std::string name = name_->text().toStdString();
    if (name == segment_->name())
        return;
    editSegment(CommandKind::updateStation,
                [&name](MapDataProvider& map, int i, const BaseSegment&) { map.renameSegmentAt(i, name); });
}

void SegmentPropertiesBase::commitZIndex()
{
    if (!zIndex_)
        return;
    // Goes from text to number to whole number, and either step may give nothing. Then the stored
    // z-index is put back in the field and no command runs. Halves go away from zero, so 2.5
    // becomes 3 and -2.5 becomes -3.
    const std::optional<double> typed = parsePropertyNumber(zIndex_->text());
    const std::optional<std::int64_t> z = typed ? roundHalfAwayFromZero(*typed) : std::nullopt;
    if (!z) {
        zIndex_->setText(QString::number(segment_->zIndex()));
        return;
    }
    // Compared after rounding, so 3.2 typed over a stored 3 makes no undo step.
    if (*z == segment_->zIndex())
        return;
    const std::int64_t value = *z;
    editSegment(CommandKind::setSegmentZ,
                [value](MapDataProvider& map, int i, const BaseSegment&) { map.setZIndexAt(i, value); });
}

void SegmentPropertiesBase::chooseLine(std::int64_t lineId)
{
    // Choosing the line the segment already has would otherwise add an undo step that changes
    // nothing.
    if (lineId == segment_->lineId())
        return;
    editSegment(CommandKind::setSegmentLine, [lineId](MapDataProvider& map, int i, const BaseSegment& s) {
        SegmentChanges changes;
        changes.lineId = lineId;
        map.updateSegmentAt(i, s.copyWith(changes));
    });
}

// The two subclasses add no behaviour; they only fix the biarc flag, which selects the key prefix,
// the row order, the placeholder and the hidden set.
SegmentProperties::SegmentProperties(const PropertiesServices& services, SegmentPtr segment, int index,
                                     bool showNameFields, QWidget* parent)
    : SegmentPropertiesBase(services, std::move(segment), index, showNameFields, false, parent)
{
}

BiarcProperties::BiarcProperties(const PropertiesServices& services, SegmentPtr segment, int index,
                                 bool showNameFields, QWidget* parent)
    : SegmentPropertiesBase(services, std::move(segment), index, showNameFields, true, parent)
{
}

} // namespace vel
