#pragma once

// One laid-out paragraph of styled runs with fixed-size inline placeholders: the layout every label shares.
//
// Qt shapes at whole pixel sizes, which makes widths jump with fractional sizes. The paragraph is laid out
// at about 16 times its size instead (so that its first run's size lands on a whole pixel size) and every
// measure is divided by that factor; glyphs are drawn from fonts at the exact size. Colours and paints are
// not part of the layout: they come with the drawing, so a label, its halo and its rings share one layout.
// A paragraph never changes after layout; glyph runs are extracted at the first paint, since bounds need
// only the size.

#include "core/point.h"
#include "core/rect.h"
#include "models/canvas_objects/text_label_object_data.h"
#include "rendering/canvas/canvas.h"
#include "rendering/text/lru_cache.h"

#include <QGlyphRun>
#include <QPainterPath>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

class QTextLayout;

namespace vel {

// How a placeholder sits in its line.
enum class PlaceholderAlignment { baseline, aboveBaseline, belowBaseline, top, bottom, middle };

// The part of a text style that shapes text.
struct ParagraphFont {
    QString family;      // as Qt knows it
    double size = 14.0;  // in the paragraph's units
    int weight = 400;    // 1 .. 1000
    bool italic = false;
    double height = 0.0; // line height as a multiple of the size; 0: the font's own ascent + descent

    friend bool operator==(const ParagraphFont&, const ParagraphFont&) = default;
};

enum TextDecorationBits : std::uint8_t { kDecorationUnderline = 1, kDecorationLineThrough = 2 };

// A styled piece of text, or (placeholder) the slot of the next placeholder; a placeholder's font sets
// the text middle it centres on when its line holds no text.
struct ParagraphRun {
    QString text; // '\n' breaks the line
    ParagraphFont font;
    std::uint8_t decorations = 0;
    bool placeholder = false;

    friend bool operator==(const ParagraphRun&, const ParagraphRun&) = default;
};

struct ParagraphPlaceholder {
    double width = 0.0;
    double height = 0.0;
    PlaceholderAlignment alignment = PlaceholderAlignment::middle;
    double baselineOffset = 0.0; // baseline alignment: from the slot's top down to the line's baseline

    friend bool operator==(const ParagraphPlaceholder&, const ParagraphPlaceholder&) = default;
};

// Everything a layout depends on; equal specs give equal layouts.
struct ParagraphSpec {
    std::vector<ParagraphRun> runs;
    std::vector<ParagraphPlaceholder> placeholders; // one per placeholder run, in order
    TextAlign align = TextAlign::left;
    double minWidth = 0.0;
    double maxWidth = std::numeric_limits<double>::infinity();

    std::size_t hash() const;
    friend bool operator==(const ParagraphSpec&, const ParagraphSpec&) = default;
};

struct ParagraphLine {
    double top = 0.0;
    double baseline = 0.0; // from the paragraph's top
    double ascent = 0.0;
    double descent = 0.0;
    double left = 0.0;     // where the line starts after alignment
    double width = 0.0;    // of its text, trailing spaces left out
    int start = 0;         // UTF-16 range of the paragraph text
    int length = 0;
};

class GlyphParagraph {
public:
    // Lays the spec out (uncached; see ParagraphCache).
    static std::shared_ptr<const GlyphParagraph> layout(ParagraphSpec spec);
    ~GlyphParagraph();
    GlyphParagraph(const GlyphParagraph&) = delete;
    GlyphParagraph& operator=(const GlyphParagraph&) = delete;

    // Layouts made so far in the process; tests count them.
    static std::uint64_t layoutCount();

    const ParagraphSpec& spec() const { return spec_; }
    const QString& text() const { return text_; }
    double width() const { return width_; }
    double height() const { return height_; }
    // The widest line before clamping to the width limits.
    double longestLine() const { return longestLine_; }
    double firstBaseline() const { return lines_.empty() ? 0.0 : lines_.front().baseline; }
    double lastBaseline() const { return lines_.empty() ? 0.0 : lines_.back().baseline; }
    const std::vector<ParagraphLine>& lines() const { return lines_; }
    // The box of each placeholder, relative to the paragraph's top-left corner.
    const std::vector<Rect>& placeholderBoxes() const { return placeholderBoxes_; }
    // One box per line for the UTF-16 range [start, end) of text(), each the full height of its line.
    std::vector<Rect> boxesForRange(int start, int end) const;
    // The x of every caret position from start to end (both included) on the line holding start, from the
    // paragraph's left: where the layout put each character, kerning and spacing included. Empty when the
    // range leaves that line.
    std::vector<double> caretsOf(int start, int end) const;

    // A run's glyphs at the exact size, positioned relative to the paragraph's top-left corner.
    struct RunGlyphs {
        int run = 0;
        QGlyphRun glyphs;
    };
    // An underline or line-through of a run, as a rectangle to fill.
    struct DecorationLine {
        int run = 0;
        Rect rect;
    };
    const std::vector<RunGlyphs>& glyphRuns() const;
    const std::vector<DecorationLine>& decorationLines() const;

    // The outline of a run's glyphs (and decorations), with the paragraph's top-left corner at origin.
    // Halos and rings stroke it on every paint, so outlines are kept in a process-wide cache bounded in
    // bytes (least recently used dropped first).
    QPainterPath runOutline(int run, Point origin = {}) const;
    // The same outline with the glyph outlines and decoration rectangles it is made of.
    struct Outline {
        QPainterPath path;
        PathPartsPtr parts;
    };
    Outline runOutlineInParts(int run, Point origin = {}) const;
    // The same outline for a stroke drawn once and forgotten (Canvas::strokesPathOnce): one kept already is
    // reused, otherwise it is built in a buffer of the thread's that its next call reuses, and not kept.
    // A large map's thin halos would otherwise fill the cache with outlines (and Qt's converted copies of
    // them) drawn once each, all in memory the process touches for the first time.
    Outline runOutlineForOneStroke(int run, Point origin = {}) const;
    // Only the parts of the same outline, for a canvas that keeps them alone (Canvas::takesPartsAlone):
    // a label's kept picture then holds a few dozen bytes per glyph instead of its whole outline.
    PathPartsPtr runOutlineParts(int run, Point origin = {}) const;
    // The bytes the outline cache holds, and emptying it.
    static std::size_t outlineCacheBytes();
    static void clearOutlineCache();

private:
    GlyphParagraph() = default;
    void prepare() const;
    // Adds the run's pieces moved by origin to parts, and measures them.
    void buildRunParts(int run, Point origin, PathParts& parts) const;
    // The same, and appends the outline they make to path.
    void buildRunOutline(int run, Point origin, QPainterPath& path, PathParts& parts) const;

    ParagraphSpec spec_;
    QString text_;
    double scale_ = 1.0; // reference pixels per unit
    double width_ = 0.0;
    double height_ = 0.0;
    double longestLine_ = 0.0;
    std::vector<ParagraphLine> lines_;
    std::vector<Rect> placeholderBoxes_;
    std::vector<int> runStarts_; // UTF-16 offset of each run in text_

    struct Prepared {
        std::vector<RunGlyphs> runs;
        std::vector<DecorationLine> decorations;
        std::vector<std::vector<double>> carets; // per line: x of every caret position in it
    };
    mutable std::once_flag prepared_;
    mutable Prepared prep_;
    mutable std::unique_ptr<QTextLayout> layout_; // kept until prepared
};

using GlyphParagraphPtr = std::shared_ptr<const GlyphParagraph>;

struct ParagraphSpecHash {
    std::size_t operator()(const ParagraphSpec& spec) const { return spec.hash(); }
};

// A bounded least-recently-used cache of paragraphs by content. Thread-safe.
class ParagraphCache {
public:
    static constexpr std::size_t kDefaultCapacity = 16384;
    // The process-wide cache every label goes through.
    static ParagraphCache& instance();

    explicit ParagraphCache(std::size_t capacity = kDefaultCapacity);

    GlyphParagraphPtr layout(const ParagraphSpec& spec);
    std::size_t size() const { return entries_.size(); }
    void clear() { entries_.clear(); }

private:
    LruCache<ParagraphSpec, GlyphParagraph, ParagraphSpecHash> entries_;
};

} // namespace vel
