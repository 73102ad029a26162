/*
 * Shows and edits the properties of the one thing selected. A resolver turns the selection into a
 * Subject, a bundle of values and of callbacks that edit through the command engine. buildRows
 * makes widgets for it along with updaters, and later changes go through the updaters while the
 * set of rows stays the same. Notices from the selection, document and geometry providers queue
 * one rebuild, which resolves the subject anew. Rows of another shape are parked for reuse. Before
 * fields serve another subject they are retargeted, so typed text reaches the subject it was typed
 * for.
 */
#include "pages/professional/widgets/object_properties_panel.h"

#include "core/debug_log.h"
#include "history/command_engine.h"
#include "widgets/edit_lock.h"
#include "json/format_double.h"
#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/canvas_objects/prefab_instance_object_data.h"
#include "models/canvas_objects/render_target_object_data.h"
#include "models/functions/canvas_object_geometry.h"
#include "models/functions/render_target_aspect_presets.h"
#include "pages/professional/widgets/object_field.h"
#include "pages/professional/widgets/param_controls.h"
#include "provider/geometry_state.h"
#include "provider/map_data_state.h"
#include "provider/selection_state.h"
#include "scripting/prefab_script_runner.h"
#include "strale_ui/panel.h"
#include "strale_ui/button.h"
#include "strale_ui/color_input.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/properties.h"
#include "strale_ui/select.h"
#include "strale_ui/selection_controls.h"
#include "strale_ui/surface.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/support.h"
#include "strale_ui/theme/typography.h"
#include "widgets/custom_fonts_dialog.h"
#include "widgets/properties/properties_editing.h"
#include "widgets/properties/station_properties.h"
#include "widgets/properties/properties_panel.h"
#include "widgets/label_preset_picker.h"
#include "widgets/line_option.h"
#include "models/functions/geometry.h"
#include "models/functions/labels.h"
#include "models/station_data.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <array>
#include <map>
#include <cmath>
#include <numbers>
#include <type_traits>
#include <utility>

namespace vel {

using inspector::NumField;
using inspector::Subject;
using inspector::TextProp;
using inspector::TextValueField;
using inspector::ValueField;

namespace {

// Serves both as the first part of the font popup and as the check on a pasted family, so a name
// added here can be chosen and pasted alike.
const std::array<const char*, 7> kBuiltInFonts = {"Inter", "Roboto", "Montserrat", "Work Sans", "Rubik", "Space Grotesk", "Geist"};
constexpr int kHeaderPad = 10;
constexpr int kHeaderHeight = 18;
constexpr int kListTopPad = 8;
constexpr int kSectionGap = 4;

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

// Lays its sections out in a column at their heights for the width; tells the panel when one changes.
class SectionColumn : public KitWidget {
public:
    explicit SectionColumn(std::function<void()> onLayoutRequest) : onLayoutRequest_(std::move(onLayoutRequest)) {}

    // Guarded pointers in display order. A section that has been deleted takes neither height nor
    // gap.
    std::vector<QPointer<QWidget>> sections;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // Two sections of 100 and 60 px give 8 + 104 + 64 = 176. relayout has to add up the same
        // numbers, since the panel sizes the column from this result.
        int h = kListTopPad;
        for (const auto& s : sections)
            if (s)
                h += s->heightForWidth(width) + kSectionGap;
        return h;
    }
    QSize sizeHint() const override { return {240, heightForWidth(240)}; }

protected:
    void relayout() override
    {
        int y = kListTopPad;
        for (const auto& s : sections) {
            if (!s)
                continue;
            const int h = s->heightForWidth(width());
            s->setGeometry(0, y, width(), h);
            y += h + kSectionGap;
        }
    }
    bool event(QEvent* event) override
    {
        // Qt posts this event to the parent when a child's size hint changes. The column has no
        // layout object to answer it, so the panel is told and works out the column's height
        // again.
        if (event->type() == QEvent::LayoutRequest && onLayoutRequest_)
            onLayoutRequest_();
        return KitWidget::event(event);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), toQColor(colour(ColourRole::panel)));
    }

private:
    std::function<void()> onLayoutRequest_;
};

// The list's edges fade into the panel's surface over 6 px: drawn over the list, since the kit's masked
// fade shows black where it clears the list offscreen.
using EdgeFade = PanelEdgeFade;

// The title line: the kind's icon centred in an 18-px box, 2 px, the title cut with an ellipsis.
class InspectorHeader : public KitWidget {
public:
    InspectorHeader() : icon_(new IconLabel("", this)), title_(new TextLabel({}, this))
    {
        title_->setElided(true);
        TextStyle style;
        style.weight = 500;
        title_->setStyle(style);
        icon_->setExplicitSize(12.0);
    }
    void set(const std::string& icon, const QString& title)
    {
        icon_->setGlyph(icon);
        title_->setText(title);
    }
    const QString& title() const { return title_->text(); }
    // At least the 18 px of the icon box, more when the title's font needs it.
    QSize sizeHint() const override { return {200, std::max(kHeaderHeight, title_->sizeHint().height())}; }

protected:
    void relayout() override
    {
        const QSize i = icon_->sizeHint();
        icon_->setGeometry((18 - i.width()) / 2, (height() - i.height()) / 2, i.width(), i.height());
        const int x = 18 + 2;
        const int h = title_->sizeHint().height();
        title_->setGeometry(x, (height() - h) / 2, std::max(0, width() - x), h);
    }

private:
    IconLabel* icon_;
    TextLabel* title_;
};

// Actions of a number row. The commit callback is copied out of the field, so the actions stay
// usable when the NumField is gone. Reset and paste run the same path as typing a value, and paste
// gets its callback only if the field can commit at all.
PropertyRowActions numActions(const NumField& field)
{
    PropertyActions<double> a;
    a.value = field.value;
    a.typeKey = "number";
    a.defaultValue = field.defaultValue;
    a.onReset = [f = field.onCommit](const double& v) {
        if (f)
            f(v);
    };
    if (field.onCommit)
        a.onPaste = a.onReset;
    return a.erased();
}

PropertyRowActions textActions(const TextProp& prop)
{
    PropertyActions<QString> a;
    a.value = prop.value;
    a.typeKey = "text";
    // A disabled property, such as a title that follows the station's name, can still be copied,
    // but gets no default and no callback that would change it.
    if (prop.enabled && prop.onCommit) {
        a.defaultValue = prop.defaultValue;
        a.onReset = [f = prop.onCommit](const QString& v) { f(v); };
        a.onPaste = a.onReset;
    }
    return a.erased();
}

PropertyRowActions copyOnly(const QString& text)
{
    PropertyActions<QString> a;
    a.value = text;
    a.typeKey = "text";
    return a.erased();
}

// A flag row: reset and paste flip it only when the given flag differs from the current one.
PropertyRowActions flagActions(bool value, bool resetValue, const std::function<void()>& toggle)
{
    PropertyActions<bool> a;
    a.value = value;
    a.typeKey = "bool";
    a.defaultValue = resetValue;
    if (toggle) {
        // The flag compared is the one from when the actions were made. Each refresh gives the row
        // new actions, which keeps it current; without the comparison a paste of the same flag
        // would flip the property.
        a.onReset = [toggle, value](const bool& v) {
            if (v != value)
                toggle();
        };
        a.onPaste = a.onReset;
    }
    return a.erased();
}

template <typename T>
PropertyRowActions valueActions(const T& value, std::string key, std::optional<T> resetValue, std::function<void(const T&)> apply)
{
    // The key and the type T together say where a copied value fits, since the clipboard is asked
    // for a T under a key. Rows that share a key therefore have to use the same T. Without an
    // apply function the row only offers its value.
    PropertyActions<T> a;
    a.value = value;
    a.typeKey = std::move(key);
    if (apply) {
        a.defaultValue = std::move(resetValue);
        a.onReset = apply;
        a.onPaste = apply;
    }
    return a.erased();
}

// Pastes only a value this document has: the clipboard outlives the map it was copied from.
template <typename T>
void pasteOnlyKnown(PropertyRowActions& a, const std::string& key, std::function<bool(const T&)> known,
                    std::function<void(const T&)> apply)
{
    if (!apply)
        return;
    // Asked when paste is offered. The paste itself checks again, because the clipboard or the
    // document may have changed in between.
    a.canPaste = [key, known] {
        const std::optional<T> pasted = PropertyClipboard::valueFor<T>(key);
        return pasted && known(*pasted);
    };
    a.paste = [key, known, apply] {
        const std::optional<T> pasted = PropertyClipboard::valueFor<T>(key);
        if (!pasted || !known(*pasted))
            return;
        // A focused field keeps its typed text through a refresh, so the focus is dropped before
        // the pasted value is applied; otherwise the field could go on showing the old text.
        clearKeyboardFocus();
        apply(*pasted);
    };
}

// The transform copy of a canvas object: changes of the common fields only.
CanvasObjectPtr transformed(const CanvasObjectData& object, const CanvasObjectTransformChanges& changes)
{
    return withCanvasObjectTransform(object, changes);
}

std::string kindIcon(CanvasObjectKind kind)
{
    switch (kind) {
    case CanvasObjectKind::text:
        return "type";
    case CanvasObjectKind::box:
        return "square";
    case CanvasObjectKind::image:
        return "image";
    case CanvasObjectKind::renderTarget:
        return "frame";
    // Leaves the switch for the common return below, which also covers a value outside the
    // enumeration.
    case CanvasObjectKind::prefabInstance:
        break;
    }
    return "box";
}

QString kindLabel(CanvasObjectKind kind)
{
    switch (kind) {
    case CanvasObjectKind::text:
        return QStringLiteral("Text Label");
    case CanvasObjectKind::box:
        return QStringLiteral("Box");
    case CanvasObjectKind::image:
        return QStringLiteral("Image");
    case CanvasObjectKind::renderTarget:
        return QStringLiteral("Render Target");
    case CanvasObjectKind::prefabInstance:
        break;
    }
    return QStringLiteral("Prefab Instance");
}

// The name of the collection holding an item, or the scene's.
QString collectionLabel(const MapDataProvider& mapData, const std::optional<std::string>& parent)
{
    // An id that none of the collections has ends at the scene's name as well, just like a missing
    // parent.
    if (parent)
        for (const CollectionPtr& collection : mapData.collections)
            if (collection && collection->id == *parent)
                return fromStd(collection->name);
    return QStringLiteral("Scene Collection");
}

// Which rows a subject has (its kind and the rows present): rows of the same shape serve the next subject.
std::string shapeOf(const Subject& s)
{
    // The part of the key before the colon is the kind: "station:42" gives "station|". The id is
    // left out, or no two subjects could ever share rows.
    std::string shape = s.key.substr(0, s.key.find(':')) + "|";
    // Every condition under which buildRows makes a row needs its mark here. Many updaters read
    // the subject's optionals without asking whether they hold a value, so rows handed to a
    // subject that lacks one would read an empty optional.
    const auto mark = [&shape](bool present) { shape.push_back(present ? '1' : '0'); };
    mark(s.position.has_value());
    mark(s.positionReadOnly);
    // Fields that form one group row share one mark, with the same condition that buildRows uses
    // for the group.
    mark(s.width && s.height);
    mark(s.lockAspectRatio.has_value());
    mark(s.aspectPresetId.has_value());
    mark(s.anchorX && s.anchorY);
    mark(s.rotation.has_value());
    mark(s.paddingLeft && s.paddingTop && s.paddingRight && s.paddingBottom);
    mark(s.titleText.has_value());
    mark(s.titleFollowsName.has_value());
    // This mark is the flag's value, not its presence, so a station whose title follows its name
    // gets other rows than one with a title of its own.
    mark(s.titleFollowsName.value_or(false));
    mark(s.subtitleText.has_value());
    mark(s.fontFamily.has_value());
    mark(s.fontSize.has_value());
    mark(s.textColor.has_value());
    mark(s.textAlign.has_value());
    mark(s.verticalAlign.has_value());
    mark(s.halo.has_value());
    mark(s.fillColor.has_value());
    mark(s.borderColor.has_value());
    mark(s.borderWidth.has_value());
    mark(s.cornerRadius.has_value());
    mark(s.labelPreset.has_value());
    mark(s.showLabelGeometry);
    mark(s.labelAngle.has_value());
    mark(s.labelRotation.has_value());
    mark(s.labelAnchorX && s.labelAnchorY);
    mark(s.stationState.has_value());
    mark(s.capStyle.has_value());
    mark(s.hidden.has_value());
    mark(s.selectionLocked.has_value());
    mark(s.exposeChildren.has_value());
    mark(s.lineId.has_value());
    mark(s.zIndex.has_value());
    mark(s.zLevelPadding.has_value());
    mark(s.opacity.has_value());
    // The reference rows depend on the callback and not on the id, so a prefab that has no script
    // yet still gets the row in which to choose one.
    mark(static_cast<bool>(s.onEntryScriptChanged));
    mark(static_cast<bool>(s.onPrefabChanged));
    // Parameter rows are made for one schema.
    const auto piece = [&shape](const std::string& text) { shape += std::to_string(text.size()) + ":" + text; };
    // Each text is written with its length in front, which keeps neighbours apart: "ab" and "c"
    // give "2:ab1:c", while "a" and "bc" give "1:a2:bc". Section and presence of a section are
    // written too, because they decide under which heading a parameter stands.
    if (s.paramSchema)
        for (const ParamField& field : *s.paramSchema) {
            shape += field.section ? "|+" : "|-";
            piece(field.section.value_or(std::string()));
            piece(field.name);
            // A refresh passes a parameter's control only a new value. Its kind, options, limits
            // and decimals are fixed when it is made, so they all belong to the shape, and a
            // script that changes one of them gets new controls.
            shape += "#" + std::to_string(field.type.index());
            if (const auto* select = std::get_if<SelectParamType>(&field.type))
                for (const std::string& option : select->options)
                    piece(option);
            if (const auto* number = std::get_if<NumberParamType>(&field.type))
                shape += "," + (number->min ? json::formatDouble(*number->min) : std::string("-")) + "," +
                         (number->max ? json::formatDouble(*number->max) : std::string("-")) + "," +
                         (number->decimals ? std::to_string(*number->decimals) : std::string("-"));
        }
    return shape;
}

// A parameter's control; the text field when it has one.
struct InspectorParamControl : ParamControl {
    TextValueField* textField = nullptr;
};

double numberOf(const std::optional<ParamValue>& value)
{
    // Whole numbers and fractions are two alternatives of a parameter value. A missing value, or
    // one that is no number, counts as 0.
    if (value) {
        if (const auto* i = std::get_if<std::int64_t>(&*value))
            return static_cast<double>(*i);
        if (const auto* d = std::get_if<double>(&*value))
            return *d;
    }
    return 0.0;
}

// The control of one parameter kind; onChange gets the parameter's new value.
InspectorParamControl buildScalarControl(const ParamType& type, const std::optional<ParamValue>& value,
                                         std::function<void(const ParamValue&)> onChange)
{
    InspectorParamControl control;
    // Kinds with a fixed choice come from the shared builder, which gives nothing for the others.
    // What remains below is a number or text.
    if (std::optional<ParamControl> choice = buildChoiceParamControl(type, value, onChange)) {
        // Fills only the base part. textField stays null, which tells buildRows that this control
        // holds no half typed text to be committed before a change of subject.
        static_cast<ParamControl&>(control) = std::move(*choice);
        return control;
    }
    if (const auto* number = std::get_if<NumberParamType>(&type)) {
        // A copy, because the callbacks below live longer than the schema this type refers to.
        const NumberParamType kind = *number;
        // Makes the field's whole property from a value, once for the first display and again in
        // show, so both go through the same formatting and the same commit.
        const auto prop = [kind, onChange](const std::optional<ParamValue>& v) {
            TextProp p;
            p.value = ObjectPropertiesPanel::formatParamNumber(kind.decimals, numberOf(v));
            p.onCommit = [kind, onChange](const QString& text) {
                const std::optional<double> typed = evaluateMathExpression(text);
                if (!typed)
                    return;
                // The limits are applied before rounding. With limits 0 to 10 and no decimals,
                // 12.6 becomes 10 and 3.5 becomes 4. Text that is no expression has already left
                // the function and changes nothing in the document.
                double x = *typed;
                if (kind.min && x < *kind.min)
                    x = *kind.min;
                if (kind.max && x > *kind.max)
                    x = *kind.max;
                if (kind.decimals && *kind.decimals == 0) {
                    // With zero decimals the parameter gets a 64-bit integer rather than a double.
                    // Where rounding yields no such integer, nothing is reported.
                    if (const std::optional<std::int64_t> whole = roundHalfAwayFromZero(x))
                        onChange(*whole);
                    return;
                }
                onChange(x);
            };
            return p;
        };
        auto* field = new TextValueField(prop(value));
        control.show = [field, prop](const std::optional<ParamValue>& v) { field->setProp(prop(v)); };
        control.widget = field;
        control.textField = field;
    } else {
        const auto prop = [onChange](const std::optional<ParamValue>& v) {
            TextProp p;
            // A missing value, or one that is not text, shows as an empty field.
            const auto* text = v ? std::get_if<std::string>(&*v) : nullptr;
            p.value = text ? fromStd(*text) : QString();
            p.onCommit = [onChange](const QString& typed) { onChange(typed.toStdString()); };
            return p;
        };
        auto* field = new TextValueField(prop(value));
        control.show = [field, prop](const std::optional<ParamValue>& v) { field->setProp(prop(v)); };
        control.widget = field;
        control.textField = field;
    }
    return control;
}

std::optional<ParamValue> paramValueOf(const Subject& subject, const std::string& name)
{
    // Empty in two cases: the subject has no parameters at all, or it has none of this name. The
    // controls show both in the same way, as a missing value.
    if (!subject.paramValues)
        return std::nullopt;
    const auto it = subject.paramValues->find(name);
    return it == subject.paramValues->end() ? std::nullopt : std::optional<ParamValue>(it->second);
}

// The searchable popup of a reference row: "None", then the items whose shown name holds the query.
Select::PopupBuilder referencePopup(std::function<std::vector<std::pair<std::string, QString>>()> items,
                                    const QString& placeholder)
{
    return [items = std::move(items), placeholder] {
        // The items of the moment the popup opens.
        const auto listed = std::make_shared<const std::vector<std::pair<std::string, QString>>>(items());
        // The row builder shares ownership of the list, so each query typed into this popup
        // filters the same items, even if the document changes while it is open. The next opening
        // asks for new ones.
        return new SelectPopup(
            [listed](QWidget*, std::optional<QString> query) -> SelectBuilderResult {
                // Both sides are put in lower case, so "sta" finds "Station". An empty or missing
                // query keeps all items.
                const QString wanted = query.value_or(QString()).toLower();
                std::vector<std::function<QWidget*()>> rows;
                // Stands outside the filter, so the reference can be cleared whatever has been
                // typed. Its value is the empty string, which the callbacks turn into no
                // reference.
                rows.emplace_back([] {
                    return new SelectItemButton(QVariant(QString()), ObjectField::prefixIcon(new TextLabel(QStringLiteral("None"))));
                });
                for (const auto& [id, name] : *listed)
                    if (wanted.isEmpty() || name.toLower().contains(wanted))
                        rows.emplace_back([id = id, name = name] {
                            return new SelectItemButton(QVariant(fromStd(id)), ObjectField::prefixIcon(new TextLabel(name)));
                        });
                return std::make_shared<const SelectItemList>(std::move(rows));
            },
            true, placeholder);
    };
}

} // namespace

namespace inspector {

// ---- ValueField ----

ValueField::Config ValueField::configFor(const NumField& f, const QString& axisLabel)
{
    // Carries over what a NumField knows. The display factor, suffix, fill range and read-only
    // flag are not part of it and keep the config's defaults.
    Config c;
    c.axisLabel = axisLabel;
    c.value = f.value;
    c.decimals = f.decimals;
    c.scrubSensitivity = f.scrubSensitivity;
    c.min = f.min;
    c.max = f.max;
    c.showFill = f.showFill;
    c.onDragStart = f.onDragStart;
    c.onLive = f.onLive;
    c.onDragEnd = f.onDragEnd;
    c.onCommit = f.onCommit;
    return c;
}

ValueField::ValueField(Config config, QWidget* parent)
    : KitWidget(parent), config_(std::move(config)), field_(new TextField(QString(), this))
{
    field_->setText(format(config_.value));
    field_->setVariant(TextFieldVariant::secondary);
    field_->setTextAlign(Qt::AlignCenter);
    field_->setTextAlignVertical(Qt::AlignVCenter);
    field_->setReadOnly(config_.readOnly);
    buildFeatures();
    // Remembers typing apart from focus: retarget and flushAndDetach commit when either is there,
    // so text typed into a field that has since lost its focus is not dropped.
    field_->setOnChanged([this](const QString&) { edited_ = true; });
    commitFieldOn(field_, [this] { commit(); });
}

// Tearing down a focused editor can still report a focus loss. With the flag set, that late commit
// does nothing.
ValueField::~ValueField() { detached_ = true; }

QString ValueField::format(double value) const
{
    // The display factor applies only to the text. With a factor of 100 and no decimals, a value
    // of 0.25 shows as "25"; commit and scrubbed divide by the same factor. A negative count of
    // decimals is taken as 0.
    return QString::fromStdString(json::formatFixed(value * config_.displayFactor, std::max(0, config_.decimals)));
}

double ValueField::clamp(double value) const
{
    // NaN fails both comparisons, so no limit could hold it; it is passed through openly.
    if (std::isnan(value))
        return value;
    if (config_.min && value < *config_.min)
        value = *config_.min;
    if (config_.max && value > *config_.max)
        value = *config_.max;
    return value;
}

QString ValueField::text() const { return field_->text(); }

void ValueField::buildFeatures()
{
    InputFeatures features;
    if (!config_.axisLabel.isEmpty()) {
        const QString label = config_.axisLabel;
        // The label is captured as a copy, since the text widget is made when the field asks for
        // it, by which time config_ may hold another label.
        features.push_back(InputFeature::leading([label] {
            auto* text = new TextLabel(label);
            text->addExtension(TextExtension::muted);
            text->setAlignment(Qt::AlignCenter);
            text->setFixedWidth(16);
            return text;
        }));
    }
    // A fill range of its own goes before the limits. Otherwise the fill needs showFill and both
    // limits, because a value without two ends has no share to draw.
    if (config_.fillRange)
        features.push_back(InputFeature::fillIndicator(config_.fillRange->first, config_.fillRange->second,
                                                       config_.fillRange->first));
    else if (config_.showFill && config_.min && config_.max)
        features.push_back(InputFeature::fillIndicator(*config_.min, *config_.max, *config_.min));
    if (!config_.suffix.isEmpty()) {
        const QString suffix = config_.suffix;
        features.push_back(InputFeature::trailing([suffix] {
            auto* text = new TextLabel(suffix);
            text->addExtension(TextExtension::muted);
            return text;
        }));
    }
    // A read-only value cannot be scrubbed either.
    if (!config_.readOnly)
        features.push_back(std::make_shared<ScrubFeature>(
            config_.scrubSensitivity, config_.decimals, [this](const QString& text) { scrubbed(text); },
            [this] {
                if (!detached_ && config_.onDragStart)
                    config_.onDragStart();
            },
            [this] {
                if (!detached_ && config_.onDragEnd)
                    config_.onDragEnd();
            },
            Qt::AlignCenter));
    field_->setFeatures(std::move(features));
}

void ValueField::setConfig(Config config)
{
    // Compares only what the features are built from. The callbacks are left out on purpose of the
    // comparison: functions cannot be compared, and they are read from config_ at the moment of
    // use.
    const bool featuresChanged = config.axisLabel != config_.axisLabel || config.decimals != config_.decimals ||
                                 config.scrubSensitivity != config_.scrubSensitivity || config.min != config_.min ||
                                 config.max != config_.max || config.showFill != config_.showFill ||
                                 config.displayFactor != config_.displayFactor || config.fillRange != config_.fillRange ||
                                 config.suffix != config_.suffix || config.readOnly != config_.readOnly;
    const double previous = config_.value;
    const bool readOnlyChanged = config.readOnly != config_.readOnly;
    config_ = std::move(config);
    if (readOnlyChanged)
        field_->setReadOnly(config_.readOnly);
    // During a scrub the features stay, since the one following the pointer would be replaced in
    // the middle of its drag.
    if (featuresChanged && !field_->isScrubbing())
        buildFeatures();
    // A focused field keeps what is being typed; a field handed to another subject shows its value.
    if (retargeted_) {
        // The mark is used once. The text is written even when both subjects have the same value,
        // because the field may still hold what was typed for the first.
        retargeted_ = false;
        field_->setText(format(config_.value));
    } else if (!field_->hasFocusedEditor() && !(config_.value == previous)) {
        // Written only when the value has changed and the text really differs, which leaves the
        // field alone when a refresh was caused by some other property.
        const QString text = format(config_.value);
        if (text != field_->text())
            field_->setText(text);
    }
}

void ValueField::commit()
{
    if (detached_ || config_.readOnly)
        return;
    edited_ = false;
    const std::optional<double> typed = evaluateMathExpression(field_->text());
    // Text that is no expression is put back to the last known value, and nothing is reported.
    if (!typed) {
        field_->setText(format(config_.value));
        return;
    }
    // The limits hold for the stored value, so the factor is taken off first. With a factor of 100
    // and a maximum of 1, typing 150 gives 1.5, which becomes 1, and the field then shows 100.
    const double value = clamp(*typed / config_.displayFactor);
    if (!(value == config_.value)) {
        // Taken as the field's value at once: Enter and the focus loss after it report one edit.
        config_.value = value;
        // The function is copied before the call, as the edit may lead to a new config that
        // replaces the stored one. The panel queues its rebuild, so the field still exists for the
        // lines that follow.
        if (const auto onCommit = config_.onCommit)
            onCommit(value);
    }
    const QString text = format(value);
    if (text != field_->text())
        field_->setText(text);
}

void ValueField::scrubbed(const QString& text)
{
    if (detached_)
        return;
    const std::optional<double> parsed = parseNumberLiteral(text);
    if (!parsed)
        return;
    const double value = clamp(*parsed / config_.displayFactor);
    // The scrub works on the text and knows nothing of the limits. When the held value reads
    // differently, the text is written back, so it stops at the limit together with the value.
    if ((config_.min || config_.max) && format(value) != text)
        field_->setText(format(value));
    // The value in config_ stays as it was: the live step changes the document, and the refresh
    // that follows brings the new value in through setConfig.
    if (config_.onLive)
        config_.onLive(value);
}

void ValueField::retarget()
{
    // Commits first, while config_ still holds the callbacks of the old subject. The order
    // matters: once setConfig has run, the same text would go to the new one.
    if (field_->hasFocusedEditor() || edited_)
        commit();
    // Focus loss must not commit to the next subject.
    detached_ = true;
    if (field_->hasFocusedEditor())
        field_->editor()->clearFocus();
    // The field is live again for its next subject. retargeted_ then makes the following setConfig
    // write the text in any case.
    detached_ = false;
    edited_ = false;
    retargeted_ = true;
}

void ValueField::flushAndDetach()
{
    if (detached_)
        return;
    // The last commit before the field is deleted. Unlike in retarget, detached_ stays set
    // afterwards, so neither a focus loss nor the end of a scrub can report anything more.
    if (field_->hasFocusedEditor() || edited_)
        commit();
    detached_ = true;
}

QSize ValueField::sizeHint() const { return field_->sizeHint(); }
// No minimum width, so the fields of a row can shrink with the panel; only the height is held.
QSize ValueField::minimumSizeHint() const { return {0, field_->sizeHint().height()}; }
void ValueField::relayout() { field_->setGeometry(rect()); }

// ---- TextValueField ----

TextValueField::TextValueField(TextProp prop, QWidget* parent)
    : KitWidget(parent), prop_(std::move(prop)), field_(new TextField(prop_.value, this))
{
    field_->setVariant(TextFieldVariant::secondary);
    field_->setTextAlign(Qt::AlignLeft);
    // No limit on the number of lines, since a label's text may hold line breaks.
    field_->setMaxLines(std::nullopt);
    field_->setPlaceholder(prop_.placeholder.value_or(QString()));
    field_->setFieldEnabled(prop_.enabled);
    commitFieldOn(field_, [this] { commit(); });
    // The filter sees the editor's keys before the editor does, which lets Enter finish the edit
    // instead of breaking the line.
    if (QWidget* editor = field_->editor())
        editor->installEventFilter(this);
}

TextValueField::~TextValueField() { detached_ = true; }

QString TextValueField::text() const { return field_->text(); }

void TextValueField::setProp(TextProp prop)
{
    const QString previous = prop_.value;
    // Reads the mark and clears it in one step, so only the first property after retarget forces
    // its text into the field.
    const bool retargeted = std::exchange(retargeted_, false);
    const bool lookChanged = prop.placeholder != prop_.placeholder || prop.enabled != prop_.enabled;
    prop_ = std::move(prop);
    if (lookChanged) {
        field_->setPlaceholder(prop_.placeholder.value_or(QString()));
        field_->setFieldEnabled(prop_.enabled);
    }
    // Without a new subject, a focused field keeps what is being typed, and one whose value did
    // not change is left alone.
    if (retargeted || (!field_->hasFocusedEditor() && prop_.value != previous))
        field_->setText(prop_.value);
}

void TextValueField::commit()
{
    if (detached_)
        return;
    const QString text = field_->text();
    // Equal text ends here. Enter commits and then drops the focus, and the second commit caused
    // by that finds the value already taken over below.
    if (text == prop_.value)
        return;
    prop_.value = text;
    if (const auto onCommit = prop_.onCommit)
        onCommit(text);
}

void TextValueField::retarget()
{
    // Goes to the old subject's callback, which is still in prop_. Only then is the focus dropped,
    // with commits switched off.
    if (field_->hasFocusedEditor())
        commit();
    detached_ = true;
    if (field_->hasFocusedEditor())
        field_->editor()->clearFocus();
    detached_ = false;
    retargeted_ = true;
}

void TextValueField::flushAndDetach()
{
    if (detached_)
        return;
    if (field_->hasFocusedEditor())
        commit();
    detached_ = true;
}

bool TextValueField::eventFilter(QObject* watched, QEvent* event)
{
    // Handles only key presses of the field's own editor; other events take the base class's path.
    if (watched == field_->editor() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // The key is consumed in either case, so with Shift the line break has to be inserted
            // by hand. An editor of another class than QPlainTextEdit gets none.
            if (key->modifiers() & Qt::ShiftModifier) {
                if (auto* plain = qobject_cast<QPlainTextEdit*>(field_->editor()))
                    plain->textCursor().insertText(QStringLiteral("\n"));
            } else {
                commit();
                field_->editor()->clearFocus();
            }
            // Keeps the key from the editor, which would otherwise add a line break to text
            // already committed.
            return true;
        }
    }
    return KitWidget::eventFilter(watched, event);
}

QSize TextValueField::sizeHint() const { return field_->sizeHint(); }
QSize TextValueField::minimumSizeHint() const { return {0, field_->sizeHint().height()}; }
void TextValueField::relayout() { field_->setGeometry(rect()); }

} // namespace inspector

// ---- Panel ----

struct ObjectPropertiesPanel::Built {
    // Owned through its Qt parent, the scroll area while shown and the panel while parked;
    // discardRows deletes it together with the sections and rows in it.
    SectionColumn* column = nullptr;
    std::map<std::string, QPointer<PropertiesSection>> sections;
    // Labels with their rows in the order of building. A label may occur twice, so this is a list
    // and not a map: a text label has "Size" for its box and again for its font.
    std::vector<std::pair<QString, QPointer<PropertyRow>>> rows;
    // Run in the order in which the rows were made, with each new subject. They hold plain
    // pointers to the controls, which is sound because each first checks that its row, the
    // control's owner, still exists.
    std::vector<std::function<void(const Subject&)>> updaters;
    // The fields that may hold unfinished typing, listed apart so that they can be committed
    // before the rows change subject or go away.
    std::vector<QPointer<ValueField>> valueFields;
    std::vector<QPointer<TextValueField>> textFields;
};

struct ObjectPropertiesPanel::OpenEdit {
    // Open from the start of a drag to its end, so that the live steps in between become one
    // command.
    CommandEngine::Transaction transaction;
};

const QString& ObjectPropertiesPanel::emptyText()
{
    static const QString text = QStringLiteral("No selection");
    return text;
}

ObjectPropertiesPanel::ObjectPropertiesPanel(const InspectorServices& services, QWidget* parent)
    : KitWidget(parent), services_(services), header_(new InspectorHeader), scroll_(new QScrollArea)
{
    header_->setParent(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area does not size the column; relayout does, because the height follows from the
    // width.
    scroll_->setWidgetResizable(false);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setAutoFillBackground(false);
    scroll_->setParent(this);
    // Children of the panel rather than of the scroll area, so the fades stay in place while the
    // rows move beneath them.
    fadeTop_ = new EdgeFade(true, this);
    fadeBottom_ = new EdgeFade(false, this);
    selectionChanges_ = services_.selection.addListener([this] { scheduleRebuild(); });
    documentChanges_ = services_.mapData.addListener([this] { scheduleRebuild(); });
    geometryChanges_ = services_.geometry.addListener([this] { scheduleRebuild(); });
    // The rows edit; the scroll area around them still scrolls while they are locked.
    disableWhileEditsLocked(*header_, services_.engine);
    disableWhileEditsLocked(*scroll_->viewport(), services_.engine);
    // Not queued the first time, so the panel has its rows as soon as it is made.
    rebuildNow();
}

ObjectPropertiesPanel::~ObjectPropertiesPanel()
{
    *alive_ = false;
    // Runs while all members still exist: flushing a field commits through callbacks that use
    // services_ and may read subject_.
    teardownRows();
}

void ObjectPropertiesPanel::scheduleRebuild()
{
    // Once per turn of the event loop, and never inside the edit that caused it (the row that made the
    // edit may be the one replaced).
    if (rebuildQueued_)
        return;
    rebuildQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this, alive = std::weak_ptr<bool>(alive_)] {
            // A rebuild made directly in the meantime has cleared the flag, and the queued call
            // then has nothing left to do. The weak pointer covers a panel that is gone.
            if (alive.expired() || !rebuildQueued_)
                return;
            rebuildNow();
        },
        Qt::QueuedConnection);
}

// Tries the resolvers in a fixed order and returns the first answer. The order settles who wins
// when several selections exist side by side, such as an open collection with an object selected
// in it.
std::optional<Subject> ObjectPropertiesPanel::resolveSubject()
{
    // The open collection or prefab first; a selected prefab instance is never shown as a plain canvas
    // object. Each selection resolver asks for exactly one item of its own kind.
    for (const auto resolve : {&ObjectPropertiesPanel::resolveCollection, &ObjectPropertiesPanel::resolvePrefab,
                               &ObjectPropertiesPanel::resolvePrefabInstance, &ObjectPropertiesPanel::resolveStation,
                               &ObjectPropertiesPanel::resolveSegment, &ObjectPropertiesPanel::resolveNode,
                               &ObjectPropertiesPanel::resolveImage})
        if (std::optional<Subject> subject = (this->*resolve)())
            return subject;
    return std::nullopt;
}

void ObjectPropertiesPanel::rebuildNow()
{
    // Cleared before anything else, so that a change made further down, such as typed text
    // committed while rows are put aside, queues a rebuild of its own instead of being swallowed.
    rebuildQueued_ = false;
    std::optional<Subject> subject = resolveSubject();
    const std::string shape = subject ? shapeOf(*subject) : std::string();
    // Same set of rows: the widgets stay and only take new values. This is the usual path during a
    // scrub, and it is what lets the field under the pointer survive the rebuilds its own steps
    // cause.
    if (subject && built_ && shape == shape_) {
        // Another subject of the same shape: what was typed goes to the subject it was typed for, then the
        // fields start afresh on the new one.
        if (subject_ && subject_->key != subject->key)
            retargetRows(*built_);
        // Replaced only after the retargeting above. Some of the callbacks run there read
        // subject_, such as those of text parameters, and must still find the subject the text was
        // typed for.
        subject_ = std::move(subject);
        static_cast<InspectorHeader*>(header_)->set(subject_->icon, subject_->title);
        for (const auto& update : built_->updaters)
            update(*subject_);
        return;
    }
    // Has to come before the two assignments below: it files the rows under the old shape_ and
    // commits typed text by way of the old subject_.
    parkRows();
    shape_ = shape;
    subject_ = std::move(subject);
    if (subject_) {
        static_cast<InspectorHeader*>(header_)->set(subject_->icon, subject_->title);
        if (const auto parked = parked_.find(shape); parked != parked_.end()) {
            // Rows of this shape made before: they take the subject as a refresh does.
            built_ = std::move(parked->second);
            // Removed at once, since the entry now holds an empty pointer that parkRows and
            // teardownRows would dereference.
            parked_.erase(parked);
            scroll_->setWidget(built_->column);
            built_->column->show();
            // Sections may have been folded or opened while these rows were parked, so they take
            // their state from collapsed_, which is shared by all shapes.
            for (const auto& [key, section] : built_->sections)
                if (section)
                    section->setCollapsed(collapsed_.contains(key));
            for (const auto& update : built_->updaters)
                update(*subject_);
        } else {
            buildRows(*subject_);
        }
    }
    // Without a subject these all hide, and paintEvent writes the empty text in their place.
    for (QWidget* w : {header_, static_cast<QWidget*>(scroll_), fadeTop_, fadeBottom_})
        w->setVisible(subject_.has_value());
    relayout();
    update();
}

void ObjectPropertiesPanel::retargetRows(Built& built)
{
    // The pointers are guarded, as a list may still name a field whose row has been deleted.
    for (const auto& field : built.valueFields)
        if (field)
            field->retarget();
    for (const auto& field : built.textFields)
        if (field)
            field->retarget();
}

void ObjectPropertiesPanel::parkRows()
{
    if (!built_)
        return;
    // What was typed goes to its own subject before the rows are put aside.
    retargetRows(*built_);
    // takeWidget gives the column back alive. Setting another widget in the scroll area while this
    // one is still in it would delete the rows that are meant to be kept.
    if (scroll_->widget() == built_->column)
        scroll_->takeWidget();
    // A column taken out has no parent. The panel adopts it, so it is neither a window of its own
    // nor left behind when the panel is destroyed.
    built_->column->setParent(this);
    built_->column->hide();
    // A few shapes are kept: a canvas object's kind has one or two.
    if (parked_.size() >= kParkedShapes) {
        // Makes room by dropping the container's first entry, which is not necessarily the one
        // unused for longest.
        discardRows(*parked_.begin()->second);
        parked_.erase(parked_.begin());
    }
    // shape_ still names the shape these rows were built for, because rebuildNow changes it only
    // after this call. built_ is empty from here on.
    parked_[shape_] = std::move(built_);
}

void ObjectPropertiesPanel::discardRows(Built& built)
{
    // What was typed goes to the subject it was typed for, before its field goes.
    for (const auto& field : built.valueFields)
        if (field)
            field->flushAndDetach();
    for (const auto& field : built.textFields)
        if (field)
            field->flushAndDetach();
    // Takes the sections, rows and fields with it. The guarded pointers in the lists turn null,
    // and the scroll area lets go of a widget that is deleted.
    delete built.column;
    built.column = nullptr;
}

void ObjectPropertiesPanel::teardownRows()
{
    if (built_) {
        discardRows(*built_);
        built_.reset();
    }
    // Parked rows were committed when they were put aside, so this mostly frees widgets; their
    // fields are detached in any case before they are deleted.
    for (auto& [shape, built] : parked_)
        discardRows(*built);
    parked_.clear();
}

void ObjectPropertiesPanel::toggleSection(const std::string& key)
{
    // erase returns how many entries it removed: 0 means that the section was open, so it is
    // folded now. The key alone is stored, so folding "transform" holds for every later subject
    // that has this section.
    if (!collapsed_.erase(key))
        collapsed_.insert(key);
    if (built_)
        if (const auto it = built_->sections.find(key); it != built_->sections.end() && it->second)
            it->second->setCollapsed(collapsed_.contains(key));
    // The column's height depends on which sections are open, so it is laid out again at once.
    relayout();
}

PropertiesSection* ObjectPropertiesPanel::section(const std::string& key) const
{
    if (!built_)
        return nullptr;
    // Null both for an unknown key and for a section whose widget has been deleted.
    const auto it = built_->sections.find(key);
    return it == built_->sections.end() ? nullptr : it->second.data();
}

QWidget* ObjectPropertiesPanel::row(const QString& label, int occurrence) const
{
    if (!built_)
        return nullptr;
    // occurrence is counted down only at rows with this label. In the rows of a text label, "Size"
    // with 0 is the size of the box and with 1 the size of the font.
    for (const auto& [l, r] : built_->rows)
        if (l == label && occurrence-- == 0)
            return r;
    return nullptr;
}

QWidget* ObjectPropertiesPanel::control(const QString& label, int occurrence) const
{
    auto* r = qobject_cast<PropertyRow*>(row(label, occurrence));
    return r ? r->value() : nullptr;
}

ValueField* ObjectPropertiesPanel::valueField(const QString& rowLabel, int index) const
{
    QWidget* c = control(rowLabel);
    // A row with one field accepts only index 0; the group case below picks the field by its
    // place, so "Position" with index 1 is Y.
    if (auto* field = qobject_cast<ValueField*>(c))
        return index == 0 ? field : nullptr;
    if (auto* group = qobject_cast<ButtonGroup*>(c)) {
        // A child that is no number field, as in the group of the font row, gives null like an
        // index out of range.
        const auto& children = group->children();
        if (index >= 0 && static_cast<std::size_t>(index) < children.size())
            return qobject_cast<ValueField*>(children[static_cast<std::size_t>(index)].data());
    }
    return nullptr;
}

TextValueField* ObjectPropertiesPanel::textValueField(const QString& rowLabel) const
{
    return qobject_cast<TextValueField*>(control(rowLabel));
}

void ObjectPropertiesPanel::buildRows(const Subject& s)
{
    // Counts real builds only; refreshed and unparked rows do not pass through here.
    ++rowBuilds_;
    built_ = std::make_unique<Built>();
    Built& b = *built_;
    // A section that changes its height reaches the panel's relayout this way, which sizes the
    // column again.
    b.column = new SectionColumn([this] { relayout(); });
    // Rows waiting for their section. finishSection puts them under a title and empties the list,
    // so the order of the calls below is the order on screen.
    std::vector<QWidget*> rows;

    // Enters a row in the pending section, in the list for lookups and, if it can change, among
    // the updaters. A control that can hold unfinished typing must also be added to valueFields or
    // textFields, or a change of subject would pass it by.
    const auto addRow = [&](const QString& label, QWidget* control, std::optional<PropertyRowActions> actions,
                            std::function<void(PropertyRow&, const Subject&)> update) {
        auto* row = new PropertyRow(label, control, std::move(actions));
        row->setLabelFraction(0.4);
        rows.push_back(row);
        b.rows.emplace_back(label, row);
        if (update)
            b.updaters.push_back([row = QPointer<PropertyRow>(row), update](const Subject& subject) {
                if (row)
                    update(*row, subject);
            });
    };
    const auto valueField = [&](const ValueField::Config& config) {
        auto* field = new ValueField(config);
        b.valueFields.emplace_back(field);
        return field;
    };
    // Works with a pointer to a member of Subject, so one function reads the field from the
    // subject at hand now and from each later one on refresh.
    const auto numberRow = [&](const QString& label, std::optional<NumField> Subject::*member) {
        const NumField& f = *(s.*member);
        ValueField* field = valueField(ValueField::configFor(f));
        addRow(label, field, numActions(f), [field, member](PropertyRow& row, const Subject& subject) {
            if (!(subject.*member))
                return;
            field->setConfig(ValueField::configFor(*(subject.*member)));
            row.setActions(numActions(*(subject.*member)));
        });
    };
    // A joined vertical group of fields; the paste callback gets the copied value.
    using Members = std::vector<std::pair<std::optional<NumField> Subject::*, QString>>;
    const auto groupRow = [&](const QString& label, const Members& members,
                              std::function<PropertyRowActions(const Subject&)> actions) {
        std::vector<QWidget*> fields;
        std::vector<ValueField*> typed;
        for (const auto& [member, axis] : members) {
            ValueField* field = valueField(ValueField::configFor(*(s.*member), axis));
            fields.push_back(field);
            typed.push_back(field);
        }
        auto* group = new ButtonGroup(fields, Qt::Vertical, true);
        addRow(label, group, actions(s), [typed, members, actions](PropertyRow& row, const Subject& subject) {
            // The fields and the members go in step by index, in the order in which the group
            // shows them.
            for (std::size_t i = 0; i < members.size(); ++i)
                if (subject.*(members[i].first))
                    typed[i]->setConfig(ValueField::configFor(*(subject.*(members[i].first)), members[i].second));
            // Made anew each time, since the copied value and the commit callbacks belong to the
            // subject just shown.
            row.setActions(actions(subject));
        });
    };
    // A checkbox over a flag whose click calls the subject's toggle.
    const auto checkboxRow = [&](const QString& label, std::optional<bool> Subject::*flag,
                                 std::function<void()> Subject::*toggle, bool resetValue) {
        // The state handed over by the click is ignored. The subject's toggle changes the
        // document, and the refresh after it sets the box from there, so box and document cannot
        // drift apart.
        auto* box = new Checkbox(*(s.*flag) ? CheckboxState::checked : CheckboxState::unchecked, [this, toggle](CheckboxState) {
            // The callback is looked up in subject_ at the click, so the same box serves the next
            // subject of this shape without being wired again.
            if (subject_ && (*subject_).*toggle)
                ((*subject_).*toggle)();
        });
        addRow(label, box, flagActions(*(s.*flag), resetValue, s.*toggle),
               [box, flag, toggle, resetValue](PropertyRow& row, const Subject& subject) {
                   const bool on = (subject.*flag).value_or(false);
                   box->setState(on ? CheckboxState::checked : CheckboxState::unchecked);
                   row.setActions(flagActions(on, resetValue, subject.*toggle));
               });
    };
    const auto colourRow = [&](const QString& label, std::optional<Color> Subject::*colour,
                               std::function<void(Color)> Subject::*onChanged, Color resetValue) {
        // Reports once, when the popover closes, with the colour then shown.
        auto* input = new ColorInput(ColorDerivative::fromColor((s.*colour)->argb), [this, onChanged](const ColorDerivative& d) {
            if (subject_ && (*subject_).*onChanged)
                ((*subject_).*onChanged)(Color(d.toColor()));
        });
        // The callback gets a copy of the subject's function, or an empty one if the subject has
        // none; valueActions then leaves out reset and paste.
        const auto actions = [colour, onChanged, resetValue](const Subject& subject) {
            return valueActions<Color>(*(subject.*colour), "color", resetValue,
                                       subject.*onChanged ? std::function<void(const Color&)>([f = subject.*onChanged](const Color& c) { f(c); })
                                                          : std::function<void(const Color&)>());
        };
        addRow(label, input, actions(s), [input, colour, actions](PropertyRow& row, const Subject& subject) {
            // An open popover holds a colour that has not been reported yet. A refresh in that
            // time must not put the old one back over it.
            if (!input->isOpen())
                input->setValue(ColorDerivative::fromColor((subject.*colour)->argb));
            row.setActions(actions(subject));
        });
    };
    const auto textRow = [&](const QString& label, std::optional<TextProp> Subject::*member) {
        auto* field = new TextValueField(*(s.*member));
        b.textFields.emplace_back(field);
        addRow(label, field, textActions(*(s.*member)), [field, member](PropertyRow& row, const Subject& subject) {
            field->setProp(*(subject.*member));
            row.setActions(textActions(*(subject.*member)));
        });
    };
    // A select over the values of an enumeration; `shown` maps a value to the option it shows as.
    const auto enumRow = [&]<typename T>(const QString& label, std::optional<T> Subject::*member,
                                         std::function<void(T)> Subject::*onChanged, const char* typeKey, T resetValue,
                                         std::vector<std::pair<T, QString>> values,
                                         std::type_identity_t<std::function<T(T)>> shown = [](T v) { return v; }) {
        // The enumeration travels as an int inside the QVariant in both directions; the cast in
        // the callback undoes the one here.
        std::vector<std::pair<QVariant, QString>> options;
        for (const auto& [value, text] : values)
            options.emplace_back(QVariant(static_cast<int>(value)), text);
        Select* select = optionSelect(std::move(options), [this, onChanged](const QVariant& v) {
            if (subject_ && (*subject_).*onChanged)
                ((*subject_).*onChanged)(static_cast<T>(v.toInt()));
        });
        // The mapping is only for display. The actions further down copy the stored value, even
        // when the select shows another option for it.
        const auto shownValue = [member, shown](const Subject& subject) { return QVariant(static_cast<int>(shown(*(subject.*member)))); };
        select->setValue(shownValue(s));
        const auto actions = [member, onChanged, typeKey, resetValue](const Subject& subject) {
            std::function<void(const T&)> apply;
            if (subject.*onChanged)
                apply = [f = subject.*onChanged](const T& v) { f(v); };
            return valueActions<T>(*(subject.*member), typeKey, resetValue, apply);
        };
        addRow(label, select, actions(s), [select, shownValue, actions](PropertyRow& row, const Subject& subject) {
            select->setValue(shownValue(subject));
            row.setActions(actions(subject));
        });
    };
    const auto finishSection = [&](const std::string& key, const QString& title) {
        // No rows, no section, so a caller may finish a section without knowing whether any of its
        // rows were made.
        if (rows.empty())
            return;
        auto* section = new PropertiesSection(title, rows, collapsed_.contains(key), [this, key] { toggleSection(key); });
        rows.clear();
        // Sections are found and folded by key, not by title, so keys have to be unique within one
        // build.
        b.sections[key] = section;
        // Added in the order of finishing, which is the order in which the column lays them out.
        b.column->sections.emplace_back(section);
        section->setParent(b.column);
    };

    // Transform
    if (s.position) {
        {
            ValueField::Config x;
            x.axisLabel = QStringLiteral("X");
            x.value = s.position->x;
            x.readOnly = s.positionReadOnly;
            x.onDragStart = s.onPositionDragStart;
            x.onLive = s.onPositionLiveX;
            x.onDragEnd = s.onPositionDragEnd;
            x.onCommit = s.onPositionCommitX;
            // Y starts as a copy of X and so shares the read-only flag and the callbacks for the
            // start and end of a drag. Only what depends on the axis is replaced.
            ValueField::Config y = x;
            y.axisLabel = QStringLiteral("Y");
            y.value = s.position->y;
            y.onLive = s.onPositionLiveY;
            y.onCommit = s.onPositionCommitY;
            ValueField* fx = valueField(x);
            ValueField* fy = valueField(y);
            // Builds the same config from a later subject. A callback missing here but set above
            // would be lost at the first refresh.
            const auto configs = [](const Subject& subject, bool isX) {
                ValueField::Config c;
                c.axisLabel = isX ? QStringLiteral("X") : QStringLiteral("Y");
                c.value = isX ? subject.position->x : subject.position->y;
                c.readOnly = subject.positionReadOnly;
                c.onDragStart = subject.onPositionDragStart;
                c.onLive = isX ? subject.onPositionLiveX : subject.onPositionLiveY;
                c.onDragEnd = subject.onPositionDragEnd;
                c.onCommit = isX ? subject.onPositionCommitX : subject.onPositionCommitY;
                return c;
            };
            const auto actions = [](const Subject& subject) {
                std::function<void(const Point&)> paste;
                // A read-only position can be copied but not pasted into. A paste runs the commits
                // for x and y one after the other, so each must take the other coordinate from the
                // document and not from the subject; otherwise the second would undo the first.
                if (!subject.positionReadOnly && subject.onPositionCommitX && subject.onPositionCommitY)
                    paste = [x = subject.onPositionCommitX, y = subject.onPositionCommitY](const Point& p) {
                        x(p.x);
                        y(p.y);
                    };
                PropertyActions<Point> a;
                a.value = *subject.position;
                a.typeKey = "offset";
                a.onPaste = paste;
                return a.erased();
            };
            addRow(QStringLiteral("Position"), new ButtonGroup({fx, fy}, Qt::Vertical, true), actions(s),
                   [fx, fy, configs, actions](PropertyRow& row, const Subject& subject) {
                       fx->setConfig(configs(subject, true));
                       fy->setConfig(configs(subject, false));
                       row.setActions(actions(subject));
                   });
        }
        if (s.width && s.height)
            groupRow(QStringLiteral("Size"), {{&Subject::width, QStringLiteral("W")}, {&Subject::height, QStringLiteral("H")}},
                     [](const Subject& subject) {
                         PropertyActions<SizeF> a;
                         a.value = SizeF{subject.width->value, subject.height->value};
                         a.typeKey = "size";
                         // Width is committed before height. For an object with a locked aspect
                         // ratio the height commit sets the width again, so the pasted height is
                         // the one that counts.
                         if (subject.width->onCommit && subject.height->onCommit)
                             a.onPaste = [w = subject.width->onCommit, h = subject.height->onCommit](const SizeF& size) {
                                 w(size.width);
                                 h(size.height);
                             };
                         return a.erased();
                     });
        if (s.lockAspectRatio)
            checkboxRow(QStringLiteral("Lock aspect ratio"), &Subject::lockAspectRatio, &Subject::onToggleLockAspectRatio, false);
        if (s.aspectPresetId) {
            // The first option has an empty string as its value, which the callback reads as
            // removing the preset.
            std::vector<std::pair<QVariant, QString>> options{{QVariant(QString()), QStringLiteral("None")}};
            for (const RenderTargetAspectPreset& preset : renderTargetAspectPresets())
                options.emplace_back(QVariant(fromStd(std::string(preset.id))), fromStd(std::string(preset.label)));
            Select* select = optionSelect(std::move(options), [this](const QVariant& v) {
                if (subject_ && subject_->onAspectPresetChanged)
                    subject_->onAspectPresetChanged(v.toString().toStdString());
            });
            const auto valueOf = [](const Subject& subject) {
                const std::string& id = *subject.aspectPresetId;
                // A value that is no preset shows "None".
                return QVariant(renderTargetAspectPresetLabel(id) ? fromStd(id) : QString());
            };
            select->setValue(valueOf(s));
            const auto actions = [](const Subject& subject) {
                std::function<void(const std::string&)> apply;
                if (subject.onAspectPresetChanged)
                    apply = [f = subject.onAspectPresetChanged](const std::string& id) { f(id); };
                // Copies the id as stored, even when the select shows "None" for it. A reset hands
                // over the empty string, the same as choosing "None".
                return valueActions<std::string>(*subject.aspectPresetId, "renderTargetAspectPreset", std::string(), apply);
            };
            addRow(QStringLiteral("Aspect preset"), select, actions(s), [select, valueOf, actions](PropertyRow& row, const Subject& subject) {
                select->setValue(valueOf(subject));
                row.setActions(actions(subject));
            });
        }
        if (s.anchorX && s.anchorY)
            groupRow(QStringLiteral("Anchor"), {{&Subject::anchorX, QStringLiteral("X")}, {&Subject::anchorY, QStringLiteral("Y")}},
                     [](const Subject& subject) {
                         PropertyActions<Point> a;
                         a.value = Point{subject.anchorX->value, subject.anchorY->value};
                         a.typeKey = "canvasObjectAnchor";
                         // Paste is there only if both halves can be committed, since half a point
                         // would leave the anchor in a place nobody copied.
                         if (subject.anchorX->onCommit && subject.anchorY->onCommit)
                             a.onPaste = [x = subject.anchorX->onCommit, y = subject.anchorY->onCommit](const Point& p) {
                                 x(p.x);
                                 y(p.y);
                             };
                         return a.erased();
                     });
        if (s.rotation)
            numberRow(QStringLiteral("Rotation"), &Subject::rotation);
        if (s.paddingLeft && s.paddingTop && s.paddingRight && s.paddingBottom)
            groupRow(QStringLiteral("Padding"),
                     {{&Subject::paddingLeft, QStringLiteral("L")},
                      {&Subject::paddingTop, QStringLiteral("T")},
                      {&Subject::paddingRight, QStringLiteral("R")},
                      {&Subject::paddingBottom, QStringLiteral("B")}},
                     [](const Subject& subject) {
                         PropertyActions<EdgeInsets> a;
                         a.value = EdgeInsets{subject.paddingLeft->value, subject.paddingTop->value, subject.paddingRight->value,
                                              subject.paddingBottom->value};
                         a.typeKey = "textLabelPadding";
                         // The four sides are committed one by one. Each commit reads the padding
                         // found in the document and replaces a single side, so the earlier ones
                         // are kept.
                         if (subject.paddingLeft->onCommit && subject.paddingTop->onCommit && subject.paddingRight->onCommit &&
                             subject.paddingBottom->onCommit)
                             a.onPaste = [l = subject.paddingLeft->onCommit, t = subject.paddingTop->onCommit,
                                          r = subject.paddingRight->onCommit, bt = subject.paddingBottom->onCommit](const EdgeInsets& e) {
                                 l(e.left);
                                 t(e.top);
                                 r(e.right);
                                 bt(e.bottom);
                             };
                         return a.erased();
                     });
        finishSection("transform", QStringLiteral("Transform"));
    }

    // Text
    if (s.titleText || s.subtitleText) {
        // The label is fixed when the row is built and is not part of the shape, so it may differ
        // only between kinds of subjects, not between two subjects of one kind.
        if (s.titleText)
            textRow(s.titleRowLabel.value_or(QStringLiteral("Title")), &Subject::titleText);
        if (s.titleFollowsName)
            checkboxRow(QStringLiteral("Use name"), &Subject::titleFollowsName, &Subject::onToggleTitleFollowsName, false);
        if (s.subtitleText)
            textRow(QStringLiteral("Subtitle"), &Subject::subtitleText);
        finishSection("text", QStringLiteral("Text"));
    }

    // Appearance
    if (s.labelPreset || s.stationState || s.fontSize || s.fillColor || s.capStyle) {
        if (s.fontFamily) {
            // The builders below run long after this function has returned. They hold the provider
            // itself and not the subject passed in, so they see the fonts of the moment.
            MapDataProvider& mapData = services_.mapData;
            // The closed select shows the custom font's name for its id, else the value itself.
            auto* select = new Select(
                [&mapData](const QVariant& v) {
                    const std::string value = v.toString().toStdString();
                    for (const CustomFontPtr& font : mapData.customFonts)
                        if (font && font->id == value)
                            return new TextLabel(fromStd(font->name));
                    return new TextLabel(v.toString());
                },
                [&mapData] {
                    // A built-in family is stored by its name, a custom font by its id. The list
                    // is made at each opening and so follows fonts added or removed since.
                    std::vector<std::pair<QVariant, QString>> options;
                    for (const char* family : kBuiltInFonts)
                        options.emplace_back(QVariant(QString::fromUtf8(family)), QString::fromUtf8(family));
                    for (const CustomFontPtr& font : mapData.customFonts)
                        if (font)
                            options.emplace_back(QVariant(fromStd(font->id)), fromStd(font->name));
                    return new SelectPopup(SelectItemList::of(std::move(options)));
                });
            select->setVariant(SelectVariant::outline);
            select->setOnChanged([this](std::optional<QVariant> v) {
                if (v && v->isValid() && subject_ && subject_->onFontFamilyChanged)
                    subject_->onFontFamilyChanged(v->toString().toStdString());
            });
            select->setValue(QVariant(fromStd(*s.fontFamily)));
            QWidget* control = select;
            // The button needs both services for its dialog. Without them the select stands alone,
            // and the updater works either way, as it holds the select and not the group.
            if (services_.canvas && services_.files) {
                auto* fonts = new IconButton(
                    "type",
                    [this] {
                        if (services_.canvas && services_.files)
                            showCustomFontsDialog(this, services_.mapData, *services_.canvas, *services_.files);
                    },
                    IconButton::Options(ButtonVariance::ghost));
                control = new ButtonGroup({select, fonts}, Qt::Horizontal, true);
            }
            // A family that is neither built in nor a custom font of this document (copied from another
            // map) is not pasted.
            const auto known = [&mapData](const std::string& family) {
                if (std::any_of(kBuiltInFonts.begin(), kBuiltInFonts.end(), [&](const char* f) { return family == f; }))
                    return true;
                return std::any_of(mapData.customFonts.begin(), mapData.customFonts.end(),
                                   [&](const CustomFontPtr& font) { return font && font->id == family; });
            };
            const auto actions = [known](const Subject& subject) {
                std::function<void(const std::string&)> apply;
                if (subject.onFontFamilyChanged)
                    apply = [f = subject.onFontFamilyChanged](const std::string& family) { f(family); };
                // valueActions first sets an unchecked paste, which pasteOnlyKnown then replaces
                // with a checked one, so the order of these two calls matters.
                PropertyRowActions a = valueActions<std::string>(*subject.fontFamily, "fontFamily", std::string("Inter"), apply);
                pasteOnlyKnown<std::string>(a, "fontFamily", known, apply);
                return a;
            };
            addRow(QStringLiteral("Font"), control, actions(s), [select, actions](PropertyRow& row, const Subject& subject) {
                select->setValue(QVariant(fromStd(*subject.fontFamily)));
                row.setActions(actions(subject));
            });
        }
        if (s.fontSize)
            numberRow(QStringLiteral("Size"), &Subject::fontSize);
        if (s.textColor)
            colourRow(QStringLiteral("Colour"), &Subject::textColor, &Subject::onTextColorChanged, Color(0xFF222222u));
        if (s.textAlign)
            enumRow(QStringLiteral("Align"), &Subject::textAlign, &Subject::onTextAlignChanged, "textAlign", TextAlign::center,
                    {{TextAlign::left, QStringLiteral("Left")}, {TextAlign::center, QStringLiteral("Center")},
                     {TextAlign::right, QStringLiteral("Right")}},
                    // Any other alignment shows "Center".
                    [](TextAlign a) { return a == TextAlign::left || a == TextAlign::right ? a : TextAlign::center; });
        if (s.verticalAlign)
            enumRow(QStringLiteral("V-Align"), &Subject::verticalAlign, &Subject::onVerticalAlignChanged, "textVerticalAlign",
                    TextVerticalAlign::top,
                    {{TextVerticalAlign::top, QStringLiteral("Top")},
                     {TextVerticalAlign::center, QStringLiteral("Center")},
                     {TextVerticalAlign::bottom, QStringLiteral("Bottom")}});
        if (s.halo)
            checkboxRow(QStringLiteral("Halo"), &Subject::halo, &Subject::onToggleHalo, false);
        if (s.fillColor)
            colourRow(QStringLiteral("Fill"), &Subject::fillColor, &Subject::onFillColorChanged, Color(0xFFFFFFFFu));
        if (s.borderColor)
            colourRow(QStringLiteral("Border"), &Subject::borderColor, &Subject::onBorderColorChanged, Color(0xFF333333u));
        if (s.borderWidth)
            numberRow(QStringLiteral("Border width"), &Subject::borderWidth);
        if (s.cornerRadius)
            numberRow(QStringLiteral("Corner radius"), &Subject::cornerRadius);
        if (s.labelPreset) {
            // The same function draws the closed select and the popup's entries, so a preset looks
            // alike in both places.
            auto* select = new Select([](const QVariant& v) { return labelPresetOption(v.toString(), 16.0); }, [] {
                std::vector<std::function<QWidget*()>> options;
                for (const QString& name : labelPresetNames())
                    options.emplace_back([name] { return new SelectItemButton(name, labelPresetOption(name, 16.0)); });
                return new SelectPopup(std::make_shared<const SelectItemList>(std::move(options)));
            });
            select->setVariant(SelectVariant::outline);
            select->setOnChanged([this](std::optional<QVariant> v) {
                if (v && v->isValid() && subject_ && subject_->onLabelPresetChanged)
                    subject_->onLabelPresetChanged(v->toString());
            });
            select->setValue(QVariant(*s.labelPreset));
            // Only offers the name for copying; the preset itself is changed through the select
            // alone.
            addRow(QStringLiteral("Label"), select, copyOnly(*s.labelPreset), [select](PropertyRow& row, const Subject& subject) {
                select->setValue(QVariant(*subject.labelPreset));
                row.setActions(copyOnly(*subject.labelPreset));
            });
        }
        // These rows come and go with the custom setting. The flag is part of the shape, so a
        // switch between preset and custom brings up another set of rows.
        if (s.showLabelGeometry) {
            if (s.labelAngle)
                numberRow(QStringLiteral("Label angle"), &Subject::labelAngle);
            if (s.labelRotation)
                numberRow(QStringLiteral("Label rotation"), &Subject::labelRotation);
            if (s.labelAnchorX && s.labelAnchorY)
                groupRow(QStringLiteral("Label anchor"),
                         {{&Subject::labelAnchorX, QStringLiteral("X")}, {&Subject::labelAnchorY, QStringLiteral("Y")}},
                         [](const Subject& subject) {
                             PropertyActions<Point> a;
                             a.value = Point{subject.labelAnchorX->value, subject.labelAnchorY->value};
                             a.typeKey = "labelAnchor";
                             // Both callbacks come from the subject being shown, and each replaces
                             // one coordinate of the anchor it finds in the station.
                             if (subject.labelAnchorX->onCommit && subject.labelAnchorY->onCommit)
                                 a.onPaste = [x = subject.labelAnchorX->onCommit, y = subject.labelAnchorY->onCommit](const Point& p) {
                                     x(p.x);
                                     y(p.y);
                                 };
                             return a.erased();
                         });
        }
        if (s.stationState) {
            std::vector<std::pair<StationState, QString>> states;
            for (const StationState st : {StationState::normal, StationState::interchange, StationState::stepFreeTrain,
                                          StationState::stepFreePlatform})
                states.emplace_back(st, stationStateLabel(st));
            enumRow(QStringLiteral("State"), &Subject::stationState, &Subject::onStationStateChanged, "stationState",
                    StationState::normal, std::move(states));
        }
        if (s.capStyle)
            enumRow(QStringLiteral("Cap Style"), &Subject::capStyle, &Subject::onCapStyleChanged, "capStyle", CapStyle::round,
                    {{CapStyle::round, QStringLiteral("Round")}, {CapStyle::flat, QStringLiteral("Flat")}});
        finishSection("appearance", QStringLiteral("Appearance"));
    }

    // Identity and Relations
    const auto plainRow = [&](const QString& label, QString Subject::*member, bool muted) {
        // A plain text without editing; the row can be copied from but has no reset or paste.
        auto* text = new TextLabel(s.*member);
        text->setElided(true);
        if (muted)
            text->addExtension(TextExtension::muted);
        addRow(label, text, copyOnly(s.*member), [text, member](PropertyRow& row, const Subject& subject) {
            text->setText(subject.*member);
            row.setActions(copyOnly(subject.*member));
        });
    };
    plainRow(QStringLiteral("Type"), &Subject::typeLabel, false);
    finishSection("identity", QStringLiteral("Identity"));
    plainRow(QStringLiteral("Collection"), &Subject::parentLabel, true);
    if (s.lineId) {
        MapDataProvider& mapData = services_.mapData;
        Select* select = lineSelect(mapData, [this](std::int64_t lineId) {
            if (subject_ && subject_->onLineChanged)
                subject_->onLineChanged(lineId);
        });
        // Cast to the type for which QVariant has a constructor; on some platforms std::int64_t is
        // a different type of the same size.
        select->setValue(QVariant(static_cast<qint64>(*s.lineId)));
        // The clipboard outlives the map: a line this document lacks is not pasted.
        const auto actions = [&mapData](const Subject& subject) {
            std::function<void(const std::int64_t&)> apply;
            if (subject.onLineChanged)
                apply = [f = subject.onLineChanged](const std::int64_t& id) { f(id); };
            // No default is given, so a line can be pasted but not reset: there is no line that
            // would suit every document.
            PropertyRowActions a = valueActions<std::int64_t>(*subject.lineId, "lineId", std::nullopt, apply);
            pasteOnlyKnown<std::int64_t>(a, "lineId", [&mapData](const std::int64_t& id) {
                return std::any_of(mapData.metroLines.begin(), mapData.metroLines.end(),
                                   [id](const MetroLinePtr& l) { return l && l->id == id; });
            }, apply);
            return a;
        };
        addRow(QStringLiteral("Line"), select, actions(s), [select, actions](PropertyRow& row, const Subject& subject) {
            select->setValue(QVariant(static_cast<qint64>(*subject.lineId)));
            row.setActions(actions(subject));
        });
    }
    // Entry Script and Prefab: references to a script or prefab of this document.
    const auto referenceRow = [&](bool script) {
        MapDataProvider& mapData = services_.mapData;
        const QString unnamed = script ? QStringLiteral("Unnamed script") : QStringLiteral("Unnamed prefab");
        // Looks the name up at each call, so a renamed script or prefab shows its new name at the
        // next refresh. The empty id gives "None", while an id that nothing has gives the same
        // text as an item without a name.
        const auto nameOf = [&mapData, script, unnamed](const std::string& id) -> QString {
            if (id.empty())
                return QStringLiteral("None");
            const std::string* name = nullptr;
            if (script) {
                for (const ScriptPtr& item : mapData.scripts)
                    if (item && item->id == id)
                        name = &item->name;
            } else {
                for (const PrefabPtr& item : mapData.prefabs)
                    if (item && item->id == id)
                        name = &item->name;
            }
            return name && !name->empty() ? fromStd(*name) : unnamed;
        };
        // Called when the popup opens, not when the row is built. Empty entries of the list are
        // left out.
        const auto items = [&mapData, script, nameOf] {
            std::vector<std::pair<std::string, QString>> out;
            if (script) {
                for (const ScriptPtr& item : mapData.scripts)
                    if (item)
                        out.emplace_back(item->id, nameOf(item->id));
            } else {
                for (const PrefabPtr& item : mapData.prefabs)
                    if (item)
                        out.emplace_back(item->id, nameOf(item->id));
            }
            return out;
        };
        using Callback = std::function<void(const std::optional<std::string>&)>;
        // Returns a reference into the subject, so it must not be kept; passOn takes its argument
        // by value and holds the copy.
        const auto callbackOf = [script](const Subject& subject) -> const Callback& {
            return script ? subject.onEntryScriptChanged : subject.onPrefabChanged;
        };
        // A missing id becomes the empty string here, the counterpart of passOn, which turns the
        // empty string back into no id.
        const auto valueOf = [script](const Subject& subject) {
            return script ? subject.entryScriptId.value_or(std::string()) : subject.prefabId.value_or(std::string());
        };
        // The empty text stands for none. A pick may end after the subject changed: the callback is the
        // one of the subject the field showed, and nothing once the panel is gone.
        const auto passOn = [alive = std::weak_ptr<bool>(alive_)](Callback callback) {
            return std::function<void(const std::string&)>([alive, callback = std::move(callback)](const std::string& id) {
                if (alive.expired() || !callback)
                    return;
                callback(id.empty() ? std::nullopt : std::optional<std::string>(id));
            });
        };
        // Captures the helpers by copy, since the updater keeps this function after buildRows has
        // returned. A refresh runs it again and so replaces the callback along with the value.
        const auto config = [=](const Subject& subject) {
            ObjectField::Config c;
            c.value = valueOf(subject);
            c.valueText = nameOf;
            c.onChanged = passOn(callbackOf(subject));
            c.popup = referencePopup(items, script ? QStringLiteral("Search scripts") : QStringLiteral("Search prefabs"));
            c.pickTarget = script ? "script" : "prefab";
            return c;
        };
        // The clipboard outlives the map: an id this document lacks is not pasted ("" is "None").
        const auto known = [&mapData, script](const std::string& id) {
            if (id.empty())
                return true;
            if (script)
                return std::any_of(mapData.scripts.begin(), mapData.scripts.end(), [&id](const ScriptPtr& x) { return x && x->id == id; });
            return std::any_of(mapData.prefabs.begin(), mapData.prefabs.end(), [&id](const PrefabPtr& x) { return x && x->id == id; });
        };
        const std::string typeKey = script ? "entryScriptId" : "instancePrefabId";
        // The paste is wrapped by passOn just as a choice in the field is, so pasting an empty id
        // clears the reference.
        const auto actions = [=](const Subject& subject) {
            std::function<void(const std::string&)> apply;
            if (callbackOf(subject))
                apply = passOn(callbackOf(subject));
            PropertyRowActions a = valueActions<std::string>(valueOf(subject), typeKey, std::nullopt, apply);
            pasteOnlyKnown<std::string>(a, typeKey, known, apply);
            return a;
        };
        // The pick started by the field names its target as "script" or "prefab", so two fields of
        // the same kind show the same running pick.
        auto* field = new ObjectField(services_.selection, config(s));
        addRow(script ? QStringLiteral("Entry Script") : QStringLiteral("Prefab"), field, actions(s),
               [field, config, actions](PropertyRow& row, const Subject& subject) {
                   field->setConfig(config(subject));
                   row.setActions(actions(subject));
               });
    };
    // The presence of the callback decides, as it does in shapeOf; the two conditions have to stay
    // alike.
    if (s.onEntryScriptChanged)
        referenceRow(true);
    if (s.onPrefabChanged)
        referenceRow(false);
    finishSection("relations", QStringLiteral("Relations"));

    // Parameters: the unsectioned ones under "Parameters", then one section per name in order of first use.
    if (s.paramSchema) {
        const auto paramRow = [&](const ParamField& field) {
            InspectorParamControl control = buildScalarControl(field.type, paramValueOf(s, field.name),
                                                      [this, name = field.name](const ParamValue& value) {
                                                          if (!subject_)
                                                              return;
                                                          // A parameter edit passes on the complete set: the
                                                          // values now in subject_ with this one replaced.
                                                          // They are read at the time of the edit, so an
                                                          // earlier change to another parameter is not lost.
                                                          inspector::ParamValues values = subject_->paramValues.value_or(inspector::ParamValues{});
                                                          values[name] = value;
                                                          // Copied before the call, because the edit may in
                                                          // time replace the subject that holds the function.
                                                          if (const auto onChanged = subject_->onParamValuesChanged)
                                                              onChanged(values);
                                                      });
            // Only text fields are entered here. Choices report at once and have nothing to be
            // committed later.
            if (control.textField)
                b.textFields.emplace_back(control.textField);
            addRow(fromStd(field.name), control.widget, std::nullopt,
                   [show = control.show, name = field.name](PropertyRow&, const Subject& subject) {
                       show(paramValueOf(subject, name));
                   });
        };
        for (const ParamField& field : unsectionedParamFields(*s.paramSchema))
            paramRow(field);
        finishSection("parameters", QStringLiteral("Parameters"));
        for (const auto& [section, fields] : groupParamFieldsBySection(*s.paramSchema)) {
            // The group without a name has been shown above under "Parameters".
            if (!section)
                continue;
            for (const ParamField& field : fields)
                paramRow(field);
            // The prefix keeps names chosen by scripts apart from the panel's own keys: a section
            // called "text" is stored as "params:text" and folds separately from the one named
            // "text".
            finishSection("params:" + *section, fromStd(*section));
        }
    }

    // Visibility
    if (s.hidden || s.selectionLocked || s.exposeChildren || s.zIndex || s.zLevelPadding || s.opacity) {
        if (s.hidden)
            checkboxRow(QStringLiteral("Hidden"), &Subject::hidden, &Subject::onToggleHidden, false);
        if (s.selectionLocked)
            checkboxRow(QStringLiteral("Selection Lock"), &Subject::selectionLocked, &Subject::onToggleSelectionLock, false);
        // True is the reset value here, as for the Z padding below, while the other flags of this
        // section go back to false.
        if (s.exposeChildren)
            checkboxRow(QStringLiteral("Expose children"), &Subject::exposeChildren, &Subject::onToggleExposeChildren, true);
        if (s.zIndex)
            numberRow(QStringLiteral("Z-index"), &Subject::zIndex);
        if (s.zLevelPadding)
            checkboxRow(QStringLiteral("Z Padding"), &Subject::zLevelPadding, &Subject::onToggleZLevelPadding, true);
        if (s.opacity)
            numberRow(QStringLiteral("Opacity"), &Subject::opacity);
        finishSection("visibility", QStringLiteral("Visibility"));
    }

    // Done last, when all the sections are in the column. A widget put into a scroll area that is
    // already visible stays hidden until it is shown, hence the show that follows.
    scroll_->setWidget(b.column);
    b.column->show();
}

QSize ObjectPropertiesPanel::sizeHint() const { return {320, 480}; }
QSize ObjectPropertiesPanel::minimumSizeHint() const { return {100, 60}; }

void ObjectPropertiesPanel::relayout()
{
    // The header's height comes from its font, and the list starts right under it, so everything
    // below depends on this value.
    const int headerHeight = header_->sizeHint().height();
    header_->setGeometry(kHeaderPad, kHeaderPad, std::max(0, width() - 2 * kHeaderPad), headerHeight);
    const int top = kHeaderPad + headerHeight;
    const int listHeight = std::max(0, height() - top);
    scroll_->setGeometry(0, top, width(), listHeight);
    // As wide as the viewport and not the panel, which leaves a visible scroll bar uncovered.
    const int fadeWidth = std::max(0, scroll_->viewport()->width());
    // Each fade takes at most half of the list, so the two never overlap: in a list 8 px high
    // neither is higher than 4.
    fadeTop_->setGeometry(0, top, fadeWidth, std::min(EdgeFade::kExtent, listHeight / 2));
    fadeBottom_->setGeometry(0, height() - std::min(EdgeFade::kExtent, listHeight / 2), fadeWidth,
                             std::min(EdgeFade::kExtent, listHeight / 2));
    fadeTop_->raise();
    fadeBottom_->raise();
    if (built_ && built_->column) {
        const int viewportWidth = scroll_->viewport()->width();
        // Before the first layout the viewport may have no width yet; the panel's own width stands
        // in, since a height worked out for 0 px would be useless.
        const int w = std::max(0, viewportWidth > 0 ? viewportWidth : width());
        // At least as tall as the view, so the panel's surface shows below the last section.
        const int h = std::max(built_->column->heightForWidth(w), scroll_->viewport()->height());
        // Only a real change is passed on. Resizing lays out the sections, which can ask for a
        // layout again, and this comparison is what lets that come to rest.
        if (built_->column->size() != QSize(w, h))
            built_->column->resize(w, h);
    }
}

void ObjectPropertiesPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), toQColor(colour(ColourRole::panel)));
    // With a subject, the children cover the surface. The text below is for the empty panel only.
    if (subject_)
        return;
    TextStyle style;
    style.size = 12.0;
    style.colour = colour(ColourRole::mutedForeground);
    painter.setFont(fontForStyle(style, this));
    painter.setPen(toQColor(*style.colour));
    painter.drawText(rect(), Qt::AlignCenter, emptyText());
}

// ---- Canvas objects ----

int ObjectPropertiesPanel::imageIndex(const std::string& id)
{
    // Finds an object in three steps, cheapest first: the last index used, then a map from ids to
    // indexes, then a rebuilt map. Each candidate is checked against the list, so an outdated hint
    // costs time but never gives a wrong object.
    const std::vector<CanvasObjectPtr>& list = services_.mapData.canvasObjects;
    const auto holds = [&list, &id](int i) {
        return i >= 0 && static_cast<std::size_t>(i) < list.size() && list[static_cast<std::size_t>(i)] &&
               list[static_cast<std::size_t>(i)]->id == id;
    };
    if (holds(imageHint_))
        return imageHint_;
    // The first pass trusts the map if its revision is the document's and rebuilds it otherwise.
    // If the place found does not hold the id after all, the second pass rebuilds it in any case.
    // A result after that is certain, and an id missing from the map ends the search with -1.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1 || imageIndexRevision_ != services_.mapData.revision()) {
            imageIndex_.clear();
            // emplace keeps an entry that exists, so of two objects with the same id the first one
            // is found. Empty entries are skipped but still count for the index.
            for (std::size_t i = 0; i < list.size(); ++i)
                if (list[i])
                    imageIndex_.emplace(list[i]->id, static_cast<int>(i));
            imageIndexRevision_ = services_.mapData.revision();
        }
        const auto it = imageIndex_.find(id);
        if (it == imageIndex_.end())
            return -1;
        if (holds(it->second)) {
            // The next step of a scrub asks for the same object and is then answered by the hint,
            // although the step has changed the revision.
            imageHint_ = it->second;
            return it->second;
        }
    }
    return -1;
}

void ObjectPropertiesPanel::beginEdit(const std::string& label)
{
    // Opened when a drag starts. The live steps then change the document directly, and endEdit
    // turns all of them into a single command.
    edit_ = std::make_unique<OpenEdit>(OpenEdit{services_.engine.beginTransaction(label)});
}

void ObjectPropertiesPanel::endEdit(CommandKind kind, std::function<void()> mutation)
{
    // Taken out before the commit, so editOpen() is false from here on, also for whatever the
    // commit sets off.
    std::unique_ptr<OpenEdit> edit = std::move(edit_);
    // The live steps already changed the document.
    const auto run = [mutation = std::move(mutation)] {
        // Extra work that belongs to the same command, such as generating a prefab instance again.
        // Without it the function is empty and the commit covers the live steps alone.
        if (mutation)
            mutation();
    };
    // If no edit is open, the work still runs, as a command of its own.
    if (edit)
        edit->transaction.commitAsSingleCommand(kind, run);
    else
        services_.engine.executeKind(kind, run);
}

bool ObjectPropertiesPanel::editOpen() const { return edit_ && edit_->transaction.isOpen(); }

void ObjectPropertiesPanel::beginImageEdit(const std::string& label) { beginEdit(label); }

void ObjectPropertiesPanel::liveImageProperty(const std::string& id,
                                              const std::function<CanvasObjectPtr(const CanvasObjectData&)>& update)
{
    // The id is looked up at each step. An object removed in the middle of a drag makes the
    // remaining steps do nothing.
    const int index = imageIndex(id);
    if (index < 0)
        return;
    // Goes straight to the map data without a command of its own; the transaction opened at the
    // start of the drag accounts for it.
    services_.mapData.updateCanvasObjectAt(index, update(*services_.mapData.canvasObjects[static_cast<std::size_t>(index)]));
}

void ObjectPropertiesPanel::endImageEdit() { endEdit(CommandKind::updateCanvasObject); }

void ObjectPropertiesPanel::commitImageProperty(const std::string& id,
                                                const std::function<CanvasObjectPtr(const CanvasObjectData&)>& update)
{
    // Checked ahead of the command as well as inside it, so an id that is gone leaves no empty
    // entry in the history.
    if (imageIndex(id) < 0)
        return;
    services_.engine.executeKind(CommandKind::updateCanvasObject, [this, id, update] {
        // The object as it is when the edit runs.
        const int index = imageIndex(id);
        if (index >= 0)
            services_.mapData.updateCanvasObjectAt(index, update(*services_.mapData.canvasObjects[static_cast<std::size_t>(index)]));
    });
}

void ObjectPropertiesPanel::beginImageDrag() { beginImageEdit("Move object"); }

void ObjectPropertiesPanel::liveMoveImage(const std::string& id, std::optional<double> x, std::optional<double> y)
{
    // A coordinate that is not given is taken from the object as it is at this step, so X and Y
    // can be scrubbed independently.
    liveImageProperty(id, [x, y](const CanvasObjectData& o) {
        return transformed(o, {.position = Point{x.value_or(o.position.x), y.value_or(o.position.y)}});
    });
}

void ObjectPropertiesPanel::commitImagePosition(const std::string& id, std::optional<double> x, std::optional<double> y)
{
    // The same rule as in the live step makes a pasted point work: the commit for Y reads the X
    // that the commit before it has stored.
    commitImageProperty(id, [x, y](const CanvasObjectData& o) {
        return transformed(o, {.position = Point{x.value_or(o.position.x), y.value_or(o.position.y)}});
    });
}

NumField ObjectPropertiesPanel::imageField(const std::string& id, std::function<CanvasObjectPtr(const CanvasObjectData&, double)> apply,
                                           const std::string& fieldLabel, double value, int decimals,
                                           std::optional<double> defaultValue, std::optional<double> min,
                                           std::optional<double> max, double scrubSensitivity, bool showFill)
{
    // Limits for the value shown, the default and each edit alike. The callbacks hold a copy, so
    // they apply the limits even where the caller is not a number field with limits of its own.
    const auto clamp = [min, max](double v) {
        if (min && v < *min)
            v = *min;
        if (max && v > *max)
            v = *max;
        return v;
    };
    NumField f;
    // Only the display is held within the limits; an object whose stored value lies outside keeps
    // it until someone edits it.
    f.value = clamp(value);
    f.defaultValue = defaultValue ? std::optional<double>(clamp(*defaultValue)) : std::nullopt;
    f.decimals = decimals;
    f.scrubSensitivity = scrubSensitivity;
    f.min = min;
    f.max = max;
    f.showFill = showFill;
    // A field label of "width" gives the command text "Change width". It is put together here
    // once, not at each drag.
    f.onDragStart = [this, label = "Change " + fieldLabel] { beginImageEdit(label); };
    // A scrub calls this at every step between the start and the end callback. The object is given
    // to apply as it is at that moment, so fields that depend on others, such as a locked ratio,
    // work with current values.
    f.onLive = [this, id, apply, clamp](double v) {
        liveImageProperty(id, [&](const CanvasObjectData& o) { return apply(o, clamp(v)); });
    };
    f.onDragEnd = [this] { endImageEdit(); };
    // For typed, reset and pasted values, which are commands of their own and need no open edit.
    f.onCommit = [this, id, apply, clamp](double v) {
        commitImageProperty(id, [apply, v = clamp(v)](const CanvasObjectData& o) { return apply(o, v); });
    };
    return f;
}

std::optional<Subject> ObjectPropertiesPanel::resolveImage()
{
    // Also gives the id of a selected prefab instance; the test of the kind below sorts those out.
    const std::optional<std::string> selected = services_.selection.selectedImageId();
    if (!selected)
        return std::nullopt;
    const std::string id = *selected;
    const int index = imageIndex(id);
    if (index < 0)
        return std::nullopt;
    // Valid only within this function, as an edit puts a new object in the list's place. The
    // callbacks below therefore hold the id and look the object up again.
    const CanvasObjectData& object = *services_.mapData.canvasObjects[static_cast<std::size_t>(index)];
    const CanvasObjectKind kind = object.kind();
    if (kind == CanvasObjectKind::prefabInstance)
        return std::nullopt;
    // At most one of the three is set; for an image all are null. They decide which of the
    // optional rows the subject gets.
    const auto* text = dynamic_cast<const TextLabelObjectData*>(&object);
    const auto* box = dynamic_cast<const DecoratedBoxObjectData*>(&object);
    const auto* target = dynamic_cast<const RenderTargetObjectData*>(&object);

    Subject s;
    s.key = "image:" + id;
    s.icon = kindIcon(kind);
    s.typeLabel = kindLabel(kind);
    // An object without a name is called by its kind and its place in the list, counted from 1: a
    // nameless box at index 2 is "Box 3".
    s.title = object.name.empty() ? s.typeLabel + QStringLiteral(" ") + QString::number(index + 1) : fromStd(object.name);
    s.parentLabel = collectionLabel(services_.mapData, services_.mapData.parentOfImage(id));

    s.position = object.position;
    s.onPositionDragStart = [this] { beginImageDrag(); };
    s.onPositionLiveX = [this, id](double x) { liveMoveImage(id, x, std::nullopt); };
    s.onPositionLiveY = [this, id](double y) { liveMoveImage(id, std::nullopt, y); };
    s.onPositionDragEnd = [this] { endImageEdit(); };
    s.onPositionCommitX = [this, id](double x) { commitImagePosition(id, x, std::nullopt); };
    s.onPositionCommitY = [this, id](double y) { commitImagePosition(id, std::nullopt, y); };

    s.width = imageField(
        id,
        [](const CanvasObjectData& o, double w) {
            CanvasObjectTransformChanges c{.width = w};
            if (o.lockAspectRatio) {
                // With a ratio of 2, a width of 100 sets the height to 50, and a width of 1 sets
                // it to 1, since 0.5 is below the smallest size. A ratio that is not positive
                // leaves the height alone, as it cannot be divided by.
                const double ratio = lockedAspectRatioFor(o);
                if (ratio > 0.0)
                    c.height = std::max(1.0, w / ratio);
            }
            return transformed(o, c);
        },
        "width", object.width, 3, std::nullopt, 1.0);
    s.height = imageField(
        id,
        [](const CanvasObjectData& o, double h) {
            // The reverse of the width case: height times ratio, so 50 at a ratio of 2 gives a
            // width of 100. It is held at 1 or more as well.
            CanvasObjectTransformChanges c{.height = h};
            if (o.lockAspectRatio)
                c.width = std::max(1.0, h * lockedAspectRatioFor(o));
            return transformed(o, c);
        },
        "height", object.height, 3, std::nullopt, 1.0);
    s.lockAspectRatio = object.lockAspectRatio;
    s.onToggleLockAspectRatio = [this, id] {
        // Flips the state found when the command runs.
        commitImageProperty(id, [](const CanvasObjectData& o) { return transformed(o, {.lockAspectRatio = !o.lockAspectRatio}); });
    };
    if (target) {
        // A render target without a preset gets the empty string rather than no value, so that the
        // row exists and shows "None".
        s.aspectPresetId = target->aspectRatioPresetId.value_or(std::string());
        s.onAspectPresetChanged = [this, id](const std::string& preset) {
            commitImageProperty(id, [preset](const CanvasObjectData& o) -> CanvasObjectPtr {
                const auto* rt = dynamic_cast<const RenderTargetObjectData*>(&o);
                if (!rt)
                    return transformed(o, {});
                // The empty string removes the preset and says nothing about the lock. Choosing a
                // preset, below, also locks the ratio, so that later size edits keep to it.
                if (preset.empty())
                    return rt->copyWith({.clearAspectRatioPreset = true});
                return rt->copyWith({.common = {.lockAspectRatio = true}, .aspectRatioPresetId = preset});
            });
        };
    }
    s.anchorX = imageField(
        id,
        [](const CanvasObjectData& o, double v) {
            // The position is where the anchor point lies, so it has to move with the fraction for
            // the box to stay put. For an unrotated box 100 wide, going from 0 to 0.5 moves the
            // position by 50.
            return transformed(o, {.position = canvasObjectAnchorPositionForFraction(o, v, o.anchorY), .anchorX = v});
        },
        "anchor x", object.anchorX, 2, std::nullopt, 0.0, 1.0, 0.02);
    s.anchorY = imageField(
        id,
        [](const CanvasObjectData& o, double v) {
            return transformed(o, {.position = canvasObjectAnchorPositionForFraction(o, o.anchorX, v), .anchorY = v});
        },
        "anchor y", object.anchorY, 2, std::nullopt, 0.0, 1.0, 0.02);
    // Stored in radians and shown in degrees: 90 in the field is about 1.571 in the object. Render
    // targets get no rotation row.
    if (kind != CanvasObjectKind::renderTarget)
        s.rotation = imageField(
            id, [](const CanvasObjectData& o, double deg) { return transformed(o, {.rotation = deg * std::numbers::pi / 180.0}); },
            "rotation", object.rotation * 180.0 / std::numbers::pi, 3, 0.0);

    if (text) {
        // One maker for the four sides, told apart by a pointer to the member. It captures by
        // reference and is used only within this block, while the edit functions it returns hold
        // side by value.
        const auto paddingField = [&](const char* label, double value, double EdgeInsets::*side) {
            return imageField(
                id,
                [side](const CanvasObjectData& o, double v) -> CanvasObjectPtr {
                    // The object is looked up again for the edit. Should it no longer be a text
                    // label, a transform without changes stands in.
                    const auto* t = dynamic_cast<const TextLabelObjectData*>(&o);
                    if (!t)
                        return transformed(o, {});
                    // The whole padding is copied and one side replaced, because the change set
                    // takes all four sides together.
                    TextPadding padding = t->padding;
                    padding.*side = v;
                    return t->copyWith({.padding = padding});
                },
                label, value, 3, std::nullopt, 0.0);
        };
        s.paddingLeft = paddingField("padding left", text->padding.left, &EdgeInsets::left);
        s.paddingTop = paddingField("padding top", text->padding.top, &EdgeInsets::top);
        s.paddingRight = paddingField("padding right", text->padding.right, &EdgeInsets::right);
        s.paddingBottom = paddingField("padding bottom", text->padding.bottom, &EdgeInsets::bottom);

        // Edits of the label's own fields.
        const auto labelEdit = [this, id](std::function<TextLabelObjectData::Changes(const TextLabelObjectData&)> changes) {
            // Wraps a change of label fields into a command. The change is a function of the
            // label, so it can depend on the state at the moment of the edit, as the halo's toggle
            // does.
            commitImageProperty(id, [changes](const CanvasObjectData& o) -> CanvasObjectPtr {
                const auto* t = dynamic_cast<const TextLabelObjectData*>(&o);
                return t ? CanvasObjectPtr(t->copyWith(changes(*t))) : transformed(o, {});
            });
        };
        TextProp title;
        title.value = fromStd(text->text);
        // The text is converted once and then held by the change, which runs later inside the
        // command.
        title.onCommit = [labelEdit](const QString& v) {
            labelEdit([v = v.toStdString()](const TextLabelObjectData&) { return TextLabelObjectData::Changes{.text = v}; });
        };
        s.titleText = title;
        s.titleRowLabel = QStringLiteral("Text");
        // The row's reset goes to 16; the smallest size is 1, so the text cannot vanish.
        s.fontSize = imageField(
            id,
            [](const CanvasObjectData& o, double v) -> CanvasObjectPtr {
                const auto* t = dynamic_cast<const TextLabelObjectData*>(&o);
                return t ? CanvasObjectPtr(t->copyWith({.fontSize = v})) : transformed(o, {});
            },
            "font size", text->fontSize, 3, 16.0, 1.0);
        s.textColor = text->color;
        s.onTextColorChanged = [labelEdit](Color c) {
            labelEdit([c](const TextLabelObjectData&) { return TextLabelObjectData::Changes{.color = c}; });
        };
        s.fontFamily = text->fontFamily;
        s.onFontFamilyChanged = [labelEdit](const std::string& family) {
            labelEdit([family](const TextLabelObjectData&) { return TextLabelObjectData::Changes{.fontFamily = family}; });
        };
        s.textAlign = text->textAlign;
        s.onTextAlignChanged = [labelEdit](TextAlign a) {
            labelEdit([a](const TextLabelObjectData&) { return TextLabelObjectData::Changes{.textAlign = a}; });
        };
        s.verticalAlign = text->verticalAlign;
        s.onVerticalAlignChanged = [labelEdit](TextVerticalAlign a) {
            labelEdit([a](const TextLabelObjectData&) { return TextLabelObjectData::Changes{.verticalAlign = a}; });
        };
        s.halo = text->labelPadding;
        s.onToggleHalo = [labelEdit] {
            // Turns round the flag of the label being edited, not the one shown in the row.
            labelEdit([](const TextLabelObjectData& t) { return TextLabelObjectData::Changes{.labelPadding = !t.labelPadding}; });
        };
    }
    if (box) {
        // The counterpart of labelEdit for boxes. Its changes take no argument, since none of them
        // depends on the box's present state.
        const auto boxEdit = [this, id](std::function<DecoratedBoxObjectData::Changes()> changes) {
            commitImageProperty(id, [changes](const CanvasObjectData& o) -> CanvasObjectPtr {
                const auto* d = dynamic_cast<const DecoratedBoxObjectData*>(&o);
                return d ? CanvasObjectPtr(d->copyWith(changes())) : transformed(o, {});
            });
        };
        s.fillColor = box->fillColor;
        s.onFillColorChanged = [boxEdit](Color c) { boxEdit([c] { return DecoratedBoxObjectData::Changes{.fillColor = c}; }); };
        s.borderColor = box->borderColor;
        s.onBorderColorChanged = [boxEdit](Color c) { boxEdit([c] { return DecoratedBoxObjectData::Changes{.borderColor = c}; }); };
        const auto boxNumber = [&](const char* label, double value, double defaultValue, bool width) {
            // The flag chooses which of two numbers is written; limits and lookup are the same for
            // both. Their resets differ: 2 for the border's width and 8 for the corners.
            return imageField(
                id,
                [width](const CanvasObjectData& o, double v) -> CanvasObjectPtr {
                    const auto* d = dynamic_cast<const DecoratedBoxObjectData*>(&o);
                    if (!d)
                        return transformed(o, {});
                    return width ? d->copyWith({.borderWidth = v}) : d->copyWith({.cornerRadius = v});
                },
                label, value, 3, defaultValue, 0.0);
        };
        s.borderWidth = boxNumber("border width", box->borderWidth, 2.0, true);
        s.cornerRadius = boxNumber("corner radius", box->cornerRadius, 8.0, false);
    }

    // Hidden and locked objects are kept as sets of ids in the geometry provider and not in the
    // object itself. The toggles still run through the engine, so they are commands like the edits
    // of the object.
    s.hidden = services_.geometry.hiddenImageIds.contains(id);
    s.onToggleHidden = [this, id] {
        GeometryProvider& geometry = services_.geometry;
        services_.engine.executeKind(CommandKind::toggleSegmentVisibility, [&geometry, id] { geometry.toggleImageVisibility(id); });
    };
    s.selectionLocked = services_.geometry.selectionLockedImageIds.contains(id);
    s.onToggleSelectionLock = [this, id] {
        GeometryProvider& geometry = services_.geometry;
        services_.engine.executeKind(CommandKind::updateHierarchy, [&geometry, id] { geometry.toggleImageSelectionLock(id); });
    };
    s.zIndex = imageField(
        id,
        [](const CanvasObjectData& o, double v) {
            // Typed or scrubbed fractions are rounded: 2.5 gives 3 and -2.5 gives -3. If no
            // integer can be made, the object keeps its index.
            const std::optional<std::int64_t> z = roundHalfAwayFromZero(v);
            return transformed(o, {.zIndex = z.value_or(o.zIndex)});
        },
        "z-index", static_cast<double>(object.zIndex), 0, kind == CanvasObjectKind::image ? -1.0 : 0.0, std::nullopt,
        std::nullopt, 0.05);
    // showFill together with both limits makes the field draw its value as a filled share, so 0.25
    // fills a quarter.
    s.opacity = imageField(
        id, [](const CanvasObjectData& o, double v) { return transformed(o, {.opacity = v}); }, "opacity", object.opacity, 2, 1.0,
        0.0, 1.0, 0.01, true);
    return s;
}

// ---- Stations ----

// The index of the record with the id, tried first at the hint (a scrub asks for the same one each step).
template <class Ptr, class IdOf>
int indexById(const std::vector<Ptr>& list, const std::string& id, int& hint, IdOf idOf)
{
    // Tests range, presence and id, so a hint left over from before a change of the list is simply
    // refused.
    const auto holds = [&](int i) {
        return i >= 0 && static_cast<std::size_t>(i) < list.size() && list[static_cast<std::size_t>(i)] &&
               idOf(*list[static_cast<std::size_t>(i)]) == id;
    };
    if (holds(hint))
        return hint;
    // The index found is stored in the hint while it is returned. After a failed search the old
    // hint stays, which does no harm because it is tested at each use.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (holds(static_cast<int>(i)))
            return hint = static_cast<int>(i);
    return -1;
}

int ObjectPropertiesPanel::stationIndex(const std::string& id) const
{
    // The id is returned by reference, which avoids copying a string for each station compared.
    return indexById(services_.mapData.stations, id, stationHint_, [](const StationData& s) -> const std::string& { return s.id; });
}

void ObjectPropertiesPanel::liveStationProperty(const std::string& id,
                                                const std::function<StationDataPtr(const StationData&)>& update)
{
    // As for canvas objects, a live step needs the drag's open edit around it to end up in a
    // command.
    const int index = stationIndex(id);
    if (index >= 0)
        services_.mapData.updateStationAt(index, update(*services_.mapData.stations[static_cast<std::size_t>(index)]));
}

void ObjectPropertiesPanel::commitStationProperty(const std::string& id, std::function<StationDataPtr(const StationData&)> update)
{
    // Leaves without a command when the station is gone. The second lookup, inside the command,
    // guards against a list that has changed since.
    if (stationIndex(id) < 0)
        return;
    services_.engine.executeKind(CommandKind::updateStation, [this, id, update = std::move(update)] {
        // The station as it is when the edit runs.
        const int index = stationIndex(id);
        if (index >= 0)
            services_.mapData.updateStationAt(index, update(*services_.mapData.stations[static_cast<std::size_t>(index)]));
    });
}

NumField ObjectPropertiesPanel::stationField(const std::string& id, std::function<StationDataPtr(const StationData&, double)> apply,
                                             int decimals, const std::string& fieldLabel, std::optional<double> defaultValue,
                                             double value, std::optional<double> min, std::optional<double> max,
                                             double scrubSensitivity)
{
    // The value field's own bounds hold the value; nothing is clamped here.
    NumField f;
    f.value = value;
    f.defaultValue = defaultValue;
    f.decimals = decimals;
    f.scrubSensitivity = scrubSensitivity;
    f.min = min;
    f.max = max;
    // A label of "Z-index" names the drag "Change station Z-index". Start, steps and end have to
    // come in this order, as the end closes what the start opened.
    f.onDragStart = [this, label = "Change station " + fieldLabel] { beginEdit(label); };
    f.onLive = [this, id, apply](double v) {
        liveStationProperty(id, [&](const StationData& station) { return apply(station, v); });
    };
    f.onDragEnd = [this] { endEdit(CommandKind::updateStation); };
    // A command of its own. The station is given to apply as it is at that moment, so a field that
    // writes one coordinate keeps the other.
    f.onCommit = [this, id, apply](double v) {
        commitStationProperty(id, [apply, v](const StationData& station) { return apply(station, v); });
    };
    return f;
}

void ObjectPropertiesPanel::chooseLabelPreset(const std::string& id, const QString& name)
{
    // Compared as a name from the select's list: "custom" is no preset to be written but a wish to
    // see the numbers.
    if (name == kCustomLabelPreset) {
        // Only the view changes: the geometry rows show the station's values as they are.
        customLabelStationId_ = id;
        scheduleRebuild();
        return;
    }
    customLabelStationId_.clear();
    // Asked for separately, because leaving the custom view has to show even when the station
    // already has the preset's values.
    scheduleRebuild();
    const std::string wanted = name.toStdString();
    for (const LabelDirectionPreset& preset : labelDirectionPresets)
        if (preset.name == wanted) {
            // A preset writes all three values that labelDirectionPresetName is asked about when
            // the panel looks for the name, with the rotation put to 0. A name that is not in the
            // table changes nothing in the station.
            commitStationProperty(id, [preset](const StationData& station) {
                return station.copyWith({.labelAngle = preset.labelAngle, .labelRotation = 0.0, .labelAnchor = preset.labelAnchor});
            });
            return;
        }
}

std::optional<Subject> ObjectPropertiesPanel::resolveStation()
{
    const std::optional<std::string> selected = services_.selection.selectedStationId();
    if (!selected)
        return std::nullopt;
    const std::string id = *selected;
    const int index = stationIndex(id);
    if (index < 0)
        return std::nullopt;
    // Used only for the values read in this function; the callbacks keep the id, as an edit
    // replaces the station in the list.
    const StationData& station = *services_.mapData.stations[static_cast<std::size_t>(index)];

    Subject s;
    s.key = "station:" + id;
    s.icon = "map-pin";
    s.title = station.name.empty() ? QStringLiteral("Unnamed station") : fromStd(station.name);
    s.typeLabel = QStringLiteral("Station");
    s.parentLabel = collectionLabel(services_.mapData, services_.mapData.parentOfStation(id));

    s.position = station.position;
    // Keeps the coordinate that is not given from the station passed in, which at a live step is
    // the current one.
    const auto moved = [](const StationData& st, std::optional<double> x, std::optional<double> y) {
        return st.copyWith({.position = Point{x.value_or(st.position.x), y.value_or(st.position.y)}});
    };
    s.onPositionDragStart = [this] { beginEdit("Move station"); };
    s.onPositionLiveX = [this, id, moved](double x) {
        liveStationProperty(id, [&](const StationData& st) { return moved(st, x, std::nullopt); });
    };
    s.onPositionLiveY = [this, id, moved](double y) {
        liveStationProperty(id, [&](const StationData& st) { return moved(st, std::nullopt, y); });
    };
    s.onPositionDragEnd = [this] { endEdit(CommandKind::updateStation); };
    // The other coordinate is the one the station had when the edit was asked for.
    s.onPositionCommitX = [this, id](double x) {
        // Read from the document when the callback is called, not when the subject was made, so
        // pasting a point works: Y finds the X just committed.
        const int i = stationIndex(id);
        if (i >= 0)
            commitStationProperty(id, [p = Point{x, services_.mapData.stations[static_cast<std::size_t>(i)]->position.y}](
                                          const StationData& st) { return st.copyWith({.position = p}); });
    };
    s.onPositionCommitY = [this, id](double y) {
        const int i = stationIndex(id);
        if (i >= 0)
            commitStationProperty(id, [p = Point{services_.mapData.stations[static_cast<std::size_t>(i)]->position.x, y}](
                                          const StationData& st) { return st.copyWith({.position = p}); });
    };

    s.hidden = services_.geometry.hiddenStationIds.contains(id);
    s.onToggleHidden = [this, id] {
        GeometryProvider& geometry = services_.geometry;
        services_.engine.executeKind(CommandKind::toggleSegmentVisibility, [&geometry, id] { geometry.toggleStationVisibility(id); });
    };
    s.selectionLocked = services_.geometry.selectionLockedStationIds.contains(id);
    s.onToggleSelectionLock = [this, id] {
        GeometryProvider& geometry = services_.geometry;
        services_.engine.executeKind(CommandKind::updateHierarchy, [&geometry, id] { geometry.toggleStationSelectionLock(id); });
    };
    s.zIndex = stationField(
        id,
        [](const StationData& st, double v) {
            // Rounds like the canvas objects do and keeps the old index where rounding yields
            // none.
            return st.copyWith({.zIndex = roundHalfAwayFromZero(v).value_or(st.zIndex)});
        },
        0, "Z-index", 0.0, static_cast<double>(station.zIndex), std::nullopt, std::nullopt, 0.05);

    TextProp title;
    title.value = fromStd(station.title);
    title.defaultValue = QString();
    // While the title follows the name, the field is switched off and shows the name as a
    // placeholder, so it is clear what will be displayed although the stored title may be empty.
    if (station.titleFollowsName)
        title.placeholder = fromStd(station.name);
    title.enabled = !station.titleFollowsName;
    title.onCommit = [this, id](const QString& text) {
        commitStationProperty(id, [t = text.toStdString()](const StationData& st) {
            // Writing a title also ends the following, in the same command; otherwise the new
            // title would be stored but not used.
            return st.copyWith({.title = t, .titleFollowsName = false});
        });
    };
    s.titleText = title;
    TextProp subtitle;
    subtitle.value = fromStd(station.subtitle);
    subtitle.defaultValue = QString();
    subtitle.onCommit = [this, id](const QString& text) {
        commitStationProperty(id, [t = text.toStdString()](const StationData& st) { return st.copyWith({.subtitle = t}); });
    };
    s.subtitleText = subtitle;
    s.titleFollowsName = station.titleFollowsName;
    s.onToggleTitleFollowsName = [this, id] {
        // Turns round the flag only. The stored title is kept and comes back when the following is
        // switched off.
        commitStationProperty(id, [](const StationData& st) { return st.copyWith({.titleFollowsName = !st.titleFollowsName}); });
    };

    const std::optional<std::string_view> preset =
        labelDirectionPresetName(station.labelAnchor, station.labelAngle, station.labelRotation);
    // Custom for either of two reasons: it was chosen for this very station, or the three values
    // match no preset. The choice is remembered as an id, so selecting another station does not
    // carry it along.
    const bool custom = customLabelStationId_ == id || !preset;
    s.labelPreset = custom ? kCustomLabelPreset : fromStd(std::string(*preset));
    s.onLabelPresetChanged = [this, id](const QString& name) { chooseLabelPreset(id, name); };
    // Tells buildRows and shapeOf to include the geometry rows; the fields for them are filled in
    // only in this case.
    s.showLabelGeometry = custom;
    if (custom) {
        s.labelAngle = stationField(
            id, [](const StationData& st, double v) { return st.copyWith({.labelAngle = v}); }, 3, "label angle", 90.0,
            station.labelAngle);
        s.labelRotation = stationField(
            id, [](const StationData& st, double v) { return st.copyWith({.labelRotation = v}); }, 3, "label rotation", 0.0,
            station.labelRotation);
        // Each anchor field rebuilds the point from its own value and the other coordinate of the
        // station at hand. The limits 0 and 1 are the two edges of the label, and a scrub moves in
        // steps of 0.02.
        s.labelAnchorX = stationField(
            id, [](const StationData& st, double v) { return st.copyWith({.labelAnchor = Point{v, st.labelAnchor.y}}); }, 2,
            "label anchor x", std::nullopt, station.labelAnchor.x, 0.0, 1.0, 0.02);
        s.labelAnchorY = stationField(
            id, [](const StationData& st, double v) { return st.copyWith({.labelAnchor = Point{st.labelAnchor.x, v}}); }, 2,
            "label anchor y", std::nullopt, station.labelAnchor.y, 0.0, 1.0, 0.02);
    }
    s.stationState = station.stationState;
    s.onStationStateChanged = [this, id](StationState state) {
        // Written whole, as the select hands over the wanted state and not a change to the present
        // one.
        commitStationProperty(id, [state](const StationData& st) { return st.copyWith({.stationState = state}); });
    };
    return s;
}

// ---- Segments and nodes ----

int ObjectPropertiesPanel::segmentIndex(const std::string& id) const
{
    return indexById(services_.mapData.segments, id, segmentHint_, [](const BaseSegment& s) -> const std::string& { return s.id(); });
}

NumField ObjectPropertiesPanel::segmentZField(const std::string& id, std::int64_t zIndex)
{
    NumField f;
    f.value = static_cast<double>(zIndex);
    f.defaultValue = 0.0;
    f.decimals = 0;
    f.scrubSensitivity = 0.05;
    // One function for both ways: the drag calls it directly and the commit inside a command. An
    // index that cannot be made a whole number, or a segment that is gone, leaves everything as it
    // is.
    const auto setZ = [this, id](double v) {
        const int index = segmentIndex(id);
        const std::optional<std::int64_t> z = roundHalfAwayFromZero(v);
        if (index >= 0 && z)
            services_.mapData.setZIndexAt(index, *z);
    };
    f.onDragStart = [this] { beginEdit("Change segment Z-index"); };
    f.onLive = setZ;
    f.onDragEnd = [this] { endEdit(CommandKind::setSegmentZ); };
    f.onCommit = [this, id, setZ](double v) {
        // Asks first, so a missing segment does not leave an empty command behind.
        if (segmentIndex(id) >= 0)
            services_.engine.executeKind(CommandKind::setSegmentZ, [setZ, v] { setZ(v); });
    };
    return f;
}

std::optional<Subject> ObjectPropertiesPanel::resolveSegment()
{
    const std::optional<std::string> selected = services_.selection.selectedSegmentId();
    if (!selected)
        return std::nullopt;
    const std::string id = *selected;
    const int index = segmentIndex(id);
    if (index < 0)
        return std::nullopt;
    // A shared pointer of its own, which keeps this segment alive while its values are read, even
    // if the list changes.
    const SegmentPtr segment = services_.mapData.segments[static_cast<std::size_t>(index)];
    const bool biarc = segment->isBiarc();

    Subject s;
    s.key = "segment:" + id;
    // Biarc is tested before arc here and in the label below, so the two agree when a segment
    // answers yes to both.
    s.icon = biarc || segment->isArc() ? "spline" : "slash";
    s.typeLabel = biarc ? QStringLiteral("Biarc") : segment->isArc() ? QStringLiteral("Arc") : QStringLiteral("Segment");
    s.title = segment->name().empty() ? s.typeLabel : fromStd(segment->name());
    s.parentLabel = collectionLabel(services_.mapData, services_.mapData.parentOfSegment(id));
    // The start point stands for the whole segment. It is read-only and has no callbacks, so the
    // row can be copied from but not edited, scrubbed or pasted into.
    s.position = segment->start();
    s.positionReadOnly = true;

    GeometryProvider& geometry = services_.geometry;
    // Hidden biarcs are a view setting, not document: the toggle records nothing.
    s.hidden = biarc ? geometry.hiddenBiarcIds.contains(id) : geometry.hiddenSegmentIds.contains(id);
    if (biarc)
        s.onToggleHidden = [&geometry, id] { geometry.toggleBiarcVisibility(id); };
    else
        s.onToggleHidden = [this, &geometry, id] {
            services_.engine.executeKind(CommandKind::toggleSegmentVisibility, [&geometry, id] { geometry.toggleSegmentVisibility(id); });
        };
    s.selectionLocked = geometry.selectionLockedSegmentIds.contains(id);
    s.onToggleSelectionLock = [this, &geometry, id] {
        services_.engine.executeKind(CommandKind::updateHierarchy, [&geometry, id] { geometry.toggleSegmentSelectionLock(id); });
    };
    s.zIndex = segmentZField(id, segment->zIndex());
    s.zLevelPadding = segment->zLevelPadding();
    // Holds the state to be set, worked out when the subject was made, so calling it twice has the
    // same effect as once. The refresh after the edit brings a callback for the opposite state.
    s.onToggleZLevelPadding = [this, id, padding = !segment->zLevelPadding()] {
        const int i = segmentIndex(id);
        if (i >= 0)
            services_.engine.executeKind(CommandKind::setSegmentZLevelPadding, [this, i, padding] {
                services_.mapData.setZLevelPaddingAt(i, padding);
            });
    };
    s.lineId = segment->lineId();
    s.onLineChanged = [this, id](std::int64_t lineId) {
        // The segment is found again at the time of the choice; its place may have changed since
        // the row was filled.
        const int i = segmentIndex(id);
        if (i >= 0)
            services_.engine.executeKind(CommandKind::setSegmentLine, [this, i, lineId] { services_.mapData.setLineForSegmentAt(i, lineId); });
    };
    return s;
}

std::optional<Subject> ObjectPropertiesPanel::resolveNode()
{
    const std::optional<std::string> selected = services_.selection.selectedNodeId();
    if (!selected)
        return std::nullopt;
    // A node has no record of its own. Its id carries the point, and the subject is made from the
    // segments that end there; an id that gives no point is no node.
    const std::optional<Point> point = offsetFromNodeId(*selected);
    if (!point)
        return std::nullopt;
    const SegmentEndsAtPoint ends = segmentEndsAt(services_.mapData.segments, *point);
    // The id may outlive the segments, for instance after a deletion while the node is selected;
    // then there is nothing to show.
    if (ends.matches == 0)
        return std::nullopt;

    Subject s;
    s.key = "node:" + *selected;
    s.icon = "circle-dot";
    s.position = *point;
    s.positionReadOnly = true;
    // Where several ends meet, no single cap could be meant. The junction shows its point only and
    // belongs to no one collection, so the scene is named.
    if (ends.matches > 1) {
        s.title = s.typeLabel = QStringLiteral("Junction");
        s.parentLabel = QStringLiteral("Scene Collection");
        return s;
    }
    // Exactly one end lies here. atStart tells which of the segment's two caps the row reads and
    // writes.
    const SegmentPtr segment = ends.segment;
    const bool atStart = ends.atStart;
    s.title = s.typeLabel = QStringLiteral("Node");
    s.parentLabel = collectionLabel(services_.mapData, services_.mapData.parentOfSegment(segment->id()));
    s.capStyle = atStart ? segment->startCap() : segment->endCap();
    s.onCapStyleChanged = [this, segment, atStart](CapStyle cap) {
        const int index = segmentIndex(segment->id());
        if (index < 0)
            return;
        // Only the cap of the end at this node is set in the changes; the other end's stays unset.
        SegmentChanges changes;
        (atStart ? changes.startCap : changes.endCap) = cap;
        services_.engine.executeKind(CommandKind::setSegmentCapStyle, [this, index, next = segment->copyWith(changes)] {
            services_.mapData.updateSegmentAt(index, next);
        });
    };
    return s;
}

// ---- Collections and prefabs ----

std::optional<Subject> ObjectPropertiesPanel::resolveCollection()
{
    const std::optional<std::string>& open = services_.selection.selectedCollectionId();
    if (!open)
        return std::nullopt;
    // A copy, since the callback needs the id after the selection has moved on.
    const std::string id = *open;
    const auto it = std::find_if(services_.mapData.collections.begin(), services_.mapData.collections.end(),
                                 [&id](const CollectionPtr& c) { return c && c->id == id; });
    if (it == services_.mapData.collections.end())
        return std::nullopt;
    Subject s;
    s.key = "collection:" + id;
    s.icon = "folder";
    s.title = fromStd((*it)->name);
    s.typeLabel = QStringLiteral("Collection");
    s.parentLabel = collectionLabel(services_.mapData, services_.mapData.parentOfCollection(id));
    // Only the collection's own flag is read, not that of a collection around it.
    s.hidden = services_.geometry.hiddenCollectionIds.contains(id);
    s.onToggleHidden = [this, id] {
        GeometryProvider& geometry = services_.geometry;
        services_.engine.executeKind(CommandKind::updateHierarchy, [&geometry, id] { geometry.toggleCollectionVisibility(id); });
    };
    return s;
}

std::optional<Subject> ObjectPropertiesPanel::resolvePrefab()
{
    const std::optional<std::string>& open = services_.selection.selectedPrefabId();
    if (!open)
        return std::nullopt;
    const std::string id = *open;
    const auto it = std::find_if(services_.mapData.prefabs.begin(), services_.mapData.prefabs.end(),
                                 [&id](const PrefabPtr& p) { return p && p->id == id; });
    if (it == services_.mapData.prefabs.end())
        return std::nullopt;
    const PrefabPtr prefab = *it;
    Subject s;
    s.key = "prefab:" + id;
    s.icon = "package";
    s.title = fromStd(prefab->name);
    s.typeLabel = QStringLiteral("Prefab");
    // The prefab is placed in the tree by its master collection, so that one's parent is the one
    // shown.
    s.parentLabel = collectionLabel(services_.mapData, services_.mapData.parentOfCollection(prefab->masterCollectionId));
    // A prefab is hidden by hiding its master collection.
    s.hidden = services_.geometry.hiddenCollectionIds.contains(prefab->masterCollectionId);
    // Holds the id of the master collection and not the prefab, because the toggle acts on the
    // collection alone.
    s.onToggleHidden = [this, master = prefab->masterCollectionId] {
        GeometryProvider& geometry = services_.geometry;
        services_.engine.executeKind(CommandKind::updateHierarchy, [&geometry, master] { geometry.toggleCollectionVisibility(master); });
    };
    // May be empty. The row is there all the same, since it depends on the callback set below.
    s.entryScriptId = prefab->scriptId;
    // Takes no id as well: the empty choice arrives here as a missing value and removes the script
    // from the prefab.
    s.onEntryScriptChanged = [this, id](const std::optional<std::string>& scriptId) {
        MapDataProvider& mapData = services_.mapData;
        services_.engine.executeKind(CommandKind::updateHierarchy, [&mapData, id, scriptId] { mapData.setPrefabScript(id, scriptId); });
    };
    return s;
}

// ---- Prefab instances ----

std::shared_ptr<const PrefabInstanceObjectData> ObjectPropertiesPanel::instanceWithId(const std::string& id)
{
    // Null for an id that is gone and for an object of another kind, so callers need only one
    // test.
    const int index = imageIndex(id);
    return index < 0 ? nullptr : asPrefabInstance(services_.mapData.canvasObjects[static_cast<std::size_t>(index)]);
}

NumField ObjectPropertiesPanel::instanceField(const std::string& id, const std::string& label, double value,
                                              std::function<void(const PrefabInstanceObjectData&, double)> apply,
                                              bool regenerate)
{
    NumField f;
    f.value = value;
    MapDataProvider& mapData = services_.mapData;
    // Changes the one property and nothing more. It is cheap enough for every step of a scrub, and
    // it finds the instance anew because each step replaces it.
    const auto step = [this, id, apply](double v) {
        if (const auto instance = instanceWithId(id))
            apply(*instance, v);
    };
    // Generating the contents again is kept for the end of a drag or for a commit. Live steps
    // leave it out, so a script does not have to run for each movement of the pointer.
    const auto finish = [&mapData, id, regenerate] {
        if (regenerate)
            mapData.regeneratePrefabInstance(id);
    };
    f.onDragStart = [this, label] { beginEdit(label); };
    f.onLive = step;
    // finish is handed to endEdit, so the generated contents land in the same command as the drag
    // and are undone with it.
    f.onDragEnd = [this, finish] { endEdit(CommandKind::updateHierarchy, finish); };
    f.onCommit = [this, id, step, finish](double v) {
        if (!instanceWithId(id))
            return;
        // A typed value does both parts inside one command: first the property, then the contents
        // that follow from it. The other order would generate them from the old value.
        services_.engine.executeKind(CommandKind::updateHierarchy, [step, finish, v] {
            step(v);
            finish();
        });
    };
    return f;
}

// A run's result follows from what it is given (runs are deterministic): the same inputs give the same
// schema without running the script again.
struct ObjectPropertiesPanel::HeldSchema {
    std::string instanceId;
    // No value when the run failed or there was no script. That result is held too, so a failing
    // script is not started again at every refresh.
    std::optional<std::vector<ParamField>> schema;
    // From here on, the members mirror the arguments of runPrefabScript. An argument added there
    // needs a member here and a comparison in declaredParams, or an outdated schema would be taken
    // for current.
    std::string source;
    SizeF size;
    double anchorX = 0;
    double anchorY = 0;
    // Compared pointer by pointer: a font or line that was edited is a new object, so the vectors
    // differ and the script runs again. The copies also keep the old objects alive, so an address
    // cannot be reused for another one.
    std::vector<CustomFontPtr> fonts;
    std::vector<MetroLinePtr> lines;
};

std::optional<std::vector<ParamField>> ObjectPropertiesPanel::declaredParams(const PrefabInstanceObjectData& instance)
{
    // A scrub of this panel keeps the schema it started with: the script would run at every step.
    if (editOpen() && heldSchema_ && heldSchema_->instanceId == instance.id)
        return heldSchema_->schema;
    // Stays empty along each path on which something is missing: no prefab, no script set, a
    // script that is not in the document, or a run that failed. The panel then shows no parameter
    // rows.
    std::optional<std::vector<ParamField>> schema;
    const MapDataProvider& mapData = services_.mapData;
    if (!instance.prefabId.empty()) {
        const auto prefab = std::find_if(mapData.prefabs.begin(), mapData.prefabs.end(),
                                         [&instance](const PrefabPtr& p) { return p && p->id == instance.prefabId; });
        if (prefab != mapData.prefabs.end() && (*prefab)->scriptId) {
            const std::string& scriptId = *(*prefab)->scriptId;
            const auto script = std::find_if(mapData.scripts.begin(), mapData.scripts.end(),
                                             [&scriptId](const ScriptPtr& x) { return x && x->id == scriptId; });
            if (script != mapData.scripts.end()) {
                const SizeF size{instance.width, instance.height};
                // Every rebuild of the form would otherwise run it again: a script that runs to its
                // deadline would hold the window that long each time.
                const HeldSchema* held = heldSchema_.get();
                // The same instance and the same inputs: the held result stands. Sizes and anchors
                // are compared exactly, so the smallest change counts as a new input.
                if (held && held->instanceId == instance.id && held->source == (*script)->source
                    && held->size.width == size.width && held->size.height == size.height
                    && held->anchorX == instance.anchorX && held->anchorY == instance.anchorY
                    && held->fonts == mapData.customFonts && held->lines == mapData.metroLines)
                    return held->schema;
                // The runner provided with the document's services goes first; the built-in one
                // serves when there is none.
                PrefabScriptRunner& runner = mapData.services().scripts ? *mapData.services().scripts : builtInPrefabScriptRunner();
                LuaRunResult run = runner.runPrefabScript(mapData.customFonts, mapData.metroLines, size,
                                                          (*script)->source, instance.anchorX, instance.anchorY);
                // Only the declared parameters are taken from the run; whatever else the result
                // carries is not used by the panel.
                if (auto* success = std::get_if<LuaRunSuccess>(&run))
                    schema = std::move(success->params);
                // Stored after a failure too. schema is copied into the held record and returned
                // as well, so the caller may move its own.
                heldSchema_ = std::make_unique<HeldSchema>(HeldSchema{instance.id, schema, (*script)->source, size,
                                                                      instance.anchorX, instance.anchorY,
                                                                      mapData.customFonts, mapData.metroLines});
                return schema;
            }
        }
    }
    // Held with empty inputs, so that an edit that is open finds a record for this instance and
    // does not search again.
    heldSchema_ = std::make_unique<HeldSchema>(HeldSchema{instance.id, schema, {}, {}, 0, 0, {}, {}});
    return schema;
}

std::optional<Subject> ObjectPropertiesPanel::resolvePrefabInstance()
{
    const std::optional<std::string> selected = services_.selection.selectedImageId();
    if (!selected)
        return std::nullopt;
    const std::string id = *selected;
    // A shared pointer, so the instance read here stays valid even when the list gets a new one.
    const auto instance = instanceWithId(id);
    if (!instance)
        return std::nullopt;
    MapDataProvider& mapData = services_.mapData;

    Subject s;
    s.key = "instance:" + id;
    s.icon = "box";
    s.title = fromStd(instance->name);
    s.typeLabel = QStringLiteral("Prefab Instance");
    // Generated or not, an instance is listed at the top of the scene.
    s.parentLabel = QStringLiteral("Scene Collection");

    s.position = instance->position;
    // The object is handed in by the caller, who has just looked it up. A coordinate that is not
    // given keeps that object's present value.
    const auto moveTo = [&mapData](const PrefabInstanceObjectData& i, std::optional<double> x, std::optional<double> y) {
        mapData.movePrefabInstance(i.id, Point{x.value_or(i.position.x), y.value_or(i.position.y)});
    };
    // Moves without generating the contents again; that waits for the end of the drag.
    const auto liveMove = [this, id, moveTo](std::optional<double> x, std::optional<double> y) {
        if (const auto i = instanceWithId(id))
            moveTo(*i, x, y);
    };
    const auto commitMove = [this, id, moveTo, &mapData](std::optional<double> x, std::optional<double> y) {
        if (!instanceWithId(id))
            return;
        // The move and the new contents make up one command. The instance is looked up inside it
        // once more, because the check before only decided whether to start a command at all.
        services_.engine.executeKind(CommandKind::updateHierarchy, [this, id, moveTo, &mapData, x, y] {
            if (const auto i = instanceWithId(id)) {
                moveTo(*i, x, y);
                mapData.regeneratePrefabInstance(id);
            }
        });
    };
    s.onPositionDragStart = [this] { beginEdit("Move prefab instance"); };
    s.onPositionLiveX = [liveMove](double x) { liveMove(x, std::nullopt); };
    s.onPositionLiveY = [liveMove](double y) { liveMove(std::nullopt, y); };
    // The regeneration is part of the drag's command, so one undo takes back both the way and what
    // was generated at its end.
    s.onPositionDragEnd = [this, &mapData, id] {
        endEdit(CommandKind::updateHierarchy, [&mapData, id] { mapData.regeneratePrefabInstance(id); });
    };
    s.onPositionCommitX = [commitMove](double x) { commitMove(x, std::nullopt); };
    s.onPositionCommitY = [commitMove](double y) { commitMove(std::nullopt, y); };

    // Returns the step for one of the two sides. The other side is read from the instance at each
    // step, so a scrub of the width keeps the present height.
    const auto sized = [&mapData](bool width) {
        return [&mapData, width](const PrefabInstanceObjectData& i, double v) {
            mapData.resizePrefabInstance(i.id, width ? SizeF{v, i.height} : SizeF{i.width, v});
        };
    };
    // Regenerates at the end, since the script is given the size and may build something else for
    // it.
    s.width = instanceField(id, "Resize prefab instance", instance->width, sized(true), true);
    s.height = instanceField(id, "Resize prefab instance", instance->height, sized(false), true);
    // instanceField takes no limits, so they are added to the finished fields. The number field
    // enforces them: no side can be typed or scrubbed below 1.
    for (NumField* f : {&*s.width, &*s.height}) {
        f->decimals = 1;
        f->min = 1.0;
    }
    // The box stays where it is while its anchor point moves.
    const auto anchored = [&mapData](bool x) {
        return [&mapData, x](const PrefabInstanceObjectData& i, double v) {
            const double ax = x ? v : i.anchorX;
            const double ay = x ? i.anchorY : v;
            // The anchor's fractions and the matching position are set in one call, so the box is
            // never seen with one of them new and the other old.
            mapData.setPrefabInstanceAnchor(i.id, ax, ay, canvasObjectAnchorPositionForFraction(i, ax, ay));
        };
    };
    // The anchor is an input of the script as well, hence the regeneration when the edit ends.
    s.anchorX = instanceField(id, "Change prefab instance anchor", instance->anchorX, anchored(true), true);
    s.anchorY = instanceField(id, "Change prefab instance anchor", instance->anchorY, anchored(false), true);
    for (NumField* f : {&*s.anchorX, &*s.anchorY}) {
        f->decimals = 2;
        f->scrubSensitivity = 0.02;
        f->min = 0.0;
        f->max = 1.0;
    }
    // No regeneration: the script is not given the z-index, so its result stays the same.
    s.zIndex = instanceField(
        id, "Change prefab instance z-index", static_cast<double>(instance->zIndex),
        [&mapData](const PrefabInstanceObjectData& i, double v) {
            if (const std::optional<std::int64_t> z = roundHalfAwayFromZero(v))
                mapData.setPrefabInstanceZIndex(i.id, *z);
        },
        false);
    s.zIndex->decimals = 0;
    s.zIndex->scrubSensitivity = 0.05;
    s.zIndex->defaultValue = 0.0;

    GeometryProvider& geometry = services_.geometry;
    s.hidden = geometry.hiddenImageIds.contains(id);
    s.onToggleHidden = [this, &geometry, id] {
        services_.engine.executeKind(CommandKind::updateHierarchy, [&geometry, id] { geometry.toggleImageVisibility(id); });
    };
    s.selectionLocked = geometry.selectionLockedImageIds.contains(id);
    s.onToggleSelectionLock = [this, &geometry, id] {
        services_.engine.executeKind(CommandKind::updateHierarchy, [&geometry, id] { geometry.toggleImageSelectionLock(id); });
    };
    s.exposeChildren = instance->exposeChildren;
    // Sets a state fixed when the subject was made, in place of turning round whatever is found;
    // the next refresh supplies the opposite one.
    s.onToggleExposeChildren = [this, &mapData, id, expose = !instance->exposeChildren] {
        services_.engine.executeKind(CommandKind::updateHierarchy, [&mapData, id, expose] {
            mapData.setPrefabInstanceExposeChildren(id, expose);
        });
    };
    s.prefabId = instance->prefabId;
    s.onPrefabChanged = [this, &mapData, id](const std::optional<std::string>& prefabId) {
        if (!instanceWithId(id))
            return;
        services_.engine.executeKind(CommandKind::updateHierarchy, [&mapData, id, prefabId] {
            // No prefab is stored as an empty id, which declaredParams reads as an instance
            // without parameters.
            mapData.setPrefabInstancePrefabId(id, prefabId.value_or(std::string()));
        });
    };

    // Without a schema neither values nor rows are set, and shapeOf adds nothing for parameters.
    // Depending on the script this can run it, though an unchanged instance gets the held result.
    if (std::optional<std::vector<ParamField>> schema = declaredParams(*instance)) {
        s.paramValues = resolveParamValues(*schema, instance->paramValuesJson);
        // Takes a copy of the schema, so this has to stand before the move below, which leaves the
        // original empty. The copy also lets the commit write the fields of the schema that was
        // shown.
        s.onParamValuesChanged = [this, id, schema = *schema](const inspector::ParamValues& values) {
            commitPrefabInstanceParams(id, schema, values);
        };
        s.paramSchema = std::move(schema);
    }
    return s;
}

inspector::ParamValues ObjectPropertiesPanel::resolveParamValues(const std::vector<ParamField>& schema, const json::Value& stored)
{
    // Ends with exactly one value for each name in the schema. Stored values under names the
    // schema does not have are not taken along.
    inspector::ParamValues values;
    for (const ParamField& field : schema) {
        if (const json::Value* value = stored.find(field.name)) {
            try {
                // The first choice is the stored value, if it still fits the declared type. The
                // jump to the next field leaves out the default, which is meant only for a missing
                // or unfitting value.
                values[field.name] = paramValueFromJson(field.type, *value);
                continue;
            } catch (const std::exception& error) {
                debugLog("[param editor] stored '" + field.name +
                         "' no longer matches its param schema, using default instead: " + error.what() + "\n" +
                         currentStackTrace());
            }
        }
        // A script may declare a default of another kind: the kind's empty value stands in.
        try {
            // The second choice, for a name with nothing stored or with a value from when the
            // script declared another type. A default that does not fit either throws and leads to
            // the empty value of the type, so the row always has something to show.
            values[field.name] = resolveDefault(field.type, field.defaultValue);
        } catch (const std::exception& error) {
            debugLog("[param editor] declared default of '" + field.name +
                     "' does not fit its param type, using an empty value instead: " + error.what() + "\n" +
                     currentStackTrace());
            values[field.name] = emptyParamValue(field.type);
        }
    }
    return values;
}

void ObjectPropertiesPanel::commitPrefabInstanceParams(const std::string& id, const std::vector<ParamField>& schema,
                                                       const inspector::ParamValues& values)
{
    // Writes all the fields of the schema in its order, not only the edited one. Stored entries
    // under other names are dropped by this, since the whole object is replaced.
    std::vector<json::Member> members;
    members.reserve(schema.size());
    for (const ParamField& field : schema) {
        const auto it = values.find(field.name);
        // A field without a value is written as a JSON value made without arguments, so the name
        // is present all the same.
        members.push_back({field.name, it == values.end() ? json::Value() : paramValueToJson(it->second)});
    }
    // Finished before the command starts, which then only stores it and depends on neither the
    // panel nor the schema.
    const json::Value stored = json::Value::object(std::move(members));
    MapDataProvider& mapData = services_.mapData;
    services_.engine.executeKind(CommandKind::updateHierarchy, [&mapData, id, stored] { mapData.setPrefabInstanceParamValues(id, stored); });
}

std::vector<ParamField> ObjectPropertiesPanel::unsectionedParamFields(const std::vector<ParamField>& schema)
{
    std::vector<ParamField> out;
    // Keeps the order of the schema, which is the order the rows get.
    std::copy_if(schema.begin(), schema.end(), std::back_inserter(out), [](const ParamField& f) { return !f.section; });
    return out;
}

std::vector<std::pair<std::optional<std::string>, std::vector<ParamField>>>
ObjectPropertiesPanel::groupParamFieldsBySection(const std::vector<ParamField>& schema)
{
    // The namespace is named so that the free function is called; without it this member would be
    // found first and call itself.
    return vel::groupParamFieldsBySection(schema);
}

QString ObjectPropertiesPanel::formatParamNumber(std::optional<std::int64_t> decimals, double value)
{
    if (decimals && *decimals == 0) {
        // Zero decimals show as a rounded whole number, 2.5 as "3", the same rounding that a
        // commit applies. Where no integer can be made, the fixed format below gives the text.
        if (const std::optional<std::int64_t> whole = roundHalfAwayFromZero(value))
            return fromStd(std::to_string(*whole));
        return fromStd(json::formatFixed(value, 0));
    }
    // A script may declare any count; the text stays bounded.
    const int digits = decimals ? static_cast<int>(std::clamp<std::int64_t>(*decimals, 0, 20)) : 2;
    // Without a declared count there are two digits, so 1.5 shows as "1.50". A declared 30 is held
    // to 20, and a negative count to 0.
    return fromStd(json::formatFixed(value, digits));
}

} // namespace vel
