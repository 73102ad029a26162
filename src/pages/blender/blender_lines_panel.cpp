/*
 * Turns edits in the side panel into map changes and map changes back into widgets. A change
 * notice from the map schedules refresh(), which compares the map with the lines shown last, then
 * either builds fields for another active line or lets the present ones follow. The fields hold a
 * line id, not a line, and look the line up again for each read or write, so an edit to a line
 * that is gone does nothing. Number and colour edits write to the map live and record a command
 * when they end, while the name is written on commit alone. Fields must be detached while the
 * panel's map and engine references still live, because detaching commits pending text through
 * them.
 */
#include "pages/blender/blender_lines_panel.h"

#include "core/debug_log.h"
#include "json/format_double.h"
#include "pages/professional/widgets/blender_slots_list.h"
#include "provider/map_data_state.h"
#include "provider/tool_state.h"
#include "strale_ui/button.h"
#include "strale_ui/color_input.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/properties.h"
#include "strale_ui/select.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/support.h"
#include "strale_ui/theme/typography.h"
#include "strale_ui/tooltip.h"
#include "widgets/edit_lock.h"
#include "strale_ui/pane_dialog.h"
#include "widgets/properties/properties_editing.h"

#include <QEvent>
#include <QMetaObject>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>

namespace vel {
namespace {

constexpr int kSwatch = 10;
constexpr int kRowGap = 2;
constexpr int kGap = 6;
constexpr std::chrono::milliseconds kTooltipWait{500};
// The colour that Reset gives a line, with full alpha.
constexpr Argb kDefaultColour = 0xFF3A78D4u;

// The one list of styles behind both the select's label and its popup. A LineStyle without an
// entry here cannot be picked and gets an empty label.
const std::array<std::pair<LineStyle, const char*>, 4> kStyles{{{LineStyle::single, "Single"},
                                                                {LineStyle::doubleTrack, "Double track"},
                                                                {LineStyle::road, "Road"},
                                                                {LineStyle::dashed, "Dashed"}}};

QString styleLabel(LineStyle style)
{
    for (const auto& entry : kStyles)
        if (entry.first == style)
            return QString::fromLatin1(entry.second);
    return {};
}

// Makes the icon button without a parent; the group or list it is handed to places it. Tab skips
// it, so tabbing stays on the fields.
IconButton* squareButton(std::string_view icon, ButtonVariance variance, std::function<void()> onPressed)
{
    auto* button = new IconButton(icon, std::move(onPressed), IconButton::Options(variance));
    ButtonStyle style = button->style();
    style.rectangular = true;
    button->setStyle(style);
    button->setTabFocusable(false);
    return button;
}

// The line's colour in a 10 × 10 box, its border in the colour for content on the primary colour when the
// row is selected, else the control border colour.
class LineSwatch : public KitWidget {
public:
    // Colour and selection are fixed at construction: refresh() makes new rows when a line or the
    // active line changes, so a swatch has nothing to follow.
    LineSwatch(Argb colour, bool selected) : colour_(colour), selected_(selected) { setFixedSize(kSwatch, kSwatch); }
    QSize sizeHint() const override { return {kSwatch, kSwatch}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The border colour comes from the theme, so nothing is drawn while there is none.
        if (!maybeTheme())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(toQColor(colour(selected_ ? ColourRole::primaryForeground : ColourRole::controlBorder)), 1.0));
        painter.setBrush(QColor::fromRgba(colour_));
        // The half-pixel inset puts the 1-px pen on whole pixels: in the 10-px box the outline
        // runs from 0.5 to 9.5 and its stroke covers 0 to 10.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    }

private:
    Argb colour_;
    bool selected_;
};

// A label, a 6-px gap and the message in the muted colour, 16 px, then Cancel and Delete at the end.
class DeleteLineContent : public KitWidget {
public:
    DeleteLineContent(const QString& question, const QString& message, PaneRoute& route, QWidget* parent)
        : KitWidget(parent), question_(new TextLabel(question, this)), message_(new TextLabel(message, this))
    {
        TextStyle size;
        size.size = 12.0;
        question_->setStyle(size);
        question_->setElided(true);
        message_->addExtension(TextExtension::muted);
        message_->setElided(true);
        // The buttons hold the route weakly, so a press that arrives after the route is gone does
        // nothing. Cancel closes with false and Delete with true; confirmDelete() removes the line
        // on true alone.
        QPointer<PaneRoute> r(&route);
        cancel_ = new Button(QStringLiteral("Cancel"), ButtonStyle(ButtonVariance::outline), [r] {
            if (r)
                r->close(QVariant(false));
        });
        delete_ = new Button(QStringLiteral("Delete"), ButtonStyle(ButtonVariance::destructive), [r] {
            if (r)
                r->close(QVariant(true));
        });
        cancel_->setParent(this);
        delete_->setParent(this);
    }
    QSize sizeHint() const override
    {
        // The sum must match the steps in relayout(). With labels 16 px high and buttons 32 px
        // high it gives 12 + 16 + 6 + 16 + 16 + 32 + 12 = 110.
        return {240, 12 + question_->sizeHint().height() + 6 + message_->sizeHint().height() + 16 +
                         std::max(cancel_->sizeHint().height(), delete_->sizeHint().height()) + 12};
    }

protected:
    void relayout() override
    {
        const int w = std::max(0, width() - 24);
        int y = 12;
        question_->setGeometry(12, y, w, question_->sizeHint().height());
        y += question_->height() + 6;
        message_->setGeometry(12, y, w, message_->sizeHint().height());
        y += message_->height() + 16;
        // The buttons are placed from the right edge inwards. At width 240, a Delete button 70 px
        // wide starts at 240 - 12 - 70 = 158 and a Cancel button 64 px wide at 158 - 8 - 64 = 86.
        const QSize d = delete_->sizeHint();
        const QSize c = cancel_->sizeHint();
        delete_->setGeometry(width() - 12 - d.width(), y, d.width(), d.height());
        cancel_->setGeometry(delete_->x() - 8 - c.width(), y, c.width(), c.height());
    }

private:
    TextLabel* question_;
    TextLabel* message_;
    Button* cancel_;
    Button* delete_;
};

} // namespace

// ---- Number fields ----

BlenderLinesPanel::NumberField::NumberField(Spec spec, MapDataProvider& map, CommandEngine& engine,
                                            std::int64_t lineId, QWidget* parent)
    : KitWidget(parent), spec_(spec), map_(map), engine_(engine), lineId_(lineId), field_(new TextField(QString(), this))
{
    field_->setVariant(TextFieldVariant::secondary);
    field_->setTextAlign(Qt::AlignCenter);
    if (const std::optional<double> value = current())
        field_->setText(format(*value));
    // The field is a child widget, so Qt deletes it in the base destructor, after alive_ and the
    // other members are gone. A callback it fires that late finds the weak pointer expired and
    // must not touch this object.
    const std::weak_ptr<bool> alive = alive_;
    field_->setFeatures(
        {InputFeature::trailing([] {
             auto* px = new TextLabel(QStringLiteral("px"));
             px->addExtension(TextExtension::muted);
             px->setContentsMargins(0, 0, 0, 1);
             return px;
         }),
         std::make_shared<ScrubFeature>(
             0.1, 3,
             [this, alive](const QString& text) {
                 if (alive.expired() || detached_)
                     return;
                 // The text is rewritten here, unlike while typing, so a scrub past a limit shows
                 // the clamped number.
                 if (const std::optional<double> value = parseNumberLiteral(text))
                     live(*value, true);
             },
             [this, alive] {
                 if (alive.expired() || detached_)
                     return;
                 // From here until end() the open transaction stands in for before_: live() sees
                 // scrub_ and leaves before_ alone.
                 scrub_.emplace(engine_.beginTransaction(spec_.transactionLabel));
             },
             [this, alive] {
                 if (alive.expired() || detached_)
                     return;
                 end();
                 // After the frame the release drew, the text shows the stored value.
                 QTimer::singleShot(0, this, [this] {
                     if (const std::optional<double> value = current(); value && field_->text() != format(*value))
                         field_->setText(format(*value));
                 });
             },
             Qt::AlignCenter)});
    field_->setOnChanged([this](const QString& text) { liveFromText(text); });
    commitFieldOn(field_, [this, alive] {
        if (!alive.expired())
            commit();
    });
}

BlenderLinesPanel::NumberField::~NumberField()
{
    // Runs while the child field and the references are still usable, since a pending edit is read
    // from the field and written to the map.
    detach();
    *alive_ = false;
}

// Three decimals, so 12 reads "12.000". The checks of whether the text needs rewriting compare
// against this form, so stored values that differ only beyond the third decimal look alike in the
// field.
QString BlenderLinesPanel::NumberField::format(double value) { return QString::fromStdString(json::formatFixed(value, 3)); }

// Reads the value afresh from the map on each call; nullopt means the line no longer exists, and
// the callers then write nothing.
std::optional<double> BlenderLinesPanel::NumberField::current() const
{
    if (const MetroLinePtr line = findLine(map_, lineId_))
        return (*line).*spec_.member;
    return std::nullopt;
}

// Writes a value straight to the map with no command; end() records it later. While typing, the
// text is left as it is: at a maximum of 30, typing "45" writes 4, then 30, and the field still
// says "45" until the commit makes it "30.000".
void BlenderLinesPanel::NumberField::live(double value, bool rewriteText)
{
    const std::optional<double> now = current();
    if (!now)
        return;
    const double clamped = std::clamp(value, spec_.min, spec_.max);
    // Comes before the check for an unchanged value, because the text can need tidying when the
    // value does not: a commit of "12" with 12 already written still has to show "12.000".
    if (rewriteText && field_->text() != format(clamped))
        field_->setText(format(clamped));
    if (clamped == *now)
        return;
    // A typed edit remembers where it started; a scrub's transaction does that itself.
    if (!scrub_ && !before_)
        before_ = *now;
    MetroLine::Changes changes;
    changes.*spec_.change = clamped;
    writeLine(map_, lineId_, changes);
}

void BlenderLinesPanel::NumberField::liveFromText(const QString& text)
{
    if (detached_)
        return;
    // Plain numbers only while typing: an expression is worked out on commit.
    if (const std::optional<double> value = parseNumberLiteral(text))
        live(*value, false);
}

// Settles the text and then records the edit. An expression such as "10+5" is worked out here and
// written as 15; text that gives no number is replaced by the stored value, which keeps the live
// writes made so far.
void BlenderLinesPanel::NumberField::commit()
{
    if (detached_)
        return;
    const std::optional<double> now = current();
    if (!now) {
        // The line was removed during the edit, so there is nothing to put back or record.
        before_.reset();
        return;
    }
    if (const std::optional<double> value = evaluateMathExpression(field_->text()))
        live(*value, true);
    else if (field_->text() != format(*now))
        field_->setText(format(*now));
    end();
}

// Records what live() has already written, as one command. It does nothing when neither a scrub
// nor a typed edit is pending, so a commit without changes leaves no undo step.
void BlenderLinesPanel::NumberField::end()
{
    if (scrub_) {
        // The transaction leaves scrub_ before it is committed, so whatever the commit sets off no
        // longer finds a scrub in progress. The mutation is empty because the live writes were
        // made inside the transaction.
        CommandEngine::Transaction transaction = std::move(*scrub_);
        scrub_.reset();
        transaction.commitAsSingleCommand(CommandKind::updateMetroLine, [] {});
        return;
    }
    if (!before_)
        return;
    const double before = *before_;
    before_.reset();
    const std::optional<double> now = current();
    // An edit that ends where it began is not recorded: 10 typed to 12 and back to 10 leaves no
    // command.
    if (!now || *now == before)
        return;
    // The engine records what its own mutation changes: the value from before the edit goes back first.
    MetroLine::Changes back;
    // For 10 changed to 12, the map goes back to 10 without a command and then to 12 within one.
    // Without the first write the engine would see 12 before and after, and undo could not return
    // to 10.
    back.*spec_.change = before;
    writeLine(map_, lineId_, back);
    MetroLine::Changes changes;
    changes.*spec_.change = *now;
    // No coalesce key is passed, unlike in set(), so the finished edit is not offered for merging
    // with the line's other edits.
    commitLineEdit(engine_, map_, lineId_, changes, std::nullopt,
                   json::Value::object({{"transactionLabel", std::string(spec_.transactionLabel)}}));
}

// Unlike live(), this goes through the engine at once and touches neither before_ nor scrub_. The
// value is clamped first, so pasting 45 into a field with a maximum of 30 stores 30.
void BlenderLinesPanel::NumberField::set(double value)
{
    const std::optional<double> now = current();
    if (!now)
        return;
    const double clamped = std::clamp(value, spec_.min, spec_.max);
    if (field_->text() != format(clamped))
        field_->setText(format(clamped));
    if (clamped == *now)
        return;
    MetroLine::Changes changes;
    changes.*spec_.change = clamped;
    commitLineEdit(engine_, map_, lineId_, changes, coalesceKey(lineId_));
}

void BlenderLinesPanel::NumberField::follow(const MetroLine& line)
{
    // The field's own live writes come back here through the map's notice. Without this check,
    // typing "1" would turn into "1.000" under the cursor before the next digit.
    if (field_->hasFocusedEditor() || field_->isScrubbing())
        return;
    const QString text = format(line.*spec_.member);
    if (field_->text() != text)
        field_->setText(text);
}

// May be called more than once; calls after the first do nothing. It is called by the owner before
// the field goes and again by the destructor.
void BlenderLinesPanel::NumberField::detach()
{
    if (detached_)
        return;
    try {
        // An idle field is not committed, because its text is rounded: a stored 3.14159 shows as
        // "3.142", and committing that would change the line.
        if (field_->hasFocusedEditor() || before_ || scrub_)
            commit();
    } catch (const std::exception& error) {
        // The destructor runs this too, and an exception leaving a destructor would end the
        // program, so a failed commit is logged and the teardown goes on.
        debugLogError("[lines panel] ", error);
    }
    // Set after the commit, which returns at once on a detached field.
    detached_ = true;
}

QSize BlenderLinesPanel::NumberField::sizeHint() const { return field_->sizeHint(); }

void BlenderLinesPanel::NumberField::relayout() { field_->setGeometry(rect()); }

// ---- Name row ----

// The active line's name field and the delete button, joined. The row belongs to one line: torn down, it
// commits a pending rename to that line.
class BlenderLinesPanel::NameRow : public KitWidget {
public:
    NameRow(BlenderLinesPanel& panel, const MetroLine& line, bool canDelete)
        : panel_(panel), lineId_(line.id), field_(new TextField(QString::fromStdString(line.name)))
    {
        field_->setVariant(TextFieldVariant::outline);
        field_->setTextAlign(Qt::AlignLeft);
        // Typing a name writes nothing to the map until this commit, so there is no earlier value
        // to put back as in the number fields.
        commitFieldOn(field_, [this] { commit(); });
        delete_ = squareButton("trash-2", ButtonVariance::secondary, [this] { panel_.confirmDelete(); });
        auto* tooltip = new Tooltip(delete_, []() -> QWidget* { return new TooltipContainer(new TextLabel(QStringLiteral("Delete line"))); },
                                    Alignment::bottomCenter(), Alignment::topCenter());
        tooltip->setWaitDuration(kTooltipWait);
        field_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        group_ = new ButtonGroup({field_, tooltip}, Qt::Horizontal, false, this);
        delete_->setEnabled(canDelete);
    }
    ~NameRow() override { detach(); }

    TextField* field() const { return field_; }
    Button* deleteButton() const { return delete_; }
    void follow(const MetroLine& line, bool canDelete)
    {
        delete_->setEnabled(canDelete);
        const QString name = QString::fromStdString(line.name);
        // A rename in progress is kept when the map changes for another reason.
        if (!field_->hasFocusedEditor() && field_->text() != name)
            field_->setText(name);
    }
    void detach()
    {
        if (detached_)
            return;
        try {
            // Needs no check for focus: commit() compares the text with the stored name and leaves
            // an untouched name alone.
            commit();
        } catch (const std::exception& error) {
            debugLogError("[lines panel] ", error);
        }
        detached_ = true;
    }
    QSize sizeHint() const override { return group_->sizeHint(); }

protected:
    void relayout() override { group_->setGeometry(rect()); }

private:
    void commit()
    {
        if (detached_)
            return;
        const MetroLinePtr line = findLine(panel_.map_, lineId_);
        const std::string text = field_->text().toStdString();
        // An empty text is a valid name: the line is then listed by its id, as lineLabel() shows.
        if (!line || text == line->name)
            return;
        MetroLine::Changes changes;
        changes.name = text;
        commitLineEdit(panel_.engine_, panel_.map_, lineId_, changes, coalesceKey(lineId_));
    }

    BlenderLinesPanel& panel_;
    std::int64_t lineId_;
    TextField* field_;
    Button* delete_;
    QWidget* group_;
    bool detached_ = false;
};

// ---- Appearance ----

// The "Appearance" section of one line: colour, width, padding and style rows.
class BlenderLinesPanel::Appearance : public KitWidget {
public:
    Appearance(BlenderLinesPanel& panel, const MetroLine& line, bool collapsed) : panel_(panel), lineId_(line.id)
    {
        MapDataProvider& map = panel.map_;
        CommandEngine& engine = panel.engine_;
        const std::int64_t id = line.id;
        // The first callback ends a colour edit and can record a command; the second shows the
        // colour on the map while it is still being chosen.
        colour_ = new ColorInput(
            ColorDerivative::fromColor(line.color.argb),
            [this](const ColorDerivative& c) {
                panel_.colourEdit_.changed(panel_.map_, panel_.engine_, c.toColor(),
                                           [](std::int64_t lineId) { return std::optional<std::string>(coalesceKey(lineId)); });
            },
            [this](const ColorDerivative& c) { panel_.colourEdit_.changing(panel_.map_, lineId_, c.toColor()); });
        // Both member pointers of a spec must name the same property, since the field reads
        // through the first and writes through the second.
        width_ = new NumberField({1.0, 30.0, 10.0, "Change line width", &MetroLine::width, &MetroLine::Changes::width},
                                 map, engine, id);
        padding_ = new NumberField({0.0, 30.0, 5.0, "Change line padding", &MetroLine::padding,
                                    &MetroLine::Changes::padding},
                                   map, engine, id);
        style_ = new Select([](const QVariant& v) { return new TextLabel(styleLabel(static_cast<LineStyle>(v.toInt()))); },
                            [] {
                                std::vector<std::pair<QVariant, QString>> items;
                                for (const auto& entry : kStyles)
                                    items.emplace_back(QVariant(static_cast<int>(entry.first)),
                                                       QString::fromLatin1(entry.second));
                                return new SelectPopup(SelectItemList::of(std::move(items)));
                            });
        style_->setVariant(SelectVariant::secondary);
        style_->setOnChanged([this](std::optional<QVariant> v) {
            // A cleared selection or an invalid value is ignored, as a line must have some style.
            if (v && v->isValid())
                setStyle(static_cast<LineStyle>(v->toInt()));
        });
        colourRow_ = new PropertyRow(QStringLiteral("Colour"), colour_);
        widthRow_ = new PropertyRow(QStringLiteral("Width"), width_);
        paddingRow_ = new PropertyRow(QStringLiteral("Padding"), padding_);
        styleRow_ = new PropertyRow(QStringLiteral("Style"), style_);
        for (PropertyRow* row : {colourRow_, widthRow_, paddingRow_, styleRow_})
            row->setLabelFraction(0.4);
        section_ = new PropertiesSection(QStringLiteral("Appearance"), {colourRow_, widthRow_, paddingRow_, styleRow_},
                                         collapsed, [this] {
                                             // The panel keeps the collapsed state, because this
                                             // widget is replaced when another line becomes active
                                             // and the new one should open the same way.
                                             panel_.collapsed_ = !panel_.collapsed_;
                                             section_->setCollapsed(panel_.collapsed_);
                                             updateGeometry();
                                         });
        section_->setParent(this);
        // Last, because it sets values and actions on the fields and rows made above.
        follow(line);
    }
    ~Appearance() override
    {
        width_->detach();
        padding_->detach();
    }

    PropertiesSection* section() const { return section_; }
    ColorInput* colour() const { return colour_; }
    NumberField* width() const { return width_; }
    NumberField* padding() const { return padding_; }
    Select* style() const { return style_; }

    // Called at construction and on each refresh that keeps the same line. The rows' actions hold
    // copies of the values, so they are set again each time.
    void follow(const MetroLine& line)
    {
        // While a colour is being chosen its live writes come back through the map; setting the
        // input then would interfere with the choice.
        if (!panel_.colourEdit_.active())
            colour_->setValue(ColorDerivative::fromColor(line.color.argb));
        width_->follow(line);
        padding_->follow(line);
        style_->setValue(QVariant(static_cast<int>(line.style)));
        PropertyActions<Color> colour;
        colour.value = line.color;
        colour.typeKey = "color";
        colour.defaultValue = Color(kDefaultColour);
        colour.onReset = [this](const Color& c) {
            MetroLine::Changes changes;
            changes.color = c;
            edit(changes);
        };
        colour.onPaste = colour.onReset;
        colourRow_->setActions(colour.erased());
        for (NumberField* field : {width_, padding_}) {
            PropertyActions<double> number;
            number.value = line.*(field == width_ ? &MetroLine::width : &MetroLine::padding);
            number.typeKey = "number";
            // The defaults 10 and 5 repeat the third number in each field's spec above, so the two
            // places have to change together.
            number.defaultValue = field == width_ ? 10.0 : 5.0;
            number.onReset = [field](const double& v) { field->set(v); };
            number.onPaste = number.onReset;
            (field == width_ ? widthRow_ : paddingRow_)->setActions(number.erased());
        }
        PropertyActions<LineStyle> style;
        style.value = line.style;
        style.typeKey = "lineStyle";
        style.defaultValue = LineStyle::single;
        style.onReset = [this](const LineStyle& v) {
            MetroLine::Changes changes;
            changes.style = v;
            edit(changes);
        };
        style.onPaste = [this](const LineStyle& v) { setStyle(v); };
        styleRow_->setActions(style.erased());
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return section_->heightForWidth(width); }
    QSize sizeHint() const override { return section_->sizeHint(); }

protected:
    void relayout() override { section_->setGeometry(rect()); }
    bool event(QEvent* event) override
    {
        // Qt posts this event when a child's size hint changes. Passing it on tells the panel that
        // the section's height may have changed, for example after it collapses.
        if (event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return KitWidget::event(event);
    }

private:
    void edit(const MetroLine::Changes& changes)
    {
        commitLineEdit(panel_.engine_, panel_.map_, lineId_, changes, coalesceKey(lineId_));
    }
    void setStyle(LineStyle style)
    {
        // A style equal to the stored one records nothing, so setting the select from follow()
        // cannot lead to a command even if the select reports the change.
        const MetroLinePtr line = findLine(panel_.map_, lineId_);
        if (!line || line->style == style)
            return;
        MetroLine::Changes changes;
        changes.style = style;
        edit(changes);
    }

    BlenderLinesPanel& panel_;
    std::int64_t lineId_;
    ColorInput* colour_;
    NumberField* width_;
    NumberField* padding_;
    Select* style_;
    PropertyRow* colourRow_;
    PropertyRow* widthRow_;
    PropertyRow* paddingRow_;
    PropertyRow* styleRow_;
    PropertiesSection* section_;
};

// ---- Panel ----

BlenderLinesPanel::BlenderLinesPanel(MapDataProvider& map, CommandEngine& engine, ToolStateProvider& tools,
                                     QWidget* parent)
    : BlenderSidePanel("route", QStringLiteral("Lines"), 8, 4, parent), map_(map), engine_(engine), tools_(tools)
{
    // The two buttons come first because the slots list takes them, and refresh() at the end needs
    // both the list and the empty-state button.
    add_ = squareButton("plus", ButtonVariance::secondary, [this] { addLine(); });
    pick_ = squareButton("pipette", ButtonVariance::secondary, [this] { tools_.setPickingActiveLine(!tools_.pickingActiveLine()); });
    slots_ = new BlenderSlotsList({}, QStringLiteral("No line slots"), std::nullopt, {add_, pick_}, false);
    emptyAdd_ = new Button(QStringLiteral("Add a line"), ButtonStyle(ButtonVariance::outline), [this] { addLine(); });
    mapChanges_ = map_.addListener([this] { scheduleRefresh(); });
    toolChanges_ = tools_.addListener([this] { refreshPick(); });
    disableWhileEditsLocked(*this, engine_);
    refresh();
    refreshPick();
}

BlenderLinesPanel::~BlenderLinesPanel()
{
    *alive_ = false;
    // Listeners go before the fields commit, so those last map changes cannot schedule a refresh
    // of a panel that is being destroyed.
    mapChanges_.reset();
    toolChanges_.reset();
    // Typed text goes to its line before the fields go.
    if (nameRow_)
        nameRow_->detach();
    if (appearance_) {
        // The child widgets outlive this destructor's members and are deleted by the base class.
        // Once detached they commit nothing more, so their own destructors no longer reach for the
        // map or engine through the panel.
        appearance_->width()->detach();
        appearance_->padding()->detach();
    }
}

QString BlenderLinesPanel::lineLabel(const MetroLine& line)
{
    return line.name.empty() ? QStringLiteral("Line %1").arg(line.id) : QString::fromStdString(line.name);
}

// One key per line, such as "blender_line_7", shared by name, colour, style and reset edits, so
// edits of two different lines never carry the same key.
std::string BlenderLinesPanel::coalesceKey(std::int64_t lineId) { return "blender_line_" + std::to_string(lineId); }

QString BlenderLinesPanel::deleteMessage(std::size_t segments, const QString& targetLabel)
{
    if (segments == 0)
        return QStringLiteral("This line will be permanently removed.");
    return QStringLiteral("%1 segment%2 will be reassigned to %3.")
        .arg(segments)
        .arg(segments == 1 ? QString() : QStringLiteral("s"))
        .arg(targetLabel);
}

// Both are kept as plain pointers and handed to the delete pane when it opens, so they have to
// outlive the panel's use of them.
void BlenderLinesPanel::setPaneTiming(Clock& clock, Scheduler& scheduler)
{
    paneClock_ = &clock;
    paneScheduler_ = &scheduler;
}

PaneRoute* BlenderLinesPanel::deletePane() const { return deletePane_; }
// This and the accessors below return null while no line is active, and what they return is
// replaced when another line becomes active.
TextField* BlenderLinesPanel::nameField() const { return nameRow_ ? nameRow_->field() : nullptr; }
Button* BlenderLinesPanel::deleteButton() const { return nameRow_ ? nameRow_->deleteButton() : nullptr; }
PropertiesSection* BlenderLinesPanel::appearance() const { return appearance_ ? appearance_->section() : nullptr; }
ColorInput* BlenderLinesPanel::colourInput() const { return appearance_ ? appearance_->colour() : nullptr; }
BlenderLinesPanel::NumberField* BlenderLinesPanel::widthField() const { return appearance_ ? appearance_->width() : nullptr; }
BlenderLinesPanel::NumberField* BlenderLinesPanel::paddingField() const
{
    return appearance_ ? appearance_->padding() : nullptr;
}
Select* BlenderLinesPanel::styleSelect() const { return appearance_ ? appearance_->style() : nullptr; }

void BlenderLinesPanel::refresh()
{
    const MetroLinePtr active = map_.activeMetroLine();
    // Map notices that leave the lines and the active line as they were end here without touching
    // a widget.
    if (shown_ && map_.metroLines == shownLines_ && active == shownLine_)
        return;
    const bool linesChanged = !shown_ || map_.metroLines != shownLines_;
    const bool otherLine = !shown_ || !active != !shownLine_ || (active && shownLine_ && active->id != shownLine_->id);
    shown_ = true;
    // Stored before the old fields are detached below. If their commit changes the map, the next
    // scheduled refresh finds a difference from this copy and shows it.
    shownLines_ = map_.metroLines;
    shownLine_ = active;

    if (linesChanged || otherLine) {
        std::vector<QWidget*> rows;
        std::optional<int> selected;
        for (std::size_t i = 0; i < map_.metroLines.size(); ++i) {
            const MetroLinePtr& line = map_.metroLines[i];
            const bool isActive = active && line->id == active->id;
            if (isActive)
                selected = static_cast<int>(i);
            // The row keeps the id rather than the line, which may have been replaced or removed
            // by the time the row is clicked.
            const std::int64_t id = line->id;
            rows.push_back(new BlenderSelectableListRow(new LineSwatch(line->color.argb, isActive), lineLabel(*line), isActive,
                                                        [this, id] { chooseLine(id); }, kRowGap));
        }
        slots_->setItems(std::move(rows), selected);
    }
    // The last line cannot be deleted; confirmDelete() checks this again for itself.
    const bool canDelete = map_.metroLines.size() >= 2;
    if (otherLine) {
        ++builds_;
        // The fields of the line shown before commit what was typed to that line, then go.
        if (nameRow_) {
            // The old widgets are hidden at once but deleted later, so one that is still handling
            // an event is not destroyed under its own call.
            nameRow_->detach();
            nameRow_->hide();
            nameRow_->deleteLater();
        }
        if (appearance_) {
            appearance_->width()->detach();
            appearance_->padding()->detach();
            appearance_->hide();
            appearance_->deleteLater();
        }
        nameRow_ = active ? new NameRow(*this, *active, canDelete) : nullptr;
        appearance_ = active ? new Appearance(*this, *active, collapsed_) : nullptr;
    } else if (active) {
        nameRow_->follow(*active, canDelete);
        appearance_->follow(*active);
    }
    std::vector<Item> items{{slots_, 8, 0}};
    if (active) {
        emptyAdd_->hide();
        items.push_back({nameRow_.data(), 8, kGap});
        items.push_back({appearance_.data(), 4, kGap});
    } else {
        emptyAdd_->show();
        items.push_back({emptyAdd_, 8, kGap});
    }
    setItems(std::move(items));
}

void BlenderLinesPanel::refreshPick()
{
    // The button's look comes from the tool state, not from the click, so it also follows when
    // picking is switched off elsewhere.
    pick_->setVariance(tools_.pickingActiveLine() ? ButtonVariance::primary : ButtonVariance::secondary);
}

void BlenderLinesPanel::addLine()
{
    engine_.executeKind(CommandKind::updateMetroLine, [this] { map_.addNewMetroLineWithPalette(); });
}

void BlenderLinesPanel::chooseLine(std::int64_t lineId)
{
    // Choosing the active line again changes nothing, so the engine records nothing.
    engine_.executeKind(CommandKind::updateMetroLine, [this, lineId] { map_.setActiveLineId(lineId); });
}

void BlenderLinesPanel::confirmDelete()
{
    const MetroLinePtr line = map_.activeMetroLine();
    // The pointer to the pane clears itself when the pane is destroyed, so a second request is
    // ignored only while the first pane exists.
    if (!line || map_.metroLines.size() <= 1 || deletePane_)
        return;
    const std::int64_t id = line->id;
    MetroLinePtr target;
    for (const MetroLinePtr& other : map_.metroLines)
        if (other->id != id) {
            target = other;
            break;
        }
    const auto segments = static_cast<std::size_t>(std::count_if(
        map_.segments.begin(), map_.segments.end(), [id](const SegmentPtr& s) { return s->lineId() == id; }));
    const QString question = QStringLiteral("Delete %1?").arg(lineLabel(*line));
    const QString message = deleteMessage(segments, lineLabel(*target));
    PaneDialogOptions options;
    options.clock = paneClock_;
    options.scheduler = paneScheduler_;
    deletePane_ = showPaneDialog(
        this, QStringLiteral("Delete line"),
        [question, message](PaneRoute& route, QWidget* parent) -> QWidget* {
            return new DeleteLineContent(question, message, route, parent);
        },
        [this, id, alive = std::weak_ptr<bool>(alive_)](const PaneRoute::Result& result) {
            // A pane dismissed without a result counts as Cancel, and a result that arrives after
            // the panel is gone is dropped.
            if (alive.expired() || !result || !result->toBool())
                return;
            // Uses the id taken when the pane opened, so the line named in the question is the one
            // removed even if another has become active since.
            engine_.executeKind(CommandKind::updateMetroLine, [this, id] { map_.removeMetroLine(id); });
        },
        options);
}

void BlenderLinesPanel::relayout() { BlenderSidePanel::relayout(); }

} // namespace vel
