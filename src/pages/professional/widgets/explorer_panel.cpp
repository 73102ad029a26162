/*
 * Shows a map document as an indented, searchable tree painted row by row in a scroll area, and
 * turns clicks, keys, menus and drags on those rows into selection changes and document commands.
 * A change of the map or the filter sets a flag and posts one rebuild, which compares a snapshot
 * with the document and flattens the tree again when something shown has changed. Rows hold
 * positions in the map's lists, so they are brought up to date before they are read, while
 * anything that outlasts a turn is held by a row key: a kind letter, a colon and the id. Edits run
 * through the command history and are refused while it accepts none.
 */
#include "pages/professional/widgets/explorer_panel.h"

#include "core/display_name.h"
#include "history/command_engine.h"
#include "models/canvas_objects/canvas_object_data.h"
#include "models/canvas_objects/prefab_instance_object_data.h"
#include "models/functions/hierarchy.h"
#include "models/metro_line.h"
#include "pages/professional/professional_window_scope.h"
#include "platform/clock.h"
#include "provider/geometry_state.h"
#include "provider/map_data_state.h"
#include "provider/selection_state.h"
#include "strale_ui/box_shadow.h"
#include "strale_ui/button.h"
#include "strale_ui/context_menu.h"
#include "strale_ui/glyph_paint.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/layer_link.h"
#include "strale_ui/menu.h"
#include "strale_ui/popover_placement.h"
#include "strale_ui/root_overlay.h"
#include "strale_ui/tap_region.h"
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

// Lightens a colour for an outline by working in HSV: saturation drops by 0.15 and value rises by
// 0.13, both clamped to 0…1, while hue and alpha stay. Saturation 0.70 with value 0.80 becomes
// 0.55 and 0.93; a saturation of 0.10 ends at 0. A grey has no hue and is passed on as -1, which
// QColor accepts.
Argb selectionBorderColor(Argb colour)
{
    const QColor c = QColor::fromRgba(colour);
    float h = 0, s = 0, v = 0, a = 0;
    c.getHsvF(&h, &s, &v, &a);
    const QColor out = QColor::fromHsvF(h, std::clamp(s - 0.15f, 0.0f, 1.0f), std::clamp(v + 0.13f, 0.0f, 1.0f), a);
    return out.rgba();
}

namespace {

// Scales the alpha the colour already has instead of replacing it: a theme colour at 0.5 asked for
// 0.4 comes out at 0.2.
QColor withAlpha(Argb colour, double alpha)
{
    QColor c = QColor::fromRgba(colour);
    c.setAlphaF(static_cast<float>(c.alphaF() * alpha));
    return c;
}

bool isEnter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

// Applied to the content of the row being dragged; its stripe is still filled at full opacity.
constexpr double kDraggedOpacity = 0.35;

// Where an accepted drag would drop: `primary` at 0.22 with a 1-pixel `primary` border, inset 1.
void paintDropHighlight(QPainter& p, const QRect& rowBox, const ColourScheme& scheme)
{
    // The 1.5 inset is one pixel of gap plus half the pen, so the 1-pixel border covers exactly
    // the second pixel from the row's edge. Antialiasing goes off again because the guides painted
    // later with the same painter must stay sharp.
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(withAlpha(scheme[ColourRole::primary], 0.22));
    p.setPen(QPen(QColor::fromRgba(scheme[ColourRole::primary]), 1));
    p.drawRoundedRect(QRectF(rowBox).adjusted(1.5, 1.5, -1.5, -1.5), 3, 3);
    p.setRenderHint(QPainter::Antialiasing, false);
}

} // namespace

// What the rows were flattened from: enough to tell whether a change of the document touched an id, a
// name, a line or a parent, or only what the explorer does not show (positions, styles).
struct ExplorerPanel::Snapshot {
    // Shared pointers to the records, not copies of them. Holding them keeps the old records
    // alive, so an address that compares equal is the same record and not a new one in reused
    // memory.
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
        // A different count means a record joined or left, and then the positions stored in the
        // rows no longer fit the list.
        if (kept.size() != now.size())
            return false;
        const std::size_t n = now.size();
        for (std::size_t i = 0; i < n; ++i) {
            // The same address is taken as the same content, so after a drag of one station the
            // field comparison runs for that record alone.
            if (kept[i].get() == now[i].get())
                continue;
            if (!same(*kept[i], *now[i]))
                return false;
            // Taking over the new pointer makes the next walk short and releases the old record.
            // If a later record fails, the lists are left half updated, which does no harm because
            // the caller then builds a new snapshot.
            kept[i] = now[i];
        }
        return true;
    }

    // Brings the snapshot to the document; false when the rows must be flattened again.
    bool follow(const MapDataProvider& map, bool& linesChanged)
    {
        // Parents are compared by stamp before any list is walked: a reparent changes depth and
        // order although each record may look the same.
        if (map.sceneParentMap().stamp() != parentStamp)
            return false;
        // Must be read before the walk below, which replaces the pointers in `lines`. It reports
        // any replaced line record, even one whose id and name are unchanged, so that the caller
        // refreshes its line index without flattening the rows.
        linesChanged = lines != map.metroLines;
        // The chain stops at the first list that differs. Each comparison lists the fields that
        // matter to the rows; a field that starts to influence a row's text, icon or place has to
        // be added here, or the panel keeps showing the old value.
        const bool same =
            follow(stations, map.stations,
                   [](const StationData& a, const StationData& b) {
                       // Of the station's lines just the first one counts. Going from {A, B} to
                       // {A, C} keeps the rows, {A, B} to {B, A} makes new ones, and so does a
                       // change between empty and not empty; the empty tests also keep front() off
                       // an empty list.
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
                       // For objects that are not prefab instances both casts give null and the
                       // test passes on the fields above. For instances the exposed children
                       // matter too, since they can change which rows stand below.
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
    // The clicks counted so far on one row. The modifiers are those of the latest click, and the
    // timer is the one that will act on the count unless another click cancels it.
    struct Pending {
        int count = 0;
        bool meta = false;
        bool shift = false;
        std::unique_ptr<TimerHandle> timer;
    };
    // Counted per row, so a quick click on one row and then on another gives two single clicks,
    // not a double click.
    std::unordered_map<std::string, Pending> byKey;
};

namespace {

constexpr double kChipIcon = 12;
constexpr double kChipGap = 6;
constexpr double kChipPadX = 8;
constexpr double kChipPadY = 4;
constexpr double kChipRadius = 4;
constexpr double kChipOpacity = 0.9;
constexpr int kAddMenuGap = 4;

const BoxShadow kChipShadow{0x55000000, 6, 0, QPointF(0, 2)};

// The noun for a row in the menu's labels, as in "Hide Station" or "Delete Box". An object row is
// looked up by its position in the map, so the row must come from an up-to-date list; kinds of
// object without a case of their own read as "Image".
QString kindWord(const MapDataProvider& map, const ExplorerRow& row)
{
    switch (row.kind) {
    case Kind::station:
        return QStringLiteral("Station");
    case Kind::segment:
        return QStringLiteral("Segment");
    case Kind::biarc:
        return QStringLiteral("Biarc");
    case Kind::collection:
        return QStringLiteral("Collection");
    case Kind::prefab:
        return QStringLiteral("Prefab");
    case Kind::instance:
        return QStringLiteral("Prefab Instance");
    case Kind::script:
        return QStringLiteral("Script");
    case Kind::object:
        switch (map.canvasObjects[row.index]->kind()) {
        case CanvasObjectKind::text:
            return QStringLiteral("Text Label");
        case CanvasObjectKind::box:
            return QStringLiteral("Box");
        case CanvasObjectKind::renderTarget:
            return QStringLiteral("Render Target");
        default:
            return QStringLiteral("Image");
        }
    }
    return {};
}

// The item a row names, kept by id: a menu entry acts on it even after the rows were built again.
struct RowItem {
    Kind kind = Kind::station;
    std::string id;
    // A prefab's master collection.
    std::string master;
};

// Copies the ids out of the map. For a prefab row `aux` is the position of its master collection,
// which is needed because a prefab's visibility is stored under that collection.
RowItem rowItem(const MapDataProvider& map, const ExplorerRow& row)
{
    RowItem item{row.kind, explorerRowId(map, row), {}};
    if (row.kind == Kind::prefab)
        item.master = map.collections[row.aux]->id;
    return item;
}

// Biarcs have a hidden set of their own, prefabs answer for their master collection, and instances
// share the set of the other canvas objects. Scripts have no visibility and count as shown.
bool itemHidden(const GeometryProvider& geometry, const RowItem& item)
{
    switch (item.kind) {
    case Kind::station:
        return geometry.hiddenStationIds.contains(item.id);
    case Kind::segment:
        return geometry.hiddenSegmentIds.contains(item.id);
    case Kind::biarc:
        return geometry.hiddenBiarcIds.contains(item.id);
    case Kind::collection:
        return geometry.hiddenCollectionIds.contains(item.id);
    case Kind::prefab:
        return geometry.hiddenCollectionIds.contains(item.master);
    case Kind::object:
    case Kind::instance:
        return geometry.hiddenImageIds.contains(item.id);
    case Kind::script:
        return false;
    }
    return false;
}

// Must choose the same set for each kind as itemHidden does, or the menu would say "Hide" and
// change something else.
void toggleHidden(GeometryProvider& geometry, const RowItem& item)
{
    switch (item.kind) {
    case Kind::station:
        return geometry.toggleStationVisibility(item.id);
    case Kind::segment:
        return geometry.toggleSegmentVisibility(item.id);
    case Kind::biarc:
        return geometry.toggleBiarcVisibility(item.id);
    case Kind::collection:
        return geometry.toggleCollectionVisibility(item.id);
    case Kind::prefab:
        return geometry.toggleCollectionVisibility(item.master);
    case Kind::object:
    case Kind::instance:
        return geometry.toggleImageVisibility(item.id);
    case Kind::script:
        return;
    }
}

// Linear search; null when no record has the id. The result points into the record, so callers
// copy the string before anything can replace that record.
template <class List>
const std::string* nameById(const List& list, const std::string& id)
{
    for (const auto& record : list)
        if (record->id == id)
            return &record->name;
    return nullptr;
}

// Adapts an action without arguments to the menu's callback, which passes a widget that is dropped
// here.
MenuItem menuButton(QString label, std::function<void()> action, std::string leading = {}, bool enabled = true)
{
    MenuButton button;
    button.label = std::move(label);
    button.leading = std::move(leading);
    button.onPressed = [action = std::move(action)](QWidget*) { action(); };
    button.enabled = enabled;
    return button;
}

// The chip that follows the pointer while a row is dragged: icon, gap and label on a bordered box with a
// soft shadow, the whole at 0.9 opacity. The widget reaches past the box by the shadow's extent.
class DragChip : public QWidget {
public:
    // Measures the text once and fixes the chip's size from it. The box is 36 pixels plus the text
    // wide (borders 2, padding 16, icon 12, gap 6), so a 50-pixel label gives 86. Its height is 10
    // plus the line height, which counts as at least the icon's 12, so 22 at the least.
    DragChip(std::string glyph, QString label, const ThemeData& theme, const TextStyle& style)
        : glyph_(std::move(glyph)), label_(std::move(label)), style_(style), scheme_(theme.colourScheme())
    {
        // The chip lies right under the pointer, so it must let mouse events through to what is
        // below it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        const double text = textAdvance(label_, style_, this);
        const double line = std::max(kChipIcon, style_.size.value_or(kDefaultTextSize) * style_.height.value_or(1.0));
        box_ = QSizeF(1 + kChipPadX + kChipIcon + kChipGap + text + kChipPadX + 1, 1 + kChipPadY + line + kChipPadY + 1);
        margin_ = boxShadowExtent(kChipShadow);
        // The box is rounded up to whole pixels and the shadow's margin is added on both sides;
        // without it the shadow would be cut off at the widget's edge.
        size_ = QSize(static_cast<int>(std::ceil(box_.width())) + 2 * margin_,
                      static_cast<int>(std::ceil(box_.height())) + 2 * margin_);
        resize(size_);
    }
    QSize sizeHint() const override { return size_; }
    // Puts the chip's box (not its shadow) at the point of its parent.
    void placeBox(QPoint topLeft) { move(topLeft - QPoint(margin_, margin_)); }
    QRectF boxRect() const { return {QPointF(margin_, margin_), box_}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The chip never changes while it lives, but the rows under it are painted again at every scroll
        // step and the chip with them: its blurred shadow is made once.
        if (layer_.isNull() || layer_.devicePixelRatio() != devicePixelRatioF())
            layer_ = paintLayer();
        QPainter p(this);
        // The opacity is applied to the finished image, so shadow, box and label fade as one. Set
        // while the parts are painted, it would let the shadow and the border show through one
        // another.
        p.setOpacity(kChipOpacity);
        p.drawImage(QPointF(0, 0), layer_);
    }

private:
    QImage paintLayer() const
    {
        // The image is allocated in device pixels and then told its ratio, so the painter below
        // works in logical units: at a ratio of 1.5 a 120 × 40 chip gets 180 × 60 pixels.
        QImage layer(size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(devicePixelRatioF());
        // A new QImage starts with undefined memory, so it has to be cleared before the shadow is
        // blended onto it.
        layer.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the image is returned; an image should not
            // be handed on while a painter is still active on it.
            QPainter p(&layer);
            p.setRenderHint(QPainter::Antialiasing, true);
            const QRectF box = boxRect();
            paintBoxShadow(p, box, BorderRadius::circular(kChipRadius), kChipShadow);
            p.setPen(QPen(QColor::fromRgba(scheme_[ColourRole::border]), 1));
            p.setBrush(QColor::fromRgba(scheme_[ColourRole::popover]));
            p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kChipRadius, kChipRadius);
            const QRectF icon(box.left() + 1 + kChipPadX, box.top(), kChipIcon, box.height());
            paintIconGlyph(p, icon, glyph_, kChipIcon, QColor::fromRgba(scheme_[ColourRole::popoverForeground]));
            TextStyle style = style_;
            style.colour = scheme_[ColourRole::popoverForeground];
            // What is left for the label is exactly its measured width. With the box at 0 the icon
            // ends at 21 and the text starts at 27; from a width of 36 + text, taking off border,
            // padding, icon edge and gap leaves text.
            paintTextLine(p, QRectF(icon.right() + kChipGap, box.top(), box.right() - 1 - kChipPadX - icon.right() - kChipGap,
                                    box.height()),
                          label_, style);
        }
        return layer;
    }

    std::string glyph_;
    QString label_;
    TextStyle style_;
    ColourScheme scheme_;
    QSizeF box_;
    QSize size_;
    int margin_ = 0;
    QImage layer_;
};

} // namespace

// State of one running row drag; the panel's `drag_` is null when there is none. The item is
// identified by key, and `row` is just where that item stands at present, corrected after a
// rebuild.
struct ExplorerPanel::RowDrag {
    std::string key;
    int row = 0;
    // Where in the row the pointer took it, so the chip keeps that offset.
    QPoint grabOffset;
    // In global coordinates and kept between moves, so the target can be worked out again when the
    // rows shift under a pointer that stands still.
    std::optional<QPoint> pointer;
    // The hovered list item (0 the root row) and what a drop there does.
    std::optional<int> hoverItem;
    // `accepted` decides whether a drop does anything; `target` alone does not, as it is also
    // filled for a refused collection. Accepted without a target means the root row, that is, no
    // parent collection.
    bool accepted = false;
    std::optional<std::string> target;
    // Guarded because the chip is a child of the overlay or window, which could be destroyed
    // before the drag ends.
    QPointer<DragChip> chip;
    std::unique_ptr<TimerHandle> timer;
};

// The painted row list: item 0 is the root row, items 1… the visible rows, then stripes to the bottom.
class ExplorerPanel::RowList : public QAbstractScrollArea {
public:
    explicit RowList(ExplorerPanel& panel) : QAbstractScrollArea(&panel), panel_(panel)
    {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // Without tracking, moves arrive just while a button is held and hovering would not light
        // a row.
        viewport()->setMouseTracking(true);
        viewport()->setAutoFillBackground(false);
        // Every pixel is painted (stripes to the bottom), which also lets a scroll move pixels.
        viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
        // Neither the area nor its viewport takes focus, so keys keep going to the panel, which
        // handles F2, Enter, Escape and Delete.
        setFocusPolicy(Qt::NoFocus);
        viewport()->setFocusPolicy(Qt::NoFocus);
    }

    int offset() const { return verticalScrollBar()->value(); }

    // The root row counts as one more row. Ten rows of 22 pixels make 11 × 22 = 242; in a viewport
    // 100 high the range is 0…142. When everything fits, the maximum is held at 0. It has to run
    // again after any change of row count, row height or viewport height.
    void updateRange()
    {
        const int h = panel_.rowHeight();
        const int content = (static_cast<int>(panel_.rows_.size()) + 1) * h;
        verticalScrollBar()->setPageStep(viewport()->height());
        verticalScrollBar()->setSingleStep(h);
        verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
    }

    // An index into the rows, not a list item, so the root row and the empty stripes leave it
    // unset.
    std::optional<int> hovered;

protected:
    void paintEvent(QPaintEvent* event) override { panel_.paintRows(*viewport(), event->rect()); }
    void resizeEvent(QResizeEvent* event) override
    {
        QAbstractScrollArea::resizeEvent(event);
        updateRange();
        panel_.placeRenameField();
    }
    void scrollContentsBy(int dx, int dy) override
    {
        // The painted rows move as pixels; only the strip that comes into view is painted. A widget over
        // the rows (the drag chip while the list scrolls under it) would make Qt paint every row again, so
        // the pixels on the chip's larger side move and only the rest is painted.
        QWidget* view = viewport();
        const QRect all = view->rect();
        const QWidget* chip = panel_.dragChip();
        const QRect over = chip && chip->isVisible() ? QRect(view->mapFromGlobal(chip->mapToGlobal(QPoint(0, 0))), chip->size()) & all
                                                     : QRect();
        // With no chip in the way the entire viewport is moved as pixels.
        if (over.isEmpty()) {
            view->scroll(dx, dy);
        } else {
            // The two full-width bands beside the chip. In a viewport 300 high with the chip at
            // 100…129, `above` is 100 high and `below` starts at 130 and is 170 high, so the lower
            // band is the one moved. The `+ 1` and the missing `- 1` follow from QRect's inclusive
            // bottom.
            const QRect above(all.left(), all.top(), all.width(), over.top() - all.top());
            const QRect below(all.left(), over.bottom() + 1, all.width(), all.bottom() - over.bottom());
            QRect moved = above.height() >= below.height() ? above : below;
            // A band no higher than the scroll distance has no pixels that would still be in view
            // after the move, so nothing is shifted and the whole viewport is painted.
            if (moved.height() > std::abs(dy))
                view->scroll(dx, dy, moved);
            else
                moved = QRect();
            view->update(QRegion(all) - moved);
        }
        // The rename field is a real widget over the painted rows. Scrolling a part of the
        // viewport does not carry child widgets along, so the field is put at its row's new place
        // here.
        panel_.placeRenameField();
    }
    // A running drag takes the moves first, then a held press may become a drag, and only
    // otherwise does the move count as hovering.
    void mouseMoveEvent(QMouseEvent* event) override
    {
        const QPoint p = event->position().toPoint();
        const QPoint global = event->globalPosition().toPoint();
        if (panel_.rowDragActive()) {
            panel_.moveRowDrag(global);
            return;
        }
        // The list keeps the press while the rows are built again: rows are painted, not widgets.
        if (pressed_ && event->buttons().testFlag(Qt::LeftButton) &&
            (p - pressed_->second).manhattanLength() >= QApplication::startDragDistance()) {
            // The press is taken out as the drag is tried, so a refused drag, for instance while
            // edits are locked, is not tried again at every following move.
            const auto [row, at] = *std::exchange(pressed_, std::nullopt);
            panel_.beginRowDrag(row, at, global);
            return;
        }
        setHovered(rowAt(p));
    }
    void leaveEvent(QEvent*) override { setHovered(std::nullopt); }
    void mousePressEvent(QMouseEvent* event) override { press(event); }
    // Qt sends this in place of the second press of a double click. It goes the same way as a
    // press, so that the panel's own click counter sees each one.
    void mouseDoubleClickEvent(QMouseEvent* event) override { press(event); }
    // A release of the left button ends any running drag with a drop; without one the call does
    // nothing.
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        event->accept();
        pressed_.reset();
        if (event->button() == Qt::LeftButton)
            panel_.endRowDrag(true);
    }

private:
    // Maps a viewport point to a row, or to nothing over the root row and the stripes below the
    // last row. With rows of 22, an offset of 44 and y = 30, item 74 / 22 = 3 is hit, which is row
    // 2. It also brings the rows up to date, which `press` relies on.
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
    // Tests the targets in order of precedence: right button, eye, chevron, then the row itself. A
    // hit on the eye or the chevron returns before the click is counted, so it neither selects nor
    // starts a rename or a drag.
    void press(QMouseEvent* event)
    {
        event->accept();
        const QPoint p = event->position().toPoint();
        const std::optional<int> row = rowAt(p);
        pressed_.reset();
        if (event->button() == Qt::RightButton && row) {
            panel_.showRowContextMenu(*row, event->globalPosition().toPoint());
            return;
        }
        if (event->button() != Qt::LeftButton)
            return;
        // The root row and the empty stripes just give the panel the keyboard. Taking the focus
        // also abandons a rename being typed.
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
        // A container whose collapse id is missing still swallows the press on its chevron cell.
        if (explorerRowIsContainer(map, r) && panel_.chevronCell(*row).contains(p)) {
            if (const std::optional<std::string> id = explorerCollapseId(map, r))
                panel_.toggleCollapsed(*id);
            return;
        }
        // Presses beside the field on the row being renamed are ignored; counting one would move
        // the focus to the panel and cancel the rename.
        if (panel_.renamingKey_ && *panel_.renamingKey_ == panel_.rowKey(*row))
            return;
        // One press arms both gestures: the click count starts now, and if the pointer travels far
        // enough beginRowDrag withdraws the pending click.
        pressed_ = std::make_pair(*row, p);
        panel_.countClick(*row, event->modifiers());
    }

    ExplorerPanel& panel_;
    // The row a left press went down on, and where: moved far enough, it becomes a row drag.
    std::optional<std::pair<int, QPoint>> pressed_;
};

// Builds the header and the list, then subscribes to the map, the selection, the geometry and the
// history. The listeners do little on the spot: a map change sets a flag and posts the work, while
// selection and visibility changes need a repaint but no new rows.
ExplorerPanel::ExplorerPanel(Services services, std::function<void(const std::string&)> openScript, QWidget* parent)
    : KitWidget(parent), services_(services), openScript_(std::move(openScript)), clicks_(std::make_unique<Clicks>())
{
    setFocusPolicy(Qt::ClickFocus);
    // The same button opens and closes, depending on whether a menu exists.
    add_ = new IconButton("plus", [this] { addMenu_ ? closeAddMenu() : openAddMenu(); },
                          IconButton::Options(ButtonVariance::outline, 1.0, ButtonDensity::compactDensity()), this);
    search_ = new TextField(QString(), this);
    search_->setPlaceholder(QStringLiteral("Search"));
    search_->setFeatures({InputFeature::leading([] { return new IconLabel("search"); })});
    connect(search_, &TextField::textChanged, this, [this](const QString& text) { setQuery(text); });
    // The filter lets the panel recognise the keys that belong to its text fields; see
    // eventFilter.
    if (search_->lineEdit())
        search_->lineEdit()->installEventFilter(this);
    list_ = new RowList(*this);
    // A child of the viewport, not of the panel, so it is placed in row coordinates and clipped
    // where the rows are.
    rename_ = new TextField(QString(), list_->viewport());
    rename_->hide();
    rename_->setOnSubmitted([this](const QString&) { commitRename(); });
    if (QLineEdit* line = rename_->lineEdit())
        line->installEventFilter(this);

    // The map may report many changes in one turn. They collapse into one flag here, and the rows
    // are compared once, later.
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
    // The assistant's turn is about to own the map: a rename being typed lands first; then the rows take
    // no edits until the turn is over (selecting them still works).
    editLockClosing_ = services_.history.beforeEditLock().addListener([this] {
        if (renamingKey_)
            commitRename();
        endRowDrag(false);
        closeAddMenu();
    });
    // The context menu's entries were enabled or disabled when it was built, so a menu that is
    // open when the lock changes is discarded rather than left with outdated entries.
    editLockChanges_ = services_.history.editLockChanges().addListener([this] {
        add_->setEnabled(services_.history.acceptsEdits());
        if (contextMenu_)
            contextMenu_->deleteLater();
    });
    add_->setEnabled(services_.history.acceptsEdits());
    // Until a file name is set from outside, showEvent looks for a window scope to take it from.
    followsScope_ = true;
}

// Runs while the child widgets still exist, which the calls need: ending a drag repaints the list
// and closing the add menu restyles the button. Posted work and timers hold a weak pointer to
// `alive_` and do nothing once it has gone.
ExplorerPanel::~ExplorerPanel()
{
    *alive_ = false;
    endRowDrag(false);
    closeAddMenu();
    if (contextMenu_)
        contextMenu_->deleteLater();
}

// A scheduler handed in with the services takes precedence over the Qt one, so all of the panel's
// delays and posts can be driven from outside.
Scheduler& ExplorerPanel::scheduler() const { return services_.scheduler ? *services_.scheduler : qtScheduler(); }

// Setting a name, even the one already shown, stops a panel that has not yet found a window scope
// from looking for one.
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

// The unit of painting, hit testing and scrolling alike; all of them divide or multiply by this
// same truncated integer, so they agree on where a row begins. Before a theme is available the
// compact density stands in.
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
    // Ten changes in one turn post a single rebuild. The flag is cleared just before the work, so
    // a change made from then on can post the next one.
    rebuildPosted_ = true;
    scheduler().post([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired())
            return;
        rebuildPosted_ = false;
        bringRowsUpToDate();
    });
}

// Takes the cheaper way first. If the map alone changed and the snapshot can follow it, the rows
// are kept and repainted; a dirty filter, a missing snapshot or a visible difference leads to
// rebuildNow. With no flag set it does nothing.
void ExplorerPanel::bringRowsUpToDate()
{
    if (mapChanged_ && !rowsDirty_ && snapshot_) {
        bool linesChanged = false;
        if (snapshot_->follow(services_.map, linesChanged)) {
            mapChanged_ = false;
            // A changed line record can alter how rows are labelled without changing which rows
            // there are, so just the index is made again.
            if (linesChanged)
                lines_ = explorerLineIndex(services_.map);
            list_->viewport()->update();
            return;
        }
    }
    if (mapChanged_ || rowsDirty_ || !snapshot_)
        rebuildNow();
}

// Flattens the tree from scratch and then repairs what depended on the old positions: a running
// drag, the scroll range and the rename field.
void ExplorerPanel::rebuildNow()
{
    ++builds_;
    rows_ = flattenExplorerTree(services_.map, filter_);
    lines_ = explorerLineIndex(services_.map);
    snapshot_ = std::make_unique<Snapshot>(services_.map);
    // Both flags must be down before the drag is looked up below: indexOfKey asks for visibleRows,
    // which would enter the rebuild again while a flag is still set.
    mapChanged_ = false;
    rowsDirty_ = false;
    if (drag_) {
        // The dragged item keeps its place in the drag; a drag whose item went ends without a drop.
        if (const std::optional<int> at = indexOfKey(drag_->key)) {
            drag_->row = *at;
            // updateDropTarget returns early when the hovered item number is unchanged, yet after
            // a rebuild the same number may stand for another row. Clearing it forces a fresh
            // decision.
            drag_->hoverItem.reset();
            updateDropTarget();
        } else {
            endRowDrag(false);
        }
    }
    // The range comes before the field, since a shorter list can clamp the scroll offset and
    // thereby move the rows the field is placed by.
    list_->updateRange();
    placeRenameField();
    list_->viewport()->update();
}

// May rebuild the rows before returning them, so a reference to a single row taken earlier can be
// invalid after this call. Code that needs a row across such a call copies it or keeps its key.
const ExplorerRows& ExplorerPanel::visibleRows()
{
    if (mapChanged_ || rowsDirty_ || !snapshot_)
        bringRowsUpToDate();
    return rows_;
}

// Gives an empty key for an index outside the rows; indexOfKey in turn finds nothing for an empty
// key.
std::string ExplorerPanel::rowKey(int index)
{
    const ExplorerRows& rows = visibleRows();
    if (index < 0 || index >= static_cast<int>(rows.size()))
        return {};
    return explorerRowKey(services_.map, rows.rows[static_cast<std::size_t>(index)]);
}

void ExplorerPanel::setQuery(const QString& text)
{
    // Lower-cased before the comparison, so changing "Ab" to "AB" leaves the query at "ab" and
    // triggers no rebuild.
    const std::string query = text.toLower().toStdString();
    if (query == filter_.query)
        return;
    filter_.query = query;
    rowsDirty_ = true;
    scheduleRebuild();
}

// erase reports how many ids it removed: none means the container was expanded, and then the id is
// inserted to collapse it.
void ExplorerPanel::toggleCollapsed(const std::string& collapseId)
{
    if (!filter_.collapsedIds.erase(collapseId))
        filter_.collapsedIds.insert(collapseId);
    rowsDirty_ = true;
    scheduleRebuild();
}

// Catches up on what was skipped while hidden. The scope is looked for here because the panel may
// not have been placed in its window when it was constructed; if none is found, the next showing
// tries again.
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

void ExplorerPanel::hideEvent(QHideEvent* event)
{
    // A hidden panel keeps no drag and no menu of its own open.
    endRowDrag(false);
    closeAddMenu();
    KitWidget::hideEvent(event);
}

// The add button is a square at the left of the header, and the search field is centred in what
// remains. If that room is narrower than kSearchWidth the field fills it and its side margin
// becomes 0. Negative sizes are held at 0.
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

// In viewport coordinates, with one row's height added for the root row: row 2 at height 22 and
// offset 30 starts at 3 × 22 - 30 = 36. An index of -1 gives the root row, which the drop
// highlight makes use of.
QRect ExplorerPanel::rowRect(int index) const
{
    const int h = rowHeight();
    return {0, (index + 1) * h - list_->offset(), list_->viewport()->width(), h};
}

// QRect::right() is the last pixel inside, hence the `+ 1`. The cell must lie where paintRows
// draws the eye, since presses are tested against this rectangle and not against what was painted.
QRect ExplorerPanel::eyeCell(int index) const
{
    const QRect row = rowRect(index);
    const int trailing = static_cast<int>(maybeTheme() ? theme().density().treeRowInsetEnd : 10);
    return {row.right() + 1 - trailing - kEyeWidth, row.top(), kEyeWidth, row.height()};
}

// Moves right with the row's depth. An index outside the rows is treated as depth 1 instead of
// being read.
QRect ExplorerPanel::chevronCell(int index) const
{
    const QRect row = rowRect(index);
    const int leading = static_cast<int>(maybeTheme() ? theme().density().treeRowInsetStart : 4);
    const int depth = index >= 0 && index < static_cast<int>(rows_.size()) ? rows_.rows[std::size_t(index)].depth : 1;
    return {leading + depth * kIndentPerDepth, row.top(), kCell, row.height()};
}

// Covers the room between the icon and the kind tag, and is where the rename field goes. The left
// edge adds up the chevron cell, a gap, the icon cell and another gap, the same parts that precede
// the label in paintRows; a panel too narrow for a label gives width 0.
QRect ExplorerPanel::labelCell(int index) const
{
    const QRect chevron = chevronCell(index);
    const int left = chevron.right() + 1 + kIconGap + kCell + kIconGap;
    const int right = eyeCell(index).left() - kKindTagWidth;
    return {left, chevron.top(), std::max(0, right - left), chevron.height()};
}

// Paints the list items that touch the dirty rectangle, each from the back to the front: stripe,
// drop or selection box, guides, chevron, icon, label, tag and eye.
void ExplorerPanel::paintRows(QWidget& viewport, const QRect& dirty)
{
    // Painting reads map records by the positions stored in the rows. A repaint can arrive before
    // the posted rebuild, and then those positions could be out of date.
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

    const std::optional<int> draggedRowIndex = draggedRow();
    // -2 stands for "none" because -1 is already a valid value: item 0, the root row, has index -1
    // in the comparisons below.
    const int dragged = draggedRowIndex.value_or(-2);
    const int dropRow = dropHighlightRow().value_or(-2);
    QPainter p(&viewport);
    p.setClipRect(dirty);
    // Converts pixels to items. With rows of 22, an offset of 50 and a dirty strip from 10 to 59,
    // items 60 / 22 = 2 to 109 / 22 = 4 are painted.
    const int first = std::max(0, (dirty.top() + offset) / h);
    const int last = (dirty.bottom() + offset) / h;
    for (int item = first; item <= last; ++item) {
        const QRect rowBox(0, item * h - offset, width, h);
        // The previous turn of the loop may have left the dragged row's lower opacity set. The
        // stripe has to be opaque, because the viewport promises Qt to cover every pixel itself.
        // Its shade depends on the item number, not the screen position, so it scrolls along with
        // the row.
        p.setOpacity(1.0);
        p.fillRect(rowBox, QColor::fromRgba(scheme[item % 2 == 0 ? ColourRole::sidePanel : ColourRole::sidePanelAlt]));
        p.setOpacity(item - 1 == dragged ? kDraggedOpacity : 1.0);
        if (item - 1 == dropRow && item - 1 != dragged)
            paintDropHighlight(p, rowBox, scheme);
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
        // Items past the last row get their stripe and nothing else.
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
        // A biarc is selected through the same id set as segments but hidden through its own set.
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
        // Hovering is not shown during a drag, where the drop highlight marks the row under the
        // pointer instead.
        const bool hovered = list_->hovered == index && !draggedRowIndex;
        if ((selected || hovered) && index != dropRow) {
            const QRectF box = QRectF(rowBox).adjusted(2, 2, -2, -2);
            p.setRenderHint(QPainter::Antialiasing, true);
            if (selected) {
                p.setBrush(withAlpha(scheme[ColourRole::primary], 0.14));
                // The outline is moved in by half its 0.8 width, so the stroke stays inside the
                // box instead of spilling over its edge.
                QPen pen(QColor::fromRgba(selectionBorderColor(scheme[ColourRole::primary])), 0.8);
                p.setPen(pen);
                p.drawRoundedRect(box.adjusted(0.4, 0.4, -0.4, -0.4), 3, 3);
            } else {
                p.setPen(Qt::NoPen);
                p.setBrush(QColor::fromRgba(scheme[ColourRole::listRowHighlight]));
                p.drawRoundedRect(box, 3, 3);
            }
            // The guides are 1-pixel fills and would blur with antialiasing on.
            p.setRenderHint(QPainter::Antialiasing, false);
        }
        // Guides: 1-pixel lines through the column centres.
        const int mid = rowBox.top() + h / 2;
        auto vertical = [&](int column, int top, int bottom) {
            p.fillRect(QRect(x0 + column * kCell + kCell / 2, top, 1, bottom - top), guide);
        };
        // Draws the lines coming down from the ancestors. The columns from guideColumns run
        // through the full height; the line in the column just left of the row ends at mid-height
        // when the row is the last one and `parentHasNext` is not set.
        if (row.depth > 1) {
            for (const std::uint16_t c : rows_.guideColumns(row))
                vertical(c, rowBox.top(), rowBox.bottom() + 1);
            vertical(row.depth - 1, rowBox.top(), row.isLast && !row.parentHasNext ? mid : rowBox.bottom() + 1);
        }
        const bool container = explorerRowIsContainer(map, row);
        const std::optional<std::string> collapseId = container ? explorerCollapseId(map, row) : std::nullopt;
        // A container without a collapse id cannot be folded and is drawn as expanded.
        const bool expanded = !collapseId || !filter_.collapsedIds.contains(*collapseId);
        if (container) {
            paintIconGlyph(p, cell(row.depth), expanded ? "chevron-down" : "chevron-right", 12, muted);
        } else {
            // A leaf has no chevron, so its column carries the connector: a vertical line, ending
            // half-way for the last sibling, and a stub from the centre to the column's right
            // edge. The stub's width is the cell minus its truncated half, so a cell of odd width
            // leaves no gap.
            vertical(row.depth, rowBox.top(), row.isLast ? mid : rowBox.bottom() + 1);
            p.fillRect(QRect(x0 + row.depth * kCell + kCell / 2, mid, kCell - kCell / 2, 1), guide);
        }
        const QRectF iconBox(x0 + (row.depth + 1) * kCell + kIconGap, rowBox.top(), kCell, h);
        paintIconGlyph(p, iconBox, explorerRowIcon(map, row, expanded), 12,
                       hidden ? withAlpha(scheme[ColourRole::mutedForeground], 0.35) : content);
        // The key is built just while a rename is open, which saves making a string for each
        // painted row the rest of the time.
        const std::string key = renamingKey_ ? explorerRowKey(map, row) : std::string();
        if (!renamingKey_ || *renamingKey_ != key) {
            TextStyle label = base;
            // Hidden outranks selected: a hidden row stays dim even when it is selected.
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
        // A hidden row keeps its eye in view as a sign of its state; a shown row gets one while
        // hovered.
        if (hovered || hidden) {
            const QRectF eye(tagBox.right(), rowBox.top(), kEyeWidth, h);
            paintIconGlyph(p, eye, hidden ? "eye-off" : "eye", 11,
                           withAlpha(scheme[ColourRole::mutedForeground], hidden ? 0.45 : 0.6));
        }
    }
}

// The index is not checked, so it has to name an existing row; `press` passes one that rowAt has
// just found. Nothing happens while edits are locked.
void ExplorerPanel::toggleVisibility(int index)
{
    if (!services_.history.acceptsEdits())
        return;
    // Row and id are copied, so they do not depend on what the listeners of the toggle do to the
    // rows or records.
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

// Tells single, double and triple clicks apart by waiting. Each click cancels the row's timer and
// starts it again, and when kMultiClickMillis pass without another click, fireClick acts on the
// count: 1 selects, 2 opens a script or renames anything else. The third click does not wait and
// renames at once, scripts included.
void ExplorerPanel::countClick(int index, Qt::KeyboardModifiers modifiers)
{
    setFocus(Qt::MouseFocusReason);
    const std::string key = rowKey(index);
    Clicks::Pending& pending = clicks_->byKey[key];
    if (pending.timer)
        pending.timer->cancel();
    // Overwritten by each click, so the modifiers held at the last one decide.
    pending.meta = modifiers.testFlag(Qt::ControlModifier) || modifiers.testFlag(Qt::MetaModifier);
    pending.shift = modifiers.testFlag(Qt::ShiftModifier);
    if (++pending.count >= 3) {
        // The entry goes before the rename starts, so the next click on this row begins again at
        // 1. `pending` refers into the map and must not be used after this.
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
    // Copied out without the timer and removed before acting, so a click made from here on starts
    // a new count.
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

// Finds where an item stands now. "s:abc" is split into the letter s and the id abc and matched
// against the rows in order; an item that was deleted, filtered out or lies in a collapsed
// container gives nothing. The letters must match those explorerRowKey writes: segments and biarcs
// share 'g', canvas objects and prefab instances share 'i'.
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

// Selects the script first, so the callback already finds it selected. The callback is optional.
void ExplorerPanel::openScript(const std::string& id)
{
    services_.selection.selectScript(id);
    if (openScript_)
        openScript_(id);
}

// Applies one settled click to the selection. It also moves the anchor from which a later shift
// click spans its range, except when the click was itself such a shift click.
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
    // While something waits for an object to be picked, a click answers that request and does not
    // select. A script row completes a "script" request and a prefab row a "prefab" one; any other
    // row cancels it.
    if (const std::optional<std::string> target = selection.objectPickTarget()) {
        anchorIndex_ = index;
        if ((*target == "script" && row.kind == Kind::script) || (*target == "prefab" && row.kind == Kind::prefab))
            selection.completeObjectPick(id);
        else
            selection.cancelObjectPick();
        return;
    }
    // These kinds are selected one at a time, so modifiers are ignored. Stations, segments and
    // biarcs go on to the range and toggle rules below.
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
    // Starts from the present selection, so the range is added to it. With the anchor at 2 and a
    // click on 5, the stations, segments and biarcs in rows 2 to 5 join and the other kinds
    // between them are skipped. The anchor stays at 2, so the next shift click spans from there
    // again. Shift outranks the toggle modifier.
    if (shift && anchorIndex_) {
        IdSet::Set stations = selection.selectedStationIds().set();
        IdSet::Set segments = selection.selectedSegmentIds().set();
        const int from = std::min(*anchorIndex_, index);
        // The anchor is a plain index that a collapse or a search may have left beyond the last
        // row, so the upper end is limited to the rows there are.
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

// Opens the rename field on an item by key, whether or not its row is there yet. Nothing reaches
// the map before commitRename.
void ExplorerPanel::startRename(const std::string& key, const std::string& name)
{
    if (!services_.history.acceptsEdits())
        return;
    renamingKey_ = key;
    const QString text = QString::fromStdString(name);
    // The two numbers select the text from its start to its end, so typing replaces the old name.
    rename_->setValue({text, 0, static_cast<int>(text.size())});
    placeRenameField();
    list_->viewport()->update();
    // Focus has to wait for a later turn. Right after an item was added the rows may still lack
    // it, and the field is not shown before they are rebuilt. If the rename has ended by then or
    // the field has no place, focus is left alone.
    scheduler().post([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired() || !renamingKey_ || !rename_->isVisible())
            return;
        rename_->requestFocus();
        if (QLineEdit* line = rename_->lineEdit())
            line->selectAll();
    });
}

// Puts the field over its row's label and is called after whatever can move that row: scrolling,
// resizing, a rebuild.
void ExplorerPanel::placeRenameField()
{
    if (!rename_)
        return;
    // The row is looked up just when the rows are current. Otherwise indexOfKey would set off a
    // rebuild from inside a mere placement; the rebuild that is due calls this method again
    // anyway.
    const std::optional<int> index =
        renamingKey_ && !rowsDirty_ && !mapChanged_ && snapshot_ ? indexOfKey(*renamingKey_) : std::nullopt;
    // If the rename goes on but its row cannot be found, the field is left as it is. Hiding it
    // would take its focus, and losing the focus cancels the rename.
    if (!index) {
        if (!renamingKey_)
            rename_->hide();
        return;
    }
    const QRect label = labelCell(*index);
    // Centred in the row: a field 18 high in a row of 22 starts 2 pixels down.
    const int fieldHeight = std::min(label.height(), rename_->sizeHint().height());
    rename_->setGeometry(label.left(), label.top() + (label.height() - fieldHeight) / 2, label.width(), fieldHeight);
    rename_->show();
}

// Picks one item to rename from the selection. The first rule that matches wins: a single prefab
// instance, the selected prefab, the collection, a single station, a single segment or biarc,
// another single canvas object, and last the script.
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
    // Stations and segments must not be mixed: one station together with one segment names no
    // single item, so neither rule applies.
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

// Writes the typed name to the item the key names, as a history command. An item that is gone from
// the map by now is passed over for stations, segments and objects, whose positions are looked up
// here.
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
    // Stations, segments and canvas objects are renamed by position, the other three by id. The
    // actions capture local variables by reference and so rely on executeKind running them before
    // it returns.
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

// Drops the typed text. The key is cleared before the field is hidden, so the focus loss caused by
// hiding does not lead back into this method.
void ExplorerPanel::cancelRename()
{
    if (!renamingKey_)
        return;
    renamingKey_.reset();
    // Read before hiding, which would change the answer. The panel takes the focus just when the
    // field had it; if another widget has taken it, it keeps it.
    const bool hadFocus = rename_->hasFocusedEditor();
    rename_->hide();
    if (hadFocus)
        setFocus(Qt::OtherFocusReason);
    list_->viewport()->update();
}

// True while the cursor is in the search or the rename field, where Enter, F2, Backspace and
// Delete are part of text editing.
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
            // Remembered by address as a mark for keyPressEvent and not read through later. The
            // queued call clears it once this key has been delivered, so a later event at the same
            // address is not mistaken for it.
            fieldKey_ = event;
            QMetaObject::invokeMethod(this, [this] { fieldKey_ = nullptr; }, Qt::QueuedConnection);
        }
    }
    if (rename_ && watched == rename_->lineEdit()) {
        // Consumed here, so that the same Escape does not go on to the panel and cancel an object
        // pick as well.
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

// Handles the panel's own keys and leaves the rest to the base class. Keys of the text fields are
// accepted first, which stops them here: otherwise the Enter that commits a rename would at once
// open the next one.
void ExplorerPanel::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // Keys typed in the search or rename field are the field's, even those it lets through.
    if (event == fieldKey_ ||
        (focusInOwnField() && (isEnter(key) || key == Qt::Key_F2 || key == Qt::Key_Backspace || key == Qt::Key_Delete))) {
        event->accept();
        return;
    }
    // If nothing the panel can delete is selected, the key falls through to the base class at the
    // end.
    if ((key == Qt::Key_Delete || key == Qt::Key_Backspace) && offerPanelKey(*event))
        return;
    if (key == Qt::Key_F2 || isEnter(key)) {
        if (!renamingKey_) {
            tryStartRenameFromF2();
            event->accept();
            return;
        }
    } else if (key == Qt::Key_Escape) {
        // Escape undoes one thing at a time, the open rename before the pending pick; with
        // neither, it is passed on.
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

// ---- Row menu

QWidget* ExplorerPanel::contextMenu() const
{
    // A closed menu is hidden at once and deleted on a later turn.
    return contextMenu_ && !contextMenu_->isHidden() ? contextMenu_.data() : nullptr;
}

// Brings the selection in line with the row before its menu opens. A station, segment, biarc or
// object that is already part of a selection leaves that selection whole, so a menu opened on one
// of three selected stations still concerns all three; one outside it is selected instead. The
// caller must have the rows up to date.
void ExplorerPanel::selectForMenu(int index)
{
    const MapDataProvider& map = services_.map;
    SelectionProvider& selection = services_.selection;
    const ExplorerRow& row = rows_.rows[static_cast<std::size_t>(index)];
    const std::string& id = explorerRowId(map, row);
    switch (row.kind) {
    case Kind::collection:
        return selection.selectCollection(id);
    case Kind::station:
        if (!selection.selectedStationIds().contains(id))
            selection.selectStation(id);
        return;
    case Kind::segment:
    case Kind::biarc:
        if (!selection.selectedSegmentIds().contains(id))
            selection.selectSegment(id);
        return;
    case Kind::object:
    case Kind::instance:
        if (!selection.selectedImageIds().contains(id))
            selection.selectImage(id);
        return;
    case Kind::script:
        if (selection.selectedScriptId() != id)
            selection.selectScript(id);
        return;
    case Kind::prefab:
        if (selection.selectedPrefabId() != id)
            selection.selectPrefab(id);
        return;
    }
}

// Selects the row, then builds its menu. The selection comes first because the delete entry works
// on what is selected rather than on the row.
void ExplorerPanel::showRowContextMenu(int index, QPoint globalPosition)
{
    setFocus(Qt::OtherFocusReason);
    if (index < 0 || index >= static_cast<int>(visibleRows().size()))
        return;
    selectForMenu(index);
    const MapDataProvider& map = services_.map;
    // The entries run at some later time, so everything they need is copied here: the row, its key
    // and its name. They reach the panel through a guarded pointer and do nothing if it has gone.
    const ExplorerRow row = rows_.rows[static_cast<std::size_t>(index)];
    const RowItem item = rowItem(map, row);
    const std::string key = explorerRowKey(map, row);
    const std::string name = explorerRowName(map, row);
    const QString word = kindWord(map, row);
    const QPointer<ExplorerPanel> self(this);
    // Every entry edits the map: all are off while the assistant's turn owns it.
    const bool editable = services_.history.acceptsEdits();

    std::vector<MenuItem> items;
    items.push_back(menuButton(QStringLiteral("Rename"), [self, key, name] {
        if (self)
            self->startRename(key, name);
    }, {}, editable));
    if (row.kind == Kind::collection)
        items.push_back(menuButton(QStringLiteral("Convert to Prefab"), [self, id = item.id] {
            if (self)
                self->convertCollectionToPrefab(id);
        }, {}, editable));
    if (row.kind != Kind::script)
        items.push_back(menuButton((itemHidden(services_.geometry, item) ? QStringLiteral("Show ") : QStringLiteral("Hide ")) + word,
                                   [self, item] {
                                       if (!self)
                                           return;
                                       GeometryProvider& geometry = self->services_.geometry;
                                       // One command kind serves every sort of row. The toggle
                                       // reads the state at the time of the click, while the
                                       // "Show" or "Hide" in the label comes from the time the
                                       // menu was built.
                                       self->services_.history.executeKind(CommandKind::toggleSegmentVisibility,
                                                                           [&geometry, &item] { toggleHidden(geometry, item); });
                                   }, {}, editable));
    items.push_back(MenuDivider{});
    items.push_back(menuButton(QStringLiteral("Delete ") + word, [self, item] {
        if (!self)
            return;
        switch (item.kind) {
        case Kind::collection:
            // The menu opened it.
            return self->deleteSelectedCollection();
        case Kind::script:
            return self->deleteSelectedScript();
        case Kind::prefab:
            return self->deleteSelectedPrefab();
        case Kind::instance:
            return self->deleteSelectedPrefabInstance();
        // Stations, segments, biarcs and plain objects are deleted through the current selection
        // as a whole, not just the row that was clicked.
        default: {
            Services& s = self->services_;
            s.history.executeKind(CommandKind::deleteObjects,
                                  [&s] { s.map.deleteSelectedObjects(s.geometry, s.selection); });
            return;
        }
        }
    }, {}, editable));
    // An earlier menu is given up before the pointer to it is overwritten. Deletion waits for a
    // later turn because this may run while that menu is still handling an event.
    if (contextMenu_)
        contextMenu_->deleteLater();
    contextMenu_ = showContextMenu(this, globalPosition, std::move(items), [] {});
}

// ---- Conversion and deletion

void ExplorerPanel::convertCollectionToPrefab(const std::string& collectionId)
{
    MapDataProvider& map = services_.map;
    // A collection that is already a prefab's master is left alone.
    if (map.collectionIsPrefabMaster(collectionId))
        return;
    GeometryProvider& geometry = services_.geometry;
    std::string prefabId;
    services_.history.executeKind(CommandKind::updateHierarchy, [&] {
        // Adding the prefab and hiding its collection belong to one command. The test before the
        // toggle matters, since toggling a collection that is already hidden would show it.
        prefabId = map.addPrefab(collectionId);
        if (!geometry.hiddenCollectionIds.contains(collectionId))
            geometry.toggleCollectionVisibility(collectionId);
    });
    // An empty id means no prefab was made, so there is nothing to select or rename.
    if (prefabId.empty())
        return;
    services_.selection.selectPrefab(prefabId);
    const std::string* name = nameById(map.prefabs, prefabId);
    startRename("p:" + prefabId, name ? *name : std::string());
}

void ExplorerPanel::deleteSelectedCollection()
{
    // The id is copied, as deleting the collection may change the selection it came from.
    const std::optional<std::string> id = services_.selection.selectedCollectionId();
    if (!id)
        return;
    MapDataProvider& map = services_.map;
    services_.history.executeKind(CommandKind::updateHierarchy, [&map, &id] { map.deleteCollection(*id); });
    services_.selection.closeCollection();
}

void ExplorerPanel::deleteSelectedScript()
{
    const std::optional<std::string> id = services_.selection.selectedScriptId();
    if (!id)
        return;
    MapDataProvider& map = services_.map;
    // The selection is closed just when the map reports a deletion; if it refuses, the script
    // stays selected.
    bool deleted = false;
    services_.history.executeKind(CommandKind::updateHierarchy, [&] { deleted = map.deleteScript(*id); });
    if (deleted)
        services_.selection.closeScript();
}

void ExplorerPanel::deleteSelectedPrefab()
{
    const std::optional<std::string> id = services_.selection.selectedPrefabId();
    if (!id)
        return;
    MapDataProvider& map = services_.map;
    bool deleted = false;
    services_.history.executeKind(CommandKind::updateHierarchy, [&] { deleted = map.deletePrefab(*id); });
    if (deleted)
        services_.selection.closePrefab();
}

// Tells whether the selected canvas objects include at least one prefab instance, which is what
// lets the Delete key act on them here.
bool ExplorerPanel::selectionHasPrefabInstance() const
{
    const IdSet images = services_.selection.selectedImageIds();
    if (images.empty())
        return false;
    for (const CanvasObjectPtr& object : services_.map.canvasObjects)
        if (object->kind() == CanvasObjectKind::prefabInstance && images.contains(object->id))
            return true;
    return false;
}

void ExplorerPanel::deleteSelectedPrefabInstance()
{
    MapDataProvider& map = services_.map;
    const IdSet images = services_.selection.selectedImageIds();
    // The ids are collected first, because each deletion changes the list being walked. All of
    // them then go in one command.
    std::vector<std::string> doomed;
    for (const CanvasObjectPtr& object : map.canvasObjects)
        if (object->kind() == CanvasObjectKind::prefabInstance && images.contains(object->id))
            doomed.push_back(object->id);
    if (doomed.empty())
        return;
    GeometryProvider& geometry = services_.geometry;
    services_.history.executeKind(CommandKind::updateHierarchy, [&] {
        for (const std::string& id : doomed)
            map.deletePrefabInstance(id, geometry);
    });
    services_.selection.clearSelection();
}

// Deletes what is selected in answer to Delete or Backspace and reports whether it did. The first
// match wins, in the order collection, script, prefab, prefab instances. For plain stations,
// segments and objects it returns false with the event untouched, so another handler can take the
// key.
bool ExplorerPanel::offerPanelKey(QKeyEvent& event)
{
    // The type is tested too, as Qt delivers other events of this class, such as a key release or
    // a shortcut override, that must not delete anything.
    if (event.type() != QEvent::KeyPress || (event.key() != Qt::Key_Delete && event.key() != Qt::Key_Backspace))
        return false;
    if (renamingKey_ || focusInOwnField() || !services_.history.acceptsEdits())
        return false;
    const SelectionProvider& selection = services_.selection;
    if (selection.selectedCollectionId())
        deleteSelectedCollection();
    else if (selection.selectedScriptId())
        deleteSelectedScript();
    else if (selection.selectedPrefabId())
        deleteSelectedPrefab();
    else if (selectionHasPrefabInstance())
        deleteSelectedPrefabInstance();
    else
        return false;
    event.accept();
    return true;
}

// ---- Add menu

QWidget* ExplorerPanel::addMenu() const { return addMenu_.data(); }

// Does nothing if a menu is open, edits are locked or there is no overlay to put it in.
void ExplorerPanel::openAddMenu()
{
    if (addMenu_ || !services_.history.acceptsEdits())
        return;
    RootOverlay* overlay = RootOverlay::of(this);
    if (!overlay)
        return;
    const QPointer<ExplorerPanel> self(this);
    // Makes a menu action from one of the add methods: it adds the item, then closes the menu. The
    // guard covers a panel destroyed while the menu was open.
    const auto then = [self](void (ExplorerPanel::*add)()) {
        return [self, add] {
            if (!self)
                return;
            (self->*add)();
            self->closeAddMenu();
        };
    };
    std::vector<MenuItem> items{
        menuButton(QStringLiteral("Add Collection"), then(&ExplorerPanel::addCollection), "folder"),
        menuButton(QStringLiteral("Add Script"), then(&ExplorerPanel::addScript), "file-code"),
        menuButton(QStringLiteral("Add Prefab Instance"), then(&ExplorerPanel::addPrefabInstance), "copy"),
    };
    MenuGroup::Options options;
    options.onDismiss = [self] {
        if (self)
            self->closeAddMenu();
    };
    auto* menu = new MenuGroup(std::move(items), options);
    overlay->insert(menu, RootOverlay::EntrySize::content);
    // The menu needs its final size before it is placed.
    menu->adjustSize();
    Alignment target = Alignment::bottomLeft();
    Alignment follower = Alignment::topLeft();
    QPointF offset(0, kAddMenuGap);
    auto* link = new LayerLink(menu);
    link->setTarget(add_);
    // By default the menu's top left corner hangs kAddMenuGap below the button's bottom left. When
    // the button's place in the overlay is known, the resolved placement replaces all three values
    // together, as anchors and offset belong to one another.
    if (const auto anchor = link->targetRectIn(overlay); anchor && overlay->width() > 0) {
        const PopoverPlacement placement =
            resolvePopoverPlacement(QRectF(overlay->rect()), QSizeF(0, 0), QRectF(*anchor), kAddMenuGap);
        target = placement.targetAnchor;
        follower = placement.followerAnchor;
        offset = placement.offset;
    }
    new LayerFollower(link, menu, target, follower, offset);
    // A press anywhere but the menu and the button closes it and still reaches what it hit.
    new TapRegion(menu, menu, options.onDismiss);
    // Counts the button as part of the menu. Otherwise a press on it would close the menu and its
    // click would then open it again.
    new TapRegion(add_, menu);
    menu->show();
    addMenu_ = menu;
    // The button stays highlighted while the menu is open; closeAddMenu restores the outline.
    add_->setStyle(ButtonStyle(ButtonVariance::primary, 1.0, ButtonDensity::compactDensity()));
}

void ExplorerPanel::closeAddMenu()
{
    if (!addMenu_)
        return;
    QWidget* menu = addMenu_;
    // Cleared before anything is torn down, so a second call during the closing returns at once.
    // The region attached to the button is a child of the button and not of the menu, so it has to
    // be removed separately or one more would stay with each opening.
    addMenu_ = nullptr;
    // Later: a press outside may be closing the menu from inside the regions' own filter.
    for (TapRegion* region : add_->findChildren<TapRegion*>(Qt::FindDirectChildrenOnly))
        region->deleteLater();
    menu->hide();
    menu->deleteLater();
    add_->setStyle(ButtonStyle(ButtonVariance::outline, 1.0, ButtonDensity::compactDensity()));
}

// Shared course of the three add entries: create the item in a command, select it and open its
// name for editing. `add` returns the new id, or an empty string when nothing was made, and then
// nothing else happens. The prefix has to be the letter row keys use for this kind, as the rename
// finds the row by it.
void ExplorerPanel::addItem(const std::function<std::string()>& add, char prefix)
{
    std::string id;
    services_.history.executeKind(CommandKind::updateHierarchy, [&] { id = add(); });
    if (id.empty())
        return;
    const MapDataProvider& map = services_.map;
    SelectionProvider& selection = services_.selection;
    const std::string* name = nullptr;
    switch (prefix) {
    case 'c':
        name = nameById(map.collections, id);
        selection.selectCollection(id);
        break;
    case 'x':
        name = nameById(map.scripts, id);
        selection.selectScript(id);
        break;
    default:
        name = nameById(map.canvasObjects, id);
        selection.selectImage(id);
        break;
    }
    startRename(std::string(1, prefix) + ":" + id, name ? *name : std::string());
}

// The new collection goes into the selected one, or to the top level when none is selected.
void ExplorerPanel::addCollection()
{
    MapDataProvider& map = services_.map;
    const std::optional<std::string> parent = services_.selection.selectedCollectionId();
    addItem([&map, &parent] { return map.addCollection(parent); }, 'c');
}

void ExplorerPanel::addScript()
{
    MapDataProvider& map = services_.map;
    const std::optional<std::string> parent = services_.selection.selectedCollectionId();
    addItem([&map, &parent] { return map.addScript(parent, {}); }, 'x');
}

void ExplorerPanel::addPrefabInstance()
{
    MapDataProvider& map = services_.map;
    addItem([&map] { return map.addPrefabInstance(); }, 'i');
}

// ---- Drag and drop

bool ExplorerPanel::canAcceptDrop(const std::string& key, const std::string& targetCollectionId) const
{
    const MapDataProvider& map = services_.map;
    const std::string targetKey = "c:" + targetCollectionId;
    std::string effective = key;
    // A prefab is judged by its master collection, as that is what a drop would move. With master
    // m, "p:7" becomes "c:m", and dropping the prefab onto m is then refused like any drop of a
    // collection onto itself.
    if (key.starts_with("p:"))
        for (const PrefabPtr& prefab : map.prefabs)
            if (prefab->id == std::string_view(key).substr(2)) {
                effective = "c:" + prefab->masterCollectionId;
                break;
            }
    if (effective == targetKey)
        return false;
    // Collections alone can hold others, so they alone can close a loop: moving one into its own
    // descendant would cut both off from the root. Stations, segments, objects and scripts pass.
    if (effective.starts_with("c:") && wouldCreateCycle(targetKey, effective, map.sceneParentMap()))
        return false;
    return true;
}

// Moves one item into a collection, or to the top level when no target is given, as a single
// command. A key without the letter-and-colon form is ignored. The validity of the target is not
// tested again; canAcceptDrop has done that during the drag.
void ExplorerPanel::reparent(const std::string& key, const std::optional<std::string>& targetCollectionId)
{
    if (key.size() < 2 || key[1] != ':')
        return;
    MapDataProvider& map = services_.map;
    const std::string id = key.substr(2);
    // The switch picks the map's method and the id to pass, so that the command is written once at
    // the end.
    void (MapDataProvider::*move)(const std::string&, const std::optional<std::string>&) = nullptr;
    std::string subject = id;
    switch (key.front()) {
    case 's':
        move = &MapDataProvider::reparentStation;
        break;
    case 'g':
        move = &MapDataProvider::reparentSegment;
        break;
    case 'c':
        move = &MapDataProvider::reparentCollection;
        break;
    case 'i':
        move = &MapDataProvider::reparentImage;
        break;
    case 'x':
        move = &MapDataProvider::reparentScript;
        break;
    case 'p': {
        const auto found = std::find_if(map.prefabs.begin(), map.prefabs.end(),
                                        [&id](const PrefabPtr& prefab) { return prefab->id == id; });
        if (found == map.prefabs.end())
            return;
        // Moving a prefab means moving its master collection; a prefab that has disappeared since
        // ends the call above.
        subject = (*found)->masterCollectionId;
        move = &MapDataProvider::reparentCollection;
        break;
    }
    default:
        return;
    }
    services_.history.executeKind(CommandKind::updateHierarchy,
                                  [&] { (map.*move)(subject, targetCollectionId); });
}

bool ExplorerPanel::rowDragActive() const { return drag_ != nullptr; }

std::optional<int> ExplorerPanel::draggedRow() const
{
    return drag_ ? std::optional<int>(drag_->row) : std::nullopt;
}

// The lit row's index, with -1 for the root row. It is empty when there is no drag, no hovered
// item or a refused target.
std::optional<int> ExplorerPanel::dropHighlightRow() const
{
    if (!drag_ || !drag_->accepted || !drag_->hoverItem)
        return std::nullopt;
    return *drag_->hoverItem - 1;
}

QWidget* ExplorerPanel::dragChip() const { return drag_ ? drag_->chip.data() : nullptr; }

bool ExplorerPanel::autoScrollRunning() const { return drag_ && drag_->timer; }

// Starts dragging a row once the pointer has travelled far enough. It is refused during another
// drag, for an index outside the rows, while edits are locked and for the row being renamed.
void ExplorerPanel::beginRowDrag(int index, QPoint pressInViewport, QPoint global)
{
    if (drag_ || index < 0 || index >= static_cast<int>(rows_.size()) || !services_.history.acceptsEdits())
        return;
    const std::string key = explorerRowKey(services_.map, rows_.rows[static_cast<std::size_t>(index)]);
    if (renamingKey_ && *renamingKey_ == key)
        return;
    // The press was the start of a drag, not a click.
    if (const auto pending = clicks_->byKey.find(key); pending != clicks_->byKey.end()) {
        if (pending->second.timer)
            pending->second.timer->cancel();
        clicks_->byKey.erase(pending);
    }
    drag_ = std::make_shared<RowDrag>();
    drag_->key = key;
    drag_->row = index;
    // A press at (40, 50) on a row whose top is at 44 gives (40, 6). Subtracting this from the
    // pointer later keeps the chip's box in the same relation to the pointer as the row was.
    drag_->grabOffset = pressInViewport - rowRect(index).topLeft();
    // Without a theme the drag works as usual but has no chip.
    if (const ThemeData* theme = maybeTheme()) {
        const ExplorerRow& row = rows_.rows[static_cast<std::size_t>(index)];
        QWidget* host = RootOverlay::of(this);
        if (!host)
            host = window();
        const TextStyle style = inheritedTextStyle(this).mergedWith(theme->typography().controlText);
        const std::optional<std::string> collapseId =
            explorerRowIsContainer(services_.map, row) ? explorerCollapseId(services_.map, row) : std::nullopt;
        const bool expanded = !collapseId || !filter_.collapsedIds.contains(*collapseId);
        auto* chip = new DragChip(std::string(explorerRowIcon(services_.map, row, expanded)),
                                  QString::fromStdString(explorerRowLabel(services_.map, lines_, row)), *theme, style);
        if (auto* overlay = qobject_cast<RootOverlay*>(host))
            overlay->insert(chip, RootOverlay::EntrySize::content);
        else
            chip->setParent(host);
        drag_->chip = chip;
        chip->show();
        chip->raise();
    }
    // The timer starts before the first move is processed and keeps ticking until the drag ends,
    // even if the pointer stays away from the edges.
    scheduleAutoScroll();
    moveRowDrag(global);
}

void ExplorerPanel::moveRowDrag(QPoint global)
{
    if (!drag_)
        return;
    drag_->pointer = global;
    if (DragChip* chip = drag_->chip)
        chip->placeBox(chip->parentWidget()->mapFromGlobal(global) - drag_->grabOffset);
    updateDropTarget();
}

// Works out which list item the pointer is over and whether a drop there is allowed. It runs after
// pointer moves, automatic scrolling and rebuilds, any of which can put a different row under the
// pointer.
void ExplorerPanel::updateDropTarget()
{
    if (!drag_ || !drag_->pointer)
        return;
    QWidget* viewport = list_->viewport();
    const QPoint p = viewport->mapFromGlobal(*drag_->pointer);
    std::optional<int> item;
    if (viewport->rect().contains(p)) {
        // Counts in list items, so with 10 rows the valid values are 0 to 10, where 0 is the root
        // row. The stripes below the last row are no target.
        const int at = (p.y() + list_->verticalScrollBar()->value()) / rowHeight();
        if (at >= 0 && at <= static_cast<int>(rows_.size()))
            item = at;
    }
    if (item == drag_->hoverItem)
        return;
    const std::optional<int> before = dropHighlightRow();
    drag_->hoverItem = item;
    drag_->accepted = false;
    drag_->target.reset();
    // The root row takes any item and leaves the target empty. Among the other rows just
    // collections and prefabs can receive; a prefab does so through its master collection.
    if (item == 0) {
        drag_->accepted = true;
    } else if (item) {
        const ExplorerRow& row = rows_.rows[static_cast<std::size_t>(*item - 1)];
        const MapDataProvider& map = services_.map;
        if (row.kind == Kind::collection || row.kind == Kind::prefab) {
            std::string target = row.kind == Kind::collection ? explorerRowId(map, row) : map.collections[row.aux]->id;
            drag_->accepted = canAcceptDrop(drag_->key, target);
            drag_->target = std::move(target);
        }
    }
    // Compared by the lit row rather than the hovered one: moving between two rows that both
    // refuse the drop needs no repaint.
    if (before != dropHighlightRow()) {
        // Only the rows that gain or lose the highlight (-1: the root row).
        for (const std::optional<int> row : {before, dropHighlightRow()})
            if (row)
                viewport->update(rowRect(*row));
    }
}

// Ends a drag, with or without a drop. It is safe to call when none is running, which the hide,
// lock and destruction paths rely on.
void ExplorerPanel::endRowDrag(bool drop)
{
    if (!drag_)
        return;
    // The state is moved out first, leaving `drag_` null. The reparenting below changes the map,
    // and whatever reacts to that must find the drag already over.
    const std::shared_ptr<RowDrag> drag = std::move(drag_);
    if (drag->timer)
        drag->timer->cancel();
    if (drag->chip)
        delete drag->chip.data();
    list_->viewport()->update();
    if (drop && drag->accepted && drag->hoverItem)
        reparent(drag->key, *drag->hoverItem == 0 ? std::nullopt : drag->target);
}

// A one-shot timer that sets itself again after each tick. The chain breaks by itself once `drag_`
// is null, and endRowDrag also cancels the pending tick.
void ExplorerPanel::scheduleAutoScroll()
{
    if (!drag_)
        return;
    drag_->timer = scheduler().schedule(kAutoScrollMillis, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired() || !drag_)
            return;
        autoScrollTick();
        scheduleAutoScroll();
    });
}

// Scrolls faster the deeper the pointer is in the zone at the top or bottom edge. At the zone's
// inner border the share is 0, a quarter of the zone from the edge it is 0.75 of
// kAutoScrollMaxStep, and at or beyond the edge it is held at 1. Between the zones nothing moves.
void ExplorerPanel::autoScrollTick()
{
    if (!drag_ || !drag_->pointer || !list_->isVisible() || list_->height() <= 0)
        return;
    const double y = list_->mapFromGlobal(*drag_->pointer).y();
    const double h = list_->height();
    double step = 0;
    if (y < kAutoScrollZone)
        step = -kAutoScrollMaxStep * std::clamp((kAutoScrollZone - y) / kAutoScrollZone, 0.0, 1.0);
    else if (y > h - kAutoScrollZone)
        step = kAutoScrollMaxStep * std::clamp((y - (h - kAutoScrollZone)) / kAutoScrollZone, 0.0, 1.0);
    if (step == 0)
        return;
    QScrollBar* bar = list_->verticalScrollBar();
    // Whole pixels: the step rounds away from zero, alike in both directions.
    const int next = std::clamp(bar->value() + static_cast<int>(std::lround(step)), bar->minimum(), bar->maximum());
    if (next == bar->value())
        return;
    // Taken before the scroll, because the target is worked out anew afterwards and this row's old
    // highlight would otherwise stay among the moved pixels.
    const std::optional<int> lit = dropHighlightRow();
    bar->setValue(next);
    // The rows moved under a pointer that stood still; the lit row's pixels moved with them.
    if (lit)
        list_->viewport()->update(rowRect(*lit));
    // The item number under the pointer can be unchanged after a short scroll, and
    // updateDropTarget would then return early. Clearing it makes the target be evaluated and the
    // highlight painted afresh.
    drag_->hoverItem.reset();
    drag_->accepted = false;
    updateDropTarget();
}

} // namespace vel
