/*
 * Builds the editor for one selected station and draws the small station pictures of its type
 * list. The controls live as long as the editor, while buildList lays rows around them whenever
 * shape() no longer matches what was built. Edits run as commands on the stored record, found
 * again by index and id. The changed record returns through setStation or followStore, and
 * followStation then updates the texts and either refreshes the controls or queues a rebuild. Text
 * fields commit after a short delay once the focus has left their group, number fields as soon as
 * they lose it.
 */
#include "widgets/properties/station_properties.h"

#include "json/format_double.h"
#include "models/functions/labels.h"
#include "models/functions/station_stretch.h"
#include "provider/geometry_state.h"
#include "provider/map_data_state.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"
#include "rendering/painter_hooks.h"
#include "strale_ui/select.h"
#include "strale_ui/selection_controls.h"
#include "strale_ui/surface.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"
#include "widgets/label_preset_picker.h"
#include "widgets/panel_layout.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

namespace vel {
namespace {

const QString kLabel = QStringLiteral("Label");
const QString kAppearance = QStringLiteral("Appearance");
const QString kCoveredLines = QStringLiteral("Covered lines");
const QString kCanvas = QStringLiteral("Canvas");

QString fixed(double value, int decimals) { return QString::fromStdString(json::formatFixed(value, decimals)); }

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

// A type with its preview: the preview, 8 px, the name.
class StationOptionRow : public KitWidget {
public:
    explicit StationOptionRow(StationState state)
        : preview_(new StationPreview(state, this)), label_(new TextLabel(stationStateLabel(state), this))
    {
        // The row sits inside a button or a select, so mouse events must pass through it to the
        // control around it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QSize sizeHint() const override
    {
        const QSize b = label_->sizeHint();
        return {StationPreview::kSize + 8 + b.width(), std::max(StationPreview::kSize, b.height())};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void relayout() override
    {
        preview_->setGeometry(0, (height() - StationPreview::kSize) / 2, StationPreview::kSize, StationPreview::kSize);
        const int x = StationPreview::kSize + 8;
        const int h = label_->sizeHint().height();
        // The label gets the width left after the preview, never less than 0 when the row is
        // narrower than the preview and gap.
        label_->setGeometry(x, (height() - h) / 2, std::max(0, width() - x), h);
    }

private:
    StationPreview* preview_;
    TextLabel* label_;
};

// The label cell of a covered line: a 10 × 10 swatch in the line's colour, 6 px, the name cut short.
class CoveredLineLabel : public KitWidget {
public:
    CoveredLineLabel(Argb colour, const QString& name) : colour_(colour), label_(new TextLabel(name, this))
    {
        label_->setElided(true);
        label_->addExtension(TextExtension::muted);
    }
    QSize sizeHint() const override
    {
        const QSize b = label_->sizeHint();
        // The 16 is the 10 px swatch plus the 6 px gap; relayout starts the label at the same
        // place.
        return {16 + b.width(), std::max(10, b.height())};
    }

protected:
    void relayout() override
    {
        const int h = label_->sizeHint().height();
        label_->setGeometry(16, (height() - h) / 2, std::max(0, width() - 16), h);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(colour_));
        // Dividing by 2.0 keeps the half pixel: at a height of 17 the swatch starts at 3.5 and is
        // truly centred.
        p.drawRoundedRect(QRectF(0, (height() - 10) / 2.0, 10, 10), 3, 3);
    }

private:
    Argb colour_;
    TextLabel* label_;
};

} // namespace

// ---- station preview

StationPreview::StationPreview(StationState state, QWidget* parent) : QWidget(parent), state_(state)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Draws a one-station map with the program's own canvas painter, so the preview looks like the
// map, and keeps the image for the next call. The returned reference stays valid when more
// pictures are added, because std::map does not move its entries. No lock guards the map, so calls
// must come from one thread.
const QImage& StationPreview::picture(StationState state, double pixelRatio)
{
    // Kept per drawing hooks as well: the program installs its own once, before anything is drawn.
    static std::map<std::tuple<int, double, const void*>, QImage> pictures;
    const auto key = std::tuple{static_cast<int>(state), pixelRatio, static_cast<const void*>(&painterHooks())};
    if (const auto found = pictures.find(key); found != pictures.end())
        return found->second;

    // A made-up line with id 0 and a station that lists this id are all the painter gets. The id
    // also has to match activeLineId below.
    auto line = std::make_shared<MetroLine>();
    line->id = 0;
    line->color = Color{0xFF3A78D4u};
    line->style = LineStyle::single;
    line->width = 10.0;
    line->padding = 5.0;
    auto station = std::make_shared<StationData>();
    station->lineIds = {0};
    station->stationState = state;

    CanvasPainterInputs in;
    in.activeLineId = 0;
    in.tool = MapTool::select;
    in.metroLines = std::make_shared<const std::vector<MetroLinePtr>>(std::vector<MetroLinePtr>{line});
    in.stations = std::make_shared<const std::vector<StationDataPtr>>(std::vector<StationDataPtr>{station});
    in.isExport = true;
    in.skipTileCache = true;
    in.showWatermark = false;
    in.canvasUnbounded = true;
    // Scale and offset are in device pixels. At a pixel ratio of 2 the scale is 2.6 and the offset
    // is kSize, the middle of an image 2 × kSize wide.
    in.scale = 1.3 * pixelRatio;
    in.offset = Point(kSize * pixelRatio / 2.0, kSize * pixelRatio / 2.0);

    // Rounded up, since a fractional pixel ratio can give a fractional side and rounding down
    // would cut the edge.
    const int side = static_cast<int>(std::ceil(kSize * pixelRatio));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The block ends the canvas on the image before the image is changed further and moved
        // into the cache.
        const CanvasPainter painter(in);
        QPainterCanvas target(image);
        painter.paint(target, QSizeF(side, side));
    }
    // Set only after drawing: the scale and offset already contain the ratio, and a painter on an
    // image that carries one would apply it a second time.
    image.setDevicePixelRatio(pixelRatio);
    return pictures.emplace(key, std::move(image)).first->second;
}

void StationPreview::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawImage(QPointF(0, 0), picture(state_, devicePixelRatioF()));
}

QString stationStateLabel(StationState state)
{
    switch (state) {
    case StationState::normal:
        return QStringLiteral("Normal");
    case StationState::interchange:
        return QStringLiteral("Interchange");
    case StationState::stepFreeTrain:
        return QStringLiteral("Step Free (Train)");
    case StationState::stepFreePlatform:
        return QStringLiteral("Step Free (Platform)");
    }
    // Reached only by a value outside the four states, which gets an empty label.
    return {};
}

// With no parent given the row comes back without an owner, and the caller has to place it in a
// widget.
QWidget* stationOption(StationState state, QWidget* parent)
{
    auto* row = new StationOptionRow(state);
    if (parent)
        row->setParent(parent);
    return row;
}

// ---- editor

StationProperties::StationProperties(const PropertiesServices& services, StationDataPtr station, int index,
                                     bool showNameFields, QWidget* parent, Scheduler& scheduler)
    : PropertiesEditor(QStringLiteral("station_props_") + QString::fromStdString(station->id), parent),
      services_(services), scheduler_(scheduler), station_(std::move(station)), index_(index),
      showNameFields_(showNameFields), view_(new PropertiesScrollView)
{
    setChild(view_);
    title_ = makeTextField(QStringLiteral("Title"));
    title_->setOnSubmitted([this](const QString&) {
        commitTitle();
        title_->editor()->clearFocus();
    });
    subtitle_ = makeTextField(QStringLiteral("Subtitle"));
    subtitle_->setOnSubmitted([this](const QString&) {
        commitSubtitle();
        subtitle_->editor()->clearFocus();
    });
    name_ = makeTextField(QStringLiteral("Name"));
    name_->setOnSubmitted([this](const QString&) {
        commitName();
        name_->editor()->clearFocus();
    });
    name_->setText(fromStd(station_->name));
    title_->setText(fromStd(station_->title));
    subtitle_->setText(fromStd(station_->subtitle));

    // Each entry holds the field (filled in by makeLabelNumberField), the decimals shown and the
    // function that puts a value into a record. The anchor functions clamp to 0..1, so 1.7 is
    // stored as 1, and take the other coordinate from the record they are given.
    numbers_[0] = {nullptr, 1, [](const StationData& s, double v) { return s.copyWith({.labelAngle = v}); }};
    numbers_[1] = {nullptr, 1, [](const StationData& s, double v) { return s.copyWith({.labelRotation = v}); }};
    numbers_[2] = {nullptr, 2, [](const StationData& s, double v) {
                       return s.copyWith({.labelAnchor = Point(std::clamp(v, 0.0, 1.0), s.labelAnchor.y)});
                   }};
    numbers_[3] = {nullptr, 2, [](const StationData& s, double v) {
                       return s.copyWith({.labelAnchor = Point(s.labelAnchor.x, std::clamp(v, 0.0, 1.0))});
                   }};
    // Makes the fields only after the table is filled, because each field's callbacks keep a
    // pointer to its entry. Angles are scrubbed in steps of 1, anchors in steps of 0.02, which
    // fits their one and two decimals.
    angle_ = makeLabelNumberField(numbers_[0], 1.0);
    rotation_ = makeLabelNumberField(numbers_[1], 1.0);
    anchorX_ = makeLabelNumberField(numbers_[2], 0.02);
    anchorY_ = makeLabelNumberField(numbers_[3], 0.02);
    angle_->setText(fixed(station_->labelAngle, 1));
    rotation_->setText(fixed(station_->labelRotation, 1));
    anchorX_->setText(fixed(station_->labelAnchor.x, 2));
    anchorY_->setText(fixed(station_->labelAnchor.y, 2));
    // Every text field sits in its focus wrapper for the editor's whole life.
    for (TextField* field : {title_, subtitle_, name_, angle_, rotation_, anchorX_, anchorY_})
        wrapped(field)->hide();

    followsName_ = new Checkbox(CheckboxState::unchecked, [this](CheckboxState state) {
        const bool follows = state == CheckboxState::checked;
        runStationEdit([follows](const StationData& s) { return s.copyWith({.titleFollowsName = follows}); });
    }, false, this);

    // The first function builds the closed select's content from its value, the second builds the
    // popup rows. The value is the preset's name, the same text that refreshControls sets and
    // chooseDirection searches for.
    direction_ = new Select([](const QVariant& v) { return labelPresetOption(v.toString(), 16.0); }, [] {
        std::vector<std::function<QWidget*()>> rows;
        for (const QString& name : labelPresetNames())
            rows.emplace_back([name] { return new SelectItemButton(name, labelPresetOption(name, 16.0)); });
        return new SelectPopup(std::make_shared<const SelectItemList>(std::move(rows)));
    }, this);
    direction_->setVariant(SelectVariant::outline);
    direction_->setOnChanged([this](std::optional<QVariant> v) {
        if (v && v->isValid())
            chooseDirection(v->toString());
    });

    // The state travels as an int inside the QVariant, so the select, its rows and the comparison
    // in refreshControls all have to use the int form.
    type_ = new Select([](const QVariant& v) { return stationOption(static_cast<StationState>(v.toInt())); }, [] {
        std::vector<std::function<QWidget*()>> rows;
        for (StationState state : kStationStates)
            rows.emplace_back([state] { return new SelectItemButton(static_cast<int>(state), stationOption(state)); });
        return new SelectPopup(std::make_shared<const SelectItemList>(std::move(rows)));
    }, this);
    type_->setVariant(SelectVariant::outline);
    type_->setOnChanged([this](std::optional<QVariant> v) {
        if (v && v->isValid())
            chooseType(static_cast<StationState>(v->toInt()));
    });

    // Flips the station's entry in the provider whatever state the box proposes. The id is read at
    // the click and copied into the command, and the geometry listener below sets the box
    // afterwards.
    visible_ = new Checkbox(CheckboxState::checked, [this](CheckboxState) {
        const std::string id = station_->id;
        GeometryProvider& geometry = services_.geometry;
        services_.engine.executeKind(CommandKind::toggleSegmentVisibility,
                                     [&geometry, id] { geometry.toggleStationVisibility(id); });
    }, false, this);
    lock_ = new Checkbox(CheckboxState::unchecked, [this](CheckboxState) {
        const std::string id = station_->id;
        GeometryProvider& geometry = services_.geometry;
        services_.engine.executeKind(CommandKind::updateHierarchy,
                                     [&geometry, id] { geometry.toggleStationSelectionLock(id); });
    }, false, this);

    // Hiding and locking change no row, only the two checkboxes.
    geometryChanges_ = services_.geometry.addListener([this] { refreshControls(); });
    // The panel around hands a new record on a rebuild; standing alone the editor follows the store too,
    // once per event-loop turn.
    documentChanges_ = services_.mapData.addListener([this] {
        // Many store changes in one turn lead to one followStore. The flag is cleared before the
        // call, so a change made during it queues another. The editor is the context object of the
        // queued call, so Qt drops the call if the editor is destroyed first.
        if (followQueued_)
            return;
        followQueued_ = true;
        QMetaObject::invokeMethod(this, [this] {
            followQueued_ = false;
            followStore();
        }, Qt::QueuedConnection);
    });
    // The assistant's turn is about to own the map: what was typed lands first, as its own step.
    editLockClosing_ = services_.engine.beforeEditLock().addListener([this] { commitPendingText(); });
    // Comes last because it needs each control made above: it lays them all out and then refreshes
    // their states.
    buildList();
}

StationProperties::~StationProperties()
{
    // What was typed is not lost with the editor (a click on another station moves the focus and then
    // replaces this editor before the focus-commit delay ends): it goes to the station the editor was made for.
    commitPendingText();
    // The fields are child widgets that a base destructor deletes after this body has ended.
    // Without this loop a focus change during that time would still be sent to this editor.
    for (TextField* field : {name_, title_, subtitle_, angle_, rotation_, anchorX_, anchorY_})
        if (field && field->editor())
            field->editor()->removeEventFilter(this);
}

TextField* StationProperties::makeTextField(const QString& placeholder)
{
    auto* field = new TextField(QString(), this);
    field->setVariant(TextFieldVariant::outline);
    field->setTextAlignVertical(Qt::AlignVCenter);
    field->setPlaceholder(placeholder);
    // Installed after the field's own filter, so this editor sees a focus change first.
    field->editor()->installEventFilter(this);
    return field;
}

// Sets up a number field that can also be scrubbed. A drag opens a transaction, writes each step
// to the store through liveLabelNumber and closes as one command, so one undo takes back the whole
// drag.
TextField* StationProperties::makeLabelNumberField(LabelNumber& number, double step)
{
    TextField* field = makeTextField(QString());
    number.field = field;
    // Points into numbers_, a member of the editor, so it is valid for as long as the field's
    // callbacks can run.
    LabelNumber* target = &number;
    field->setFeatures({std::make_shared<ScrubFeature>(
        step, number.decimals, [this, target](const QString& text) { liveLabelNumber(*target, text); },
        [this] { scrub_ = services_.engine.beginTransaction("Change station label"); },
        [this] {
            // The edit passed here is empty because the store already holds the dragged values;
            // the commit only gathers them into one command.
            if (scrub_.isOpen())
                scrub_.commitAsSingleCommand(CommandKind::updateStation, [] {});
            scrub_ = CommandEngine::Transaction();
        })});
    field->setSubmitFormatters({TextInputFormatters::mathExpression()});
    field->setOnEditingComplete([this, target] {
        commitLabelNumber(*target);
        target->field->editor()->clearFocus();
    });
    return field;
}

// Finds the entry by the inner editor widget, which is what the event filter is given. For the
// three text fields it gives null.
const StationProperties::LabelNumber* StationProperties::labelNumberOf(QObject* editor) const
{
    for (const LabelNumber& number : numbers_)
        if (number.field && number.field->editor() == editor)
            return &number;
    return nullptr;
}

// For name, title and subtitle both gaining and losing the focus restart the delayed check, while
// a number field commits at once on losing it. The event is then passed on, so the field still
// handles its own focus change.
bool StationProperties::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::FocusIn || type == QEvent::FocusOut) {
        if (watched == name_->editor() || watched == title_->editor() || watched == subtitle_->editor())
            textFocusChanged();
        else if (type == QEvent::FocusOut)
            if (const LabelNumber* number = labelNumberOf(watched))
                commitLabelNumber(*number);
    }
    return KitWidget::eventFilter(watched, event);
}

// Commits without waiting for the delay, for callers that cannot wait: the destructor and the
// start of an edit lock. It may run with nothing typed, because each commit compares its text with
// the record first.
void StationProperties::commitPendingText()
{
    // Read before the reset below: a waiting commit counts as pending even when no text field has
    // the focus any more.
    const bool textPending = focusCommit_ || name_->hasFocusedEditor() || title_->hasFocusedEditor() ||
                             subtitle_->hasFocusedEditor();
    focusCommit_.reset();
    if (textPending) {
        commitName();
        commitTitle();
        commitSubtitle();
    }
    for (const LabelNumber& number : numbers_)
        if (number.field && number.field->hasFocusedEditor())
            commitLabelNumber(number);
}

void StationProperties::textFocusChanged()
{
    // Moving between the three fields commits nothing; leaving the group commits each changed text. The
    // delay lets the neighbour take the focus before the check.
    focusCommit_ = scheduler_.schedule(kFocusCommitDelayMs, [guard = QPointer<StationProperties>(this)] {
        // The editor may be gone when the delay ends, and the QPointer is then null.
        if (!guard)
            return;
        StationProperties& self = *guard;
        if (self.name_->hasFocusedEditor() || self.title_->hasFocusedEditor() || self.subtitle_->hasFocusedEditor())
            return;
        self.commitName();
        self.commitTitle();
        self.commitSubtitle();
    });
}

// Gives the preset whose anchor, angle and rotation the station has, or nothing when its numbers
// match none. The name is a string_view, which need not end in a zero, so its size is passed
// along.
std::optional<QString> StationProperties::presetName() const
{
    const std::optional<std::string_view> name =
        labelDirectionPresetName(station_->labelAnchor, station_->labelAngle, station_->labelRotation);
    if (!name)
        return std::nullopt;
    return QString::fromUtf8(name->data(), static_cast<qsizetype>(name->size()));
}

// Gives the lines that get a covered-line row: none unless the station is normal and stretched.
// The result is remembered for this record and document revision, since shape() asks for it after
// each store change and working it out goes through the segments and lines.
std::vector<std::int64_t> StationProperties::coveredLineIds() const
{
    if (station_->stationState != StationState::normal || !station_->isStretched())
        return {};
    const MapDataProvider& doc = services_.mapData;
    if (coveredMemo_.station == station_.get() && coveredMemo_.revision == doc.revision())
        return coveredMemo_.lineIds;
    const StationCapsule capsule = stationCapsule(*station_, doc.segments, doc.metroLines);
    const std::set<std::int64_t> ids = stationCoveredLineIds(capsule, doc.segments, doc.metroLines);
    std::vector<std::int64_t> lines;
    // Walks the document's line list, so the rows follow its order and not the set's: with lines
    // listed as 7, 3 and both covered, the result is 7, 3 where the set alone would give 3, 7.
    for (const MetroLinePtr& line : doc.metroLines)
        if (line && ids.contains(line->id))
            lines.push_back(line->id);
    coveredMemo_ = {station_.get(), doc.revision(), lines};
    return lines;
}

// The two things that decide which rows exist: whether the four label numbers are shown, and which
// covered lines are listed. Callers compare this with built_ and rebuild only on a difference.
StationProperties::Shape StationProperties::shape() const
{
    return {customDirection_ || !presetName(), coveredLineIds()};
}

void StationProperties::queueRebuild()
{
    // Rows come and go after the control that caused it has returned.
    if (rebuildQueued_)
        return;
    // Several requests before the queued call runs give one rebuild, which reads the shape as it
    // is by then.
    rebuildQueued_ = true;
    QMetaObject::invokeMethod(this, [this] {
        rebuildQueued_ = false;
        buildList();
    }, Qt::QueuedConnection);
}

void StationProperties::buildList()
{
    // Remembered first, so later comparisons are made against the rows that are really shown.
    built_ = shape();
    // The fields live as long as the editor; rows are made again around them.
    std::vector<QWidget*> kept{followsName_, direction_, type_, visible_, lock_};
    for (const auto& [field, wrapper] : wrappers_)
        kept.push_back(wrapper);
    // The controls are taken back as children of the editor before the rows are replaced, so they
    // do not go away with the old rows.
    for (QWidget* w : kept) {
        w->hide();
        w->setParent(this);
    }
    // The covered-line boxes are not kept; the loop below makes new ones, so the old pairs must go
    // first.
    covered_.clear();

    std::vector<PanelField> fields;
    fields.push_back({kLabel, QStringLiteral("Title"), wrapped(title_)});
    fields.push_back({kLabel, QStringLiteral("Subtitle"), wrapped(subtitle_)});
    if (showNameFields_)
        fields.push_back({kLabel, QStringLiteral("Follows name"), atCellStart(followsName_)});
    fields.push_back({kLabel, QStringLiteral("Direction"), direction_});
    if (built_.labelNumbers) {
        fields.push_back({kLabel, QStringLiteral("Angle"), wrapped(angle_)});
        fields.push_back({kLabel, QStringLiteral("Rotation"), wrapped(rotation_)});
        fields.push_back({kLabel, QStringLiteral("Anchor X"), wrapped(anchorX_)});
        fields.push_back({kLabel, QStringLiteral("Anchor Y"), wrapped(anchorY_)});
    }
    fields.push_back({kAppearance, QStringLiteral("Type"), type_});
    for (std::int64_t lineId : built_.coveredLines) {
        MetroLinePtr line;
        for (const MetroLinePtr& l : services_.mapData.metroLines)
            if (l && l->id == lineId)
                line = l;
        const QString name = line && !line->name.empty() ? fromStd(line->name)
                                                         : QStringLiteral("Line ") + QString::number(lineId);
        // Starts unchecked whatever the station says; refreshControls at the end of the build sets
        // the real state.
        auto* box = new Checkbox(CheckboxState::unchecked, [this, lineId](CheckboxState state) {
            toggleRowLine(lineId, state == CheckboxState::checked);
        }, false, this);
        covered_.emplace_back(lineId, box);
        PanelField field{kCoveredLines, name, atCellStart(box)};
        field.labelWidget = new CoveredLineLabel(line ? line->color.argb : 0xFF888888u, name);
        fields.push_back(field);
    }
    if (showNameFields_)
        fields.push_back({kCanvas, QStringLiteral("Name"), wrapped(name_)});
    fields.push_back({kCanvas, QStringLiteral("Visible"), atCellStart(visible_)});
    fields.push_back({kCanvas, QStringLiteral("Selection Lock"), atCellStart(lock_)});

    view_->setFields(fields);
    refreshControls();
}

// Makes the wrapper at the first request and returns the same one afterwards, so a field is
// wrapped once and a rebuild moves the wrapper as a whole.
QWidget* StationProperties::wrapped(TextField* field)
{
    for (const auto& [f, wrapper] : wrappers_)
        if (f == field)
            return wrapper;
    auto* wrapper = new EnsureVisibleWhenFocused(field, field->editor(), this);
    wrappers_.emplace_back(field, wrapper);
    return wrapper;
}

void StationProperties::refreshControls()
{
    const StationData& s = *station_;
    followsName_->setState(s.titleFollowsName ? CheckboxState::checked : CheckboxState::unchecked);
    // While the title follows the name it cannot be typed into, and the name stands in as its
    // placeholder unless it is empty.
    title_->setFieldEnabled(!s.titleFollowsName);
    title_->setPlaceholder(s.titleFollowsName && !s.name.empty() ? fromStd(s.name) : QStringLiteral("Title"));
    const std::optional<QString> preset = presetName();
    // An explicit choice of the custom entry wins even when the numbers still match a preset;
    // otherwise the select would jump back to the preset at once.
    const QString direction = customDirection_ || !preset ? kCustomLabelPreset : *preset;
    if (!direction_->value() || direction_->value()->toString() != direction)
        direction_->setValue(QVariant(direction));
    const int state = static_cast<int>(s.stationState);
    if (!type_->value() || type_->value()->toInt() != state)
        type_->setValue(QVariant(state));
    const GeometryProvider& geometry = services_.geometry;
    visible_->setState(geometry.hiddenStationIds.contains(s.id) ? CheckboxState::unchecked : CheckboxState::checked);
    lock_->setState(geometry.selectionLockedStationIds.contains(s.id) ? CheckboxState::checked
                                                                      : CheckboxState::unchecked);
    // A box is checked when its line is not among the excluded ids; the station's lineIds play no
    // part here.
    for (const auto& [lineId, box] : covered_) {
        const bool excluded = std::find(s.excludedLineIds.begin(), s.excludedLineIds.end(), lineId) !=
                              s.excludedLineIds.end();
        if (box)
            box->setState(excluded ? CheckboxState::unchecked : CheckboxState::checked);
    }
}

void StationProperties::setStation(StationDataPtr station, int index)
{
    if (!station)
        return;
    // Holds the old record alive, since followStation gets only a plain pointer to it.
    const StationDataPtr before = station_;
    station_ = std::move(station);
    index_ = index;
    followStation(before.get());
}

void StationProperties::followStation(const StationData* before)
{
    // Without an earlier record each value counts as changed. Otherwise a field is rewritten only
    // if its own value changed, so a new subtitle leaves text in the title field alone.
    const StationData& s = *station_;
    // A field the user is in keeps what is being typed.
    const auto follow = [](TextField* field, const std::string& value, bool changed) {
        if (changed && !field->hasFocusedEditor() && field->text() != fromStd(value))
            field->setText(fromStd(value));
    };
    follow(name_, s.name, !before || before->name != s.name);
    follow(title_, s.title, !before || before->title != s.title);
    follow(subtitle_, s.subtitle, !before || before->subtitle != s.subtitle);
    const auto followNumber = [](TextField* field, double value, int decimals, bool changed) {
        if (changed && !field->hasFocusedEditor())
            field->setText(fixed(value, decimals));
    };
    followNumber(angle_, s.labelAngle, 1, !before || before->labelAngle != s.labelAngle);
    followNumber(rotation_, s.labelRotation, 1, !before || before->labelRotation != s.labelRotation);
    // The anchor is compared as a whole, so a change of x also rewrites the y field if it does not
    // have the focus.
    const bool anchorChanged = !before || !(before->labelAnchor == s.labelAnchor);
    followNumber(anchorX_, s.labelAnchor.x, 2, anchorChanged);
    followNumber(anchorY_, s.labelAnchor.y, 2, anchorChanged);
    if (shape() != built_)
        queueRebuild();
    else
        refreshControls();
}

void StationProperties::followStore()
{
    // When the station is no longer at its index the editor keeps its last record and changes
    // nothing.
    const StationDataPtr stored = storedStation();
    if (!stored)
        return;
    // Records are replaced on an edit, not changed in place, so the same pointer means the station
    // itself is as before.
    if (stored == station_) {
        // The lines or segments around it may have changed what it covers.
        if (shape() != built_)
            queueRebuild();
        return;
    }
    setStation(stored, index_);
}

StationDataPtr StationProperties::storedStation() const
{
    return recordAt(services_.mapData.stations, index_, station_->id);
}

// Passes the record stored when the command runs to the change, not the editor's copy. When name,
// title and subtitle commit one after another, each therefore builds on the one before, even
// though station_ has not followed yet.
void StationProperties::runStationEdit(const std::function<StationDataPtr(const StationData&)>& change)
{
    MapDataProvider& doc = services_.mapData;
    const int index = index_;
    const std::string id = station_->id;
    services_.engine.executeKind(CommandKind::updateStation, [&doc, index, id, change] {
        // Found again when the command runs; a station that is gone is left alone.
        if (const StationDataPtr stored = recordAt(doc.stations, index, id))
            doc.updateStationAt(index, change(*stored));
    });
}

void StationProperties::commitName()
{
    const std::string text = name_->text().toStdString();
    if (text == station_->name)
        return;
    runStationEdit([text](const StationData& s) { return s.copyWith({.name = text}); });
}

void StationProperties::commitTitle()
{
    const std::string text = title_->text().toStdString();
    if (text == station_->title)
        return;
    // A typed title also ends following the name, in the same command, so one undo brings back
    // both.
    runStationEdit([text](const StationData& s) { return s.copyWith({.title = text, .titleFollowsName = false}); });
}

void StationProperties::commitSubtitle()
{
    const std::string text = subtitle_->text().toStdString();
    if (text == station_->subtitle)
        return;
    runStationEdit([text](const StationData& s) { return s.copyWith({.subtitle = text}); });
}

void StationProperties::commitLabelNumber(const LabelNumber& number)
{
    // As typed: an expression is not a number here.
    const std::optional<double> value = parseNumberLiteral(number.field->text());
    if (!value)
        return;
    // Copied out of the entry so the command owns the function and the value and needs nothing
    // from the editor.
    const auto apply = number.apply;
    const double v = *value;
    // A field left as it was records nothing.
    const StationDataPtr applied = apply(*station_, v);
    // The comparison is made after applying the value, so clamping counts: 1.4 typed as Anchor X
    // on a station already at 1 records nothing.
    if (applied->labelAngle == station_->labelAngle && applied->labelRotation == station_->labelRotation &&
        applied->labelAnchor == station_->labelAnchor)
        return;
    runStationEdit([apply, v](const StationData& s) { return apply(s, v); });
}

void StationProperties::liveLabelNumber(const LabelNumber& number, const QString& text)
{
    // Text that is not a number yet is skipped and the drag goes on. The stored record is looked
    // up at each step, so a step builds on the one before, and index_ is known to be right for the
    // update.
    const std::optional<double> value = parseNumberLiteral(text);
    const StationDataPtr stored = storedStation();
    if (!value || !stored)
        return;
    // Straight into the store while the drag lasts; the open transaction makes it one command at the end.
    services_.mapData.updateStationAt(index_, number.apply(*stored, *value));
}

void StationProperties::chooseDirection(const QString& name)
{
    // The custom entry stores nothing; it only brings up the four number rows, with the station's
    // present values.
    if (name == kCustomLabelPreset) {
        customDirection_ = true;
    } else {
        const auto preset = std::find_if(labelDirectionPresets.begin(), labelDirectionPresets.end(),
                                         [&](const LabelDirectionPreset& p) {
                                             return name == QLatin1String(p.name.data(), static_cast<qsizetype>(p.name.size()));
                                         });
        if (preset == labelDirectionPresets.end())
            return;
        // Cleared before the edit so that shape() and refreshControls already go by the station's
        // numbers.
        customDirection_ = false;
        const double angle = preset->labelAngle;
        const Point anchor = preset->labelAnchor;
        runStationEdit([angle, anchor](const StationData& s) {
            return s.copyWith({.labelAngle = angle, .labelRotation = 0.0, .labelAnchor = anchor});
        });
        // Takes the new record at once instead of waiting for the queued followStore. setStation
        // refreshes or rebuilds by itself, hence the return; when the record did not change, the
        // check below still removes the number rows if they were shown.
        if (const StationDataPtr stored = storedStation(); stored && stored != station_) {
            setStation(stored, index_);
            return;
        }
    }
    if (shape() != built_)
        queueRebuild();
    else
        refreshControls();
}

void StationProperties::chooseType(StationState state)
{
    // Covered-line rows may come or go with the type; that happens when the changed record comes
    // back and its shape differs.
    runStationEdit([state](const StationData& s) { return s.copyWith({.stationState = state}); });
}

void StationProperties::toggleRowLine(std::int64_t lineId, bool covered)
{
    runStationEdit([lineId, covered](const StationData& s) {
        // Moves the line between the two lists, so it ends up in exactly one of them. With lineIds
        // 5, 2 and nothing excluded, unchecking 5 gives lineIds 2 and excluded 5; checking it
        // again gives lineIds 2, 5. The sets also leave both lists sorted and without duplicates.
        std::set<std::int64_t> excluded(s.excludedLineIds.begin(), s.excludedLineIds.end());
        std::set<std::int64_t> lines(s.lineIds.begin(), s.lineIds.end());
        if (covered) {
            excluded.erase(lineId);
            lines.insert(lineId);
        } else {
            excluded.insert(lineId);
            lines.erase(lineId);
        }
        return s.copyWith({.lineIds = std::vector<std::int64_t>(lines.begin(), lines.end()),
                           .excludedLineIds = std::vector<std::int64_t>(excluded.begin(), excluded.end())});
    });
}

PanelList* StationProperties::list() const { return view_->list(); }

// Gives what the row holds, or null when there is no list or no such row. For a text field that is
// its focus wrapper, not the field itself.
QWidget* StationProperties::control(const QString& group, const QString& label) const
{
    PanelList* list = view_->list();
    PanelRow* row = list ? list->row(group, label) : nullptr;
    return row ? row->child() : nullptr;
}

} // namespace vel
