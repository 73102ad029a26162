#include "rendering/stations/label_size_range.h"

#include <QFont>
#include <QFontMetricsF>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vel {

namespace {

constexpr char16_t kFirstPrintable = 0x20;
constexpr char16_t kLastPrintable = 0x7E;
constexpr int kPrintable = kLastPrintable - kFirstPrintable + 1;
// Beyond what shaping was measured to move a pair of characters: a wider context may move them a little
// more.
constexpr double kContextMargin = 0.05;
// Characters that contextual alternates join into other glyphs over more than two characters (arrows and
// the like): labels with them are laid out, and so are those with an x beside a figure (which may become a
// multiplication sign).
constexpr std::string_view kContextual = "<>=|";

bool isFigure(std::uint32_t c) { return c >= u'0' && c <= u'9'; }
// Advances measured at one pixel size differ a little from those at another (rounding of the metrics).
constexpr double kRelativeSlack = 0.02;
constexpr double kAbsoluteSlack = 0.5;
constexpr int kMeasurePixels = 256;

std::mutex& metricsMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The advances of the printable ASCII characters, how far shaping moves each pair of them beyond those
// advances (kerning, ligatures; either way; measured when first asked for), and the line box of a font, all
// per unit of size. Everything but the pair moves is set before the entry is published and never changes;
// a pair is measured under the lock below, and read without it once stored (labels are measured side by
// side).
struct AsciiMetrics {
    explicit AsciiMetrics(const QFont& font) : metrics(font)
    {
        for (std::size_t i = 0; i < kPrintable * kPrintable; ++i)
            pairMoves[i].store(-1.0, std::memory_order_relaxed);
    }

    QFontMetricsF metrics;
    bool complete = false; // every printable ASCII character is in the font itself
    std::array<double, kPrintable> advance{};
    std::unique_ptr<std::atomic<double>[]> pairMoves = std::make_unique<std::atomic<double>[]>(kPrintable * kPrintable);
    double ascentDescent = 0;

    double pairMove(char16_t a, char16_t b)
    {
        std::atomic<double>& stored = pairMoves[static_cast<std::size_t>((a - kFirstPrintable) * kPrintable + (b - kFirstPrintable))];
        const double known = stored.load(std::memory_order_acquire);
        if (known >= 0)
            return known;
        const std::lock_guard lock(metricsMutex());
        double move = stored.load(std::memory_order_relaxed);
        if (move < 0) {
            const QChar pair[] = {QChar(a), QChar(b)};
            const double shaped = metrics.horizontalAdvance(QString(pair, 2)) / kMeasurePixels;
            move = std::abs(shaped - advance[a - kFirstPrintable] - advance[b - kFirstPrintable]);
            // A pair that cannot be measured counts as moved by a whole size.
            if (!std::isfinite(move))
                move = 1.0;
            stored.store(move, std::memory_order_release);
        }
        return move;
    }
};

struct MetricsKey {
    QString family;
    int weight;
    bool italic;
    friend bool operator==(const MetricsKey&, const MetricsKey&) = default;
};

struct MetricsKeyHash {
    std::size_t operator()(const MetricsKey& k) const { return qHashMulti(0, k.family, k.weight, k.italic); }
};

// Measured as the paragraph layout makes its fonts; kept for the process (bounded by the fonts in use), so
// an entry once found stays where it is.
AsciiMetrics& asciiMetrics(const ParagraphFont& font)
{
    // The font of the last run this thread measured: a label's runs mostly share a few fonts.
    thread_local MetricsKey lastKey{QString(), -1, false};
    thread_local AsciiMetrics* last = nullptr;
    if (last && font.weight == lastKey.weight && font.italic == lastKey.italic && font.family == lastKey.family)
        return *last;
    static std::unordered_map<MetricsKey, std::unique_ptr<AsciiMetrics>, MetricsKeyHash> entries;
    const std::lock_guard lock(metricsMutex());
    MetricsKey key{font.family, font.weight, font.italic};
    lastKey = key;
    if (const auto it = entries.find(key); it != entries.end())
        return *(last = it->second.get());
    if (const auto it = entries.find(key); it != entries.end())
        return *it->second;
    QFont qfont(font.family);
    qfont.setPixelSize(kMeasurePixels);
    qfont.setWeight(static_cast<QFont::Weight>(std::clamp(font.weight, 1, 1000)));
    qfont.setItalic(font.italic);
    qfont.setHintingPreference(QFont::PreferNoHinting);
    qfont.setKerning(true);
    auto metrics = std::make_unique<AsciiMetrics>(qfont);
    const QFontMetricsF& m = metrics->metrics;
    metrics->complete = true;
    for (char16_t c = kFirstPrintable; c <= kLastPrintable; ++c) {
        // A character from a fallback font could be wider than any of this one's.
        if (c != u' ' && !m.inFontUcs4(c))
            metrics->complete = false;
        const double advance = m.horizontalAdvance(QChar(c)) / kMeasurePixels;
        if (!std::isfinite(advance) || advance < 0)
            metrics->complete = false;
        metrics->advance[c - kFirstPrintable] = advance;
    }
    metrics->ascentDescent = (m.ascent() + m.descent()) / kMeasurePixels;
    if (!std::isfinite(metrics->ascentDescent))
        metrics->complete = false;
    return *(last = entries.emplace(std::move(key), std::move(metrics)).first->second.get());
}

double validSize(double size) { return std::isfinite(size) && size > 0 ? size : 14.0; }

struct LineRange {
    double minWidth = 0;
    double maxWidth = 0;
    double minHeight = 0; // the tallest run with a character other than the break in the line
    double maxHeight = 0; // the same with the break, which may count in its line or not
    bool any = false;
};

// Lines measured run by run.
class LineRanges {
public:
    // False when the run's characters cannot be measured.
    template <typename Chars>
    bool add(const ParagraphFont& font, const Chars& text)
    {
        if (text.begin() == text.end())
            return true;
        anyText_ = true;
        AsciiMetrics& metrics = asciiMetrics(font);
        if (!metrics.complete)
            return false;
        const double size = validSize(font.size);
        const double height = std::isfinite(font.height) && font.height > 0 && metrics.ascentDescent > 0
            ? font.height * size
            : metrics.ascentDescent * size;
        const auto end = text.end();
        std::uint32_t previous = 0;
        for (auto it = text.begin(); it != end; ++it) {
            LineRange& line = lines_.back();
            line.maxHeight = std::max(line.maxHeight, height);
            line.any = true;
            const std::uint32_t c = unitOf(*it);
            if (c == u'\n') {
                lines_.emplace_back();
                continue;
            }
            line.minHeight = std::max(line.minHeight, height);
            if (c < kFirstPrintable || c > kLastPrintable || kContextual.find(static_cast<char>(c)) != std::string_view::npos)
                return false;
            // How far shaping moves the next character from this one, as measured for the pair; nothing
            // follows the last of a line or run (runs are shaped apart).
            const auto after = std::next(it);
            const std::uint32_t n = after == end ? 0 : unitOf(*after);
            if ((c == u'x' || c == u'X') && (isFigure(previous) || isFigure(n)))
                return false;
            previous = c;
            const bool pair = n >= kFirstPrintable && n <= kLastPrintable;
            const double move
                = (pair ? metrics.pairMove(static_cast<char16_t>(c), static_cast<char16_t>(n)) : 0.0) + kContextMargin;
            const double advance = metrics.advance[c - kFirstPrintable];
            line.maxWidth += (advance * (1 + kRelativeSlack) + move) * size;
            // Spaces may trail the line, where they add nothing.
            if (c != u' ')
                line.minWidth += (advance * (1 - kRelativeSlack) - move) * size;
        }
        return true;
    }

    std::optional<LabelSizeRange> range() const
    {
        if (!anyText_)
            return std::nullopt;
        LabelSizeRange range;
        double tallest = 0;
        for (const LineRange& line : lines_)
            tallest = std::max(tallest, line.maxHeight);
        for (const LineRange& line : lines_) {
            range.minWidth = std::max(range.minWidth, line.minWidth);
            range.maxWidth = std::max(range.maxWidth, line.maxWidth);
            if (line.any) {
                range.minHeight += line.minHeight;
                range.maxHeight += line.maxHeight;
            } else {
                // After a final break: a line of the style around it, or none.
                range.maxHeight += tallest;
            }
        }
        range.minWidth = std::max(0.0, range.minWidth - kAbsoluteSlack);
        range.maxWidth += kAbsoluteSlack;
        range.minHeight = std::max(0.0, range.minHeight * (1 - kRelativeSlack) - kAbsoluteSlack);
        range.maxHeight = range.maxHeight * (1 + kRelativeSlack) + kAbsoluteSlack;
        if (!std::isfinite(range.maxWidth) || !std::isfinite(range.maxHeight))
            return std::nullopt;
        return range;
    }

private:
    static std::uint32_t unitOf(QChar c) { return c.unicode(); }
    // Bytes of UTF-8 beyond ASCII come out above the printable range.
    static std::uint32_t unitOf(char c) { return static_cast<unsigned char>(c); }

    std::vector<LineRange> lines_ = std::vector<LineRange>(1);
    bool anyText_ = false;
};

} // namespace

std::optional<LabelSizeRange> plainParagraphSizeRange(const ParagraphSpec& spec)
{
    if (!spec.placeholders.empty() || std::isfinite(spec.maxWidth) || spec.minWidth > 0)
        return std::nullopt;
    LineRanges lines;
    for (const ParagraphRun& run : spec.runs) {
        if (run.placeholder || !lines.add(run.font, run.text))
            return std::nullopt;
    }
    return lines.range();
}

std::optional<LabelSizeRange> plainRunsSizeRange(std::initializer_list<PlainRun> runs)
{
    LineRanges lines;
    for (const PlainRun& run : runs) {
        if (!lines.add(*run.font, run.text))
            return std::nullopt;
    }
    return lines.range();
}

} // namespace vel
