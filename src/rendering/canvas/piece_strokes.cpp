#include "rendering/canvas/piece_strokes.h"

#include "rendering/painter_environment.h"
#include "rendering/text/lru_cache.h"

#include <QPainterPathStroker>
#include <QTransform>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace vel {
namespace {

// A few fonts' glyphs under a few pens; a glyph's stroke is some kilobytes.
constexpr std::size_t kMostStrokes = 4096;

std::atomic<std::uint64_t> g_strokes{0};

struct StrokeKey {
    QByteArray piece;
    std::size_t pieceHash = 0;
    double width = 0.0;
    double miterLimit = 0.0;
    int join = 0;
    int cap = 0;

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
        for (const double d : {k.width, k.miterLimit}) {
            std::uint64_t u = 0;
            std::memcpy(&u, &d, sizeof u);
            h ^= u + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        }
        h ^= static_cast<std::uint64_t>(k.join) << 8 | static_cast<std::uint64_t>(k.cap);
        h *= 0xBF58476D1CE4E5B9ull;
        return static_cast<std::size_t>(h ^ (h >> 31));
    }
};

struct KeptStroke {
    QPainterPath outline; // only read once kept: shared by every thread
    QRectF bounds;
};

using StrokeCache = LruCache<StrokeKey, KeptStroke, StrokeKeyHash>;

StrokeCache& strokeCache()
{
    static auto* cache = [] {
        auto* created = new StrokeCache(kMostStrokes);
        registerPainterStateReset("PieceStrokes", [created]() { created->clear(); });
        return created;
    }();
    return *cache;
}

// Appends the outline moved by the offset, as addPath of a moved copy would, without making the copy.
void appendMoved(QPainterPath& path, const QPainterPath& outline, QPointF by)
{
    path.addPath(outline);
    const int n = path.elementCount();
    for (int i = std::max(0, n - outline.elementCount()); i < n; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        path.setElementPositionAt(i, e.x + by.x(), e.y + by.y());
    }
}

} // namespace

bool strokesByFilling(const QPen& pen, const QTransform& device)
{
    if (pen.style() != Qt::SolidLine || pen.isCosmetic() || device.type() > QTransform::TxShear)
        return false;
    const double thinnest = std::sqrt(std::min({device.m11() * device.m11() + device.m12() * device.m12(),
                                                device.m21() * device.m21() + device.m22() * device.m22(),
                                                device.m11() * device.m11() + device.m21() * device.m21(),
                                                device.m12() * device.m12() + device.m22() * device.m22()}));
    return pen.widthF() * thinnest > 1.0;
}

QPainterPath strokeOutlineOfParts(const PathParts& parts, const QPen& pen, const QRectF* keep)
{
    const QPainterPathStroker stroker(pen);
    StrokeCache& cache = strokeCache();
    std::vector<std::pair<std::shared_ptr<const KeptStroke>, QPointF>> placed;
    placed.reserve(parts.pieces.size());
    int elements = 0;
    for (const PathParts::Placed& p : parts.pieces) {
        if (!p.piece || p.piece->outline.isEmpty())
            continue;
        StrokeKey key{p.piece->key, p.piece->hash, pen.widthF(), pen.miterLimit(), static_cast<int>(pen.joinStyle()),
                      static_cast<int>(pen.capStyle())};
        std::shared_ptr<const KeptStroke> stroke = cache.find(key);
        if (!stroke) {
            auto made = std::make_shared<KeptStroke>();
            made->outline = stroker.createStroke(p.piece->outline);
            made->bounds = made->outline.controlPointRect();
            ++g_strokes;
            stroke = cache.insert(std::move(key), std::move(made));
        }
        if (stroke->outline.isEmpty() || (keep && !keep->intersects(stroke->bounds.translated(p.at))))
            continue;
        elements += stroke->outline.elementCount();
        placed.emplace_back(std::move(stroke), p.at);
    }
    std::vector<QPainterPath> rects;
    for (const QRectF& r : parts.rects) {
        QPainterPath rect;
        rect.addRect(r);
        QPainterPath stroke = stroker.createStroke(rect);
        if (keep && !keep->intersects(stroke.controlPointRect()))
            continue;
        elements += stroke.elementCount();
        rects.push_back(std::move(stroke));
    }

    QPainterPath out;
    out.setFillRule(Qt::WindingFill);
    out.reserve(elements);
    for (const auto& [stroke, at] : placed)
        appendMoved(out, stroke->outline, at);
    for (const QPainterPath& r : rects)
        out.addPath(r);
    return out;
}

std::uint64_t pieceStrokeCount()
{
    return g_strokes.load();
}

} // namespace vel
