/*
 * Shows one shared map, found by its token, as a small read-only page. The constructor puts up a
 * loading message and starts the request; the answer goes to a worker that parses the document and
 * extracts the figures, and the result comes back to build the summary. An error at either stage
 * ends in one failure message instead. Each of these states is a single content widget that
 * replaces the one before it. The station dots are blended straight into a cached image, from
 * small pre-drawn sprites, so that repaints stay cheap with many stations.
 */
#include "pages/shared/shared_view_page.h"

#include "backend/endpoints.h"
#include "core/debug_log.h"
#include "platform/async_hook.h"
#include "storage/map_serialisation.h"
#include "strale_ui/progress.h"
#include "strale_ui/surface.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/typography.h"

#include <QPainter>
#include <QUrl>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vel {
namespace {

constexpr Argb kPageColour = 0xFF0F0F10;
constexpr Argb kCardColour = 0xFF17181B;
constexpr Argb kCardBorder = 0x1FFFFFFF;   // white at 12 %
constexpr Argb kDotColour = 0xB3FFFFFF;    // white at 70 %
constexpr Argb kMessageColour = 0xB3FFFFFF; // white at 70 %
constexpr Argb kMutedColour = 0x8AFFFFFF;  // white at 54 %
constexpr Argb kFootnoteColour = 0x3DFFFFFF; // white at 24 %
// Kept free on each side of the dots' centres: a 480 × 320 card leaves 432 × 272 for them. A dot
// at the limit still reaches 3 px into the margin.
constexpr double kMargin = 24.0;
constexpr double kDotRadius = 3.0;
constexpr double kCardRadius = 12.0;

TextLabel* text(const QString& value, double size, Argb colour, std::optional<int> weight = std::nullopt)
{
    auto* label = new TextLabel(value);
    TextStyle style;
    style.size = size;
    style.colour = colour;
    style.weight = weight;
    label->setStyle(style);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// One dot drawn once for each quarter-pixel offset of its centre, in device pixels.
constexpr int kSubsteps = 4;
// Offsets count from the pixel that holds the dot's centre, so they can be negative.
struct DotPixel {
    int dx = 0;
    int dy = 0;
    QRgb colour = 0; // premultiplied
};
// The ratio of 0 marks a cache not filled yet, since a real device pixel ratio is above 0.
struct DotSprites {
    qreal ratio = 0.0;
    int centre = 0;
    // The covered pixels of each sprite, [y step * kSubsteps + x step].
    std::vector<std::vector<DotPixel>> sprites;
};

// x × a / 255 on the four bytes of a premultiplied pixel at once.
inline QRgb byteMul(QRgb x, std::uint32_t a)
{
    // Two channels are handled in one integer, each with 16 bits of room for its product (255 ×
    // 255 = 65025 fits). Adding the product's own high byte and 0x80 before the shift divides by
    // 255 with rounding: 200 × 128 = 25600, plus 100 plus 128 is 25828, and its high byte is 100.
    std::uint32_t t = (x & 0xff00ff) * a;
    t = ((t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    // The other two channels are moved down for the product; their result already lies in the high
    // bytes, so it is masked there and not shifted.
    std::uint32_t u = ((x >> 8) & 0xff00ff) * a;
    u = (u + ((u >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
    return u | t;
}

// Holds the sprites of one ratio at a time. The returned reference stays valid, but a call with
// another ratio refills what it refers to. There is no lock, so calls belong on one thread.
const DotSprites& dotSprites(qreal ratio)
{
    static DotSprites cached;
    if (cached.ratio == ratio)
        return cached;
    cached.ratio = ratio;
    const double radius = kDotRadius * ratio;
    // The extra pixel leaves room for the shift of up to 0.75 px. At ratio 1 the radius is 3, the
    // centre 4 and the sprite 9 px wide; the furthest dot ends at 4.75 + 3 = 7.75.
    cached.centre = static_cast<int>(std::ceil(radius)) + 1;
    const int size = 2 * cached.centre + 1;
    cached.sprites.clear();
    // The y step is the outer loop, because stampDots finds a sprite by y step × 4 + x step.
    for (int sy = 0; sy < kSubsteps; ++sy)
        for (int sx = 0; sx < kSubsteps; ++sx) {
            QImage sprite(size, size, QImage::Format_ARGB32_Premultiplied);
            sprite.fill(Qt::transparent);
            {
                QPainter painter(&sprite);
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setPen(Qt::NoPen);
                painter.setBrush(toQColor(kDotColour));
                painter.drawEllipse(
                    QPointF(cached.centre + double(sx) / kSubsteps, cached.centre + double(sy) / kSubsteps), radius,
                    radius);
            }
            std::vector<DotPixel> covered;
            // Pixels the dot leaves transparent are dropped, so blending visits only those it
            // changes. In this format pixel() returns the stored premultiplied value.
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    if (const QRgb colour = sprite.pixel(x, y); qAlpha(colour) > 0)
                        covered.push_back({x - cached.centre, y - cached.centre, colour});
            cached.sprites.push_back(std::move(covered));
        }
    return cached;
}

// Composites a dot at each centre (logical pixels) over the image (premultiplied "over"): a few hundred
// thousand pixel blends for 10,000 dots, where a painter's ellipse each costs many times that.
void stampDots(QImage& image, const std::vector<QPointF>& centres, qreal ratio)
{
    const DotSprites& dots = dotSprites(ratio);
    const int width = image.width();
    const int height = image.height();
    // The pixels are treated as 32-bit values, so the image must be in a 32-bit premultiplied
    // format. The stride is counted in pixels to match.
    auto* bits = reinterpret_cast<QRgb*>(image.bits());
    const qsizetype stride = image.bytesPerLine() / 4;
    // Each covered pixel as an offset from the dot's pixel in this image, for dots clear of the edges.
    struct Covered {
        qsizetype offset;
        QRgb colour;
        std::uint32_t keep;
    };
    // These offsets depend on the stride of this image, so they are worked out per call and not
    // kept with the cached sprites.
    std::vector<std::vector<Covered>> sprites;
    sprites.reserve(dots.sprites.size());
    for (const std::vector<DotPixel>& sprite : dots.sprites) {
        std::vector<Covered> covered;
        covered.reserve(sprite.size());
        for (const DotPixel& p : sprite)
            covered.push_back({p.dy * stride + p.dx, p.colour, 255u - qAlpha(p.colour)});
        sprites.push_back(std::move(covered));
    }
    const int reach = dots.centre;
    for (const QPointF& centre : centres) {
        const double x = centre.x() * ratio;
        const double y = centre.y() * ratio;
        // Written as a negated "less than" so that NaN is skipped too. The bound keeps the
        // conversions to int below in range.
        if (!(std::abs(x) < 1e6 && std::abs(y) < 1e6))
            continue;
        // Rounds down to a quarter pixel: 10.6 becomes 10.5, which is pixel 10 and step 2. Floor
        // also keeps negative positions right: -0.1 becomes -0.25, which is pixel -1 and step 3,
        // so a step stays within 0 to 3.
        const double fx = std::floor(x * kSubsteps) / kSubsteps;
        const double fy = std::floor(y * kSubsteps) / kSubsteps;
        const int ix = static_cast<int>(std::floor(fx));
        const int iy = static_cast<int>(std::floor(fy));
        // Quarters are exact in binary, so the casts lose nothing. A y fraction of 0.25 and an x
        // fraction of 0.5 give 1 × 4 + 2 = 6.
        const auto index = static_cast<std::size_t>(static_cast<int>((fy - iy) * kSubsteps) * kSubsteps +
                                                    static_cast<int>((fx - ix) * kSubsteps));
        // With the whole sprite inside the image, the loop needs no bounds test per pixel. The sum
        // cannot carry into the next channel: a premultiplied channel is at most its alpha, and
        // the scaled old one at most 255 minus that alpha.
        if (ix - reach >= 0 && iy - reach >= 0 && ix + reach < width && iy + reach < height) {
            QRgb* at = bits + static_cast<qsizetype>(iy) * stride + ix;
            for (const Covered& c : sprites[index])
                at[c.offset] = c.colour + byteMul(at[c.offset], c.keep);
            continue;
        }
        // A dot that crosses an edge is clipped pixel by pixel, with the same blend.
        for (const DotPixel& p : dots.sprites[index]) {
            const int px = ix + p.dx;
            const int py = iy + p.dy;
            if (px < 0 || py < 0 || px >= width || py >= height)
                continue;
            QRgb& d = bits[static_cast<qsizetype>(py) * stride + px];
            d = p.colour + byteMul(d, 255u - qAlpha(p.colour));
        }
    }
}

} // namespace

StatusMessage::StatusMessage(const QString& message, bool showSpinner, QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Without a spinner the member stays null, which is what showsSpinner() tests.
    if (showSpinner) {
        spinner_ = new CircularProgressIndicator(kMutedColour, 4.0, 18.0);
        column->addWidget(spinner_, 0, Qt::AlignHCenter);
        column->addSpacing(16);
    }
    text_ = text(message, 16, kMessageColour);
    column->addWidget(text_, 0, Qt::AlignHCenter);
}

// The cast holds because the constructor fills this member from text(), which makes a TextLabel.
QString StatusMessage::message() const { return static_cast<TextLabel*>(text_)->text(); }

void StatusMessage::setMessage(const QString& message) { static_cast<TextLabel*>(text_)->setText(message); }

// Touches plain data and no widgets, so it can run on the worker. Each station pointer is
// dereferenced and must not be null.
SceneFigures SceneFigures::of(const MapSerialisationData& data)
{
    SceneFigures figures;
    figures.stations.reserve(data.stations.size());
    for (const StationDataPtr& station : data.stations)
        figures.stations.emplace_back(station->position.x, station->position.y);
    figures.segments = data.segments.size();
    figures.lines = data.metroLines.size();
    return figures;
}

QString sceneCountsText(const SceneFigures& figures)
{
    return QStringLiteral("%1 stations \u00B7 %2 segments \u00B7 %3 lines")
        .arg(figures.stations.size())
        .arg(figures.segments)
        .arg(figures.lines);
}

QString sharedSubtitle(const QDateTime& updatedAt, int micros)
{
    QString time = updatedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (micros != 0)
        time += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return QStringLiteral("Shared snapshot \u00B7 updated ") + time;
}

StationScatter::StationScatter(std::vector<QPointF> points, QWidget* parent) : QWidget(parent), points_(std::move(points))
{
    setFixedSize(kWidth, kHeight);
}

// The null image is what makes paintEvent draw again, as its size and ratio tests would not notice
// new points.
void StationScatter::setPoints(std::vector<QPointF> points)
{
    if (points == points_)
        return;
    points_ = std::move(points);
    dots_ = QImage();
    update();
}

// Scales both axes by one factor and puts the middle of the bounding box at the middle of the
// card. For (0, 0) and (100, 50) on 480 × 320 the factors are 4.32 and 5.44; the smaller wins, and
// the points land on (24, 52) and (456, 268).
std::vector<QPointF> StationScatter::mapPoints(const std::vector<QPointF>& points, QSizeF size)
{
    std::vector<QPointF> mapped;
    if (points.empty())
        return mapped;
    double minX = points.front().x(), maxX = minX, minY = points.front().y(), maxY = minY;
    for (const QPointF& p : points) {
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    const double spanX = std::abs(maxX - minX);
    const double spanY = std::abs(maxY - minY);
    // A span of 0 (one station, or all in a row or column) sets no scale: the other one does, or 1.
    const double inf = std::numeric_limits<double>::infinity();
    // Infinity marks an axis without a span, so the finite tests below pass over it. A single
    // station keeps scale 1 and lands on the centre.
    const double sx = spanX > 0 ? (size.width() - 2 * kMargin) / spanX : inf;
    const double sy = spanY > 0 ? (size.height() - 2 * kMargin) / spanY : inf;
    // A factor that is no finite number (no span, or a span beyond a double's range) does not count.
    double scale = 1.0;
    if (std::isfinite(sx) && std::isfinite(sy))
        scale = std::min(sx, sy);
    else if (std::isfinite(sx))
        scale = sx;
    else if (std::isfinite(sy))
        scale = sy;
    const double cx = (minX + maxX) / 2;
    const double cy = (minY + maxY) / 2;
    mapped.reserve(points.size());
    for (const QPointF& p : points)
        mapped.emplace_back((p.x() - cx) * scale + size.width() / 2, (p.y() - cy) * scale + size.height() / 2);
    return mapped;
}

void StationScatter::paintEvent(QPaintEvent*)
{
    // The card and its dots are drawn into one image once per size (and set of points); a paint blits it.
    const qreal ratio = devicePixelRatioF();
    // The ratio is compared as well because it can change while the size does not, as when the
    // window moves to another screen.
    if (dots_.isNull() || dotsSize_ != size() || dotsRatio_ != ratio) {
        dotsSize_ = size();
        dotsRatio_ = ratio;
        // Sized in device pixels, 720 × 480 at ratio 1.5. With the ratio set, the card's painter
        // works in logical units, while stampDots multiplies by the ratio itself.
        dots_ = QImage((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        dots_.setDevicePixelRatio(ratio);
        dots_.fill(Qt::transparent);
        {
            // This scope ends the painter before stampDots writes to the pixels directly.
            QPainter card(&dots_);
            card.setRenderHint(QPainter::Antialiasing);
            card.setPen(QPen(toQColor(kCardBorder), 1.0));
            card.setBrush(toQColor(kCardColour));
            // The half-pixel inset keeps the 1 px border, which is centred on the outline, inside
            // the widget.
            card.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
        }
        stampDots(dots_, mapPoints(points_, QSizeF(size())), ratio);
    }
    QPainter(this).drawImage(QPointF(0, 0), dots_);
}

SceneSummary::SceneSummary(const QString& title, const QString& subtitle, const SceneFigures& figures, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    TextLabel* heading = text(title, 22, 0xFFFFFFFF, 600);
    TextLabel* updated = text(subtitle, 13, kMutedColour);
    scatter_ = new StationScatter(figures.stations);
    TextLabel* counts = text(sceneCountsText(figures), 13, kMutedColour);
    TextLabel* footnote =
        text(QStringLiteral("Preview shows station layout only \u2014 full line rendering here is a follow-up."), 11,
             kFootnoteColour);
    column->addWidget(heading, 0, Qt::AlignHCenter);
    column->addSpacing(4);
    column->addWidget(updated, 0, Qt::AlignHCenter);
    column->addSpacing(20);
    column->addWidget(scatter_, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    column->addWidget(counts, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    column->addWidget(footnote, 0, Qt::AlignHCenter);
    // In reading order, which texts() passes on; it casts each entry back to TextLabel, so nothing
    // else may go in here.
    texts_ = {heading, updated, counts, footnote};
}

QStringList SceneSummary::texts() const
{
    QStringList result;
    for (QWidget* label : texts_)
        result << static_cast<TextLabel*>(label)->text();
    return result;
}

// The document and what the summary shows of it, read together on a worker.
struct SharedViewPage::Snapshot {
    MapSerialisationData data;
    SceneFigures figures;
};

SharedViewPage::SharedViewPage(QString token, AuthProvider& auth, QString backendOrigin, QNetworkAccessManager* http,
                               QWidget* parent)
    : QWidget(parent), token_(std::move(token)),
      client_(std::make_unique<BackendApiClient>(auth, std::move(backendOrigin), http))
{
    // The centre and its layout must exist before the first showContent(), which adds to that
    // layout.
    centre_ = new QWidget;
    auto* layout = new QVBoxLayout(centre_);
    layout->setAlignment(Qt::AlignCenter);
    auto* scaffold = new Scaffold(centre_);
    scaffold->setBackgroundColor(kPageColour);
    scaffold->setParent(this);
    scaffold_ = scaffold;
    showContent(new StatusMessage(QStringLiteral("Loading\u2026"), true));

    // The page can be destroyed before the answer arrives, so the callbacks hold a guarded pointer
    // and test it first.
    QPointer<SharedViewPage> self(this);
    client_->getShared(token_).onSettled([self](const UiFuture<MapRecord>& done) {
        if (!self)
            return;
        if (done.hasError()) {
            self->fail(done.error());
            return;
        }
        const MapRecord record = done.value();
        // The worker gets its own copy of the document and uses no member of the page.
        uiTasks()
            .runOnWorker<std::shared_ptr<const Snapshot>>([data = record.data] {
                auto snapshot = std::make_shared<Snapshot>();
                snapshot->data = MapSerialisation::fromJson(data);
                snapshot->figures = SceneFigures::of(snapshot->data);
                return std::shared_ptr<const Snapshot>(std::move(snapshot));
            })
            .onSettled([self, record](const UiFuture<std::shared_ptr<const Snapshot>>& read) {
                // Tested again, since the page may have gone while the worker ran.
                if (!self)
                    return;
                if (read.hasError()) {
                    self->fail(read.error());
                    return;
                }
                // The record and its document come together.
                self->record_ = record;
                // Stored before the summary is built, because the summary takes its figures from
                // it.
                self->data_ = read.value();
                self->showContent(new SceneSummary(QString::fromStdString(record.name),
                                            sharedSubtitle(record.updatedAt, record.updatedAtMicros),
                                            self->data_->figures));
            });
    });
}

SharedViewPage::~SharedViewPage() = default;

// The log gets the error's description, the user a general message. The stored error makes
// failed() true, while the record stays empty.
void SharedViewPage::fail(std::exception_ptr error)
{
    // The token grants the map: it stays out of the log, also where the error names the address.
    debugLog("failed to load shared map: " + withoutToken(describeError(error), token_));
    error_ = error;
    showContent(new StatusMessage(QStringLiteral("Couldn't load this map \u2014 the link may have been revoked."), false));
}

void SharedViewPage::showContent(QWidget* content)
{
    // On the first call the pointer is null and the delete does nothing. Later it destroys the old
    // content, which also takes it out of the layout.
    delete content_;
    content_ = content;
    centre_->layout()->addWidget(content);
    // A widget added to a parent already on screen would otherwise appear only on a later event.
    content->show();
}

void SharedViewPage::resizeEvent(QResizeEvent*)
{
    // The scaffold sits in no layout, so it gets its size here.
    scaffold_->setGeometry(rect());
}

} // namespace vel
