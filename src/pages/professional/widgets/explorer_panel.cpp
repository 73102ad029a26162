#include "pages/professional/widgets/explorer_panel.h"

#include "core/display_name.h"
#include "history/command_engine.h"
#include "models/canvas_objects/prefab_instance_object_data.h"
#include "models/metro_line.h"
#include "pages/professional/professional_window_scope.h"
#include "platform/clock.h"
#include "provider/geometry_state.h"
#include "provider/map_data_state.h"
#include "provider/selection_state.h"
#include "strale_ui/button.h"
#include "strale_ui/glyph_paint.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/text_field.h"
#include "strale_ui/theme/support.h"
#include "strale_ui/theme/typography.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <utility>

namespace vel {

using Kind = ExplorerItemKind;

Argb selectionBorderColor(Argb colour)
{
    const QColor c = QColor::fromRgba(colour);
    float h = 0, s = 0, v = 0, a = 0;
    c.getHsvF(&h, &s, &v, &a);
    const QColor out = QColor::fromHsvF(h, std::clamp(s - 0.15f, 0.0f, 1.0f), std::clamp(v + 0.13f, 0.0f, 1.0f), a);
    return out.rgba();
}

namespace {

QColor withAlpha(Argb colour, double alpha)
{
    QColor c = QColor::fromRgba(colour);
    c.setAlphaF(static_cast<float>(c.alphaF() * alpha));
    return c;
}

std::string_view iconOf(const MapDataProvider& map, const ExplorerRow& row, bool expanded)
{
    switch (row.kind) {
    case Kind::station:
        return "map-pin";
    case Kind::segment:
        return map.segments[row.index]->isArc() ? "spline" : "slash";
    case Kind::biarc:
        return "spline";
    case Kind::collection:
        return expanded ? "folder-open" : "folder";
    case Kind::prefab:
        return expanded ? "package-open" : "package";
    case Kind::script:
        return "file-code";
    case Kind::instance:
        return "box";
    case Kind::object:
        switch (map.canvasObjects[row.index]->kind()) {
        case CanvasObjectKind::text:
            return "type";
        case CanvasObjectKind::box:
            return "square";
        case CanvasObjectKind::renderTarget:
            return "frame";
        default:
            return "image";
        }
    }
    return "image";
}

bool isEnter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

} // namespace

// What the rows were flattened from: enough to tell whether a change of the document touched an id, a
// name, a line or a parent, or only what the explorer does not show (positions, styles).
struct ExplorerPanel::Snapshot {
    std::vector<StationDataPtr> stations;
    std::vector<SegmentPtr> segments;
    std::vector<CanvasObjectPtr> objects;
    std::vector<CollectionPtr> collections;
    std::vector<PrefabPtr> prefabs;
    std::vector<ScriptPtr> scripts;
    std::vector<MetroLinePtr> lines;
    std::uint64_t parentStamp = 0;

    explicit Snapshot(const MapDataProvider& map)
        : stations(map.stations), segments(map.segments), objects(map.canvasObjects), collections(map.collections),
          prefabs(map.prefabs), scripts(map.scripts), lines(map.metroLines), parentStamp(map.sceneParentMap().stamp())
    {
    }

    // A pointer walk: records replaced where they stand (a drag, a restyle) keep the rows when they show
    // the same; anything that joins, leaves or moves makes new rows.
    template <class T, class Same>
    static bool follow(std::vector<std::shared_ptr<T>>& kept, const std::vector<std::shared_ptr<T>>& now, Same same)
    {
        if (kept.size() != now.size())
            return false;
        const std::size_t n = now.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (kept[i].get() == now[i].get())
                continue;
            if (!same(*kept[i], *now[i]))
                return false;
            kept[i] = now[i];
        }
        return true;
    }

    // Brings the snapshot to the document; false when the rows must be flattened again.
    bool follow(const MapDataProvider& map, bool& linesChanged)
    {
        if (map.sceneParentMap().stamp() != parentStamp)
            return false;
        linesChanged = lines != map.metroLines;
        const bool same =
            follow(stations, map.stations,
                   [](const StationData& a, const StationData& b) {
                       return a.id == b.id && a.name == b.name && a.title == b.title && a.subtitle == b.subtitle &&
                              a.titleFollowsName == b.titleFollowsName &&
                              (a.lineIds.empty() ? b.lineIds.empty()
                                                 : !b.lineIds.empty() && a.lineIds.front() == b.lineIds.front());
                   }) &&
            follow(segments, map.segments,
                   [](const BaseSegment& a, const BaseSegment& b) {
                       return a.id() == b.id() && a.name() == b.name() && a.lineId() == b.lineId() &&
                              a.kind() == b.kind();
                   }) &&
            follow(objects, map.canvasObjects,
                   [](const CanvasObjectData& a, const CanvasObjectData& b) {
                       if (a.id != b.id || a.name != b.name || a.kind() != b.kind())
                           return false;
                       const auto* x = dynamic_cast<const PrefabInstanceObjectData*>(&a);
                       const auto* y = dynamic_cast<const PrefabInstanceObjectData*>(&b);
                       return !x || (y && x->exposeChildren == y->exposeChildren &&
                                     x->generatedChildIds == y->generatedChildIds);
                   }) &&
            follow(collections, map.collections,
                   [](const CollectionData& a, const CollectionData& b) { return a.id == b.id && a.name == b.name; }) &&
            follow(prefabs, map.prefabs,
                   [](const PrefabData& a, const PrefabData& b) {
                       return a.id == b.id && a.name == b.name && a.masterCollectionId == b.masterCollectionId;
                   }) &&
            follow(scripts, map.scripts,
                   [](const ScriptData& a, const ScriptData& b) { return a.id == b.id && a.name == b.name; }) &&
            follow(lines, map.metroLines,
                   [](const MetroLine& a, const MetroLine& b) { return a.id == b.id && a.name == b.name; });
        return same;
    }
};

// Pending clicks by the key of the row clicked: a click acts on the item it was made on, wherever the
// item's row is by the time the multi-click window closes.
struct ExplorerPanel::Clicks {
    struct Pending {
        int count = 0;
        bool meta = false;
        bool shift = false;
        std::unique_ptr<TimerHandle> timer;
    };
    std::unordered_map<std::string, Pending> byKey;
};

// The painted row list: item 0 is the root row, items 1… the visible rows, then stripes to the bottom.
class ExplorerPanel::RowList : public QAbstractScrollArea {
public:
    explicit RowList(ExplorerPanel& panel) : QAbstractScrollArea(&panel), panel_(panel)
    {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        viewport()->setMouseTracking(true);
        viewport()->setAutoFillBackground(false);
        setFocusPolicy(Qt::NoFocus);
        viewport()->setFocusPolicy(Qt::NoFocus);
    }

    int offset() const { return verticalScrollBar()->value(); }

    void updateRange()
    {
        const int h = panel_.rowHeight();
        const int content = (static_cast<int>(panel_.rows_.size()) + 1) * h;
        verticalScrollBar()->setPageStep(viewport()->height());
        verticalScrollBar()->setSingleStep(h);
        verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
    }

    std::optional<int> hovered;

protected:
    void paintEvent(QPaintEvent* event) override { panel_.paintRows(*viewport(), event->rect()); }
    void resizeEvent(QResizeEvent* event) override
    {
        QAbstractScrollArea::resizeEvent(event);
        updateRange();
        panel_.placeRenameField();
    }
    void scrollContentsBy(int, int) override
    {
        viewport()->update();
        panel_.placeRenameField();
    }
    void mouseMoveEvent(QMouseEvent* event) override { setHovered(rowAt(event->position().toPoint())); }
    void leaveEvent(QEvent*) override { setHovered(std::nullopt); }
    void mousePressEvent(QMouseEvent* event) override { press(event); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { press(event); }

private:
    std::optional<int> rowAt(QPoint p)
    {
        const int item = (p.y() + offset()) / panel_.rowHeight();
        if (item < 1 || item > static_cast<int>(panel_.visibleRows().size()))
            return std::nullopt;
        return item - 1;
    }
    void setHovered(std::optional<int> row)
    {
        if (row == hovered)
            return;
        hovered = row;
        viewport()->update();
    }
    void press(QMouseEvent* event)
    {
        event->accept();
        const QPoint p = event->position().toPoint();
        const std::optional<int> row = rowAt(p);
        if (event->button() != Qt::LeftButton)
            return;
        if (!row) {
            panel_.setFocus(Qt::MouseFocusReason);
            return;
        }
        if (panel_.eyeCell(*row).contains(p)) {
            panel_.toggleVisibility(*row);
            return;
        }
        MapDataProvider& map = panel_.services_.map;
        const ExplorerRow& r = panel_.rows_.rows[static_cast<std::size_t>(*row)];
        if (explorerRowIsContainer(map, r) && panel_.chevronCell(*row).contains(p)) {
            if (const std::optional<std::string> id = explorerCollapseId(map, r))
                panel_.toggleCollapsed(*id);
            return;
        }
        if (panel_.renamingKey_ && *panel_.renamingKey_ == panel_.rowKey(*row))
            return;
        panel_.countClick(*row, event->modifiers());
    }

    ExplorerPanel& panel_;
};

ExplorerPanel::ExplorerPanel(Services services, std::function<void(const std::string&)> openScript, QWidget* parent)
    : KitWidget(parent), services_(services), openScript_(std::move(openScript)), clicks_(std::make_unique<Clicks>())
{
    setFocusPolicy(Qt::ClickFocus);
    add_ = new IconButton("plus", {}, IconButton::Options(ButtonVariance::ghost, 1.0, ButtonDensity::compactDensity()), this);
    search_ = new TextField(QString(), this);
    search_->setPlaceholder(QStringLiteral("Search"));
    search_->setFeatures({InputFeature::leading([] { return new IconLabel("search"); })});
    connect(search_, &TextField::textChanged, this, [this](const QString& text) { setQuery(text); });
    if (search_->lineEdit())
        search_->lineEdit()->installEventFilter(this);
    list_ = new RowList(*this);
    rename_ = new TextField(QString(), list_->viewport());
    rename_->hide();
    rename_->setOnSubmitted([this](const QString&) { commitRename(); });
    if (QLineEdit* line = rename_->lineEdit())
        line->installEventFilter(this);

    mapSubscription_ = services_.map.addListener([this] {
        mapChanged_ = true;
        scheduleRebuild();
    });
    selectionSubscription_ = services_.selection.addListener([this] {
        if (isVisible())
            list_->viewport()->update();
    });
    geometrySubscription_ = services_.geometry.addListener([this] {
        if (isVisible())
            list_->viewport()->update();
    });
    followsScope_ = true;
}

ExplorerPanel::~ExplorerPanel() { *alive_ = false; }

Scheduler& ExplorerPanel::scheduler() const { return services_.scheduler ? *services_.scheduler : qtScheduler(); }

void ExplorerPanel::setFileName(std::optional<QString> fileName)
{
    followsScope_ = false;
    if (fileName_ == fileName)
        return;
    fileName_ = std::move(fileName);
    list_->viewport()->update();
}

QString ExplorerPanel::rootTitle() const
{
    return QString::fromStdString(prettifyFileName(fileName_ ? fileName_->toStdString() : std::string("Untitled")));
}

int ExplorerPanel::rowHeight() const
{
    const ThemeData* t = maybeTheme();
    return static_cast<int>((t ? t->density() : Density::compact()).treeRowHeight);
}

QAbstractScrollArea* ExplorerPanel::list() const { return list_; }

void ExplorerPanel::scheduleRebuild()
{
    // Hidden, the panel does nothing until it shows again.
    if (rebuildPosted_ || !isVisible())
        return;
    rebuildPosted_ = true;
    scheduler().post([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired())
            return;
        rebuildPosted_ = false;
        bringRowsUpToDate();
    });
}

void ExplorerPanel::bringRowsUpToDate()
{
    if (mapChanged_ && !rowsDirty_ && snapshot_) {
        bool linesChanged = false;
        if (snapshot_->follow(services_.map, linesChanged)) {
            mapChanged_ = false;
            if (linesChanged)
                lines_ = explorerLineIndex(services_.map);
            list_->viewport()->update();
            return;
        }
    }
    if (mapChanged_ || rowsDirty_ || !snapshot_)
        rebuildNow();
}

void ExplorerPanel::rebuildNow()
{
    ++builds_;
    rows_ = flattenExplorerTree(services_.map, filter_);
    lines_ = explorerLineIndex(services_.map);
    snapshot_ = std::make_unique<Snapshot>(services_.map);
    mapChanged_ = false;
    rowsDirty_ = false;
    list_->updateRange();
    placeRenameField();
    list_->viewport()->update();
}

const ExplorerRows& ExplorerPanel::visibleRows()
{
    if (mapChanged_ || rowsDirty_ || !snapshot_)
        bringRowsUpToDate();
    return rows_;
}

std::string ExplorerPanel::rowKey(int index)
{
    const ExplorerRows& rows = visibleRows();
    if (index < 0 || index >= static_cast<int>(rows.size()))
        return {};
    return explorerRowKey(services_.map, rows.rows[static_cast<std::size_t>(index)]);
}

void ExplorerPanel::setQuery(const QString& text)
{
    const std::string query = text.toLower().toStdString();
    if (query == filter_.query)
        return;
    filter_.query = query;
    rowsDirty_ = true;
    scheduleRebuild();
}

void ExplorerPanel::toggleCollapsed(const std::string& collapseId)
{
    if (!filter_.collapsedIds.erase(collapseId))
        filter_.collapsedIds.insert(collapseId);
    rowsDirty_ = true;
    scheduleRebuild();
}

void ExplorerPanel::showEvent(QShowEvent* event)
{
    KitWidget::showEvent(event);
    if (followsScope_) {
        if (ProfessionalWindowScope* scope = ProfessionalWindowScope::maybeOf(this)) {
            followsScope_ = false;
            fileName_ = scope->fileName();
            connect(scope, &ProfessionalWindowScope::fileNameChanged, this, [this, scope] {
                fileName_ = scope->fileName();
                list_->viewport()->update();
            });
        }
    }
    if (mapChanged_ || rowsDirty_ || !snapshot_)
        bringRowsUpToDate();
}

void ExplorerPanel::relayout()
{
    const int header = static_cast<int>(maybeTheme() ? theme().density().controlHeight : 23);
    const int side = header;
    add_->setGeometry(0, 0, side, header);
    const int room = std::max(0, width() - side);
    const int w = std::min(kSearchWidth, room);
    const int fieldHeight = std::min(header, search_->sizeHint().height());
    search_->setGeometry(side + (room - w) / 2, (header - fieldHeight) / 2, w, fieldHeight);
    list_->setGeometry(0, header, width(), std::max(0, height() - header));
    list_->updateRange();
    placeRenameField();
}

void ExplorerPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(colour(ColourRole::sidePanel)));
}

QRect ExplorerPanel::rowRect(int index) const
{
    const int h = rowHeight();
    return {0, (index + 1) * h - list_->offset(), list_->viewport()->width(), h};
}

QRect ExplorerPanel::eyeCell(int index) const
{
    const QRect row = rowRect(index);
    const int trailing = static_cast<int>(maybeTheme() ? theme().density().treeRowInsetEnd : 10);
    return {row.right() + 1 - trailing - kEyeWidth, row.top(), kEyeWidth, row.height()};
}

QRect ExplorerPanel::chevronCell(int index) const
{
    const QRect row = rowRect(index);
    const int leading = static_cast<int>(maybeTheme() ? theme().density().treeRowInsetStart : 4);
    const int depth = index >= 0 && index < static_cast<int>(rows_.size()) ? rows_.rows[std::size_t(index)].depth : 1;
    return {leading + depth * kIndentPerDepth, row.top(), kCell, row.height()};
}

QRect ExplorerPanel::labelCell(int index) const
{
    const QRect chevron = chevronCell(index);
    const int left = chevron.right() + 1 + kIconGap + kCell + kIconGap;
    const int right = eyeCell(index).left() - kKindTagWidth;
    return {left, chevron.top(), std::max(0, right - left), chevron.height()};
}

void ExplorerPanel::paintRows(QWidget& viewport, const QRect& dirty)
{
    if (mapChanged_ || rowsDirty_ || !snapshot_)
        bringRowsUpToDate();
    const ThemeData& t = theme();
    const ColourScheme& scheme = t.colourScheme();
    const int h = rowHeight();
    const int leading = static_cast<int>(t.density().treeRowInsetStart);
    const int trailing = static_cast<int>(t.density().treeRowInsetEnd);
    const int offset = list_->offset();
    const int width = viewport.width();
    const MapDataProvider& map = services_.map;
    const SelectionProvider& selection = services_.selection;
    const GeometryProvider& geometry = services_.geometry;
    const QColor muted = QColor::fromRgba(scheme[ColourRole::mutedForeground]);
    const QColor guide = withAlpha(scheme[ColourRole::mutedForeground], 0.4);
    const QColor content = QColor::fromRgba(scheme[ColourRole::listRowForeground]);
    const QColor strong = QColor::fromRgba(scheme[ColourRole::foreground]);
    const TextStyle base = inheritedTextStyle(this).mergedWith(t.typography().controlText);

    QPainter p(&viewport);
    p.setClipRect(dirty);
    const int first = std::max(0, (dirty.top() + offset) / h);
    const int last = (dirty.bottom() + offset) / h;
    for (int item = first; item <= last; ++item) {
        const QRect rowBox(0, item * h - offset, width, h);
        p.fillRect(rowBox, QColor::fromRgba(scheme[item % 2 == 0 ? ColourRole::sidePanel : ColourRole::sidePanelAlt]));
        const int x0 = leading;
        auto cell = [&](int column) { return QRectF(x0 + column * kCell, rowBox.top(), kCell, h); };
        const QRectF tagBox(width - trailing - kEyeWidth - kKindTagWidth, rowBox.top(), kKindTagWidth, h);
        if (item == 0) {
            paintIconGlyph(p, cell(0), "chevron-down", 12, muted);
            paintIconGlyph(p, cell(1), "grid-3x3", 12, muted);
            TextStyle title = base;
            title.colour = strong.rgba();
            title.weight = 400;
            const double left = x0 + 2 * kCell + kIconGap;
            paintTextLine(p, QRectF(left, rowBox.top(), std::max(0.0, tagBox.left() - left), h), rootTitle(), title,
                          Qt::AlignLeft, true);
            TextStyle tag = base;
            tag.colour = withAlpha(scheme[ColourRole::mutedForeground], 0.65).rgba();
            paintTextLine(p, tagBox, QStringLiteral("Canvas"), tag, Qt::AlignLeft, true);
            continue;
        }
        const int index = item - 1;
        if (index >= static_cast<int>(rows_.size()))
            continue;
        const ExplorerRow& row = rows_.rows[static_cast<std::size_t>(index)];
        const std::string& id = explorerRowId(map, row);
        bool selected = false;
        bool hidden = false;
        switch (row.kind) {
        case Kind::station:
            selected = selection.selectedStationIds().contains(id);
            hidden = geometry.hiddenStationIds.contains(id);
            break;
        case Kind::segment:
            selected = selection.selectedSegmentIds().contains(id);
            hidden = geometry.hiddenSegmentIds.contains(id);
            break;
        case Kind::biarc:
            selected = selection.selectedSegmentIds().contains(id);
            hidden = geometry.hiddenBiarcIds.contains(id);
            break;
        case Kind::collection:
            selected = selection.selectedCollectionId() == id;
            hidden = geometry.hiddenCollectionIds.contains(id);
            break;
        case Kind::prefab:
            selected = selection.selectedPrefabId() == id;
            hidden = geometry.hiddenCollectionIds.contains(map.collections[row.aux]->id);
            break;
        case Kind::object:
        case Kind::instance:
            selected = selection.selectedImageIds().contains(id);
            hidden = geometry.hiddenImageIds.contains(id);
            break;
        case Kind::script:
            selected = selection.selectedScriptId() == id;
            break;
        }
        const bool hovered = list_->hovered == index;
        if (selected || hovered) {
            const QRectF box = QRectF(rowBox).adjusted(2, 2, -2, -2);
            p.setRenderHint(QPainter::Antialiasing, true);
            if (selected) {
                p.setBrush(withAlpha(scheme[ColourRole::primary], 0.14));
                QPen pen(QColor::fromRgba(selectionBorderColor(scheme[ColourRole::primary])), 0.8);
                p.setPen(pen);
                p.drawRoundedRect(box.adjusted(0.4, 0.4, -0.4, -0.4), 3, 3);
            } else {
                p.setPen(Qt::NoPen);
                p.setBrush(QColor::fromRgba(scheme[ColourRole::listRowHighlight]));
                p.drawRoundedRect(box, 3, 3);
            }
            p.setRenderHint(QPainter::Antialiasing, false);
        }
        // Guides: 1-pixel lines through the column centres.
        const int mid = rowBox.top() + h / 2;
        auto vertical = [&](int column, int top, int bottom) {
            p.fillRect(QRect(x0 + column * kCell + kCell / 2, top, 1, bottom - top), guide);
        };
        if (row.depth > 1) {
            for (const std::uint16_t c : rows_.guideColumns(row))
                vertical(c, rowBox.top(), rowBox.bottom() + 1);
            vertical(row.depth - 1, rowBox.top(), row.isLast && !row.parentHasNext ? mid : rowBox.bottom() + 1);
        }
        const bool container = explorerRowIsContainer(map, row);
        const std::optional<std::string> collapseId = container ? explorerCollapseId(map, row) : std::nullopt;
        const bool expanded = !collapseId || !filter_.collapsedIds.contains(*collapseId);
        if (container) {
            paintIconGlyph(p, cell(row.depth), expanded ? "chevron-down" : "chevron-right", 12, muted);
        } else {
            vertical(row.depth, rowBox.top(), row.isLast ? mid : rowBox.bottom() + 1);
            p.fillRect(QRect(x0 + row.depth * kCell + kCell / 2, mid, kCell - kCell / 2, 1), guide);
        }
        const QRectF iconBox(x0 + (row.depth + 1) * kCell + kIconGap, rowBox.top(), kCell, h);
        paintIconGlyph(p, iconBox, iconOf(map, row, expanded), 12,
                       hidden ? withAlpha(scheme[ColourRole::mutedForeground], 0.35) : content);
        const std::string key = renamingKey_ ? explorerRowKey(map, row) : std::string();
        if (!renamingKey_ || *renamingKey_ != key) {
            TextStyle label = base;
            label.colour = (hidden ? withAlpha(scheme[ColourRole::foreground], 0.35) : selected ? strong : content).rgba();
            const double left = iconBox.right() + kIconGap;
            paintTextLine(p, QRectF(left, rowBox.top(), std::max(0.0, tagBox.left() - left), h),
                          QString::fromStdString(explorerRowLabel(map, lines_, row)), label, Qt::AlignLeft, true);
        }
        TextStyle tag = base;
        tag.colour = withAlpha(scheme[ColourRole::mutedForeground], hidden ? 0.35 : 0.65).rgba();
        paintTextLine(p, tagBox, QString::fromUtf8(explorerRowKindTag(map, row).data(),
                                                   static_cast<qsizetype>(explorerRowKindTag(map, row).size())),
                      tag, Qt::AlignLeft, true);
        if (hovered || hidden) {
            const QRectF eye(tagBox.right(), rowBox.top(), kEyeWidth, h);
            paintIconGlyph(p, eye, hidden ? "eye-off" : "eye", 11,
                           withAlpha(scheme[ColourRole::mutedForeground], hidden ? 0.45 : 0.6));
        }
    }
}

void ExplorerPanel::toggleVisibility(int index)
{
    const ExplorerRow row = visibleRows().rows[static_cast<std::size_t>(index)];
    const MapDataProvider& map = services_.map;
    GeometryProvider& geometry = services_.geometry;
    const std::string id = explorerRowId(map, row);
    switch (row.kind) {
    case Kind::station:
        geometry.toggleStationVisibility(id);
        break;
    case Kind::segment:
        geometry.toggleSegmentVisibility(id);
        break;
    case Kind::biarc:
        geometry.toggleBiarcVisibility(id);
        break;
    case Kind::collection:
        geometry.toggleCollectionVisibility(id);
        break;
    case Kind::prefab:
        geometry.toggleCollectionVisibility(map.collections[row.aux]->id);
        break;
    case Kind::object:
    case Kind::instance:
        geometry.toggleImageVisibility(id);
        break;
    case Kind::script:
        break;
    }
}

void ExplorerPanel::countClick(int index, Qt::KeyboardModifiers modifiers)
{
    setFocus(Qt::MouseFocusReason);
    const std::string key = rowKey(index);
    Clicks::Pending& pending = clicks_->byKey[key];
    if (pending.timer)
        pending.timer->cancel();
    pending.meta = modifiers.testFlag(Qt::ControlModifier) || modifiers.testFlag(Qt::MetaModifier);
    pending.shift = modifiers.testFlag(Qt::ShiftModifier);
    if (++pending.count >= 3) {
        clicks_->byKey.erase(key);
        if (const std::optional<int> at = indexOfKey(key))
            startRename(key, explorerRowName(services_.map, rows_.rows[static_cast<std::size_t>(*at)]));
        return;
    }
    pending.timer = scheduler().schedule(kMultiClickMillis, [this, key, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired())
            fireClick(key);
    });
}

void ExplorerPanel::fireClick(const std::string& key)
{
    const auto found = clicks_->byKey.find(key);
    if (found == clicks_->byKey.end())
        return;
    const Clicks::Pending pending{found->second.count, found->second.meta, found->second.shift, nullptr};
    clicks_->byKey.erase(found);
    // The item may have moved (an undo, a collapse) or gone since the click.
    const std::optional<int> index = indexOfKey(key);
    if (!index)
        return;
    if (pending.count == 1) {
        handleTap(*index, pending.meta, pending.shift);
        return;
    }
    const ExplorerRow& row = rows_.rows[static_cast<std::size_t>(*index)];
    if (row.kind == Kind::script)
        openScript(explorerRowId(services_.map, row));
    else
        startRename(key, explorerRowName(services_.map, row));
}

std::optional<int> ExplorerPanel::indexOfKey(const std::string& key)
{
    const ExplorerRows& rows = visibleRows();
    if (key.size() < 2)
        return std::nullopt;
    const std::string_view id = std::string_view(key).substr(2);
    const char prefix = key.front();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ExplorerRow& row = rows.rows[i];
        char p = 'i';
        switch (row.kind) {
        case Kind::collection:
            p = 'c';
            break;
        case Kind::prefab:
            p = 'p';
            break;
        case Kind::station:
            p = 's';
            break;
        case Kind::segment:
        case Kind::biarc:
            p = 'g';
            break;
        case Kind::script:
            p = 'x';
            break;
        default:
            break;
        }
        if (p == prefix && explorerRowId(services_.map, row) == id)
            return static_cast<int>(i);
    }
    return std::nullopt;
}

void ExplorerPanel::openScript(const std::string& id)
{
    services_.selection.selectScript(id);
    if (openScript_)
        openScript_(id);
}

void ExplorerPanel::handleTap(int index, bool meta, bool shift)
{
    setFocus(Qt::OtherFocusReason);
    const ExplorerRows& rows = visibleRows();
    if (index < 0 || index >= static_cast<int>(rows.size()))
        return;
    const MapDataProvider& map = services_.map;
    SelectionProvider& selection = services_.selection;
    const ExplorerRow& row = rows.rows[static_cast<std::size_t>(index)];
    const std::string id = explorerRowId(map, row);
    if (const std::optional<std::string> target = selection.objectPickTarget()) {
        anchorIndex_ = index;
        if ((*target == "script" && row.kind == Kind::script) || (*target == "prefab" && row.kind == Kind::prefab))
            selection.completeObjectPick(id);
        else
            selection.cancelObjectPick();
        return;
    }
    switch (row.kind) {
    case Kind::object:
    case Kind::instance:
        selection.selectImage(id);
        anchorIndex_ = index;
        return;
    case Kind::script:
        selection.selectScript(id);
        anchorIndex_ = index;
        return;
    case Kind::prefab:
        selection.selectPrefab(id);
        anchorIndex_ = index;
        return;
    case Kind::collection:
        selection.selectCollection(id);
        anchorIndex_ = index;
        return;
    default:
        break;
    }
    const bool station = row.kind == Kind::station;
    if (shift && anchorIndex_) {
        IdSet::Set stations = selection.selectedStationIds().set();
        IdSet::Set segments = selection.selectedSegmentIds().set();
        const int from = std::min(*anchorIndex_, index);
        const int to = std::min(std::max(*anchorIndex_, index), static_cast<int>(rows.size()) - 1);
        for (int i = from; i <= to; ++i) {
            const ExplorerRow& r = rows.rows[static_cast<std::size_t>(i)];
            if (r.kind == Kind::station)
                stations.insert(explorerRowId(map, r));
            else if (r.kind == Kind::segment || r.kind == Kind::biarc)
                segments.insert(explorerRowId(map, r));
        }
        selection.setMultiSelection(IdSet(), IdSet(std::move(segments)), IdSet(std::move(stations)), IdSet());
        return;
    }
    if (meta) {
        if (station)
            selection.toggleStationSelection(id);
        else
            selection.toggleSegmentSelection(id);
    } else if (station) {
        selection.selectStation(id);
    } else {
        selection.selectSegment(id);
    }
    anchorIndex_ = index;
}

void ExplorerPanel::startRename(const std::string& key, const std::string& name)
{
    renamingKey_ = key;
    const QString text = QString::fromStdString(name);
    rename_->setValue({text, 0, static_cast<int>(text.size())});
    placeRenameField();
    list_->viewport()->update();
    scheduler().post([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired() || !renamingKey_ || !rename_->isVisible())
            return;
        rename_->requestFocus();
        if (QLineEdit* line = rename_->lineEdit())
            line->selectAll();
    });
}

void ExplorerPanel::placeRenameField()
{
    if (!rename_)
        return;
    const std::optional<int> index =
        renamingKey_ && !rowsDirty_ && !mapChanged_ && snapshot_ ? indexOfKey(*renamingKey_) : std::nullopt;
    if (!index) {
        if (!renamingKey_)
            rename_->hide();
        return;
    }
    const QRect label = labelCell(*index);
    const int fieldHeight = std::min(label.height(), rename_->sizeHint().height());
    rename_->setGeometry(label.left(), label.top() + (label.height() - fieldHeight) / 2, label.width(), fieldHeight);
    rename_->show();
}

void ExplorerPanel::tryStartRenameFromF2()
{
    const MapDataProvider& map = services_.map;
    const SelectionProvider& selection = services_.selection;
    const IdSet images = selection.selectedImageIds();
    if (const std::string* only = images.single())
        for (const CanvasObjectPtr& object : map.canvasObjects)
            if (object->id == *only && object->kind() == CanvasObjectKind::prefabInstance)
                return startRename("i:" + object->id, object->name);
    if (const auto& id = selection.selectedPrefabId())
        for (const PrefabPtr& prefab : map.prefabs)
            if (prefab->id == *id)
                return startRename("p:" + prefab->id, prefab->name);
    if (const auto& id = selection.selectedCollectionId())
        for (const CollectionPtr& collection : map.collections)
            if (collection->id == *id)
                return startRename("c:" + collection->id, collection->name);
    const IdSet stations = selection.selectedStationIds();
    const IdSet segments = selection.selectedSegmentIds();
    if (stations.size() == 1 && segments.empty())
        if (const std::optional<std::size_t> at = map.stationIndexById(*stations.single()))
            return startRename("s:" + map.stations[*at]->id, map.stations[*at]->name);
    if (segments.size() == 1 && stations.empty())
        for (const SegmentPtr& segment : map.segments)
            if (segment->id() == *segments.single())
                return startRename("g:" + segment->id(), segment->name());
    if (const std::string* only = images.single())
        for (const CanvasObjectPtr& object : map.canvasObjects)
            if (object->id == *only)
                return startRename("i:" + object->id, object->name);
    if (const auto& id = selection.selectedScriptId())
        for (const ScriptPtr& script : map.scripts)
            if (script->id == *id)
                return startRename("x:" + script->id, script->name);
}

void ExplorerPanel::commitRename()
{
    if (!renamingKey_)
        return;
    // Cleared first: the focus loss that follows the field's closing then finds nothing to cancel.
    const std::string key = *std::exchange(renamingKey_, std::nullopt);
    const std::string text = rename_->text().toStdString();
    rename_->hide();
    setFocus(Qt::OtherFocusReason);
    list_->viewport()->update();
    if (key.size() < 2)
        return;
    const std::string id = key.substr(2);
    MapDataProvider& map = services_.map;
    CommandEngine& history = services_.history;
    switch (key.front()) {
    case 's':
        if (const std::optional<std::size_t> at = map.stationIndexById(id))
            history.executeKind(CommandKind::updateStation,
                                [&map, at, &text] { map.renameStation(static_cast<std::int64_t>(*at), text); });
        return;
    case 'g':
        for (std::size_t i = 0; i < map.segments.size(); ++i)
            if (map.segments[i]->id() == id)
                return history.executeKind(CommandKind::updateStation,
                                           [&map, i, &text] { map.renameSegmentAt(static_cast<std::int64_t>(i), text); });
        return;
    case 'i':
        for (std::size_t i = 0; i < map.canvasObjects.size(); ++i)
            if (map.canvasObjects[i]->id == id)
                return history.executeKind(CommandKind::updateCanvasObject, [&map, i, &text] {
                    map.renameCanvasObjectAt(static_cast<std::int64_t>(i), text);
                });
        return;
    case 'c':
        return history.executeKind(CommandKind::updateHierarchy, [&map, &id, &text] { map.renameCollection(id, text); });
    case 'x':
        return history.executeKind(CommandKind::updateHierarchy, [&map, &id, &text] { map.renameScript(id, text); });
    case 'p':
        return history.executeKind(CommandKind::updateHierarchy, [&map, &id, &text] { map.renamePrefab(id, text); });
    default:
        return;
    }
}

void ExplorerPanel::cancelRename()
{
    if (!renamingKey_)
        return;
    renamingKey_.reset();
    const bool hadFocus = rename_->hasFocusedEditor();
    rename_->hide();
    if (hadFocus)
        setFocus(Qt::OtherFocusReason);
    list_->viewport()->update();
}

bool ExplorerPanel::focusInOwnField() const
{
    const QWidget* focus = QApplication::focusWidget();
    return focus && (search_->isAncestorOf(focus) || rename_->isAncestorOf(focus));
}

bool ExplorerPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && (watched == search_->lineEdit() || watched == rename_->lineEdit())) {
        // The field lets Enter through to its parents after it handled it: the panel must know the key as
        // the field's even once the field has closed (a commit moves the focus to the panel).
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (isEnter(key) || key == Qt::Key_F2 || key == Qt::Key_Backspace || key == Qt::Key_Delete) {
            fieldKey_ = event;
            QMetaObject::invokeMethod(this, [this] { fieldKey_ = nullptr; }, Qt::QueuedConnection);
        }
    }
    if (rename_ && watched == rename_->lineEdit()) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            cancelRename();
            return true;
        }
        if (event->type() == QEvent::FocusOut && renamingKey_) {
            // Whatever takes the focus from the field abandons the rename.
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                cancelRename();
        }
    }
    return KitWidget::eventFilter(watched, event);
}

void ExplorerPanel::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // Keys typed in the search or rename field are the field's, even those it lets through.
    if (event == fieldKey_ ||
        (focusInOwnField() && (isEnter(key) || key == Qt::Key_F2 || key == Qt::Key_Backspace || key == Qt::Key_Delete))) {
        event->accept();
        return;
    }
    if (key == Qt::Key_F2 || isEnter(key)) {
        if (!renamingKey_) {
            tryStartRenameFromF2();
            event->accept();
            return;
        }
    } else if (key == Qt::Key_Escape) {
        if (renamingKey_) {
            cancelRename();
            event->accept();
            return;
        }
        if (services_.selection.objectPickTarget()) {
            services_.selection.cancelObjectPick();
            event->accept();
            return;
        }
    }
    KitWidget::keyPressEvent(event);
}

} // namespace vel
