/*
 * Runs the panel that edits the active line: its controls turn input into commands on the map, and
 * the map's notifications bring the controls up to date. Notifications are gathered into one
 * queued refresh(), which uses shownLineId_ and shownLine_ to decide what to rewrite. Width and
 * style are committed as they change, the name when its editing ends, and the colour is written
 * live and recorded on closing. With no lines in the map the fields show a placeholder line.
 */
#include "widgets/lines_panel_v2.h"

#include "core/debug_log.h"
#include "history/command_engine.h"
#include "widgets/edit_lock.h"
#include "json/format_double.h"
#include "provider/map_data_state.h"
#include "provider/settings_state.h"
#include "provider/tool_state.h"
#include "strale_ui/bounded_scroll_area.h"
#include "strale_ui/button.h"
#include "strale_ui/color_input.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/select.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"
#include "widgets/line_edits.h"
#include "widgets/line_option.h"
#include "widgets/line_preview.h"
#include "widgets/panel_layout.h"

#include <QEvent>
#include <QLineEdit>
#include <QMetaObject>

#include <algorithm>
#include <climits>

namespace vel {
namespace {

constexpr double kMinWidth = 1.0;
constexpr double kMaxWidth = 30.0;

const std::array<std::pair<LineStyle, const char*>, 4> kStyles{{{LineStyle::single, "Single"},
                                                                {LineStyle::doubleTrack, "Double Track"},
                                                                {LineStyle::road, "Road"},
                                                                {LineStyle::dashed, "Dashed"}}};

QString styleLabel(int style)
{
    for (const auto& [value, label] : kStyles)
        if (static_cast<int>(value) == style)
            return QString::fromLatin1(label);
    // A style missing from kStyles shows as empty text and is not offered in the popup, so a new
    // style needs a row there.
    return {};
}

// A small square icon button of the active line row.
IconButton* rowButton(std::string_view icon, ButtonVariance variance, std::function<void()> onPressed)
{
    auto* button = new IconButton(icon, std::move(onPressed), {variance, 1.0, ButtonDensity::compactDensity()});
    ButtonStyle style = button->style();
    style.rectangular = true;
    // The local style is a copy, so it has to be set back to take effect.
    button->setStyle(style);
    if (auto* glyph = qobject_cast<IconLabel*>(button->child()))
        glyph->setExtension(IconExtension::small);
    return button;
}

} // namespace

// Shown while the map has no lines. It is never put into the map, so an edit aimed at its id 0
// finds no line and changes nothing. Being made once, it is the same pointer on each call, which
// lets refresh() see that nothing changed.
MetroLinePtr LinesPanelV2::placeholderLine()
{
    static const MetroLinePtr line = [] {
        auto l = std::make_shared<MetroLine>();
        l->id = 0;
        l->name = "Line 1";
        l->color = Color(0xFF3A78D4u);
        l->style = LineStyle::single;
        l->width = 10.0;
        l->padding = 5.0;
        return MetroLinePtr(l);
    }();
    return line;
}

MetroLinePtr LinesPanelV2::activeLine(const MapDataProvider& map)
{
    if (map.metroLines.empty())
        return placeholderLine();
    // Callers use the result without a null check, so a map with lines has to have an active one.
    return map.activeMetroLine();
}

// One decimal, so a width of 10 reads "10.0"; refresh() compares this text with the field's.
QString LinesPanelV2::widthText(double width) { return QString::fromStdString(json::formatFixed(width, 1)); }

LinesPanelV2::LinesPanelV2(MapDataProvider& map, CommandEngine& history, ToolStateProvider& tools,
                           SettingsProvider& settings, std::function<void()>, bool, QWidget* parent)
    : KitWidget(parent), map_(map), history_(history), tools_(tools), settings_(settings)
{
    const MetroLinePtr line = activeLine(map_);
    // Set before the first refresh(), which would otherwise take the line for a newly activated
    // one.
    shownLineId_ = line->id;

    // Controls are made under this panel so that they have its theme from the start.
    select_ = lineSelect(map_, [this](std::int64_t id) {
        // Choosing the active line again changes nothing, so the engine records nothing.
        history_.executeKind(CommandKind::updateMetroLine, [this, id] { map_.setActiveLineId(id); });
    }, this, [this](std::int64_t id) -> MetroLinePtr {
        // Without lines the stand-in shows, as it does in the other fields.
        if (map_.metroLines.empty())
            return placeholderLine();
        for (const MetroLinePtr& l : map_.metroLines)
            if (l->id == id)
                return l;
        return nullptr;
    });
    // The press changes the tool state alone; the button's look follows through the tool listener
    // and refreshPick().
    pick_ = rowButton("pipette", ButtonVariance::outline, [this] { tools_.setPickingActiveLine(!tools_.pickingActiveLine()); });
    add_ = rowButton("plus", ButtonVariance::outline, [this] {
        history_.executeKind(CommandKind::updateMetroLine, [this] { map_.addNewMetroLineWithPalette(); });
    });
    // The row takes over the select and both buttons as its children.
    auto* row = new SelectWithButtons(select_, {pick_, add_}, this);

    name_ = new TextField(QString::fromStdString(line->name), this);
    name_->setPlaceholder(QStringLiteral("Line Name"));
    name_->setVariant(TextFieldVariant::outline);
    name_->setTextAlign(Qt::AlignLeft);
    name_->setOnEditingComplete([this] { commitLineName(); });
    // The filter sees the inner editor lose focus, so a typed name is committed without Enter as
    // well.
    if (QLineEdit* edit = name_->lineEdit())
        edit->installEventFilter(this);

    width_ = new TextField(widthText(line->width), this);
    width_->setPlaceholder(QStringLiteral("Line Width"));
    width_->setVariant(TextFieldVariant::outline);
    width_->setTextAlign(Qt::AlignLeft);
    // Unlike the name, the width is applied at each change of the text.
    width_->setOnChanged([this](const QString& text) { applyWidthText(text); });

    // The first callback takes the final colour, the second the colours reported on the way to it.
    colour_ = new ColorInput(
        ColorDerivative::fromColor(line->color.argb), [this](const ColorDerivative& c) { colourChanged(c.toColor()); },
        [this](const ColorDerivative& c) { colourChanging(c.toColor()); }, false, this);

    style_ = new Select([](const QVariant& v) { return static_cast<QWidget*>(new TextLabel(styleLabel(v.toInt()))); },
                        [] {
                            std::vector<std::pair<QVariant, QString>> items;
                            for (const auto& [value, label] : kStyles)
                                items.emplace_back(QVariant(static_cast<int>(value)), QString::fromLatin1(label));
                            return new SelectPopup(SelectItemList::of(std::move(items)));
                        },
                        this);
    style_->setVariant(SelectVariant::outline);
    style_->setPlaceholder(QStringLiteral("Line Style"));
    style_->setOnChanged([this](std::optional<QVariant> v) {
        if (v && v->isValid())
            chooseStyle(v->toInt());
    });

    preview_ = new LineStylePreview(this);

    list_ = new PanelList({{QStringLiteral("Line"), QStringLiteral("Active line"), row},
                           {QStringLiteral("Identity"), QStringLiteral("Name"), name_},
                           {QStringLiteral("Appearance"), QStringLiteral("Width"), width_},
                           {QStringLiteral("Appearance"), QStringLiteral("Color"), atCellStart(colour_)},
                           {QStringLiteral("Appearance"), QStringLiteral("Style"), style_},
                           {QStringLiteral("Appearance"), QStringLiteral("Preview"), preview_}},
                          false, this);
    scroll_ = new BoundedScrollArea(list_, INT_MAX, this);

    mapListener_ = map_.addListener([this] { scheduleRefresh(); });
    toolListener_ = tools_.addListener([this] { refreshPick(); });
    settingsListener_ = settings_.addListener([this] { refreshHint(); });
    disableWhileEditsLocked(*this, history_);
    // The listeners report later changes alone, so the first fill is done by hand; the line
    // select, the style select and the preview have no value until then.
    refresh();
    refreshPick();
    refreshHint();
}

LinesPanelV2::~LinesPanelV2()
{
    // The editor is a child widget and is destroyed after this body has run, so its late events
    // must no longer come here.
    if (name_ && name_->lineEdit())
        name_->lineEdit()->removeEventFilter(this);
    // Dropped before the last commit below, so that its notification does not reach a panel being
    // destroyed.
    mapListener_ = {};
    toolListener_ = {};
    settingsListener_ = {};
    // A name typed but not yet committed is kept.
    try {
        commitLineName();
    } catch (const std::exception& error) {
        // An exception leaving a destructor would end the program, so a failed commit is logged.
        debugLog(std::string("[lines panel] ") + error.what());
    }
}

// The same text editLine() makes for this line: id 3 gives "lines_panel_3".
std::string LinesPanelV2::coalesceKey() const { return "lines_panel_" + std::to_string(activeLine(map_)->id); }

QSize LinesPanelV2::sizeHint() const { return list_->sizeHint(); }

void LinesPanelV2::relayout() { scroll_->setGeometry(rect()); }

bool LinesPanelV2::eventFilter(QObject* watched, QEvent* event)
{
    if (name_ && watched == name_->lineEdit() && event->type() == QEvent::FocusOut)
        commitLineName();
    // The commit does not consume the event; the editor still handles its own loss of focus.
    return KitWidget::eventFilter(watched, event);
}

void LinesPanelV2::scheduleRefresh()
{
    // Several notifications in one turn (an edit and its undo entry) rebuild once.
    if (refreshPending_)
        return;
    refreshPending_ = true;
    // Runs in a later turn of the event loop; with this as the context object, Qt drops the call
    // if the panel is destroyed first.
    QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
}

void LinesPanelV2::refresh()
{
    // Cleared first, so a notification raised by the edit below can schedule another refresh.
    refreshPending_ = false;
    const MetroLinePtr line = activeLine(map_);
    const bool otherLine = line->id != shownLineId_;
    if (otherLine && name_->hasFocusedEditor()) {
        // A name typed for the line shown before belongs to that line, not to the one now active.
        const QString typed = name_->text();
        // Searched by the former id; if that line has been deleted, the typed text is dropped.
        for (const MetroLinePtr& old : map_.metroLines)
            if (old->id == shownLineId_ && typed.toStdString() != old->name) {
                MetroLine::Changes changes;
                changes.name = typed.toStdString();
                editLine(old->id, changes, true);
            }
    }
    // From here on the fields stand for the new line, and a commit goes to it.
    shownLineId_ = line->id;
    // A field being edited keeps what the user typed, unless it now edits another line.
    const QString name = QString::fromStdString(line->name);
    if ((otherLine || !name_->hasFocusedEditor()) && name_->text() != name)
        name_->setText(name);
    // The text fields are checked before the record comparison below, because a field skipped
    // while focused may still be behind when the record is the same. A typed "45" stays while
    // focused although the line holds 30; a later refresh without focus shows "30.0".
    const QString width = widthText(line->width);
    if ((otherLine || !width_->hasFocusedEditor()) && width_->text() != width)
        width_->setText(width);
    // A record is never changed in place: the same one shows the same (segment edits notify too).
    if (line == shownLine_)
        return;
    shownLine_ = line;
    select_->setValue(QVariant::fromValue<qlonglong>(line->id));
    colour_->setValue(ColorDerivative::fromColor(line->color.argb));
    style_->setValue(QVariant(static_cast<int>(line->style)));
    preview_->setLine(line);
}

// Touches the button alone, so toggling the picker does not refresh the fields.
void LinesPanelV2::refreshPick()
{
    pick_->setVariance(tools_.pickingActiveLine() ? ButtonVariance::primary : ButtonVariance::outline);
}

void LinesPanelV2::refreshHint() { preview_->setHint(Color(settings_.canvasColorScheme()[ColourRole::border])); }

// The key depends on the line, not on the field: quick edits of name, width and style of one line
// can merge, while edits of two lines stay apart.
void LinesPanelV2::editLine(std::int64_t lineId, const MetroLine::Changes& changes, bool coalesce)
{
    commitLineEdit(history_, map_, lineId, changes,
                   coalesce ? std::optional<std::string>("lines_panel_" + std::to_string(lineId)) : std::nullopt);
}

void LinesPanelV2::commitLineName()
{
    if (!name_)
        return;
    const MetroLinePtr line = activeLine(map_);
    const std::string text = name_->text().toStdString();
    // Ending an edit and then losing focus both lead here, as does the destructor; the comparison
    // turns the repeats into nothing.
    if (text == line->name)
        return;
    MetroLine::Changes changes;
    changes.name = text;
    editLine(line->id, changes, true);
}

void LinesPanelV2::applyWidthText(const QString& text)
{
    const std::optional<double> value = parseNumberLiteral(text);
    // Text that is not a number, such as an emptied field, leaves the line's width as it was.
    if (!value)
        return;
    MetroLine::Changes changes;
    // Out-of-range numbers are pulled in, not refused: 0.2 becomes 1 and 45 becomes 30.
    changes.width = std::clamp(*value, kMinWidth, kMaxWidth);
    editLine(activeLine(map_)->id, changes, true);
}

void LinesPanelV2::colourChanging(Argb colour)
{
    // Shown live on the canvas and in the preview; the command is recorded when the popover closes.
    colourEdit_.changing(map_, activeLine(map_)->id, colour);
}

void LinesPanelV2::colourChanged(Argb colour)
{
    // The id handed to the key function is the one stored when the edit began, so the command
    // stays with that line even if another has become active since.
    colourEdit_.changed(map_, history_, colour,
                        [](std::int64_t lineId) { return std::optional<std::string>("lines_panel_" + std::to_string(lineId)); });
}

void LinesPanelV2::chooseStyle(int style)
{
    MetroLine::Changes changes;
    // The number comes from the popup's items, which are made from kStyles, so the cast gives one
    // of the listed styles.
    changes.style = static_cast<LineStyle>(style);
    editLine(activeLine(map_)->id, changes, true);
}

} // namespace vel
