/*
 * Builds the drawing tool's card: a select for the active line with a pick button, a row of
 * snapping toggles, a side gap field and a select for the arc's sweep. The panel keeps its own
 * copies of the snap settings; a control's change goes to the copy and to the shared settings
 * alike. reloadFromSettings() fills the copies and build() makes the rows from them, so anything
 * that changes which rows exist, or the colours baked into them, ends in a new build(). The active
 * line and the pick state are not copied that way: listeners on the map and the tools bring them
 * in through refreshActiveLine().
 */
#include "widgets/draw_panel.h"

#include "json/format_double.h"
#include "models/functions/snap_engine_v2.h"
#include "provider/map_data_state.h"
#include "provider/settings_state.h"
#include "provider/tool_state.h"
#include "strale_ui/box_shadow.h"
#include "strale_ui/button.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/select.h"
#include "strale_ui/surface.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"
#include "strale_ui/tooltip.h"
#include "widgets/line_option.h"
#include "widgets/line_preview.h"
#include "widgets/panel_layout.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace vel {
namespace {

constexpr int kRuleGap = 8;
constexpr int kPreviewGap = 8;
// The sweep select's "Automatic" among the directions.
constexpr int kAutomatic = -1;

struct RuleInfo {
    const char* icon;
    const char* tooltip;
};

// The side gap's reference rule has no fixed tooltip here, because its text depends on whether the
// rule is on; ruleTooltipText() supplies it.
RuleInfo ruleInfo(DrawPanel::Rule rule)
{
    switch (rule) {
    case DrawPanel::Rule::gridSnap: return {"grid-3x3", "Snap to grid"};
    case DrawPanel::Rule::cellLengthSnap: return {"ruler", "Snap to grid cell length"};
    case DrawPanel::Rule::angleConstraint: return {"triangle-right", "Snap to angle constraints"};
    case DrawPanel::Rule::geometrySnap: return {"magnet", "Snap to existing geometry"};
    case DrawPanel::Rule::sideSnap: return {"between-horizontal-start", "Snap to the sides of existing geometry"};
    case DrawPanel::Rule::sideSnapFromEdge: return {"move-horizontal", ""};
    case DrawPanel::Rule::intersectionSnap: return {"x", "Snap to where two lines cross"};
    }
    return {"", ""};
}

bool settingOf(const SnapV2Settings& s, DrawPanel::Rule rule)
{
    switch (rule) {
    case DrawPanel::Rule::gridSnap: return s.gridSnap();
    case DrawPanel::Rule::cellLengthSnap: return s.cellLengthSnap();
    case DrawPanel::Rule::angleConstraint: return s.angleConstraint();
    case DrawPanel::Rule::geometrySnap: return s.geometrySnap();
    case DrawPanel::Rule::sideSnap: return s.sideSnap();
    case DrawPanel::Rule::sideSnapFromEdge: return s.sideSnapFromEdge();
    case DrawPanel::Rule::intersectionSnap: return s.intersectionSnap();
    }
    return false;
}

// The counterpart of settingOf(): both must know the same rules. A rule left out here would be
// silently ignored, and one left out there would read as off.
void setSetting(SnapV2Settings& s, DrawPanel::Rule rule, bool on)
{
    switch (rule) {
    case DrawPanel::Rule::gridSnap: s.setGridSnap(on); break;
    case DrawPanel::Rule::cellLengthSnap: s.setCellLengthSnap(on); break;
    case DrawPanel::Rule::angleConstraint: s.setAngleConstraint(on); break;
    case DrawPanel::Rule::geometrySnap: s.setGeometrySnap(on); break;
    case DrawPanel::Rule::sideSnap: s.setSideSnap(on); break;
    case DrawPanel::Rule::sideSnapFromEdge: s.setSideSnapFromEdge(on); break;
    case DrawPanel::Rule::intersectionSnap: s.setIntersectionSnap(on); break;
    }
}

ButtonStyle buttonStyle(ButtonVariance variance)
{
    ButtonStyle style(variance, 1.0, ButtonDensity::compactDensity(), true);
    style.rectangular = true;
    return style;
}

Button* iconButton(std::string_view icon, ButtonVariance variance, std::function<void()> onPressed)
{
    auto* glyph = new IconLabel(icon);
    glyph->setExtension(IconExtension::small);
    auto* button = new Button(glyph, buttonStyle(variance), std::move(onPressed));
    button->setAlignment(Alignment::center());
    return button;
}

// Halves away from zero.
double roundHalfAway(double v) { return std::copysign(std::floor(std::abs(v) + 0.5), v); }

// Children in a row at their own sizes, a fixed gap between them, centred across.
class Run : public KitWidget {
public:
    // Takes the children over by making itself their parent; the vector only keeps their order
    // from left to right.
    Run(std::vector<QWidget*> children, int gap) : children_(std::move(children)), gap_(gap)
    {
        for (QWidget* c : children_)
            c->setParent(this);
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        int w = 0;
        int h = 0;
        for (QWidget* c : children_) {
            const QSize s = c->sizeHint();
            w += s.width();
            h = std::max(h, s.height());
        }
        // Gaps lie only between children, so three of width 20 with a gap of 8 need 60 + 16 = 76.
        // The max keeps an empty row at width 0 rather than minus one gap.
        return {w + gap_ * std::max(0, static_cast<int>(children_.size()) - 1), h};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void relayout() override
    {
        int x = 0;
        for (QWidget* c : children_) {
            const QSize s = c->sizeHint();
            // Uses the size hints that sizeHint() adds up, so at its hinted width the row fits
            // exactly. Extra width stays empty on the right.
            c->setGeometry(x, (height() - s.height()) / 2, s.width(), s.height());
            x += s.width() + gap_;
        }
    }

private:
    std::vector<QWidget*> children_;
    int gap_;
};

} // namespace

// Holds the current field list; a new list replaces the old one after the event that asked for it.
class DrawPanel::ListHolder : public KitWidget {
public:
    using KitWidget::KitWidget;
    void setList(QWidget* list)
    {
        // The request for a new list can come from a button inside the old one, as when toggle()
        // calls build(). Deleting at once would destroy that button while its handler still runs,
        // so the old list is only hidden now and deleted later by the event loop.
        if (list_) {
            list_->hide();
            list_->deleteLater();
        }
        list_ = list;
        list_->setParent(this);
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        list_->show();
        updateGeometry();
        relayout();
    }
    QSize sizeHint() const override { return list_ ? list_->sizeHint() : QSize(); }

protected:
    bool event(QEvent* event) override
    {
        // Qt sends this event when a child's size hint may have changed. Passing it on as the
        // holder's own change lets the widgets above ask for the new height.
        if (event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return KitWidget::event(event);
    }
    void relayout() override
    {
        // There is no list until the first setList(), but a layout pass can come earlier.
        if (list_)
            list_->setGeometry(rect());
    }

private:
    QPointer<QWidget> list_;
};

// The directions are not of unit length. These exact values are what chooseSweep() stores in the
// settings and what arcExitDirFor() looks for, so changing one here changes which stored
// directions are recognised.
Point arcExitDirVector(ArcExitDir dir)
{
    switch (dir) {
    case ArcExitDir::horizontal: return {1, 0};
    case ArcExitDir::vertical: return {0, 1};
    case ArcExitDir::diagonal: return {1, 1};
    case ArcExitDir::oneToTwo: return {1, 2};
    case ArcExitDir::twoToOne: return {2, 1};
    }
    return {0, 0};
}

QString arcExitDirLabel(ArcExitDir dir)
{
    switch (dir) {
    case ArcExitDir::horizontal: return QStringLiteral("Horizontal");
    case ArcExitDir::vertical: return QStringLiteral("Vertical");
    case ArcExitDir::diagonal: return QStringLiteral("One in one");
    case ArcExitDir::oneToTwo: return QStringLiteral("One in two");
    case ArcExitDir::twoToOne: return QStringLiteral("Two in one");
    }
    return {};
}

// Puts the preview's origin in the middle of a square. A square is three cells wide, so its middle
// lies at 1.5 cells; paintArcDirPreview() rounds that to 2, and -0.5 brings it back to 1.5.
Point arcExitDirPreviewOffset(ArcExitDir) { return {-0.5, -0.5}; }

QString toString(ArcExitDir dir)
{
    // The enum's value serves as the index, so the names must stay in the enum's order, counted
    // from 0.
    static const char* const names[] = {"horizontal", "vertical", "diagonal", "oneToTwo", "twoToOne"};
    return QStringLiteral("ArcExitDir.") + QString::fromLatin1(names[static_cast<int>(dir)]);
}

// The way back from a stored vector to a choice. A vector that matches none of the directions,
// such as {2, 2}, gives no choice, and the select then shows "Automatic".
std::optional<ArcExitDir> arcExitDirFor(std::optional<Point> forced)
{
    if (!forced)
        return std::nullopt;
    for (ArcExitDir dir : kArcExitDirs)
        if (arcExitDirVector(dir) == *forced)
            return dir;
    return std::nullopt;
}

void paintArcDirPreview(QPainter& painter, QSizeF size, Point direction, Point offset, Color hint)
{
    // A zero direction has no line to show, and the scaling further down would divide by zero.
    if (std::hypot(direction.x, direction.y) < 0.001)
        return;
    const double w = size.width();
    const double h = size.height();
    // The shorter side counts as 30 units, so three cells of 10 units fit across it at any size.
    // The grid and the line share this scale and the origin below, which keeps them aligned.
    const double zoom = std::min(w, h) / 30.0;
    const double cell = 10.0 * zoom;
    const double ox = (roundHalfAway(w / 2.0 / cell) + offset.x) * cell;
    const double oy = (roundHalfAway(h / 2.0 / cell) + offset.y) * cell;
    paintTintedGrid(painter, size, QPointF(ox, oy), cell, hint);
    // Scales the longer component to 10 units, one cell, and keeps the slope: {1, 2} becomes {5,
    // 10} and {1, 1} becomes {10, 10}. The line then runs from -d to d, through the origin.
    const double longer = std::max(std::abs(direction.x), std::abs(direction.y));
    const Point d{direction.x * 10.0 / longer, direction.y * 10.0 / longer};
    // A sample line made on the first call and shared by the later ones; it does not depend on the
    // map's lines.
    static const MetroLinePtr line = [] {
        auto l = std::make_shared<MetroLine>();
        l->id = 0;
        l->color = Color(0xFF3A78D4u);
        l->style = LineStyle::single;
        l->width = 10.0;
        l->padding = 5.0;
        return MetroLinePtr(l);
    }();
    paintLinePiece(painter, size, line, {-d.x, -d.y}, d, {ox, oy}, zoom, hint);
}

ArcDirPreview::ArcDirPreview(Point direction, Point offset, Color hint, QWidget* parent)
    : KitWidget(parent), direction_(direction), offset_(offset), hint_(hint)
{
    setFixedSize(kSize, kSize);
}

void ArcDirPreview::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintArcDirPreview(p, QSizeF(width(), height()), direction_, offset_, hint_);
}

// Serves both the select's shown value and its popup rows. Without a direction the hint colour is
// not used, so such a caller may pass an empty one. The widget comes back without a parent.
QWidget* arcDirOption(std::optional<ArcExitDir> dir, Color hint)
{
    if (!dir)
        return new TextLabel(QStringLiteral("Automatic"));
    return new Run({new TextLabel(arcExitDirLabel(*dir)),
                    new ArcDirPreview(arcExitDirVector(*dir), arcExitDirPreviewOffset(*dir), hint)},
                   kPreviewGap);
}

DrawPanel::DrawPanel(MapDataProvider& map, ToolStateProvider& tools, SettingsProvider& settings, SnapV2Settings& snap,
                     QWidget* parent)
    : KitWidget(parent), map_(map), tools_(tools), settings_(settings), snap_(snap)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    box_ = new OutlinedContainer(nullptr, this);
    box_->setClipBehavior(ClipBehavior::antiAlias);
    box_->setShadow(BoxShadow{0x26000000u, 4.0, 2.0, {}});
    // Must exist before the first build(), which makes its controls under it.
    holder_ = new ListHolder;
    box_->setChild(holder_);
    // Comes before the listeners are added, because refreshActiveLine() uses the pick button
    // without a null check.
    reloadFromSettings();
    mapListener_ = map_.addListener([this] { refreshActiveLine(); });
    toolListener_ = tools_.addListener([this] { refreshActiveLine(); });
    // The colour the previews were just built with. The settings listener compares against it, so
    // that other settings changes do not rebuild the list.
    shownHint_ = hint();
    settingsListener_ = settings_.addListener([this] {
        // The sweep previews take the canvas's hint colour.
        if (hint() == shownHint_)
            return;
        shownHint_ = hint();
        build();
    });
}

DrawPanel::~DrawPanel() = default;

// Fills every copy before build(), which reads them to decide on the side gap row and to set the
// initial values.
void DrawPanel::reloadFromSettings()
{
    for (Rule rule : kRules)
        local_[static_cast<std::size_t>(rule)] = settingOf(snap_, rule);
    gap_ = snap_.sideSnapGap();
    sweepChoice_ = arcExitDirFor(snap_.forcedArcExitDir());
    build();
}

void DrawPanel::showEvent(QShowEvent* event)
{
    KitWidget::showEvent(event);
    // Shown again (the line tool chosen again): what changed meanwhile elsewhere shows now.
    const bool stale = [&] {
        for (Rule rule : kRules)
            if (local_[static_cast<std::size_t>(rule)] != settingOf(snap_, rule))
                return true;
        return gap_ != snap_.sideSnapGap() || sweepChoice_ != arcExitDirFor(snap_.forcedArcExitDir());
    }();
    // Without a difference the present controls stay, so simply showing the panel again does not
    // rebuild them.
    if (stale)
        reloadFromSettings();
}

// Comes from the canvas's colour scheme, not from the theme that the panel's own texts use.
Color DrawPanel::hint() const { return Color(settings_.canvasColorScheme()[ColourRole::border]); }

QString DrawPanel::ruleTooltipText(Rule rule) const
{
    if (rule == Rule::sideSnapFromEdge)
        return ruleOn(rule) ? QStringLiteral("Side gap measures clear space between edges")
                            : QStringLiteral("Side gap measures centre to centre");
    return QString::fromLatin1(ruleInfo(rule).tooltip);
}

// Makes all the rows anew, not just the changed ones. The member pointers are moved to the new
// controls before the list is swapped in, so the refresh calls at the end act on the new controls.
void DrawPanel::build()
{
    // Active line: a select of the map's lines and the pick button.
    // Made under the holder, so that they have the card's theme from the start.
    QWidget* under = holder_;
    select_ = lineSelect(map_, [this](std::int64_t id) { map_.setActiveLineId(id); }, under);
    // Only flips the tool state; the button's look is set by refreshActiveLine(), so it also
    // follows when picking is ended elsewhere.
    pick_ = iconButton("pipette", ButtonVariance::outline, [this] { tools_.setPickingActiveLine(!tools_.pickingActiveLine()); });
    auto* lineRow = new SelectWithButtons(select_, {pick_.data()}, under);

    std::vector<QWidget*> ruleWidgets;
    for (Rule rule : kRules) {
        Button* button = iconButton(ruleInfo(rule).icon, ButtonVariance::ghost, [this, rule] { toggle(rule); });
        // The tooltip gets a function rather than a finished text, so the wording and colour are
        // worked out when it is called.
        auto* tip = new Tooltip(button, [this, rule]() -> QWidget* {
            auto* text = new TextLabel(ruleTooltipText(rule));
            TextStyle style;
            style.colour = colour(ColourRole::foreground);
            text->setStyle(style);
            return new TooltipContainer(text);
        }, Alignment::topCenter(), Alignment::bottomCenter(), under);
        rules_[static_cast<std::size_t>(rule)] = button;
        tooltips_[static_cast<std::size_t>(rule)] = tip;
        ruleWidgets.push_back(tip);
    }
    auto* ruleRow = new Run(std::move(ruleWidgets), kRuleGap);
    ruleRow->setParent(under);

    std::vector<PanelField> fields{{QStringLiteral("Drawing"), QStringLiteral("Active line"), lineRow},
                                   {QStringLiteral("Snapping"), QStringLiteral("Snapping Rules"), atCellStart(ruleRow)}};
    // The field exists only while side snapping is on. The reset keeps sideGapField() from handing
    // out the replaced list's field, so its callers must expect null.
    sideGap_ = nullptr;
    if (ruleOn(Rule::sideSnap)) {
        sideGap_ = new TextField(QString::fromStdString(json::formatDouble(gap_)), under);
        sideGap_->setVariant(TextFieldVariant::outline);
        sideGap_->setTextAlign(Qt::AlignLeft);
        sideGap_->setInputFormatters({TextInputFormatters::mathExpression()});
        sideGap_->setFeatures({InputFeature::stepper(-1.0, 0.0, InputFeaturePosition::leading, "minus"),
                               InputFeature::stepper(1.0, 0.0, InputFeaturePosition::trailing, "plus")});
        sideGap_->setOnChanged([this](const QString& text) { applySideGapText(text); });
        fields.push_back({QStringLiteral("Snapping"), QStringLiteral("Side gap"), sideGap_});
    }

    sweep_ = new Select([this](const QVariant& v) {
        const int value = v.toInt();
        return arcDirOption(value == kAutomatic ? std::nullopt : std::optional(static_cast<ArcExitDir>(value)), hint());
    }, [this] {
        const Color h = hint();
        std::vector<std::function<QWidget*()>> rows;
        // QVariant carries the choice as an int, and -1 cannot collide with a direction, since
        // those count up from 0.
        rows.emplace_back([] { return new SelectItemButton(QVariant(kAutomatic), arcDirOption(std::nullopt, {})); });
        for (ArcExitDir dir : kArcExitDirs)
            rows.emplace_back([dir, h] { return new SelectItemButton(QVariant(static_cast<int>(dir)), arcDirOption(dir, h)); });
        return new SelectPopup(std::make_shared<const SelectItemList>(std::move(rows)));
    }, under);
    sweep_->setVariant(SelectVariant::outline);
    sweep_->setPlaceholder(QStringLiteral("Automatic"));
    // No choice is passed as no value, not as kAutomatic, so that the placeholder shows.
    sweep_->setValue(sweepChoice_ ? std::optional<QVariant>(QVariant(static_cast<int>(*sweepChoice_))) : std::nullopt);
    // "Automatic" arrives from its popup row as -1 and a cleared select as no value; both mean no
    // forced direction. chooseSweep() then sets the select back to no value.
    sweep_->setOnChanged([this](std::optional<QVariant> v) {
        if (!v || !v->isValid() || v->toInt() == kAutomatic)
            chooseSweep(std::nullopt);
        else
            chooseSweep(static_cast<ArcExitDir>(v->toInt()));
    });
    fields.push_back({QStringLiteral("Arc"), QStringLiteral("Sweep angle"), sweep_});

    list_ = new PanelList(fields, false, under);
    holder_->setList(list_);
    // New buttons start in the ghost look and the new line select has no value yet, so both
    // refreshes are needed after each build.
    refreshRuleLooks();
    refreshActiveLine();
    updateGeometry();
    relayout();
}

// Writes the opposite of the panel's copy, not of the stored setting, so both end up equal even if
// they had drifted apart. The copy must be flipped before the rebuild or refresh that reads it.
void DrawPanel::toggle(Rule rule)
{
    const std::size_t i = static_cast<std::size_t>(rule);
    setSetting(snap_, rule, !local_[i]);
    local_[i] = !local_[i];
    if (rule == Rule::sideSnap)
        // The side gap row comes or goes.
        build();
    else
        refreshRuleLooks();
}

// Runs on each change of the field's text. With a gap of 12, "2*6" is not a plain number and
// leaves 12, while a text read as -3 is raised to 0. The field itself is not rewritten, so
// half-typed input stays.
void DrawPanel::applySideGapText(const QString& text)
{
    // A plain number only: an expression keeps the gap as it is.
    const double value = std::max(0.0, parseNumberLiteral(text).value_or(gap_));
    gap_ = value;
    snap_.setSideSnapGap(value);
}

// Keeps the copy, the select and the settings in step. The settings hold a direction vector rather
// than the enum, so One in two is stored as {1, 2}.
void DrawPanel::chooseSweep(std::optional<ArcExitDir> dir)
{
    sweepChoice_ = dir;
    if (sweep_)
        sweep_->setValue(dir ? std::optional<QVariant>(QVariant(static_cast<int>(*dir))) : std::nullopt);
    snap_.setForcedArcExitDir(dir ? std::optional<Point>(arcExitDirVector(*dir)) : std::nullopt);
}

// Runs on every notice from the map or the tools, so it touches the select only when needed. An id
// without a matching line leaves the record null.
void DrawPanel::refreshActiveLine()
{
    MetroLinePtr line;
    for (const MetroLinePtr& l : map_.metroLines)
        if (l->id == map_.activeLineId)
            line = l;
    // Only a new active line or a new record of it changes what the select shows.
    if (select_ && (map_.activeLineId != shownLineId_ || line != shownLine_ || !select_->value())) {
        // Records are compared by pointer, so an edited line is noticed when a new record replaces
        // the old one. The check for an empty value catches a select fresh from build(), for which
        // the remembered id and record would still match.
        shownLineId_ = map_.activeLineId;
        shownLine_ = line;
        select_->setValue(QVariant::fromValue<qlonglong>(map_.activeLineId));
    }
    pick_->setVariance(tools_.pickingActiveLine() ? ButtonVariance::primary : ButtonVariance::outline);
}

// Changes only the buttons' look, which spares a rebuild when a toggle does not add or remove a
// row.
void DrawPanel::refreshRuleLooks()
{
    for (Rule rule : kRules) {
        if (Button* button = rules_[static_cast<std::size_t>(rule)])
            button->setVariance(ruleOn(rule) ? ButtonVariance::primary : ButtonVariance::ghost);
    }
}

PanelList* DrawPanel::list() const { return list_; }
Select* DrawPanel::activeSelect() const { return select_; }
Button* DrawPanel::pickButton() const { return pick_; }
Button* DrawPanel::ruleButton(Rule rule) const { return rules_[static_cast<std::size_t>(rule)]; }
Tooltip* DrawPanel::ruleTooltip(Rule rule) const { return tooltips_[static_cast<std::size_t>(rule)]; }
TextField* DrawPanel::sideGapField() const { return sideGap_; }
Select* DrawPanel::sweepSelect() const { return sweep_; }

// The height comes from the list through the holder and the card. As the panel's vertical policy
// is fixed, this hint decides its height, which is why build() calls updateGeometry() after
// swapping the list.
QSize DrawPanel::sizeHint() const { return box_->sizeHint(); }

void DrawPanel::relayout() { box_->setGeometry(rect()); }

} // namespace vel
