#include "widgets/properties/properties_panel.h"

#include "history/command_engine.h"
#include "widgets/edit_lock.h"
#include "models/functions/geometry.h"
#include "provider/map_data_state.h"
#include "provider/selection_state.h"
#include "strale_ui/select.h"
#include "strale_ui/surface.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/typography.h"
#include "widgets/panel_layout.h"
#include "widgets/properties/multi_properties.h"
#include "widgets/properties/segment_properties.h"
#include "widgets/properties/station_properties.h"

#include <QEvent>
#include <QPainter>

#include <unordered_map>

namespace vel {
namespace {

constexpr double kNoticeTextSize = 12.0;
constexpr int kNoticeInset = 16;

const QString& emptyText()
{
    static const QString text = QStringLiteral("No selection");
    return text;
}

TextStyle noticeStyle(Argb colour)
{
    TextStyle style;
    style.size = kNoticeTextSize;
    style.colour = colour;
    return sansStyle(style);
}

// Whether the positions still hold the ids, in order.
template <class Record>
bool stillAt(const IdSet& ids, const std::vector<std::shared_ptr<const Record>>& records, const std::vector<int>& at)
{
    if (at.size() != ids.size())
        return false;
    auto index = at.begin();
    for (const std::string& id : ids) {
        const int i = *index++;
        if (i < 0 || static_cast<std::size_t>(i) >= records.size() || !records[static_cast<std::size_t>(i)] ||
            recordId(*records[static_cast<std::size_t>(i)]) != id)
            return false;
    }
    return true;
}

// Positions of the selected ids in a list, in the order of the selection; ids not found are dropped. A
// large selection looks its ids up in a table made once, rather than walking the list per id; the
// positions found last time serve while they still hold the ids (an edit of the items keeps them).
template <class Record>
std::vector<int> indicesOf(const IdSet& ids, const std::vector<std::shared_ptr<const Record>>& records,
                           const std::vector<int>& before = {})
{
    std::vector<int> out;
    if (ids.empty())
        return out;
    if (stillAt(ids, records, before))
        return before;
    constexpr std::size_t kScanLimit = 8;
    if (ids.size() <= kScanLimit) {
        for (const std::string& id : ids)
            for (std::size_t i = 0; i < records.size(); ++i)
                if (records[i] && recordId(*records[i]) == id) {
                    out.push_back(static_cast<int>(i));
                    break;
                }
        return out;
    }
    std::unordered_map<std::string_view, int> table;
    table.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i])
            table.emplace(recordId(*records[i]), static_cast<int>(i));
    for (const std::string& id : ids)
        if (auto it = table.find(id); it != table.end())
            out.push_back(it->second);
    return out;
}


QString joinedIndices(const std::vector<int>& indices)
{
    QString out;
    for (int i : indices)
        out += QString::number(i);
    return out;
}

QString capLabel(CapStyle style) { return style == CapStyle::flat ? QStringLiteral("Flat") : QStringLiteral("Round"); }

} // namespace

SegmentEndsAtPoint segmentEndsAt(const std::vector<SegmentPtr>& segments, Point point)
{
    // Exact equality: a node id names the point it was made from.
    SegmentEndsAtPoint found;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const SegmentPtr& segment = segments[i];
        if (!segment)
            continue;
        for (const bool start : {true, false}) {
            const Point& end = start ? segment->start() : segment->end();
            if (end.x == point.x && end.y == point.y) {
                ++found.matches;
                found.index = static_cast<int>(i);
                found.segment = segment;
                found.atStart = start;
            }
        }
    }
    return found;
}

PropertiesTarget resolvePropertiesTarget(const SelectionProvider& selection, const MapDataProvider& mapData,
                                         const PropertiesTarget& before)
{
    PropertiesTarget target;
    const IdSet stations = selection.selectedStationIds();
    const IdSet segments = selection.selectedSegmentIds();
    const IdSet nodes = selection.selectedNodeIds();
    const std::size_t total = stations.size() + segments.size() + nodes.size();
    if (total == 0)
        return target;
    if (total > 1) {
        target.kind = PropertiesEditorKind::multi;
        target.stationIndices = indicesOf(stations, mapData.stations, before.stationIndices);
        target.segmentIndices = indicesOf(segments, mapData.segments, before.segmentIndices);
        if (before.kind == PropertiesEditorKind::multi && before.stationIndices == target.stationIndices &&
            before.segmentIndices == target.segmentIndices)
            target.key = before.key;
        else
            target.key = QStringLiteral("multi_") + joinedIndices(target.stationIndices) + QLatin1Char('_') +
                         joinedIndices(target.segmentIndices);
        return target;
    }
    if (const std::string* id = stations.single()) {
        const std::vector<int> found = indicesOf(stations, mapData.stations);
        if (found.empty())
            return target;
        target.kind = PropertiesEditorKind::station;
        target.index = found.front();
        target.station = mapData.stations[static_cast<std::size_t>(target.index)];
        target.key = QStringLiteral("station_props_") + QString::fromStdString(*id);
        return target;
    }
    if (const std::string* id = segments.single()) {
        const std::vector<int> found = indicesOf(segments, mapData.segments);
        if (found.empty())
            return target;
        target.index = found.front();
        target.segment = mapData.segments[static_cast<std::size_t>(target.index)];
        const bool biarc = target.segment->isBiarc();
        target.kind = biarc ? PropertiesEditorKind::biarc : PropertiesEditorKind::segment;
        target.key = (biarc ? QStringLiteral("biarc_props_") : QStringLiteral("segment_props_")) +
                     QString::fromStdString(*id);
        return target;
    }
    const std::string& nodeId = *nodes.single();
    const std::optional<Point> point = offsetFromNodeId(nodeId);
    if (!point)
        return target;
    const SegmentEndsAtPoint ends = segmentEndsAt(mapData.segments, *point);
    const int matches = ends.matches;
    target.index = ends.index;
    target.segment = ends.segment;
    target.atStart = ends.atStart;
    target.key = QStringLiteral("node_props_") + QString::fromStdString(nodeId);
    if (matches == 1) {
        target.kind = PropertiesEditorKind::node;
        return target;
    }
    target.kind = PropertiesEditorKind::junction;
    target.index = -1;
    target.segment = nullptr;
    target.atStart = false;
    return target;
}

// ---- Node editor ----

NodeProperties::NodeProperties(const PropertiesServices& services, const QString& key, SegmentPtr segment, int index,
                               bool atStart, QWidget* parent)
    : PropertiesEditor(key, parent), services_(services), segment_(std::move(segment)), index_(index),
      atStart_(atStart), view_(new PropertiesScrollView(this))
{
    setChild(view_);
    cap_ = new Select([](const QVariant& v) { return new TextLabel(capLabel(static_cast<CapStyle>(v.toInt()))); },
                      [] {
                          std::vector<std::function<QWidget*()>> rows;
                          for (const CapStyle style : {CapStyle::round, CapStyle::flat})
                              rows.emplace_back([style] {
                                  return new SelectItemButton(QVariant(static_cast<int>(style)), capLabel(style));
                              });
                          return new SelectPopup(std::make_shared<const SelectItemList>(std::move(rows)));
                      },
                      view_);
    cap_->setVariant(SelectVariant::outline);
    cap_->setOnChanged([this](std::optional<QVariant> v) {
        if (v && v->isValid())
            applyCap(static_cast<CapStyle>(v->toInt()));
    });
    view_->setFields({{QStringLiteral("Appearance"), QStringLiteral("Cap Style"), cap_}});
    setSegment(segment_, index_, atStart_);
}

void NodeProperties::setSegment(SegmentPtr segment, int index, bool atStart)
{
    segment_ = std::move(segment);
    index_ = index;
    atStart_ = atStart;
    cap_->setValue(QVariant(static_cast<int>(atStart_ ? segment_->startCap() : segment_->endCap())));
}

void NodeProperties::applyCap(CapStyle style)
{
    MapDataProvider& mapData = services_.mapData;
    const int index = index_;
    const bool atStart = atStart_;
    const std::string id = segment_->id();
    services_.engine.executeKind(CommandKind::setSegmentCapStyle, [&mapData, index, atStart, id, style] {
        // The segment as it is when the edit runs; nothing when it has gone from its place.
        const SegmentPtr current = recordAt(mapData.segments, index, id);
        if (!current)
            return;
        SegmentChanges changes;
        (atStart ? changes.startCap : changes.endCap) = style;
        mapData.updateSegmentAt(index, current->copyWith(changes));
    });
}

// ---- Junction notice ----

const QString& NodeJunctionState::text()
{
    static const QString text = QStringLiteral("Junction node - segments meet flat here and can't be adjusted.");
    return text;
}

NodeJunctionState::NodeJunctionState(const QString& key, QWidget* parent) : PropertiesEditor(key, parent) {}

QSize NodeJunctionState::sizeHint() const { return {200, 80}; }

void NodeJunctionState::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const TextStyle style = noticeStyle(colour(ColourRole::mutedForeground));
    painter.setFont(fontForStyle(style, this));
    painter.setPen(toQColor(*style.colour));
    const QRect box = rect().adjusted(kNoticeInset, kNoticeInset, -kNoticeInset, -kNoticeInset);
    painter.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, text());
}

// ---- Panel ----

PropertiesPanel::PropertiesPanel(const PropertiesServices& services, bool showNameFields, QWidget* parent)
    : KitWidget(parent), services_(services), showNameFields_(showNameFields)
{
    selectionChanges_ = services_.selection.addListener([this] { scheduleRebuild(); });
    documentChanges_ = services_.mapData.addListener([this] { scheduleRebuild(); });
    disableWhileEditsLocked(*this, services_.engine);
    rebuildNow();
}

PropertiesPanel::~PropertiesPanel() { *alive_ = false; }

void PropertiesPanel::scheduleRebuild()
{
    // Once per turn of the event loop, and never inside the edit that caused it (the control that made
    // the edit may be the one replaced).
    if (rebuildQueued_)
        return;
    rebuildQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.expired())
                return;
            rebuildNow();
        },
        Qt::QueuedConnection);
}

void PropertiesPanel::rebuildNow()
{
    rebuildQueued_ = false;
    PropertiesTarget target = resolvePropertiesTarget(services_.selection, services_.mapData, target_);
    // Several items' keys run their indices together ("multi_12_" is 1 and 2, or 12): the same editor only
    // for the same items.
    const bool sameItems = target.stationIndices == target_.stationIndices && target.segmentIndices == target_.segmentIndices;
    if (editor_ && target.kind == target_.kind && target.key == editor_->key() && sameItems) {
        target_ = std::move(target);
        updateEditor(target_);
        return;
    }
    target_ = std::move(target);
    PropertiesEditor* old = editor_;
    editor_ = target_.kind == PropertiesEditorKind::empty ? nullptr : makeEditor(target_);
    delete old;
    if (editor_)
        adoptChild(this, editor_);
    updateGeometry();
    relayout();
    update();
}

PropertiesEditor* PropertiesPanel::makeEditor(const PropertiesTarget& t)
{
    switch (t.kind) {
    case PropertiesEditorKind::multi:
        return new MultiProperties(services_, t.key, t.stationIndices, t.segmentIndices, this);
    case PropertiesEditorKind::station:
        return new StationProperties(services_, t.station, t.index, showNameFields_, this);
    case PropertiesEditorKind::segment:
        return new SegmentProperties(services_, t.segment, t.index, showNameFields_, this);
    case PropertiesEditorKind::biarc:
        return new BiarcProperties(services_, t.segment, t.index, showNameFields_, this);
    case PropertiesEditorKind::node:
        return new NodeProperties(services_, t.key, t.segment, t.index, t.atStart, this);
    case PropertiesEditorKind::junction:
        return new NodeJunctionState(t.key, this);
    case PropertiesEditorKind::empty:
        break;
    }
    return nullptr;
}

void PropertiesPanel::updateEditor(const PropertiesTarget& t)
{
    if (auto* station = qobject_cast<StationProperties*>(editor_))
        station->setStation(t.station, t.index);
    else if (auto* segment = qobject_cast<SegmentPropertiesBase*>(editor_))
        segment->setSegment(t.segment, t.index);
    else if (auto* node = qobject_cast<NodeProperties*>(editor_))
        node->setSegment(t.segment, t.index, t.atStart);
    else if (auto* multi = qobject_cast<MultiProperties*>(editor_))
        multi->refresh();
}

QSize PropertiesPanel::sizeHint() const { return editor_ ? editor_->sizeHint() : QSize(200, 80); }

QSize PropertiesPanel::minimumSizeHint() const { return editor_ ? editor_->minimumSizeHint() : QSize(0, 0); }

void PropertiesPanel::relayout()
{
    if (editor_)
        editor_->setGeometry(rect());
}

bool PropertiesPanel::event(QEvent* event)
{
    if (event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return KitWidget::event(event);
}

void PropertiesPanel::paintEvent(QPaintEvent*)
{
    if (editor_)
        return;
    QPainter painter(this);
    const TextStyle style = noticeStyle(colour(ColourRole::mutedForeground));
    painter.setFont(fontForStyle(style, this));
    painter.setPen(toQColor(*style.colour));
    painter.drawText(rect(), Qt::AlignCenter, emptyText());
}

} // namespace vel
