#include "rendering/text/glyph_paragraph.h"

#include "core/debug_log.h"
#include "core/hash_combine.h"
#include "rendering/canvas/path_bytes.h"
#include "rendering/canvas/piece_strokes.h"
#include "rendering/painter_environment.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>

namespace vel {
namespace {

constexpr double kReferenceScale = 16.0;    // reference pixels per unit
constexpr double kLargestReferencePixels = 4096.0;
constexpr double kUnboundedLineWidth = 1.0e7; // reference pixels; far wider than any label
constexpr QChar kPlaceholderChar(0x200B);    // zero width; its letter spacing reserves the slot

std::atomic<std::uint64_t> g_layoutCount{0};

double finiteOr(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

double validSize(double size) { return std::isfinite(size) && size > 0 ? size : 14.0; }

// A font at a whole reference pixel size, with the metrics the layout needs (reference pixels).
struct FontEntry {
    QFont font;
    double ascent = 0.0;
    double descent = 0.0;
    double underlinePos = 0.0;
    double strikeOutPos = 0.0;
    double lineWidth = 0.0;
};

struct FontKey {
    QString family;
    int pixels;
    int weight;
    bool italic;
    friend bool operator==(const FontKey&, const FontKey&) = default;
};

struct FontKeyHash {
    std::size_t operator()(const FontKey& k) const
    {
        return qHashMulti(0, k.family, k.pixels, k.weight, k.italic);
    }
};

// Fonts are never dropped: their number is bounded by the families, weights and sizes in use.
const FontEntry& fontEntry(const QString& family, int pixels, int weight, bool italic)
{
    static std::mutex mutex;
    static std::unordered_map<FontKey, std::unique_ptr<FontEntry>, FontKeyHash> entries;
    const std::lock_guard lock(mutex);
    FontKey key{family, pixels, weight, italic};
    auto it = entries.find(key);
    if (it != entries.end())
        return *it->second;
    auto entry = std::make_unique<FontEntry>();
    QFont font(family);
    font.setPixelSize(pixels);
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 1, 1000)));
    font.setItalic(italic);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(true);
    const QFontMetricsF metrics(font);
    entry->font = font;
    entry->ascent = metrics.ascent();
    entry->descent = metrics.descent();
    entry->underlinePos = metrics.underlinePos();
    entry->strikeOutPos = metrics.strikeOutPos();
    entry->lineWidth = metrics.lineWidth();
    return *entries.emplace(std::move(key), std::move(entry)).first->second;
}

int referencePixels(double size, double scale) { return std::max(1, static_cast<int>(std::lround(size * scale))); }

const FontEntry& entryFor(const ParagraphFont& font, double scale)
{
    return fontEntry(font.family, referencePixels(validSize(font.size), scale), font.weight, font.italic);
}

QTextOption layoutOption(bool wrap)
{
    QTextOption option;
    option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    option.setUseDesignMetrics(true);
    return option;
}

// Letter spacing per reference pixel of advance it adds to the placeholder character. Measured once,
// since Qt may scale the spacing it is given.
double placeholderSpacingFactor()
{
    static const double factor = [] {
        constexpr double probe = 1000.0;
        QFont font = fontEntry(QStringLiteral("Inter"), 100, 400, false).font;
        font.setLetterSpacing(QFont::AbsoluteSpacing, probe);
        QTextLayout layout(QString(kPlaceholderChar), font, nullptr);
        layout.setTextOption(layoutOption(false));
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(kUnboundedLineWidth);
        layout.endLayout();
        const double measured = line.naturalTextWidth() / probe;
        if (!(measured > 0.01)) {
            debugLog("GlyphParagraph: letter spacing reserves no width; inline placeholders will have none");
            return 1.0;
        }
        return measured;
    }();
    return factor;
}

struct VerticalMetrics {
    double ascent = 0.0;
    double descent = 0.0;
};

// The run's share of a line box: its line height split in the font's ascent:descent ratio.
VerticalMetrics textMetrics(const ParagraphFont& font, const FontEntry& entry, double scale)
{
    const double a = entry.ascent / scale;
    const double d = entry.descent / scale;
    if (!(font.height > 0) || !(a + d > 0))
        return {a, d};
    const double total = font.height * validSize(font.size);
    return {total * a / (a + d), total * d / (a + d)};
}

VerticalMetrics placeholderMetrics(const ParagraphPlaceholder& p, VerticalMetrics text)
{
    const double h = p.height;
    switch (p.alignment) {
    case PlaceholderAlignment::baseline:
        return {p.baselineOffset, h - p.baselineOffset};
    case PlaceholderAlignment::aboveBaseline:
        return {h, 0.0};
    case PlaceholderAlignment::belowBaseline:
        return {0.0, h};
    case PlaceholderAlignment::top:
        return {text.ascent, h - text.ascent};
    case PlaceholderAlignment::bottom:
        return {h - text.descent, text.descent};
    case PlaceholderAlignment::middle:
        break;
    }
    const double mid = (text.ascent - text.descent) / 2;
    return {h / 2 + mid, h / 2 - mid};
}

double alignedLeft(TextAlign align, double width, double lineWidth)
{
    switch (align) {
    case TextAlign::right:
    case TextAlign::end:
        return width - lineWidth;
    case TextAlign::center:
        return (width - lineWidth) / 2;
    case TextAlign::left:
    case TextAlign::start:
    case TextAlign::justify:
        break;
    }
    return 0.0;
}

ParagraphSpec sanitized(ParagraphSpec spec)
{
    for (ParagraphRun& run : spec.runs) {
        run.font.size = validSize(run.font.size);
        run.font.weight = std::clamp(run.font.weight, 1, 1000);
        run.font.height = std::isfinite(run.font.height) && run.font.height > 0 ? run.font.height : 0.0;
    }
    for (ParagraphPlaceholder& p : spec.placeholders) {
        p.width = std::max(0.0, finiteOr(p.width, 0.0));
        p.height = std::max(0.0, finiteOr(p.height, 0.0));
        p.baselineOffset = finiteOr(p.baselineOffset, 0.0);
    }
    spec.minWidth = std::max(0.0, finiteOr(spec.minWidth, 0.0));
    if (std::isnan(spec.maxWidth) || spec.maxWidth < 0)
        spec.maxWidth = std::numeric_limits<double>::infinity();
    return spec;
}

} // namespace

std::size_t ParagraphSpec::hash() const
{
    std::size_t seed = qHashMulti(0, static_cast<int>(align), minWidth, maxWidth, runs.size());
    for (const ParagraphRun& run : runs) {
        seed = qHashMulti(seed, run.text, run.font.family, run.font.size, run.font.weight, run.font.italic,
                          run.font.height, run.decorations, run.placeholder);
    }
    for (const ParagraphPlaceholder& p : placeholders)
        seed = qHashMulti(seed, p.width, p.height, static_cast<int>(p.alignment), p.baselineOffset);
    return seed;
}

// ---- outline cache ----

namespace {

struct OutlineKey {
    const GlyphParagraph* paragraph = nullptr;
    int run = 0;
    Point origin;
    friend bool operator==(const OutlineKey& a, const OutlineKey& b)
    {
        return a.paragraph == b.paragraph && a.run == b.run && a.origin.x == b.origin.x && a.origin.y == b.origin.y;
    }
};

struct OutlineKeyHash {
    std::size_t operator()(const OutlineKey& k) const noexcept
    {
        const auto bits = [](double d) {
            std::uint64_t u = 0;
            std::memcpy(&u, &d, sizeof u);
            return u;
        };
        std::uint64_t h = reinterpret_cast<std::uintptr_t>(k.paragraph);
        for (const std::uint64_t v : {static_cast<std::uint64_t>(k.run), bits(k.origin.x), bits(k.origin.y)}) {
            h = hashCombine(h, v);
            h ^= h >> 31;
            h *= 0xBF58476D1CE4E5B9ull;
        }
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

// Glyph outlines by font and glyph: labels repeat a few glyphs many times, and taking a glyph's outline
// from its font costs far more than copying it. Each layout holds fonts of its own, so a font is known by
// its name, style, size and its 'head' table (which tells one font file from another). Shared by every
// thread (a piece is only read once made), in shards so that threads drawing labels side by side seldom
// wait on one another; a painter state reset empties a shard the next time it is looked in.
class GlyphOutlines {
public:
    static std::atomic<std::uint64_t>& generation()
    {
        static std::atomic<std::uint64_t> value{0};
        static const bool registered = (registerPainterStateReset("GlyphOutlines", [] { ++value; }), true);
        (void)registered;
        return value;
    }

    static QByteArray fontKey(const QRawFont& font)
    {
        QByteArray key = font.familyName().toUtf8();
        key += '|';
        key += font.styleName().toUtf8();
        key += '|';
        key += QByteArray::number(font.pixelSize(), 'g', 17);
        key += '|';
        key += QByteArray::number(font.weight());
        key += QByteArray::number(static_cast<int>(font.style()));
        key += font.fontTable("head");
        return key;
    }

    // The glyph's outline, named by the font's key and the glyph (for strokes kept by piece).
    static std::shared_ptr<const PathPiece> of(const QRawFont& font, const QByteArray& key, quint32 glyph)
    {
        static GlyphOutlines outlines;
        const Key wanted{key, glyph};
        const std::size_t hash = KeyHash{}(wanted);
        Shard& shard = outlines.shards_[(hash ^ (hash >> 17)) % kShards];
        const std::uint64_t now = generation().load();
        {
            const std::lock_guard lock(shard.mutex);
            if (shard.generation != now) {
                shard.paths.clear();
                shard.generation = now;
            }
            if (const auto it = shard.paths.find(wanted); it != shard.paths.end())
                return it->second;
        }
        // Made outside the lock (the font's face locks around each glyph it loads, whichever thread asks);
        // a piece made meanwhile by another thread for the same glyph is the same outline, and the first
        // one kept wins.
        auto piece = std::make_shared<PathPiece>();
        piece->key = key;
        piece->key.append(reinterpret_cast<const char*>(&glyph), sizeof glyph);
        piece->hash = qHash(piece->key);
        piece->outline = font.pathForGlyph(glyph);
        // Computed now, so that later readers on other threads write nothing.
        (void)piece->outline.controlPointRect();
        (void)piece->outline.boundingRect();
        const std::lock_guard lock(shard.mutex);
        if (shard.generation != now)
            return piece;
        if (shard.paths.size() >= kMostGlyphs / kShards)
            shard.paths.clear();
        return shard.paths.try_emplace(wanted, std::move(piece)).first->second;
    }

private:
    static constexpr std::size_t kMostGlyphs = 16384;
    static constexpr std::size_t kShards = 16;
    struct Key {
        QByteArray font;
        quint32 glyph = 0;
        bool operator==(const Key& o) const { return glyph == o.glyph && font == o.font; }
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const { return qHash(k.font) * 1000003u ^ k.glyph; }
    };
    struct Shard {
        std::mutex mutex;
        std::unordered_map<Key, std::shared_ptr<const PathPiece>, KeyHash> paths;
        std::uint64_t generation = ~std::uint64_t{0};
    };
    std::array<Shard, kShards> shards_;
};

// Reference fonts and the same fonts at exact sizes, shared by every paragraph. Making a font at a size
// costs more than the rest of a paragraph's preparation, and a font made per paragraph (as worker threads
// once did) holds its own engine and glyph caches: some 15 KB for each label of a large map. Reference
// fonts come from the calling thread's own font cache, so each thread finds the fonts it made. The fonts
// are never freed at exit, as fonts must not outlive the application; emptied when the painter state is
// reset and when the list grows past its bound.
class ExactFonts {
public:
    QRawFont at(const QRawFont& reference, double size)
    {
        const std::lock_guard lock(mutex_);
        for (const auto& [from, to] : fonts_) {
            if (from == reference && to.pixelSize() == size)
                return to;
        }
        if (fonts_.size() >= kMostFonts)
            fonts_.clear();
        QRawFont exact = reference;
        exact.setPixelSize(size);
        fonts_.emplace_back(reference, exact);
        return exact;
    }

    void clear()
    {
        const std::lock_guard lock(mutex_);
        fonts_.clear();
    }

private:
    static constexpr std::size_t kMostFonts = 256;
    std::mutex mutex_;
    std::vector<std::pair<QRawFont, QRawFont>> fonts_;
};

ExactFonts& exactFonts()
{
    static auto* fonts = [] {
        auto* created = new ExactFonts();
        registerPainterStateReset("GlyphParagraphExactFonts", [created]() { created->clear(); });
        return created;
    }();
    return *fonts;
}

// Outlines by paragraph, run and origin. A paragraph drops its own entries when it goes, so an address
// reused by a later paragraph never finds them.
class OutlineCache {
public:
    static constexpr std::size_t kByteBudget = std::size_t{64} << 20;

    static OutlineCache& instance()
    {
        static auto* cache = [] {
            auto* created = new OutlineCache();
            registerPainterStateReset("GlyphParagraphOutlines", [created]() { created->clear(); });
            return created;
        }();
        return *cache;
    }

    bool find(const OutlineKey& key, GlyphParagraph::Outline& out)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = index_.find(key);
        if (found == index_.end())
            return false;
        entries_.splice(entries_.begin(), entries_, found->second);
        out = found->second->outline;
        return true;
    }

    void insert(const OutlineKey& key, const GlyphParagraph::Outline& outline)
    {
        const std::size_t bytes = approxPathBytes(outline.path)
            + (outline.parts ? outline.parts->pieces.size() * sizeof(PathParts::Placed)
                   + outline.parts->rects.size() * sizeof(QRectF) : 0)
            + 64;
        const std::lock_guard<std::mutex> lock(mutex_);
        if (index_.contains(key))
            return;
        entries_.push_front({key, outline, bytes});
        index_.emplace(key, entries_.begin());
        std::vector<OutlineKey>& keys = paragraphs_[key.paragraph];
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            keys.push_back(key);
        bytes_ += bytes;
        while (bytes_ > kByteBudget && entries_.size() > 1) {
            bytes_ -= entries_.back().bytes;
            index_.erase(entries_.back().key);
            entries_.pop_back();
        }
    }

    void forget(const GlyphParagraph* paragraph)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto keys = paragraphs_.find(paragraph);
        if (keys == paragraphs_.end())
            return;
        for (const OutlineKey& key : keys->second) {
            const auto found = index_.find(key);
            if (found == index_.end())
                continue; // dropped for the budget already
            bytes_ -= found->second->bytes;
            entries_.erase(found->second);
            index_.erase(found);
        }
        paragraphs_.erase(keys);
    }

    std::size_t bytes()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return bytes_;
    }

    void clear()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        entries_.clear();
        index_.clear();
        paragraphs_.clear();
        bytes_ = 0;
    }

private:
    struct Entry {
        OutlineKey key;
        GlyphParagraph::Outline outline;
        std::size_t bytes = 0;
    };
    std::mutex mutex_;
    std::list<Entry> entries_; // most recently used first
    std::unordered_map<OutlineKey, std::list<Entry>::iterator, OutlineKeyHash> index_;
    std::unordered_map<const GlyphParagraph*, std::vector<OutlineKey>> paragraphs_; // the keys each paragraph stored
    std::size_t bytes_ = 0;
};

} // namespace

std::size_t GlyphParagraph::outlineCacheBytes()
{
    return OutlineCache::instance().bytes();
}

void GlyphParagraph::clearOutlineCache()
{
    OutlineCache::instance().clear();
}

GlyphParagraph::~GlyphParagraph()
{
    OutlineCache::instance().forget(this);
}

std::uint64_t GlyphParagraph::layoutCount() { return g_layoutCount.load(); }

std::shared_ptr<const GlyphParagraph> GlyphParagraph::layout(ParagraphSpec input)
{
    g_layoutCount.fetch_add(1);
    std::shared_ptr<GlyphParagraph> p(new GlyphParagraph);
    p->spec_ = sanitized(std::move(input));
    const ParagraphSpec& spec = p->spec_;

    // The first run's size lands on a whole reference pixel size, so a lone style scales exactly.
    const double size0 = spec.runs.empty() ? 14.0 : spec.runs.front().font.size;
    const double scale = std::max(1.0, std::round(std::min(size0 * kReferenceScale, kLargestReferencePixels))) / size0;
    p->scale_ = scale;

    QString& text = p->text_;
    QList<QTextLayout::FormatRange> formats;
    formats.reserve(static_cast<qsizetype>(spec.runs.size()));
    p->runStarts_.reserve(spec.runs.size());
    // Each run's font and its share of a line box, looked up once.
    std::vector<const FontEntry*> entries;
    std::vector<VerticalMetrics> runMetrics;
    entries.reserve(spec.runs.size());
    runMetrics.reserve(spec.runs.size());
    for (const ParagraphRun& run : spec.runs) {
        entries.push_back(&entryFor(run.font, scale));
        runMetrics.push_back(textMetrics(run.font, *entries.back(), scale));
    }
    // A lone text run is set in the layout's own font: formats would only be made, indexed and resolved.
    const bool loneTextRun = spec.runs.size() == 1 && !spec.runs.front().placeholder;
    std::size_t placeholderIndex = 0;
    for (std::size_t r = 0; r < spec.runs.size(); ++r) {
        const ParagraphRun& run = spec.runs[r];
        const int start = static_cast<int>(text.size());
        p->runStarts_.push_back(start);
        QFont font = entries[r]->font;
        if (run.placeholder) {
            const double width = placeholderIndex < spec.placeholders.size() ? spec.placeholders[placeholderIndex].width : 0.0;
            ++placeholderIndex;
            font.setLetterSpacing(QFont::AbsoluteSpacing, width * scale / placeholderSpacingFactor());
            text += kPlaceholderChar;
        } else {
            if (run.text.isEmpty())
                continue;
            text += run.text;
            for (qsizetype i = start; i < text.size(); ++i) {
                if (text[i] == QLatin1Char('\n'))
                    text[i] = QChar::LineSeparator;
            }
        }
        if (loneTextRun)
            continue;
        QTextLayout::FormatRange range;
        range.start = start;
        range.length = static_cast<int>(text.size()) - start;
        range.format.setFont(font);
        formats.append(range);
    }

    const ParagraphFont baseFont = spec.runs.empty() ? ParagraphFont{QStringLiteral("Inter")} : spec.runs.front().font;
    // No paint device: Qt would drop the letter spacing when it adapts the fonts to one.
    const FontEntry& baseEntry = entries.empty() ? entryFor(baseFont, scale) : *entries.front();
    p->layout_ = std::make_unique<QTextLayout>(text, baseEntry.font, nullptr);
    QTextLayout& tl = *p->layout_;
    if (!loneTextRun)
        tl.setFormats(formats);
    const bool wrap = std::isfinite(spec.maxWidth);
    tl.setTextOption(layoutOption(wrap));
    tl.setCacheEnabled(true);

    auto layoutLines = [&](double lineWidth) {
        tl.beginLayout();
        for (;;) {
            QTextLine line = tl.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(lineWidth);
        }
        tl.endLayout();
    };
    const double lineWidth = wrap ? spec.maxWidth * scale : kUnboundedLineWidth;
    layoutLines(lineWidth);

    double longest = 0.0;
    for (int i = 0; i < tl.lineCount(); ++i)
        longest = std::max(longest, tl.lineAt(i).naturalTextWidth() / scale);
    double width = longest;
    if (wrap)
        width = std::min(width, spec.maxWidth);
    width = std::max(width, spec.minWidth);
    // Justified lines stretch to the final width, which is known only now.
    if (spec.align == TextAlign::justify && wrap && width * scale < lineWidth) {
        QTextOption option = layoutOption(true);
        option.setAlignment(Qt::AlignJustify);
        tl.setTextOption(option);
        layoutLines(width * scale);
    }
    p->longestLine_ = longest;
    p->width_ = width;

    // Line boxes: text runs and placeholders of each line, stacked from the top.
    const auto runEnd = [&](std::size_t r) {
        return r + 1 < p->runStarts_.size() ? p->runStarts_[r + 1] : static_cast<int>(text.size());
    };
    std::vector<std::size_t> placeholderOfRun(spec.runs.size(), spec.placeholders.size());
    for (std::size_t r = 0, n = 0; r < spec.runs.size(); ++r) {
        if (spec.runs[r].placeholder)
            placeholderOfRun[r] = n++;
    }
    p->placeholderBoxes_.assign(spec.placeholders.size(), Rect());
    double y = 0.0;
    for (int i = 0; i < tl.lineCount(); ++i) {
        QTextLine qline = tl.lineAt(i);
        ParagraphLine line;
        line.start = qline.textStart();
        line.length = qline.textLength();
        const int lineEnd = line.start + line.length;
        VerticalMetrics textBox{-1.0, -1.0};
        std::vector<std::size_t> slotRuns;
        std::size_t lastRunBefore = 0;
        for (std::size_t r = 0; r < spec.runs.size(); ++r) {
            const int rs = p->runStarts_[r];
            const int re = runEnd(r);
            if (rs <= line.start)
                lastRunBefore = r;
            const bool inLine = re > rs && rs < lineEnd && re > line.start;
            if (!inLine)
                continue;
            if (spec.runs[r].placeholder) {
                slotRuns.push_back(r);
                continue;
            }
            const VerticalMetrics& m = runMetrics[r];
            textBox.ascent = std::max(textBox.ascent, m.ascent);
            textBox.descent = std::max(textBox.descent, m.descent);
        }
        if (textBox.ascent < 0) {
            // No text in the line: the style around it sets the text middle.
            const std::size_t r = !slotRuns.empty() ? slotRuns.front() : lastRunBefore;
            textBox = spec.runs.empty() ? textMetrics(baseFont, baseEntry, scale) : runMetrics[r];
        }
        line.ascent = textBox.ascent;
        line.descent = textBox.descent;
        std::vector<VerticalMetrics> slotMetrics;
        for (std::size_t r : slotRuns) {
            const std::size_t n = placeholderOfRun[r];
            const VerticalMetrics m = n < spec.placeholders.size() ? placeholderMetrics(spec.placeholders[n], textBox)
                                                                    : VerticalMetrics{};
            slotMetrics.push_back(m);
            line.ascent = std::max(line.ascent, m.ascent);
            line.descent = std::max(line.descent, m.descent);
        }
        line.top = y;
        line.baseline = y + line.ascent;
        line.width = qline.naturalTextWidth() / scale;
        line.left = alignedLeft(spec.align, width, line.width);
        if (spec.align == TextAlign::justify && wrap && i + 1 < tl.lineCount())
            line.left = 0.0;
        qline.setPosition(QPointF(line.left * scale, line.baseline * scale - qline.ascent()));
        for (std::size_t s = 0; s < slotRuns.size(); ++s) {
            const std::size_t n = placeholderOfRun[slotRuns[s]];
            if (n >= spec.placeholders.size())
                continue;
            const double x = qline.cursorToX(p->runStarts_[slotRuns[s]]) / scale;
            const double top = line.baseline - slotMetrics[s].ascent;
            p->placeholderBoxes_[n] = Rect(x, top, x + spec.placeholders[n].width, top + spec.placeholders[n].height);
        }
        y += line.ascent + line.descent;
        p->lines_.push_back(line);
    }
    p->height_ = y;
    return p;
}

void GlyphParagraph::prepare() const
{
    std::call_once(prepared_, [this] {
        QTextLayout& tl = *layout_;
        const double s = scale_;
        // Glyphs at each run's exact size; positions come from the reference layout.
        ExactFonts& fonts = exactFonts();
        const int textLength = static_cast<int>(text_.size());
        for (std::size_t r = 0; r < spec_.runs.size(); ++r) {
            const ParagraphRun& run = spec_.runs[r];
            const int start = runStarts_[r];
            const int end = r + 1 < runStarts_.size() ? runStarts_[r + 1] : textLength;
            if (run.placeholder || end <= start)
                continue;
            for (const QGlyphRun& ref : tl.glyphRuns(start, end - start)) {
                QList<QPointF> positions = ref.positions();
                for (QPointF& pos : positions)
                    pos /= s;
                QGlyphRun exact;
                exact.setRawFont(fonts.at(ref.rawFont(), run.font.size));
                exact.setGlyphIndexes(ref.glyphIndexes());
                exact.setPositions(positions);
                exact.setRightToLeft(ref.isRightToLeft());
                prep_.runs.push_back({static_cast<int>(r), exact});
            }
            if (run.decorations == 0)
                continue;
            const FontEntry& entry = entryFor(run.font, s);
            const double thickness = std::max(entry.lineWidth, 1.0) / s;
            for (const ParagraphLine& line : lines_) {
                int a = std::max(start, line.start);
                int b = std::min(end, line.start + line.length);
                while (b > a && text_[b - 1] == QChar::LineSeparator)
                    --b;
                if (b <= a)
                    continue;
                const QTextLine qline = tl.lineForTextPosition(a);
                const double x0 = qline.cursorToX(a) / s;
                const double x1 = qline.cursorToX(b) / s;
                const auto addLine = [&](double centreY) {
                    prep_.decorations.push_back(
                        {static_cast<int>(r), Rect(std::min(x0, x1), centreY - thickness / 2, std::max(x0, x1),
                                                   centreY + thickness / 2)});
                };
                if (run.decorations & kDecorationUnderline)
                    addLine(line.baseline + entry.underlinePos / s);
                if (run.decorations & kDecorationLineThrough)
                    addLine(line.baseline - entry.strikeOutPos / s);
            }
        }
        prep_.carets.reserve(lines_.size());
        for (int i = 0; i < tl.lineCount(); ++i) {
            const QTextLine qline = tl.lineAt(i);
            std::vector<double> carets;
            for (int c = qline.textStart(); c <= qline.textStart() + qline.textLength(); ++c)
                carets.push_back(qline.cursorToX(c) / s);
            prep_.carets.push_back(std::move(carets));
        }
        layout_.reset();
    });
}

const std::vector<GlyphParagraph::RunGlyphs>& GlyphParagraph::glyphRuns() const
{
    prepare();
    return prep_.runs;
}

const std::vector<GlyphParagraph::DecorationLine>& GlyphParagraph::decorationLines() const
{
    prepare();
    return prep_.decorations;
}

std::vector<Rect> GlyphParagraph::boxesForRange(int start, int end) const
{
    prepare();
    std::vector<Rect> boxes;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const ParagraphLine& line = lines_[i];
        const int a = std::max(start, line.start);
        const int b = std::min(end, line.start + line.length);
        if (b <= a)
            continue;
        const std::vector<double>& carets = prep_.carets[i];
        const double x0 = carets[static_cast<std::size_t>(a - line.start)];
        const double x1 = carets[static_cast<std::size_t>(b - line.start)];
        boxes.emplace_back(std::min(x0, x1), line.top, std::max(x0, x1), line.top + line.ascent + line.descent);
    }
    return boxes;
}

std::vector<double> GlyphParagraph::caretsOf(int start, int end) const
{
    prepare();
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const ParagraphLine& line = lines_[i];
        if (start < line.start || end > line.start + line.length || end < start)
            continue;
        const std::vector<double>& carets = prep_.carets[i];
        return {carets.begin() + (start - line.start), carets.begin() + (end - line.start) + 1};
    }
    return {};
}

QPainterPath GlyphParagraph::runOutline(int run, Point origin) const
{
    return runOutlineInParts(run, origin).path;
}

void GlyphParagraph::buildRunParts(int run, Point origin, PathParts& parts) const
{
    const QPointF shift(origin.x, origin.y);
    for (const RunGlyphs& rg : prep_.runs) {
        if (rg.run != run)
            continue;
        const QRawFont font = rg.glyphs.rawFont();
        const QList<quint32> glyphs = rg.glyphs.glyphIndexes();
        const QList<QPointF> positions = rg.glyphs.positions();
        const QByteArray fontKey = GlyphOutlines::fontKey(font);
        for (qsizetype g = 0; g < glyphs.size(); ++g)
            parts.pieces.push_back({GlyphOutlines::of(font, fontKey, glyphs[g]), positions[g] + shift});
    }
    for (const DecorationLine& line : prep_.decorations) {
        if (line.run == run)
            parts.rects.emplace_back(line.rect.left + origin.x, line.rect.top + origin.y, line.rect.width(), line.rect.height());
    }
    measureParts(parts);
}

void GlyphParagraph::buildRunOutline(int run, Point origin, QPainterPath& path, PathParts& parts) const
{
    buildRunParts(run, origin, parts);
    // Each glyph's elements are appended moved into place, into room made once.
    appendPathOfParts(path, parts);
}

PathPartsPtr GlyphParagraph::runOutlineParts(int run, Point origin) const
{
    prepare();
    Outline outline;
    if (OutlineCache::instance().find(OutlineKey{this, run, origin}, outline))
        return outline.parts;
    auto parts = std::make_shared<PathParts>();
    buildRunParts(run, origin, *parts);
    return parts;
}

GlyphParagraph::Outline GlyphParagraph::runOutlineInParts(int run, Point origin) const
{
    prepare();
    OutlineCache& cache = OutlineCache::instance();
    const OutlineKey key{this, run, origin};
    Outline outline;
    if (cache.find(key, outline))
        return outline;
    auto parts = std::make_shared<PathParts>();
    buildRunOutline(run, origin, outline.path, *parts);
    outline.parts = std::move(parts);
    // Worked out before other threads may read them from the cache.
    (void)outline.path.controlPointRect();
    (void)outline.path.boundingRect();
    cache.insert(key, outline);
    return outline;
}

GlyphParagraph::Outline GlyphParagraph::runOutlineForOneStroke(int run, Point origin) const
{
    prepare();
    Outline outline;
    if (OutlineCache::instance().find(OutlineKey{this, run, origin}, outline))
        return outline;
    // Cleared, the buffer keeps its room; a copy still held elsewhere makes it detach instead.
    thread_local QPainterPath buffer;
    buffer.clear();
    auto parts = std::make_shared<PathParts>();
    buildRunOutline(run, origin, buffer, *parts);
    if (!buffer.isEmpty())
        outline.path = buffer; // an empty one stays null, as a fresh path would be
    outline.parts = std::move(parts);
    return outline;
}

// ---- cache ----

ParagraphCache& ParagraphCache::instance()
{
    static auto* cache = [] {
        auto* created = new ParagraphCache();
        registerPainterStateReset("ParagraphCache", [created]() { created->clear(); });
        return created;
    }();
    return *cache;
}

ParagraphCache::ParagraphCache(std::size_t capacity) : entries_(capacity) {}

GlyphParagraphPtr ParagraphCache::layout(const ParagraphSpec& spec)
{
    if (auto found = entries_.find(spec))
        return found;
    // Laid out outside the lock; a racing twin is harmless (equal content), the first stored wins.
    return entries_.insert(spec, GlyphParagraph::layout(spec));
}

} // namespace vel
