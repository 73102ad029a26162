/*
 * Edits the label, line, stacking, visibility and lock values of a whole selection at once. The
 * constructor makes the controls for the kinds of item selected, reads a Summary of what they
 * share, derives a Shape from it and lets buildRows() and applyValues() show both. User edits go
 * the other way: a control's callback builds a change for each item and hands it to the command
 * engine, while visibility and lock go through the geometry provider's toggles. A later refresh()
 * reads the items again and rebuilds the rows only if the Shape differs. Items are held as list
 * indices, so the station and segment walks check the bounds before using one.
 */
#include "widgets/properties/multi_properties.h"

#include "json/format_double.h"
#include "models/functions/labels.h"
#include "provider/geometry_state.h"
#include "provider/map_data_state.h"
#include "strale_ui/select.h"
#include "strale_ui/selection_controls.h"
#include "strale_ui/text_field.h"
#include "widgets/label_preset_picker.h"
#include "widgets/line_option.h"
#include "widgets/panel_layout.h"
#include "widgets/properties/station_properties.h"

#include <algorithm>
#include <memory>

namespace vel {
namespace {

const QString kLabel = QStringLiteral("Label");
const QString kIdentity = QStringLiteral("Identity");
const QString kAppearance = QStringLiteral("Appearance");
const QString kCanvas = QStringLiteral("Canvas");
const QString kCustom = QStringLiteral("Custom");

struct LabelFieldSpec {
    const char* label;
    int decimals;
    double scrubStep;
};
// Indexed by MultiProperties::LabelField, as are label_, labelRows_ and Summary::label, so the
// entries must stay in the order of that enum. The number of decimals serves both the shown text
// and the scrubbing.
constexpr LabelFieldSpec kLabelFields[] = {
    {"Angle", 1, 1.0},
    {"Rotation", 1, 1.0},
    {"Anchor X", 2, 0.02},
    {"Anchor Y", 2, 0.02},
};

double labelValue(const StationData& s, MultiProperties::LabelField field)
{
    switch (field) {
    case MultiProperties::angle:
        return s.labelAngle;
    case MultiProperties::rotation:
        return s.labelRotation;
    case MultiProperties::anchorX:
        return s.labelAnchor.x;
    case MultiProperties::anchorY:
        return s.labelAnchor.y;
    }
    // Reached only with a value outside the enum, since each enumerator returns above.
    return 0.0;
}

// Builds the change for one number of one station. The anchor is stored as a whole Point, so an
// edit of one axis takes the other from the station itself, which keeps differing values apart:
// 1.4 typed for Anchor X turns (0.2, 0.5) into (1.0, 0.5) and (0.3, 0.9) into (1.0, 0.9). Only the
// anchor is limited, to 0 through 1; angle and rotation are stored as given.
StationData::Changes labelChange(const StationData& s, MultiProperties::LabelField field, double value)
{
    StationData::Changes changes;
    switch (field) {
    case MultiProperties::angle:
        changes.labelAngle = value;
        break;
    case MultiProperties::rotation:
        changes.labelRotation = value;
        break;
    case MultiProperties::anchorX:
        changes.labelAnchor = Point{std::clamp(value, 0.0, 1.0), s.labelAnchor.y};
        break;
    case MultiProperties::anchorY:
        changes.labelAnchor = Point{s.labelAnchor.x, std::clamp(value, 0.0, 1.0)};
        break;
    }
    return changes;
}

// The one value every item given to take() had, or none (also for no items).
template <class T>
class Shared {
public:
    void take(const T& v)
    {
        // Once two values differed, the result stays mixed. The flag is needed because value_ is
        // emptied at that point: for 3, 5, 5 the second 5 would otherwise be taken as a first
        // value and 5 reported as shared.
        if (mixed_)
            return;
        if (!value_) {
            value_ = v;
        } else if (!(*value_ == v)) {
            mixed_ = true;
            value_.reset();
        }
    }
    bool mixed() const { return mixed_; }
    const std::optional<T>& value() const { return value_; }

private:
    std::optional<T> value_;
    bool mixed_ = false;
};

// A select's shown row is made again on every set: only a change is set.
void showValue(Select* select, std::optional<QVariant> value)
{
    if (select->value() != value)
        select->setValue(std::move(value));
}

void showText(TextField* field, const QString& text)
{
    if (field->text() != text)
        field->setText(text);
}

CheckboxState triState(std::optional<bool> shared)
{
    if (!shared)
        return CheckboxState::indeterminate;
    return *shared ? CheckboxState::checked : CheckboxState::unchecked;
}

// A fixed popup of rows, one per value.
Select* fixedSelect(std::vector<QVariant> values, std::function<QWidget*(const QVariant&)> option, QWidget* parent)
{
    // The values and the row factory are captured by copy because the popup is built later, when
    // the arguments of this function are gone. Each row also copies its own value, as the loop
    // variable ends with the iteration.
    auto* select = new Select(option, [values, option] {
        std::vector<std::function<QWidget*()>> rows;
        for (const QVariant& value : values)
            rows.emplace_back([value, option] { return new SelectItemButton(value, option(value)); });
        return new SelectPopup(std::make_shared<const SelectItemList>(std::move(rows)));
    }, parent);
    select->setVariant(SelectVariant::outline);
    select->setPlaceholder(MultiProperties::mixedText());
    return select;
}

} // namespace

struct MultiProperties::Summary {
    // A station whose placement matches no preset gives none.
    Shared<std::optional<std::string_view>> preset;
    std::array<Shared<double>, 4> label;
    Shared<bool> followsName;
    Shared<StationState> state;
    Shared<std::int64_t> lineId;
    Shared<std::int64_t> zIndex;
    Shared<bool> padding;

    // The preset every station has.
    std::optional<QString> sharedPreset() const
    {
        // Two levels can be empty. The outer one is empty when there are no stations or their
        // presets differ, the inner one when the stations agree in matching no preset. Both count
        // as having no shared preset.
        const auto& shared = preset.value();
        if (!shared || !*shared)
            return std::nullopt;
        // A string_view need not end in a zero byte, so its length is passed along.
        return QString::fromUtf8((*shared)->data(), static_cast<qsizetype>((*shared)->size()));
    }
    QString labelText(LabelField field) const
    {
        // Differing values and an empty selection both give an empty text, so the field shows no
        // number that holds for only some of the stations.
        const auto& value = label[field].value();
        return value ? QString::fromStdString(json::formatFixed(*value, kLabelFields[field].decimals)) : QString();
    }
    QString zIndexText() const { return zIndex.value() ? QString::number(*zIndex.value()) : QString(); }
};

template <class Visit>
void MultiProperties::forEachStation(Visit visit) const
{
    // The indices are those given at construction, while the list can change under them. An index
    // past the end or a slot holding null is skipped, so a walk may visit fewer stations than were
    // selected, or none.
    const auto& list = services_.mapData.stations;
    for (int i : stationIndices_)
        if (i >= 0 && static_cast<std::size_t>(i) < list.size() && list[static_cast<std::size_t>(i)])
            visit(*list[static_cast<std::size_t>(i)]);
}

template <class Visit>
void MultiProperties::forEachSegment(Visit visit) const
{
    const auto& list = services_.mapData.segments;
    for (int i : segmentIndices_)
        if (i >= 0 && static_cast<std::size_t>(i) < list.size() && list[static_cast<std::size_t>(i)])
            visit(*list[static_cast<std::size_t>(i)]);
}

MultiProperties::Summary MultiProperties::summarise() const
{
    Summary summary;
    forEachStation([&summary](const StationData& s) {
        // Skips the preset lookup for the remaining stations once two have differed; take() would
        // ignore the result anyway.
        if (!summary.preset.mixed())
            summary.preset.take(labelDirectionPresetName(s.labelAnchor, s.labelAngle, s.labelRotation));
        // The loop counter doubles as the LabelField, which relies on the enum running from 0 to 3
        // without gaps.
        for (int i = 0; i < 4; ++i)
            summary.label[i].take(labelValue(s, static_cast<LabelField>(i)));
        summary.followsName.take(s.titleFollowsName);
        summary.state.take(s.stationState);
    });
    forEachSegment([&summary](const BaseSegment& s) {
        summary.lineId.take(s.lineId());
        summary.zIndex.take(s.zIndex());
        summary.padding.take(s.zLevelPadding());
    });
    return summary;
}

const QString& MultiProperties::mixedText()
{
    static const QString text = QStringLiteral("Mixed");
    return text;
}

MultiProperties::MultiProperties(const PropertiesServices& services, const QString& key,
                                 std::vector<int> stationIndices, std::vector<int> segmentIndices, QWidget* parent)
    : PropertiesEditor(key, parent), services_(services), stationIndices_(std::move(stationIndices)),
      segmentIndices_(std::move(segmentIndices)), view_(new PropertiesScrollView(this))
{
    setChild(view_);
    // Controls are made only for the kinds of item present, so the pointers of the other kind stay
    // null and later code has to test them. They must exist before buildRows() and applyValues()
    // run below.
    if (!stationIndices_.empty())
        makeStationControls();
    if (!segmentIndices_.empty())
        makeSegmentControls();
    visible_ = new Checkbox(CheckboxState::unchecked, [this](CheckboxState) { toggleVisibility(); }, false, this);
    visibleRow_ = atCellStart(visible_);
    lock_ = new Checkbox(CheckboxState::unchecked, [this](CheckboxState) { toggleSelectionLock(); }, false, this);
    lockRow_ = atCellStart(lock_);
    const Summary summary = summarise();
    // buildRows() reads shape_ and not the summary, so the shape has to be stored first.
    shape_ = shapeFor(summary);
    buildRows();
    applyValues(summary, true);
    geometryChanges_ = services_.geometry.addListener([this] {
        // A reading walks all items: once per turn, however the changes came.
        if (geometryRefreshQueued_)
            return;
        // The flag is lowered at the start of the queued call, before the states are read, so a
        // change that comes in during the reading queues another one. With this editor as the
        // context object, Qt drops the call if the editor is destroyed first.
        geometryRefreshQueued_ = true;
        QMetaObject::invokeMethod(this, [this] {
            geometryRefreshQueued_ = false;
            if (visible_)
                visible_->setState(visibleState());
            if (lock_)
                lock_->setState(lockState());
        }, Qt::QueuedConnection);
    });
}

MultiProperties::~MultiProperties()
{
    // A scrub cut short by the selection changing is recorded with what it changed so far.
    if (scrub_ && scrub_->isOpen())
        scrub_->commitAsSingleCommand(CommandKind::updateStation, [] {});
}

void MultiProperties::makeStationControls()
{
    std::vector<QVariant> presets;
    for (const QString& name : labelPresetNames())
        presets.emplace_back(name);
    direction_ = fixedSelect(presets, [](const QVariant& v) { return labelPresetOption(v.toString(), 16.0); }, this);
    direction_->setOnChanged([this](std::optional<QVariant> v) {
        if (v && v->isValid())
            chooseDirection(v->toString());
    });

    // A number field has two ways to edit. Dragging calls liveLabelField() for each step inside
    // one open transaction, while typing ends in commitLabelField(), which makes a command of its
    // own.
    for (int i = 0; i < 4; ++i) {
        const auto field = static_cast<LabelField>(i);
        const LabelFieldSpec& spec = kLabelFields[i];
        TextField* text = propertyTextField({}, true, this);
        auto scrub = std::make_shared<ScrubFeature>(
            spec.scrubStep, spec.decimals, [this, field](const QString& t) { liveLabelField(field, t); },
            [this] { scrub_.emplace(services_.engine.beginTransaction("Change station label")); },
            [this] {
                // The callback is empty because the live steps have already changed the stations
                // while the transaction was open; committing turns them into one command. The
                // reset afterwards marks the scrub as over, so the destructor has nothing left to
                // commit.
                if (scrub_)
                    scrub_->commitAsSingleCommand(CommandKind::updateStation, [] {});
                scrub_.reset();
            });
        text->setFeatures({scrub});
        commitFieldOn(text, [this, field] { commitLabelField(field); });
        label_[i] = text;
        labelRows_[i] = new EnsureVisibleWhenFocused(text, text->editor(), this);
    }

    followsName_ = new Checkbox(CheckboxState::unchecked, [this](CheckboxState proposed) {
        // A proposed state other than checked, indeterminate included, writes false to all
        // selected stations.
        const bool follows = proposed == CheckboxState::checked;
        editStations(CommandKind::updateStation, [follows](const StationData&) {
            StationData::Changes changes;
            changes.titleFollowsName = follows;
            return changes;
        });
    }, false, this);
    followsNameRow_ = atCellStart(followsName_);

    std::vector<QVariant> states;
    // The state travels through QVariant as an int. applyValues() has to wrap it the same way, or
    // the value it sets would not equal that of a row.
    for (StationState state : kStationStates)
        states.emplace_back(static_cast<int>(state));
    type_ = fixedSelect(states, [](const QVariant& v) { return stationOption(static_cast<StationState>(v.toInt())); }, this);
    type_->setOnChanged([this](std::optional<QVariant> v) {
        if (!v || !v->isValid())
            return;
        const auto state = static_cast<StationState>(v->toInt());
        editStations(CommandKind::updateStation, [state](const StationData&) {
            StationData::Changes changes;
            changes.stationState = state;
            return changes;
        });
    });
}

void MultiProperties::makeSegmentControls()
{
    line_ = vel::lineSelect(services_.mapData, [this](std::int64_t id) { chooseLine(id); }, this);
    line_->setPlaceholder(mixedText());

    // Its text comes with the other values.
    zIndex_ = propertyTextField(QString(), true, this);
    zIndex_->setFeatures(InputFeature::steppers());
    // The last argument makes a text change commit at once while the editor is without focus, so a
    // stepper need not wait for a submit or a focus loss. Typed text still waits for one of those.
    commitFieldOn(zIndex_, [this] { commitZIndex(); }, true);
    zIndexRow_ = new EnsureVisibleWhenFocused(zIndex_, zIndex_->editor(), this);

    padding_ = new Checkbox(CheckboxState::unchecked, [this](CheckboxState proposed) {
        const bool padding = proposed == CheckboxState::checked;
        editSegments(CommandKind::setSegmentZLevelPadding, [padding](const BaseSegment&) {
            SegmentChanges changes;
            changes.zLevelPadding = padding;
            return std::optional<SegmentChanges>(changes);
        });
    }, false, this);
    paddingRow_ = atCellStart(padding_);
}

MultiProperties::Shape MultiProperties::shapeFor(const Summary& summary) const
{
    Shape shape;
    shape.stations = !stationIndices_.empty();
    shape.segments = !segmentIndices_.empty();
    // The number rows show for stations only, when "Custom" was chosen or no preset is shared.
    // Stations with two different presets therefore show them, and stations that share one do so
    // only while customDirection_ is set.
    shape.labelNumbers = shape.stations && !shape.segments && (customDirection_ || !summary.sharedPreset());
    return shape;
}

void MultiProperties::buildRows()
{
    // Every control outlives the list it was shown in: the rows that stay are moved into the new list.
    for (QWidget* w : {static_cast<QWidget*>(direction_), labelRows_[0].data(), labelRows_[1].data(),
                       labelRows_[2].data(), labelRows_[3].data(), followsNameRow_.data(),
                       static_cast<QWidget*>(type_), static_cast<QWidget*>(line_), zIndexRow_.data(),
                       paddingRow_.data(), visibleRow_.data(), lockRow_.data()})
        if (w) {
            // setFields() deletes the previous list together with its child widgets. Taking the
            // rows out of it first keeps them alive, also those the new shape does not show;
            // hiding them keeps such rows from appearing loose on the editor.
            w->hide();
            w->setParent(this);
        }
    std::vector<PanelField> fields;
    if (shape_.stations && !shape_.segments) {
        fields.push_back({kLabel, QStringLiteral("Direction"), direction_});
        if (shape_.labelNumbers)
            for (int i = 0; i < 4; ++i)
                fields.push_back({kLabel, QString::fromLatin1(kLabelFields[i].label), labelRows_[i]});
        fields.push_back({kLabel, QStringLiteral("Follows name"), followsNameRow_});
        fields.push_back({kAppearance, QStringLiteral("Type"), type_});
    } else if (shape_.segments && !shape_.stations) {
        if (line_)
            fields.push_back({kIdentity, QStringLiteral("Line"), line_});
        fields.push_back({kAppearance, QStringLiteral("Z-index"), zIndexRow_});
        fields.push_back({kAppearance, QStringLiteral("Z-level padding"), paddingRow_});
    }
    fields.push_back({kCanvas, QStringLiteral("Visible"), visibleRow_});
    fields.push_back({kCanvas, QStringLiteral("Selection Lock"), lockRow_});
    view_->setFields(fields);
}

CheckboxState MultiProperties::visibleState() const
{
    const GeometryProvider& g = services_.geometry;
    bool anyHidden = false;
    bool anyShown = false;
    // The conditional picks which of the two flags to set, so one walk finds out whether there are
    // hidden stations and whether there are shown ones.
    forEachStation([&](const StationData& s) { (g.hiddenStationIds.contains(s.id) ? anyHidden : anyShown) = true; });
    forEachSegment([&](const BaseSegment& s) {
        // Biarcs have a hidden set of their own, so the kind decides where the id is looked up.
        // toggleVisibility() must make the same choice, or the box would disagree with what it
        // changes.
        const bool hidden = s.isBiarc() ? g.hiddenBiarcIds.contains(s.id()) : g.hiddenSegmentIds.contains(s.id());
        (hidden ? anyHidden : anyShown) = true;
    });
    // Every entry hidden (also none at all) reads unchecked.
    if (!anyShown)
        return CheckboxState::unchecked;
    // At least one item is shown here. With two hidden and one shown the box is indeterminate,
    // with none hidden it is checked.
    return anyHidden ? CheckboxState::indeterminate : CheckboxState::checked;
}

CheckboxState MultiProperties::lockState() const
{
    const GeometryProvider& g = services_.geometry;
    bool anyLocked = false;
    bool anyUnlocked = false;
    forEachStation([&](const StationData& s) {
        (g.selectionLockedStationIds.contains(s.id) ? anyLocked : anyUnlocked) = true;
    });
    // Locks keep biarcs and other segments in one set, unlike visibility, so no distinction by
    // kind is made here.
    forEachSegment([&](const BaseSegment& s) {
        (g.selectionLockedSegmentIds.contains(s.id()) ? anyLocked : anyUnlocked) = true;
    });
    // Every entry locked (also none at all) reads checked.
    if (!anyUnlocked)
        return CheckboxState::checked;
    return anyLocked ? CheckboxState::indeterminate : CheckboxState::unchecked;
}

// Writes the summary into whichever controls exist. Visibility and lock are not part of the
// summary and are read from the geometry provider here. Only the constructor passes true for the
// focused text; the refreshes pass false so that typing in progress is not overwritten.
void MultiProperties::applyValues(const Summary& summary, bool includingFocusedText)
{
    if (direction_) {
        std::optional<QVariant> value;
        // A chosen "Custom" wins over a shared preset; otherwise the select would jump back to the
        // preset name while the number rows are still open.
        if (customDirection_)
            value = QVariant(kCustom);
        else if (const auto preset = summary.sharedPreset())
            value = QVariant(*preset);
        showValue(direction_, std::move(value));
    }
    for (int i = 0; i < 4; ++i)
        if (TextField* field = label_[i]; field && (includingFocusedText || !field->hasFocusedEditor()))
            showText(field, summary.labelText(static_cast<LabelField>(i)));
    if (followsName_)
        followsName_->setState(triState(summary.followsName.value()));
    if (type_) {
        const auto& state = summary.state.value();
        showValue(type_, state ? std::optional<QVariant>(QVariant(static_cast<int>(*state))) : std::nullopt);
    }
    if (line_) {
        const auto& lineId = summary.lineId.value();
        showValue(line_, lineId ? std::optional<QVariant>(QVariant::fromValue<qlonglong>(*lineId)) : std::nullopt);
    }
    if (zIndex_ && (includingFocusedText || !zIndex_->hasFocusedEditor()))
        showText(zIndex_, summary.zIndexText());
    if (padding_)
        padding_->setState(triState(summary.padding.value()));
    if (visible_)
        visible_->setState(visibleState());
    if (lock_)
        lock_->setState(lockState());
}

void MultiProperties::refresh()
{
    // Lowering the flag first also cancels a refresh queued by scheduleRefresh(): its call finds
    // the flag down and does nothing, so the document is not read twice.
    refreshQueued_ = false;
    const Summary summary = summarise();
    const Shape shape = shapeFor(summary);
    if (!(shape == shape_)) {
        // The new shape is stored at once although the rows follow later. A second refresh before
        // then compares against it and does not queue the same rebuild again.
        shape_ = shape;
        // Rows come and go after the control that caused it has returned (it may be one of them).
        QMetaObject::invokeMethod(this, [this] {
            // The rebuild uses shape_ as it is when the call runs, and the values are summarised
            // anew, because the document may have changed since the call was queued.
            buildRows();
            applyValues(summarise(), false);
        }, Qt::QueuedConnection);
    }
    applyValues(summary, false);
}

void MultiProperties::scheduleRefresh()
{
    if (refreshQueued_)
        return;
    refreshQueued_ = true;
    // The flag is tested again inside the call because a direct refresh() may have run in the
    // meantime and lowered it.
    QMetaObject::invokeMethod(this, [this] {
        if (refreshQueued_)
            refresh();
    }, Qt::QueuedConnection);
}

// Changes the stations without making a command. editStations() calls it from within one, and
// liveLabelField() calls it while the scrub's transaction is open. The change is computed from
// each station's current record, so values it does not set stay each station's own.
void MultiProperties::applyToStations(const std::function<StationData::Changes(const StationData&)>& change)
{
    MapDataProvider& map = services_.mapData;
    const MapDataProvider::NotifyBatch batch(map);
    for (int i : stationIndices_) {
        if (i < 0 || static_cast<std::size_t>(i) >= map.stations.size())
            continue;
        // Holds its own copy of the pointer instead of a reference into the list, since
        // updateStationAt() works on that same slot.
        const StationDataPtr current = map.stations[static_cast<std::size_t>(i)];
        if (current)
            map.updateStationAt(i, current->copyWith(change(*current)));
    }
}

void MultiProperties::editStations(CommandKind kind, const std::function<StationData::Changes(const StationData&)>& change)
{
    // The change is captured by reference, so this relies on the engine running the callback
    // before executeKind() returns. The same holds for editSegments().
    services_.engine.executeKind(kind, [this, &change] { applyToStations(change); });
}

void MultiProperties::editSegments(CommandKind kind,
                                   const std::function<std::optional<SegmentChanges>(const BaseSegment&)>& change)
{
    MapDataProvider& map = services_.mapData;
    // The callback works on this copy and on the map reference, and so uses no member of the
    // editor while the command runs.
    const std::vector<int> indices = segmentIndices_;
    services_.engine.executeKind(kind, [&map, &indices, &change] {
        const MapDataProvider::NotifyBatch batch(map);
        for (int i : indices) {
            if (i < 0 || static_cast<std::size_t>(i) >= map.segments.size())
                continue;
            const SegmentPtr current = map.segments[static_cast<std::size_t>(i)];
            if (!current)
                continue;
            // A change function that returns nothing leaves the segment's record untouched;
            // chooseLine() uses this to skip segments.
            if (const std::optional<SegmentChanges> changes = change(*current))
                map.updateSegmentAt(i, current->copyWith(*changes));
        }
    });
}

void MultiProperties::chooseDirection(const QString& name)
{
    // "Custom" edits no station. It only sets the flag that makes shapeFor() show the number rows,
    // and since the document does not change, the refresh has to be asked for here.
    if (name == kCustom) {
        customDirection_ = true;
        scheduleRefresh();
        return;
    }
    const LabelDirectionPreset* preset = nullptr;
    for (const LabelDirectionPreset& p : labelDirectionPresets)
        if (QString::fromUtf8(p.name.data(), static_cast<int>(p.name.size())) == name)
            preset = &p;
    // An unknown name leaves before the flag or a station is touched.
    if (!preset)
        return;
    // Cleared before the edit, so that a refresh the edit brings about already sees the select out
    // of custom mode.
    customDirection_ = false;
    editStations(CommandKind::updateStation, [preset](const StationData&) {
        StationData::Changes changes;
        changes.labelAngle = preset->labelAngle;
        // A preset stands for anchor, angle and a rotation of zero, so a rotation set by hand is
        // reset along with the rest.
        changes.labelRotation = 0.0;
        changes.labelAnchor = preset->labelAnchor;
        return changes;
    });
    // Also when the stations had the preset already: "Custom" is gone.
    scheduleRefresh();
}

void MultiProperties::commitLabelField(LabelField field)
{
    TextField* text = label_[field];
    if (!text)
        return;
    // Text that does not parse as a number ends the commit here, with no command made and the
    // stations as they were.
    const std::optional<double> value = parsePropertyNumber(text->text());
    if (!value)
        return;
    const double v = *value;
    editStations(CommandKind::updateStation, [field, v](const StationData& s) { return labelChange(s, field, v); });
}

// One step of a scrub. It goes straight to applyToStations(), because a command for each step
// would fill the history; the transaction opened when the scrub started gathers the steps instead.
void MultiProperties::liveLabelField(LabelField field, const QString& text)
{
    const std::optional<double> value = parsePropertyNumber(text);
    if (!value)
        return;
    const double v = *value;
    applyToStations([field, v](const StationData& s) { return labelChange(s, field, v); });
}

void MultiProperties::commitZIndex()
{
    if (!zIndex_)
        return;
    const std::optional<double> typed = parsePropertyNumber(zIndex_->text());
    // The z-index is a whole number, so a typed 2.5 becomes 3 and -2.5 becomes -3. A number
    // outside the 64-bit range gives nothing and is dropped like unreadable text.
    const std::optional<std::int64_t> z = typed ? roundHalfAwayFromZero(*typed) : std::nullopt;
    if (!z)
        return;
    const std::int64_t value = *z;
    MapDataProvider& map = services_.mapData;
    const std::vector<int> indices = segmentIndices_;
    services_.engine.executeKind(CommandKind::setSegmentZ, [&map, &indices, value] {
        const MapDataProvider::NotifyBatch batch(map);
        for (int i : indices)
            map.setZIndexAt(i, value);
    });
}

void MultiProperties::chooseLine(std::int64_t lineId)
{
    editSegments(CommandKind::setSegmentLine, [lineId](const BaseSegment& s) -> std::optional<SegmentChanges> {
        // Segments already on the line are left as they are.
        if (s.lineId() == lineId)
            return std::nullopt;
        SegmentChanges changes;
        changes.lineId = lineId;
        return changes;
    });
}

void MultiProperties::toggleVisibility()
{
    // The target is decided once, before anything changes. Only a fully shown selection is hidden;
    // with one of three items hidden the box is indeterminate, hide is false, and the hidden item
    // is shown again.
    const bool hide = visibleState() == CheckboxState::checked;
    GeometryProvider& g = services_.geometry;
    services_.engine.executeKind(CommandKind::toggleSegmentVisibility, [this, &g, hide] {
        const GeometryProvider::NotifyBatch batch(g);
        forEachStation([&g, hide](const StationData& s) {
            // The provider is asked to toggle, not to set, so only items that differ from the
            // target are passed on. Toggling all of them would merely swap the states of a mixed
            // selection.
            if (g.hiddenStationIds.contains(s.id) != hide)
                g.toggleStationVisibility(s.id);
        });
        forEachSegment([&g, hide](const BaseSegment& s) {
            if (s.isBiarc()) {
                if (g.hiddenBiarcIds.contains(s.id()) != hide)
                    g.toggleBiarcVisibility(s.id());
            } else if (g.hiddenSegmentIds.contains(s.id()) != hide) {
                g.toggleSegmentVisibility(s.id());
            }
        });
    });
}

void MultiProperties::toggleSelectionLock()
{
    // A mixed selection becomes fully locked and only a fully locked one is unlocked. As with
    // visibility, an indeterminate box thus goes to checked.
    const bool lock = lockState() != CheckboxState::checked;
    GeometryProvider& g = services_.geometry;
    services_.engine.executeKind(CommandKind::updateHierarchy, [this, &g, lock] {
        const GeometryProvider::NotifyBatch batch(g);
        forEachStation([&g, lock](const StationData& s) {
            if (g.selectionLockedStationIds.contains(s.id) != lock)
                g.toggleStationSelectionLock(s.id);
        });
        forEachSegment([&g, lock](const BaseSegment& s) {
            if (g.selectionLockedSegmentIds.contains(s.id()) != lock)
                g.toggleSegmentSelectionLock(s.id());
        });
    });
}

} // namespace vel
