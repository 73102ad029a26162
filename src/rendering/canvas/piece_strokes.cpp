/*
 * Strokes the pieces of a path at their own origin, keeps the outlines, and reuses them wherever
 * the same piece is placed under a like pen. strokesByFilling tells whether a pen suits this
 * route; strokesOfParts then gives a list of shared outlines with offsets, which joinedStrokes
 * merges into one path and fillStrokes paints, in strips where that is possible. The helpers for
 * parts work without strokes: they measure the parts or build the plain path. The cache and the
 * stroke counter are shared by the process, while the scratch image for strips belongs to each
 * thread.
 */
#include "rendering/canvas/piece_strokes.h"

#include "core/hash_combine.h"
#include "rendering/painter_environment.h"
#include "rendering/text/lru_cache.h"

#include <QPainterPathStroker>
#include <QTransform>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace vel {
namespace {

// A few fonts' glyphs under a few pens; a glyph's stroke is some kilobytes.
constexpr std::size_t kMostStrokes = 4096;

// Counts pieces only: rectangles are stroked without touching it, and clearing the cache does not
// set it back.
std::atomic<std::uint64_t> g_strokes{0};

struct StrokeKey {
    QByteArray piece;
    std::size_t pieceHash = 0;
    double width = 0.0;
    double miterLimit = 0.0;
    int join = 0;
    int cap = 0;

    // Widths and miter limits are compared by their bits, to agree with the hash, which also takes
    // the bits: 0.0 and -0.0 are two keys. The piece's bytes come last, as the longest comparison.
    friend bool operator==(const StrokeKey& a, const StrokeKey& b)
    {
        return a.pieceHash == b.pieceHash && a.join == b.join && a.cap == b.cap
            && std::memcmp(&a.width, &b.width, sizeof a.width) == 0
            && std::memcmp(&a.miterLimit, &b.miterLimit, sizeof a.miterLimit) == 0 && a.piece == b.piece;
    }
};

struct StrokeKeyHash {
    std::size_t operator()(const StrokeKey& k) const noexcept
    {
        std::uint64_t h = k.pieceHash;
        for (const double d : {k.width, k.miterLimit})
            h = hashCombine(h, std::bit_cast<std::uint64_t>(d));
        // Qt's cap styles lie below 256, so the shift keeps join and cap apart: a round join
        // (0x80) with a round cap (0x20) gives 0x8020.
        h ^= static_cast<std::uint64_t>(k.join) << 8 | static_cast<std::uint64_t>(k.cap);
        h *= 0xBF58476D1CE4E5B9ull;
        // Multiplying carries bits upwards only; folding the high half back lets them count in the
        // low bits too.
        return static_cast<std::size_t>(h ^ (h >> 31));
    }
};

using StrokeCache = LruCache<StrokeKey, PieceStroke, StrokeKeyHash>;

constexpr int kStripWidth = 16; // device pixels

StrokeCache& strokeCache()
{
    // Made once and never deleted, so the reset hook's pointer stays valid until the process ends.
    static auto* cache = [] {
        auto* created = new StrokeCache(kMostStrokes);
        registerPainterStateReset("PieceStrokes", [created]() { created->clear(); });
        return created;
    }();
    return *cache;
}

} // namespace

void appendMovedPath(QPainterPath& path, const QPainterPath& outline, QPointF by)
{
    // translate moves every element in one pass; setting them one by one marks the path dirty each time.
    QPainterPath moved = outline;
    moved.translate(by);
    path.addPath(moved);
}

void measureParts(PathParts& parts)
{
    QRectF bounds;
    bool any = false;
    int elements = 0;
    const auto add = [&](const QRectF& r) {
        bounds = any ? bounds.united(r) : r;
        any = true;
    };
    for (const PathParts::Placed& placed : parts.pieces) {
        const int count = placed.piece->outline.elementCount();
        if (count == 0)
            continue;
        elements += count;
        // The piece's bounds are shifted instead of its outline, so measuring copies no path.
        // Control points enclose their curves, so the result may be larger than the drawn shape
        // but not smaller.
        add(placed.piece->outline.controlPointRect().translated(placed.at));
    }
    for (const QRectF& rect : parts.rects) {
        // A rectangle in a path is a move and four lines.
        elements += 5;
        add(rect.normalized());
    }
    parts.bounds = bounds;
    parts.elements = elements;
}

void appendPathOfParts(QPainterPath& path, const PathParts& parts)
{
    // The count comes from measureParts; if that has not run, only the reservation is lost.
    path.reserve(path.elementCount() + parts.elements);
    for (const PathParts::Placed& placed : parts.pieces)
        appendMovedPath(path, placed.piece->outline, placed.at);
    for (const QRectF& rect : parts.rects)
        path.addRect(rect);
}

QPainterPath wholePathOf(const QPainterPath& path, const PathParts* parts)
{
    if (!path.isEmpty() || !parts)
        return path;
    QPainterPath whole;
    appendPathOfParts(whole, *parts);
    return whole;
}

bool strokesByFilling(const QPen& pen, const QTransform& device)
{
    if (pen.style() != Qt::SolidLine || pen.isCosmetic() || device.type() > QTransform::TxShear)
        return false;
    // The shortest row or column of the matrix stands for the smallest scale. Scaling by 2 and 0.5
    // gives 0.5: a pen 1.5 wide makes 0.75 and is refused, one 3 wide makes 1.5 and passes.
    const double thinnest = std::sqrt(std::min({device.m11() * device.m11() + device.m12() * device.m12(),
                                                device.m21() * device.m21() + device.m22() * device.m22(),
                                                device.m11() * device.m11() + device.m21() * device.m21(),
                                                device.m12() * device.m12() + device.m22() * device.m22()}));
    return pen.widthF() * thinnest > 1.0;
}

std::vector<PlacedStroke> strokesOfParts(const PathParts& parts, const QPen& pen, const QRectF* keep)
{
    const QPainterPathStroker stroker(pen);
    StrokeCache& cache = strokeCache();
    std::vector<PlacedStroke> placed;
    placed.reserve(parts.pieces.size() + parts.rects.size());
    for (const PathParts::Placed& p : parts.pieces) {
        if (!p.piece || p.piece->outline.isEmpty())
            continue;
        // The key holds no dash pattern, so pens that differ only in dashes would share an entry:
        // the pen must be solid, as strokesByFilling demands.
        StrokeKey key{p.piece->key, p.piece->hash, pen.widthF(), pen.miterLimit(), static_cast<int>(pen.joinStyle()),
                      static_cast<int>(pen.capStyle())};
        std::shared_ptr<const PieceStroke> stroke = cache.find(key);
        if (!stroke) {
            auto made = std::make_shared<PieceStroke>();
            made->outline = stroker.createStroke(p.piece->outline);
            made->bounds = made->outline.controlPointRect();
            ++g_strokes;
            stroke = cache.insert(std::move(key), std::move(made));
        }
        // Tested after the lookup, since the bounds are known only once the stroke is made; a
        // stroke left out here is still kept for later.
        if (stroke->outline.isEmpty() || (keep && !keep->intersects(stroke->bounds.translated(p.at))))
            continue;
        placed.push_back({std::move(stroke), p.at});
    }
    for (const QRectF& r : parts.rects) {
        QPainterPath rect;
        rect.addRect(r);
        auto made = std::make_shared<PieceStroke>();
        made->outline = stroker.createStroke(rect);
        made->bounds = made->outline.controlPointRect();
        if (keep && !keep->intersects(made->bounds))
            continue;
        // Rectangles are already in drawing coordinates, hence the zero offset.
        placed.push_back({std::move(made), QPointF()});
    }
    return placed;
}

QPainterPath joinedStrokes(const std::vector<PlacedStroke>& strokes)
{
    int elements = 0;
    for (const PlacedStroke& s : strokes)
        elements += s.stroke->outline.elementCount();
    QPainterPath out;
    // Neighbouring strokes may overlap; the odd-even rule would leave holes there.
    out.setFillRule(Qt::WindingFill);
    out.reserve(elements);
    for (const PlacedStroke& s : strokes)
        appendMovedPath(out, s.stroke->outline, s.at);
    return out;
}

void fillStrokes(QPainter& painter, const std::vector<PlacedStroke>& strokes)
{
    if (strokes.empty())
        return;
    const QTransform device = painter.deviceTransform();
    // Copies land 1:1 on device pixels, blended as the fill would blend them, only under these.
    const bool plain = device == painter.worldTransform() && device.type() <= QTransform::TxShear
        && painter.compositionMode() == QPainter::CompositionMode_SourceOver
        && painter.brush().style() == Qt::SolidPattern && painter.testRenderHint(QPainter::Antialiasing)
        && painter.opacity() == 1.0 && painter.device();
    // Strips are pasted with an identity world transform, so the painter may have no further view
    // or pixel ratio scaling. Source-over leaves the pixels under a strip's transparent parts as
    // they were.
    if (!plain) {
        painter.drawPath(joinedStrokes(strokes));
        return;
    }
    std::vector<QRectF> reach; // of each stroke in device pixels, with a pixel for antialiasing
    reach.reserve(strokes.size());
    QRectF all;
    for (const PlacedStroke& s : strokes) {
        reach.push_back(device.mapRect(s.stroke->bounds.translated(s.at)).adjusted(-1, -1, 1, 1));
        all |= reach.back();
    }
    QRect area = QRect(0, 0, painter.device()->width(), painter.device()->height());
    if (painter.hasClipping())
        area &= device.mapRect(painter.clipBoundingRect()).toAlignedRect();
    // Written as a negated test so that NaN bounds fail it too; huge values must not reach the
    // conversion to integers. The emptied area then leads to the single fill below.
    if (!(all.left() > -1e6 && all.right() < 1e6 && all.top() > -1e6 && all.bottom() < 1e6))
        area = {};
    else
        area &= all.toAlignedRect();
    // Up to 32 pixels would make two strips at most, so one fill does; 33 pixels make strips of
    // 16, 16 and 1.
    if (area.width() <= 2 * kStripWidth || area.height() <= 0) {
        painter.drawPath(joinedStrokes(strokes));
        return;
    }
    thread_local QImage scratch;
    // Grows in height only, so later calls on this thread reuse it.
    if (scratch.width() != kStripWidth || scratch.height() < area.height())
        scratch = QImage(kStripWidth, std::max(area.height(), 64), QImage::Format_ARGB32_Premultiplied);
    if (scratch.isNull()) {
        painter.drawPath(joinedStrokes(strokes));
        return;
    }
    const QTransform world = painter.worldTransform();
    std::vector<PlacedStroke> subset;
    for (int x = area.left(); x <= area.right(); x += kStripWidth) {
        // QRect's right edge is inclusive: for an area from 10 to 42 the last strip starts at 42
        // and is 43 - 42 = 1 wide.
        const int width = std::min(kStripWidth, area.right() + 1 - x);
        subset.clear();
        for (std::size_t i = 0; i < strokes.size(); ++i) {
            if (reach[i].right() >= x && reach[i].left() <= x + width)
                subset.push_back(strokes[i]);
        }
        if (subset.empty())
            continue;
        scratch.fill(Qt::transparent);
        {
            QPainter strip(&scratch);
            strip.setRenderHint(QPainter::Antialiasing);
            strip.setPen(Qt::NoPen);
            strip.setBrush(painter.brush());
            // The device transform applies first, then a shift by whole pixels, which keeps each
            // edge's place within its pixel and so its antialiasing: x = 26.3 becomes 0.3 in the
            // strip at 26.
            strip.setTransform(device * QTransform::fromTranslate(-x, -area.top()));
            strip.drawPath(joinedStrokes(subset));
        }
        // The strip painter has ended by now, so the scratch image is complete. The caller's clip
        // still holds, as it was fixed in device space when set.
        painter.setWorldTransform(QTransform());
        painter.drawImage(QPoint(x, area.top()), scratch, QRect(0, 0, width, area.height()));
        painter.setWorldTransform(world);
    }
}

std::uint64_t pieceStrokeCount()
{
    return g_strokes.load();
}

} // namespace vel
