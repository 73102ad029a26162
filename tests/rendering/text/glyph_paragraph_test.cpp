/*
 * Lays text out with the real Inter font and checks the resulting geometry, glyphs and outlines
 * against values derived from the font or from other layouts. Small helpers build a run, wrap runs
 * and placeholders into a spec, and measure plain text, so expected positions come from sums of
 * measured widths and a line height of size times 1.1 instead of stored pixel values. The later
 * tests check what layouts share: fonts and outline pieces across threads, and finished paragraphs
 * in a cache with a fixed capacity. Those compare pointers or font engines, because equal geometry
 * alone would not prove sharing. Threads are joined before their results are read.
 */
#include "rendering/text/glyph_paragraph.h"

#include "rendering/canvas/canvas.h"
#include "rendering/painter_environment.h"
#include "rendering/text/label_fonts.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainterPath>
#include <QRawFont>

#include <cmath>
#include <thread>
#include <vector>

namespace vel {
namespace {

// The height is a multiple of the size, so inter(10) gives a line of 10 * 1.1 = 11. A height of 0
// leaves the line to the font's own ascent and descent.
ParagraphFont inter(double size, int weight = 400, double height = 1.1)
{
    return ParagraphFont{qtFontFamily("Inter"), size, weight, false, height};
}

ParagraphRun textRun(const QString& text, const ParagraphFont& font, std::uint8_t decorations = 0)
{
    return ParagraphRun{text, font, decorations, false};
}

// The final true marks the run as a slot: it has no text and takes its size from the spec's
// placeholder list. The font still matters, since the slot sits in a line of that font.
ParagraphRun slotRun(const ParagraphFont& font) { return ParagraphRun{QString(), font, 0, true}; }

// Alignment and width limits keep their defaults; tests that need others set them on the returned
// spec before layout.
ParagraphSpec specOf(std::vector<ParagraphRun> runs, std::vector<ParagraphPlaceholder> placeholders = {})
{
    ParagraphSpec spec;
    spec.runs = std::move(runs);
    spec.placeholders = std::move(placeholders);
    return spec;
}

// Serves as the ruler for the other tests: expected offsets are sums of these widths, so they hold
// without knowing the advance of any glyph.
double widthOf(const QString& text, const ParagraphFont& font)
{
    return GlyphParagraph::layout(specOf({textRun(text, font)}))->width();
}

// The font's own ascent share of its line box, from a large rendering.
double ascentShare(int weight)
{
    QFont font(qtFontFamily("Inter"));
    // At 1000 pixels, rounding a metric to a whole pixel shifts the ratio by only about a
    // thousandth, so the share can be applied to small fractional sizes.
    font.setPixelSize(1000);
    font.setWeight(static_cast<QFont::Weight>(weight));
    const QRawFont raw = QRawFont::fromFont(font);
    return raw.ascent() / (raw.ascent() + raw.descent());
}

TEST(GlyphParagraphTest, WidthGrowsLinearlyWithFractionalSizes)
{
    const double perUnit = widthOf(QStringLiteral("Bank Station"), inter(11, 700)) / 11;
    // The fractional sizes catch rounding to whole pixels: 6.4 laid out as 6 would give a ratio of
    // about 0.94, and 6.82 laid out as 7 about 1.03, both far outside the tolerance of 0.005.
    for (double size : {6.4, 6.82, 9.0, 11.0, 11.4, 44.0}) {
        SCOPED_TRACE(size);
        const double w = widthOf(QStringLiteral("Bank Station"), inter(size, 700)) / size;
        EXPECT_NEAR(w / perUnit, 1.0, 0.005);
    }
}

TEST(GlyphParagraphTest, LineHeightSplitsInTheFontsAscentDescentRatio)
{
    const auto p = GlyphParagraph::layout(specOf({textRun(QStringLiteral("Bank"), inter(10))}));
    ASSERT_EQ(p->lines().size(), 1u);
    EXPECT_NEAR(p->height(), 11.0, 1e-9);
    EXPECT_NEAR(p->firstBaseline(), 11.0 * ascentShare(400), 0.02);
    EXPECT_EQ(p->firstBaseline(), p->lastBaseline());

    // Without a line height the font's own ascent and descent make the line.
    const auto natural = GlyphParagraph::layout(specOf({textRun(QStringLiteral("Bank"), inter(10, 400, 0))}));
    EXPECT_GT(natural->height(), 10.0);
    // The natural line must differ from the 11 above, which shows that a height of 0 is not
    // replaced by the 1.1 multiple.
    EXPECT_NE(natural->height(), 11.0);
}

TEST(GlyphParagraphTest, LineBreaksStackLinesOfTheirOwnSizes)
{
    // The break opens the second run, so the first line holds only the size 11 run (11 * 1.1 =
    // 12.1) and the second only the size 9 run (9 * 1.1 = 9.9), 22 together.
    const auto p = GlyphParagraph::layout(
        specOf({textRun(QStringLiteral("Bank"), inter(11, 700)), textRun(QStringLiteral("\nZone 1"), inter(9))}));
    ASSERT_EQ(p->lines().size(), 2u);
    EXPECT_NEAR(p->lines()[0].ascent + p->lines()[0].descent, 12.1, 1e-9);
    EXPECT_NEAR(p->lines()[1].ascent + p->lines()[1].descent, 9.9, 1e-9);
    EXPECT_NEAR(p->height(), 22.0, 1e-9);
    // The last baseline lies one full first line down plus the second line's own ascent; using the
    // larger font's ascent here would put it too low.
    EXPECT_NEAR(p->lastBaseline(), 12.1 + 9.9 * ascentShare(400), 0.02);
    // The width is that of the wider line, and the line break itself adds nothing to it.
    EXPECT_NEAR(p->width(), std::max(widthOf(QStringLiteral("Bank"), inter(11, 700)), widthOf(QStringLiteral("Zone 1"), inter(9))),
                1e-6);
}

TEST(GlyphParagraphTest, PlaceholdersReserveTheirExactWidth)
{
    const ParagraphFont f = inter(11);
    const double plain = widthOf(QStringLiteral("HH"), f);
    // The widths run from less than a pixel to several times the font size, so neither rounding
    // nor a minimum slot width can go unnoticed.
    for (double w : {0.5, 7.3, 22.0, 44.0}) {
        SCOPED_TRACE(w);
        const auto mid = GlyphParagraph::layout(specOf({textRun(QStringLiteral("H"), f), slotRun(f), textRun(QStringLiteral("H"), f)},
                                                       {{w, 5.0, PlaceholderAlignment::middle, 0.0}}));
        EXPECT_NEAR(mid->width(), plain + w, 0.01);
        const Rect box = mid->placeholderBoxes().at(0);
        EXPECT_NEAR(box.left, widthOf(QStringLiteral("H"), f), 0.01);
        EXPECT_NEAR(box.width(), w, 1e-9);

        // A slot at the end of the text still counts.
        const auto end = GlyphParagraph::layout(specOf({textRun(QStringLiteral("HH"), f), slotRun(f)},
                                                       {{w, 5.0, PlaceholderAlignment::middle, 0.0}}));
        EXPECT_NEAR(end->width(), plain + w, 0.01);
    }
}

// One alignment case. The expected top is enough to derive the line's ascent and descent as well,
// so no further expectations are stored.
struct SlotCase {
    const char* name;
    ParagraphPlaceholder slot;
    double expectedTopFromBaseline; // negative: above the baseline
};

TEST(GlyphParagraphTest, PlaceholdersSitByTheirAlignmentAndGrowTheLine)
{
    const ParagraphFont f = inter(11);
    // The text alone makes a line of 11 * 1.1 = 12.1, split here into the part above and the part
    // below the baseline.
    const double a = 12.1 * ascentShare(400);
    const double d = 12.1 - a;
    // The text spans from a above the baseline to d below it, so its centre lies (a - d) / 2
    // above. Were a 9.1 and d 3, the centre would be 3.05 up, and a slot 22 high would reach from
    // 14.05 above the baseline to 7.95 below.
    const double mid = (a - d) / 2;
    // Offsets grow downwards. The baseline slot is 8 high with its own baseline 7 from its top, so
    // 7 lie above the line's baseline and 1 below. A bottom slot ends at d, which puts its top at
    // d - 20.
    const SlotCase cases[] = {
        {"middle", {22, 22, PlaceholderAlignment::middle, 0}, -(11 + mid)},
        {"small middle", {4, 4, PlaceholderAlignment::middle, 0}, -(2 + mid)},
        {"baseline", {6, 8, PlaceholderAlignment::baseline, 7}, -7},
        {"above baseline", {6, 20, PlaceholderAlignment::aboveBaseline, 0}, -20},
        {"below baseline", {6, 20, PlaceholderAlignment::belowBaseline, 0}, 0},
        {"top", {6, 20, PlaceholderAlignment::top, 0}, -a},
        {"bottom", {6, 20, PlaceholderAlignment::bottom, 0}, d - 20},
    };
    for (const SlotCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = GlyphParagraph::layout(specOf({textRun(QStringLiteral("A "), f), slotRun(f), textRun(QStringLiteral(" B"), f)}, {c.slot}));
        const Rect box = p->placeholderBoxes().at(0);
        EXPECT_NEAR(box.top - p->firstBaseline(), c.expectedTopFromBaseline, 0.02);
        EXPECT_NEAR(box.height(), c.slot.height, 1e-9);
        // The line box holds both the text and the slot.
        const ParagraphLine& line = p->lines().at(0);
        // A slot only ever enlarges the line: the 4 high middle slot fits inside the text and
        // leaves a and d as they were, while the 20 high one above the baseline raises the ascent
        // to 20.
        EXPECT_NEAR(line.ascent, std::max(a, -c.expectedTopFromBaseline), 0.02);
        // The slot's top plus its height is its lower edge below the baseline. For the top slot
        // that is 20 - a, which makes the whole line exactly 20 high.
        EXPECT_NEAR(line.descent, std::max(d, c.expectedTopFromBaseline + c.slot.height), 0.02);
        EXPECT_NEAR(p->height(), line.ascent + line.descent, 1e-9);
        EXPECT_GE(box.top, -1e-9);
        EXPECT_LE(box.bottom, p->height() + 1e-9);
    }
}

TEST(GlyphParagraphTest, WidthIsTheLongestLineClampedThenAligned)
{
    const ParagraphFont f = inter(10);
    const double text = widthOf(QStringLiteral("Bank"), f);
    const double line = text + 3; // with a 3-wide slot
    struct Case {
        TextAlign align;
        double minWidth;
        double expectedLeft;
    };
    const Case cases[] = {
        {TextAlign::left, 100, 0},
        {TextAlign::start, 100, 0},
        {TextAlign::justify, 100, 0},
        {TextAlign::center, 100, (100 - line) / 2},
        {TextAlign::right, 100, 100 - line},
        {TextAlign::end, 100, 100 - line},
        {TextAlign::right, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(textAlignName(c.align)) + " " + std::to_string(c.minWidth));
        ParagraphSpec spec = specOf({textRun(QStringLiteral("Bank"), f), slotRun(f)}, {{3, 3, PlaceholderAlignment::middle, 0}});
        spec.align = c.align;
        spec.minWidth = c.minWidth;
        const auto p = GlyphParagraph::layout(spec);
        EXPECT_NEAR(p->width(), std::max(c.minWidth, line), 0.01);
        EXPECT_NEAR(p->lines().at(0).left, c.expectedLeft, 0.01);
        // The slot follows the text, so its box has to move by the same shift as the line.
        EXPECT_NEAR(p->placeholderBoxes().at(0).left, c.expectedLeft + text, 0.01);
    }
}

TEST(GlyphParagraphTest, WrapsAtTheMaximumWidth)
{
    const ParagraphFont f = inter(10);
    ParagraphSpec spec = specOf({textRun(QStringLiteral("King's Cross St Pancras"), f)});
    // The spare unit lets "King's Cross" fit despite rounding but is too little for the next word,
    // so the break falls before "St".
    spec.maxWidth = widthOf(QStringLiteral("King's Cross"), f) + 1;
    const auto p = GlyphParagraph::layout(spec);
    ASSERT_EQ(p->lines().size(), 2u);
    EXPECT_LE(p->width(), spec.maxWidth);
    // The space at the break is not counted, so the first line measures the same as the two words
    // alone.
    EXPECT_NEAR(p->width(), widthOf(QStringLiteral("King's Cross"), f), 0.01);
    EXPECT_NEAR(p->height(), 22.0, 1e-9);
    EXPECT_GT(p->longestLine(), 0);
}

TEST(GlyphParagraphTest, BoxesOfARangeFollowItsLines)
{
    const ParagraphFont f = inter(10);
    const auto p = GlyphParagraph::layout(specOf({textRun(QStringLiteral("Bank\nSt"), f)}));
    // The range counts characters and excludes its end: four letters, the break and two letters
    // make 7. The break gets no box of its own, leaving one box per line.
    const auto whole = p->boxesForRange(0, 7);
    ASSERT_EQ(whole.size(), 2u);
    EXPECT_NEAR(whole[0].top, 0, 1e-9);
    EXPECT_NEAR(whole[0].bottom, 11, 1e-9);
    EXPECT_NEAR(whole[1].top, 11, 1e-9);
    EXPECT_NEAR(whole[1].right - whole[1].left, widthOf(QStringLiteral("St"), f), 0.01);
    // Characters 1 and 2 are "an", so the box starts where "B" ends.
    const auto middle = p->boxesForRange(1, 3);
    ASSERT_EQ(middle.size(), 1u);
    EXPECT_NEAR(middle[0].left, widthOf(QStringLiteral("B"), f), 0.05);
    EXPECT_TRUE(p->boxesForRange(7, 7).empty());
}

TEST(GlyphParagraphTest, GlyphRunsAndDecorationsSitOnTheirLines)
{
    const ParagraphFont f = inter(11);
    const auto p = GlyphParagraph::layout(specOf({textRun(QStringLiteral("Bank"), inter(11, 700)),
                                                  textRun(QStringLiteral(" St\nZone"), f, kDecorationUnderline | kDecorationLineThrough)}));
    ASSERT_EQ(p->lines().size(), 2u);
    // Glyphs come at the runs' exact sizes, on the lines' baselines.
    ASSERT_FALSE(p->glyphRuns().empty());
    // The bold run and the regular run share size 11, so one size check serves both; each glyph
    // run must sit on one of the two baselines, measured from the paragraph's top.
    for (const auto& run : p->glyphRuns()) {
        EXPECT_DOUBLE_EQ(run.glyphs.rawFont().pixelSize(), 11.0);
        const double y = run.glyphs.positions().front().y();
        EXPECT_TRUE(std::abs(y - p->lines()[0].baseline) < 1e-3 || std::abs(y - p->lines()[1].baseline) < 1e-3) << y;
    }
    // An underline below and a line-through above the baseline, on each line of the decorated run.
    ASSERT_EQ(p->decorationLines().size(), 4u);
    // The index names the run in the spec, so the undecorated "Bank", run 0, must not contribute a
    // line.
    for (const auto& line : p->decorationLines())
        EXPECT_EQ(line.run, 1);
    // Lines come per text line, underline before line-through: 0 and 1 belong to the first line, 2
    // and 3 to the second.
    const Rect under = p->decorationLines()[0].rect;
    const Rect through = p->decorationLines()[1].rect;
    EXPECT_GT(under.top, p->firstBaseline());
    EXPECT_LT(through.bottom, p->firstBaseline());
    // The underline starts right where "Bank" ends, so it also covers the space that opens the
    // decorated run.
    EXPECT_NEAR(under.left, widthOf(QStringLiteral("Bank"), inter(11, 700)), 0.01);
    EXPECT_GT(p->decorationLines()[2].rect.top, p->lastBaseline());
    // The outline covers the glyphs.
    EXPECT_GT(p->runOutline(0).boundingRect().width(), 20);
}

// Paragraphs laid out and prepared on a worker thread, as tile builds do, share the fonts at their exact
// sizes: a font made per paragraph held its own engine and glyph caches, some 15 KB for each label of a
// large map.
TEST(GlyphParagraphTest, ParagraphsPreparedOnAWorkerShareTheirExactSizedFonts)
{
    std::vector<QRawFont> fonts;
    std::thread worker([&fonts] {
        // Each name is expected to give one glyph run, even the one with a space, hence three
        // fonts in total. The worker alone writes the vector and the test reads it after the join,
        // so no lock is needed.
        for (const char* name : {"Bank", "Station Road", "Quay"}) {
            const auto p = GlyphParagraph::layout(specOf({textRun(QString::fromLatin1(name), inter(13.5))}));
            for (const auto& run : p->glyphRuns())
                fonts.push_back(run.glyphs.rawFont());
        }
    });
    worker.join();
    ASSERT_EQ(fonts.size(), 3u);
    EXPECT_DOUBLE_EQ(fonts[0].pixelSize(), 13.5);
    // Equality here means the same font engine, so two fonts created separately would fail even
    // with equal family and size.
    EXPECT_TRUE(fonts[0] == fonts[1]);
    EXPECT_TRUE(fonts[1] == fonts[2]);
}

// Outlines reuse each glyph's shape across paragraphs: the same glyphs in another weight or size must
// still take that font's own shapes, whichever font was outlined first.
TEST(GlyphParagraphTest, OutlinesTakeEachFontsOwnGlyphShapes)
{
    // The first font comes back at the end, after the bold and the larger one have been outlined,
    // so a shape stored under the glyph index alone would show up as a mismatch.
    const ParagraphFont fonts[] = {inter(10), inter(10, 700), inter(20), inter(10)};
    for (const ParagraphFont& font : fonts) {
        const auto p = GlyphParagraph::layout(specOf({textRun(QStringLiteral("Bank Bank"), font)}));
        QPainterPath expected;
        // The expected path takes the glyph shapes straight from the raw font and adds them in
        // glyph order, since paths compare element by element; the offset (3, 4) matches the
        // origin given to runOutline.
        for (const GlyphParagraph::RunGlyphs& run : p->glyphRuns()) {
            const QRawFont raw = run.glyphs.rawFont();
            const QList<quint32> glyphs = run.glyphs.glyphIndexes();
            const QList<QPointF> positions = run.glyphs.positions();
            for (qsizetype g = 0; g < glyphs.size(); ++g)
                expected.addPath(raw.pathForGlyph(glyphs[g]).translated(positions[g] + QPointF(3, 4)));
        }
        EXPECT_EQ(p->runOutline(0, Point(3, 4)), expected) << font.size << " " << font.weight;
    }
}

// Threads drawing labels side by side take a glyph's outline from one piece made once for the process,
// not one each; a painter state reset has the pieces made again (those held meanwhile stay whole).
TEST(GlyphParagraphTest, GlyphPiecesAreSharedByThreadsUntilAReset)
{
    const auto piecesOn = [](int threads) {
        // Sized before any thread starts and never resized, so each thread appends to its own
        // inner vector without a lock. The shared pointers also keep the pieces alive after the
        // paragraph is gone.
        std::vector<std::vector<std::shared_ptr<const PathPiece>>> pieces(static_cast<std::size_t>(threads));
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            // The index is captured by value because the loop goes on changing it; the vector is
            // captured by reference and outlives the threads, which are joined before the return.
            workers.emplace_back([&pieces, t] {
                const auto p = GlyphParagraph::layout(specOf({textRun(QStringLiteral("Quay Bank"), inter(12.5))}));
                const PathPartsPtr parts = p->runOutlineParts(0);
                for (const PathParts::Placed& placed : parts->pieces)
                    pieces[static_cast<std::size_t>(t)].push_back(placed.piece);
            });
        }
        for (std::thread& worker : workers)
            worker.join();
        return pieces;
    };
    const auto first = piecesOn(4);
    ASSERT_FALSE(first[0].empty());
    // Comparing shared pointers compares addresses, so equality means the threads hold the very
    // same pieces, not equal copies.
    for (const auto& other : first)
        EXPECT_EQ(other, first[0]);
    resetPainterProcessState();
    const auto afterReset = piecesOn(1);
    ASSERT_EQ(afterReset[0].size(), first[0].size());
    // The old pieces are still held by first, so a new piece cannot land on a freed address and
    // pass for an old one.
    for (std::size_t i = 0; i < first[0].size(); ++i)
        EXPECT_NE(afterReset[0][i], first[0][i]) << i;
}

// The same face at the same size. Two layouts may get separate engines of it once the process has loaded
// enough fonts for Qt's engine cache to let one go between them.
bool sameFont(const QRawFont& a, const QRawFont& b)
{
    // Matching engines settle it at once. Otherwise names, weight, style and size must agree, and
    // the "head" table as well, which tells apart font files that carry the same names.
    return a == b
           || (a.familyName() == b.familyName() && a.styleName() == b.styleName() && a.weight() == b.weight()
               && a.style() == b.style() && a.pixelSize() == b.pixelSize() && a.fontTable("head") == b.fontTable("head"));
}

// A paragraph of one text run is laid out in its font without formats; an empty second run makes the same
// text go through formats. Both must shape, place and measure the glyphs alike.
TEST(GlyphParagraphTest, ALoneRunLaysOutAsTheSameRunAmongOthers)
{
    ParagraphFont italic = inter(12.5, 400, 0.0);
    italic.italic = true;
    struct Case {
        const char* name;
        QString text;
        ParagraphFont font;
        std::uint8_t decorations;
    };
    const Case cases[] = {
        {"plain", QStringLiteral("Bankside Qg"), inter(11), 0},
        {"bold, fractional size, kerned", QStringLiteral("AVATAR Wharf"), inter(17.3, 700), 0},
        {"italic, two lines, underlined", QStringLiteral("Fen Lane\nNorth"), italic, kDecorationUnderline},
    };
    // The empty second run is bold and 30 pixels, far larger than the text, so any influence on
    // line height or baseline would show. Comparisons are exact because both routes should reach
    // the same numbers, not merely close ones.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto alone = GlyphParagraph::layout(specOf({textRun(c.text, c.font, c.decorations)}));
        const auto amongOthers =
            GlyphParagraph::layout(specOf({textRun(c.text, c.font, c.decorations), textRun(QString(), inter(30, 700))}));
        EXPECT_EQ(alone->width(), amongOthers->width());
        EXPECT_EQ(alone->height(), amongOthers->height());
        ASSERT_EQ(alone->lines().size(), amongOthers->lines().size());
        for (std::size_t i = 0; i < alone->lines().size(); ++i) {
            EXPECT_EQ(alone->lines()[i].baseline, amongOthers->lines()[i].baseline);
            EXPECT_EQ(alone->lines()[i].width, amongOthers->lines()[i].width);
        }
        ASSERT_EQ(alone->glyphRuns().size(), amongOthers->glyphRuns().size());
        for (std::size_t i = 0; i < alone->glyphRuns().size(); ++i) {
            EXPECT_EQ(alone->glyphRuns()[i].glyphs.glyphIndexes(), amongOthers->glyphRuns()[i].glyphs.glyphIndexes());
            EXPECT_EQ(alone->glyphRuns()[i].glyphs.positions(), amongOthers->glyphRuns()[i].glyphs.positions());
            EXPECT_TRUE(sameFont(alone->glyphRuns()[i].glyphs.rawFont(), amongOthers->glyphRuns()[i].glyphs.rawFont()));
        }
        EXPECT_EQ(alone->boxesForRange(0, static_cast<int>(c.text.size())),
                  amongOthers->boxesForRange(0, static_cast<int>(c.text.size())));
        EXPECT_EQ(alone->decorationLines().size(), amongOthers->decorationLines().size());
    }
}

TEST(ParagraphCacheTest, SameContentIsLaidOutOnceAndTheOldestIsDropped)
{
    ParagraphCache cache(2);
    const ParagraphFont f = inter(10);
    const auto spec = [&](const char* text) { return specOf({textRun(QString::fromUtf8(text), f)}); };
    // The counter covers the whole process and other tests also lay out paragraphs, so only
    // differences from this reading mean anything.
    const auto before = GlyphParagraph::layoutCount();
    const auto a = cache.layout(spec("A"));
    // A fresh spec with equal content must return the same paragraph object, which shows that the
    // lookup goes by content.
    EXPECT_EQ(cache.layout(spec("A")), a);
    EXPECT_EQ(GlyphParagraph::layoutCount(), before + 1);

    // Anything that changes the layout is part of the key.
    ParagraphSpec wider = spec("A");
    wider.minWidth = 50;
    EXPECT_NE(cache.layout(wider), a);
    EXPECT_EQ(cache.layout(spec("A")), a); // now the most recent
    cache.layout(spec("B"));               // drops the wider one
    EXPECT_EQ(cache.size(), 2u);
    const auto count = GlyphParagraph::layoutCount();
    // Had the cache dropped by insertion order, "A" would have gone when "B" came in; the lookup
    // in between kept it.
    EXPECT_EQ(cache.layout(spec("A")), a);
    EXPECT_EQ(GlyphParagraph::layoutCount(), count);
    // The wider spec was dropped for "B", so asking for it again costs exactly one new layout.
    cache.layout(wider);
    EXPECT_EQ(GlyphParagraph::layoutCount(), count + 1);
}

} // namespace
} // namespace vel
