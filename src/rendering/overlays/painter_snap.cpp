/*
 * Keeps one snap engine for the whole process and turns a change of list pointer into a new
 * revision number, which is passed with each snap. documentSegmentsNear takes no lists, so it
 * answers from what the last documentSnap prepared.
 */
#include "rendering/overlays/painter_snap.h"

#include "rendering/painter_environment.h"

namespace vel {

namespace {

struct DocumentSnapState {
    SnapEngine engine;
    // Held so that a list's address is never reused for another while it stands for a revision.
    std::shared_ptr<const std::vector<SegmentPtr>> segments;
    std::shared_ptr<const std::vector<MetroLinePtr>> lines;
    std::uint64_t revision = 0;
};

DocumentSnapState& documentSnapState()
{
    // Never deleted, so the pointer captured by the reset callback stays valid.
    static auto* state = [] {
        auto* created = new DocumentSnapState();
        registerPainterStateReset("documentSnap", [created]() {
            created->engine.invalidate();
            created->segments.reset();
            created->lines.reset();
            // With both lists now null, a next call with null lists compares equal below; only
            // this step gives it a new revision.
            ++created->revision;
        });
        return created;
    }();
    return *state;
}

} // namespace

const SnapEngine::Result& documentSnap(const std::shared_ptr<const std::vector<SegmentPtr>>& segments,
                                       const std::shared_ptr<const std::vector<MetroLinePtr>>& lines,
                                       std::int64_t activeLineId, Point cursor, double zoom, const SnapOptions& options)
{
    DocumentSnapState& state = documentSnapState();
    // Compares addresses, not contents: a list changed in place would keep its old revision.
    if (state.segments != segments || state.lines != lines) {
        state.segments = segments;
        state.lines = lines;
        ++state.revision;
    }
    // A null list is snapped against as an empty one.
    static const std::vector<SegmentPtr> noSegments;
    static const std::vector<MetroLinePtr> noLines;
    return state.engine.snap(state.revision, segments ? *segments : noSegments, lines ? *lines : noLines, activeLineId,
                             cursor, zoom, options);
}

void documentSegmentsNear(const std::vector<snap::Box>& boxes, std::vector<const SnapSegment*>& out)
{
    documentSnapState().engine.segmentsNear(boxes, out);
}

} // namespace vel
