/*
 * Records canvas calls as a list of operations and replays them on another canvas. RecordingCanvas
 * appends to the list while following the matrix and save depth, and endRecording moves the list
 * into a Picture, whose constructor works out its glyph flag, path bounds and size. Playback then
 * walks the list in order and leaves the target at the save depth it found. Since QPainterPath
 * fills in cached data on use, pathForQt and cloneForThread hand out detached paths, so that
 * threads need not share that data; a per-thread replay count tells pathForQt when a copy is due.
 */
#include "rendering/canvas/picture.h"

#include "core/overloaded.h"
#include "rendering/canvas/path_bytes.h"

#include <QCoreApplication>
#include <QThread>

#include <cmath>
#include <type_traits>
#include <unordered_map>

namespace vel {

namespace {

// A nested picture is asked for its own answer, so its operations are not walked here; a null one
// counts as having none.
bool computeHasGlyphRuns(const std::vector<PictureOp>& ops)
{
    for (const PictureOp& op : ops) {
        if (std::holds_alternative<picture_ops::DrawGlyphRun>(op))
            return true;
        if (const auto* nested = std::get_if<picture_ops::DrawPicture>(&op); nested && nested->picture
            && nested->picture->hasGlyphRuns())
            return true;
    }
    return false;
}

// A path holding its own copy of the elements (QPainterPath::addPath reads the source only).
QPainterPath detachedPath(const QPainterPath& path)
{
    QPainterPath copy;
    // addPath brings over the elements but not the fill rule, so without this a winding path would
    // be filled odd-even.
    copy.setFillRule(path.fillRule());
    copy.addPath(path);
    return copy;
}

// Copies a picture and those nested in it, depth first. The map goes from source address to
// finished clone, so a picture drawn in three places is cloned once and its clone shared three
// times, as in the source.
PicturePtr cloneShared(const Picture& picture, std::unordered_map<const Picture*, PicturePtr>& done)
{
    if (auto found = done.find(&picture); found != done.end())
        return found->second;
    std::vector<PictureOp> ops;
    ops.reserve(picture.ops().size());
    for (const PictureOp& op : picture.ops()) {
        // Paths are detached and nested pictures cloned; the last handler copies the other
        // operations as they stand, so rounded rectangles and images still point to the same
        // constant data as the source.
        std::visit(Overloaded{
                       [&](const picture_ops::ClipPath& o) {
                           ops.emplace_back(picture_ops::ClipPath{detachedPath(o.path), o.antiAlias});
                       },
                       [&](const picture_ops::DrawPath& o) {
                           // The parts are immutable and only read: shared.
                           ops.emplace_back(picture_ops::DrawPath{detachedPath(o.path), o.paint, o.parts});
                       },
                       [&](const picture_ops::DrawPicture& o) {
                           // A null picture stays null, which playback skips.
                           ops.emplace_back(picture_ops::DrawPicture{o.picture ? cloneShared(*o.picture, done) : nullptr, o.cull});
                       },
                       [&](const auto& o) { ops.emplace_back(o); },
                   },
                   op);
    }
    // The constructor settles the bounds of the new paths here, before another thread can see the
    // clone.
    auto result = std::make_shared<const Picture>(std::move(ops));
    done.emplace(&picture, result);
    return result;
}

// Works out now the bounds a path works out and keeps on their first use, so that threads replaying the
// picture only read it. The form Qt's paint engine converts a path to is not made here: it would double a
// large map's paths, and Qt gets a copy of the replaying thread's own (pathForQt).
void settlePaths(const std::vector<PictureOp>& ops)
{
    const auto settle = [](const QPainterPath& path) {
        (void)path.boundingRect();
        (void)path.controlPointRect();
    };
    // Nested pictures are passed over: their own constructors have settled their paths already.
    for (const PictureOp& op : ops) {
        if (const auto* draw = std::get_if<picture_ops::DrawPath>(&op))
            settle(draw->path);
        else if (const auto* clip = std::get_if<picture_ops::ClipPath>(&op))
            settle(clip->path);
    }
}

} // namespace

// What holding an operation's data apart adds: the shared block's counts and the allocator's header.
constexpr std::size_t kHeldApartOverhead = 32;

// The glyph flag is computed from ops_, not from the parameter, which has been moved from by then;
// ops_ must therefore stay declared before hasGlyphRuns_ in the class.
Picture::Picture(std::vector<PictureOp> ops) : ops_(std::move(ops)), hasGlyphRuns_(computeHasGlyphRuns(ops_))
{
    // A recording's list grew by doubling; kept pictures are many.
    ops_.shrink_to_fit();
    settlePaths(ops_);
    // Counts capacity rather than size, because shrink_to_fit is a request that the library may
    // decline.
    bytes_ = sizeof(Picture) + ops_.capacity() * sizeof(PictureOp);
    // Kept apart from bytes_, which covers this picture alone. A picture drawn by two operations
    // is added twice.
    std::size_t nested = 0;
    for (const PictureOp& op : ops_) {
        if (const auto* picture = std::get_if<picture_ops::DrawPicture>(&op); picture && picture->picture)
            nested += picture->picture->approxBytesWithNested();
        if (const auto* draw = std::get_if<picture_ops::DrawPath>(&op)) {
            bytes_ += approxPathBytes(draw->path);
            if (draw->parts)
                bytes_ += draw->parts->pieces.size() * sizeof(PathParts::Placed) + draw->parts->rects.size() * sizeof(QRectF);
        } else if (const auto* clip = std::get_if<picture_ops::ClipPath>(&op)) {
            bytes_ += approxPathBytes(clip->path);
        } else if (const auto* points = std::get_if<picture_ops::DrawPoints>(&op)) {
            bytes_ += points->points.capacity() * sizeof(Point);
        } else if (std::holds_alternative<picture_ops::DrawRRect>(op)) {
            bytes_ += sizeof(picture_ops::DrawRRect::Data) + kHeldApartOverhead;
        } else if (std::holds_alternative<picture_ops::ClipRRect>(op)) {
            bytes_ += sizeof(picture_ops::ClipRRect::Data) + kHeldApartOverhead;
        } else if (std::holds_alternative<picture_ops::DrawImageRect>(op)) {
            bytes_ += sizeof(picture_ops::DrawImageRect::Data) + kHeldApartOverhead;
        }
    }
    // Example: 1000 bytes of its own and one nested picture of 400 give bytes_ 1000 and
    // bytesWithNested_ 1400.
    bytesWithNested_ = bytes_ + nested;
}

namespace {
// A count and not a flag, as drawing a nested picture may start another playback on the same
// thread: when the inner one ends the count goes from 2 to 1 and the outer one still counts as
// replaying.
thread_local int t_replaying = 0;
} // namespace

bool replayingPicture() { return t_replaying > 0; }

// Returns either the given path or own, filled with a detached copy, so own must live as long as
// the returned reference is used. The copy is made when the caller says the path is shared, during
// a replay, or off the application's thread.
const QPainterPath& pathForQt(const QPainterPath& path, QPainterPath& own, bool shared)
{
    if (path.isEmpty())
        return path;
    if (!shared && !replayingPicture()) {
        const QCoreApplication* app = QCoreApplication::instance();
        // With no application object there is no main thread to compare with, and the path is used
        // as it is.
        if (!app || QThread::currentThread() == app->thread())
            return path;
    }
    own = detachedPath(path);
    return own;
}

void Picture::playback(Canvas& canvas) const
{
    // Being a scoped object, it lowers the count even when a canvas call throws.
    struct Replaying {
        Replaying() { ++t_replaying; }
        ~Replaying() { --t_replaying; }
        Replaying(const Replaying&) = delete;
        Replaying& operator=(const Replaying&) = delete;
    } replaying;
    // The depth on entry is the floor for the replay. Entered at 3, two saves lead to 5 and one
    // restore to 4; the final restoreToCount brings it back to 3, while a restore met at 3 is
    // ignored.
    const int base = canvas.saveCount();
    for (const PictureOp& op : ops_) {
        std::visit(Overloaded{
                       [&](const picture_ops::Save&) { canvas.save(); },
                       [&](const picture_ops::SaveLayer& o) { canvas.saveLayer(o.bounds, o.paint); },
                       [&](const picture_ops::Restore&) {
                           // Never pops what the caller saved.
                           if (canvas.saveCount() > base)
                               canvas.restore();
                       },
                       [&](const picture_ops::Translate& o) { canvas.translate(o.dx, o.dy); },
                       [&](const picture_ops::Scale& o) { canvas.scale(o.sx, o.sy); },
                       [&](const picture_ops::Rotate& o) { canvas.rotate(o.radians); },
                       [&](const picture_ops::Concat& o) { canvas.concat(o.matrix); },
                       [&](const picture_ops::ClipRect& o) { canvas.clipRect(o.rect, o.antiAlias); },
                       [&](const picture_ops::ClipRRect& o) { canvas.clipRRect(o.data->rrect, o.data->antiAlias); },
                       [&](const picture_ops::ClipPath& o) { canvas.clipPath(o.path, o.antiAlias); },
                       [&](const picture_ops::DrawLine& o) { canvas.drawLine(o.p1, o.p2, o.paint); },
                       [&](const picture_ops::DrawRect& o) { canvas.drawRect(o.rect, o.paint); },
                       [&](const picture_ops::DrawRRect& o) { canvas.drawRRect(o.data->rrect, o.data->paint); },
                       [&](const picture_ops::DrawCircle& o) { canvas.drawCircle(o.center, o.radius, o.paint); },
                       [&](const picture_ops::DrawPath& o) {
                           if (o.parts)
                               canvas.drawPathInParts(o.path, o.parts, o.paint);
                           else
                               canvas.drawPath(o.path, o.paint);
                       },
                       [&](const picture_ops::DrawPoints& o) { canvas.drawPoints(o.mode, o.points, o.paint); },
                       [&](const picture_ops::DrawImageRect& o) {
                           canvas.drawImageRect(o.data->image, o.data->src, o.data->dst, o.data->paint);
                       },
                       [&](const picture_ops::DrawGlyphRun& o) { canvas.drawGlyphRun(o.run, o.origin, o.paint); },
                       [&](const picture_ops::DrawPicture& o) {
                           // The cull rectangle is tested against the target canvas at this point
                           // of the replay, under the transforms and clips replayed so far.
                           // Without one the picture is drawn unconditionally.
                           if (o.picture && !(o.cull && canvas.quickReject(*o.cull)))
                               canvas.drawPicture(*o.picture);
                       },
                   },
                   op);
    }
    canvas.restoreToCount(base);
}

std::shared_ptr<const Picture> Picture::cloneForThread() const
{
    // The map lasts for one call, so two calls give separate clones, each with paths of its own.
    std::unordered_map<const Picture*, PicturePtr> done;
    return cloneShared(*this, done);
}

// ---- RecordingCanvas ----

PicturePtr RecordingCanvas::endRecording()
{
    // Close what the recording left open, so replay never leaks a save into the caller's canvas.
    while (saveCount_ > 1)
        restore();
    // Has to follow the loop above, since restore appends its operations to ops_.
    auto picture = std::make_shared<const Picture>(std::move(ops_));
    // A moved-from vector has no promised content, so it is emptied explicitly; with the matrix
    // reset too, a next recording starts afresh.
    ops_ = {};
    matrixStack_.clear();
    matrix_ = QTransform();
    return picture;
}

// Each rise of saveCount_, here and in saveLayer, goes with one pushed matrix; restore relies on
// the pair staying in step.
void RecordingCanvas::save()
{
    ops_.emplace_back(picture_ops::Save{});
    matrixStack_.push_back(matrix_);
    ++saveCount_;
}

void RecordingCanvas::saveLayer(const Rect& bounds, const Paint& paint)
{
    ops_.emplace_back(picture_ops::SaveLayer{bounds, paint});
    matrixStack_.push_back(matrix_);
    ++saveCount_;
}

void RecordingCanvas::restore()
{
    // An unmatched restore is neither recorded nor applied, which also keeps back() below from
    // being called on an empty stack.
    if (saveCount_ <= 1)
        return;
    ops_.emplace_back(picture_ops::Restore{});
    matrix_ = matrixStack_.back();
    matrixStack_.pop_back();
    --saveCount_;
}

void RecordingCanvas::translate(double dx, double dy)
{
    ops_.emplace_back(picture_ops::Translate{dx, dy});
    // Qt multiplies row vectors from the left, so the newest transform goes in front and acts on
    // points first. After translate(10, 0) and scale(2, 2), x = 3 becomes 6 and then 16.
    matrix_ = QTransform::fromTranslate(dx, dy) * matrix_;
}

void RecordingCanvas::scale(double sx, double sy)
{
    ops_.emplace_back(picture_ops::Scale{sx, sy});
    matrix_ = QTransform::fromScale(sx, sy) * matrix_;
}

void RecordingCanvas::rotate(double radians)
{
    ops_.emplace_back(picture_ops::Rotate{radians});
    QTransform r;
    r.rotateRadians(radians);
    matrix_ = r * matrix_;
}

void RecordingCanvas::concat(const QTransform& matrix)
{
    ops_.emplace_back(picture_ops::Concat{matrix});
    // The same order as translate and scale: swapping the operands would apply the new matrix in
    // the outer coordinates.
    matrix_ = matrix * matrix_;
}

QTransform RecordingCanvas::totalMatrix() const
{
    return matrix_;
}

void RecordingCanvas::clipRect(const Rect& rect, bool antiAlias)
{
    ops_.emplace_back(picture_ops::ClipRect{rect, antiAlias});
}

void RecordingCanvas::clipRRect(const RRect& rrect, bool antiAlias)
{
    using Data = picture_ops::ClipRRect::Data;
    // Held behind a pointer because a variant is as large as its largest alternative: stored
    // inline, the four radii would widen every operation in the list.
    ops_.emplace_back(picture_ops::ClipRRect{std::make_shared<const Data>(Data{rrect, antiAlias})});
}

void RecordingCanvas::clipPath(const QPainterPath& path, bool antiAlias)
{
    ops_.emplace_back(picture_ops::ClipPath{path, antiAlias});
}

void RecordingCanvas::drawLine(Point p1, Point p2, const Paint& paint)
{
    ops_.emplace_back(picture_ops::DrawLine{p1, p2, paint});
}

void RecordingCanvas::drawRect(const Rect& rect, const Paint& paint)
{
    ops_.emplace_back(picture_ops::DrawRect{rect, paint});
}

void RecordingCanvas::drawRRect(const RRect& rrect, const Paint& paint)
{
    using Data = picture_ops::DrawRRect::Data;
    ops_.emplace_back(picture_ops::DrawRRect{std::make_shared<const Data>(Data{rrect, paint})});
}

void RecordingCanvas::drawCircle(Point center, double radius, const Paint& paint)
{
    ops_.emplace_back(picture_ops::DrawCircle{center, radius, paint});
}

void RecordingCanvas::drawPath(const QPainterPath& path, const Paint& paint)
{
    // Without parts, playback goes to drawPath; a null parts pointer given to drawPathInParts ends
    // up there too.
    ops_.emplace_back(picture_ops::DrawPath{path, paint});
}

void RecordingCanvas::drawPathInParts(const QPainterPath& path, const PathPartsPtr& parts, const Paint& paint)
{
    ops_.emplace_back(picture_ops::DrawPath{path, paint, parts});
}

void RecordingCanvas::drawPoints(PointMode mode, const std::vector<Point>& points, const Paint& paint)
{
    // The list is copied, so the caller may reuse its vector straight away.
    ops_.emplace_back(picture_ops::DrawPoints{mode, points, paint});
}

void RecordingCanvas::drawImageRect(const QImage& image, const Rect& src, const Rect& dst, const Paint& paint)
{
    using Data = picture_ops::DrawImageRect::Data;
    ops_.emplace_back(picture_ops::DrawImageRect{std::make_shared<const Data>(Data{image, src, dst, paint})});
}

void RecordingCanvas::drawGlyphRun(const QGlyphRun& run, Point origin, const Paint& paint)
{
    ops_.emplace_back(picture_ops::DrawGlyphRun{run, origin, paint});
}

void RecordingCanvas::drawPicture(const Picture& picture)
{
    // A picture owned elsewhere is shared; otherwise its operations are copied (cheap: they share their data).
    PicturePtr shared = picture.weak_from_this().lock();
    // The lock gives null for a picture that no shared_ptr owns, such as one on the stack, which
    // could be gone before the replay.
    ops_.emplace_back(picture_ops::DrawPicture{shared ? shared : std::make_shared<const Picture>(picture.ops()), std::nullopt});
}

// A null picture records nothing. The cull rectangle is only stored, since the clip it will meet
// belongs to the canvas replayed on.
void RecordingCanvas::drawPicture(const PicturePtr& picture, std::optional<Rect> cull)
{
    if (picture)
        ops_.emplace_back(picture_ops::DrawPicture{picture, cull});
}

} // namespace vel
