/*
 * Decodes glyphs into assets kept by glyph id: an SVG becomes a recorded picture with its inked
 * bounds, any other format a trimmed raster image. resolve() serves callers that can do without
 * the glyph for now, starting a decode and returning null, while ensureDecoded() promises pixels
 * and rasterises a picture on a worker when it has none yet. That raster is put back into the
 * cached asset for later requests. The assets' effect caches share one band host, which reports
 * finished bands to the cache's listeners.
 */
#include "rendering/glyph_decode_cache.h"

#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/image_decoding.h"
#include "provider/standard_map_data_services.h"
#include "rendering/painter_environment.h"
#include "rendering/painter_recording.h"

#include <QDebug>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

namespace vel {

namespace {

// The inked part of an SVG is found on a raster whose longer side is this many pixels.
constexpr double kMeasureSide = 512;
// An export raster never has a side longer than this.
constexpr double kExportMaxSide = 2048;

// At least one pixel, so a very thin drawing still gets a usable raster: 0.3 becomes 1, and with a
// maximum of 2048, 2048.4 becomes 2048.
int roundedSide(double value, int maximum)
{
    return int(std::clamp(std::round(value), 1.0, double(maximum)));
}

QImage transparentImage(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // QImage reports a failed allocation by being null; drawing on it would do nothing and hide
    // the failure.
    if (image.isNull())
        throw std::runtime_error("could not allocate a glyph raster");
    // A new QImage has undefined pixels, which would otherwise count as ink.
    image.fill(Qt::transparent);
    return image;
}

// The picture drawn at scale into a transparent image of the pixel size.
QImage rasterScaled(const Picture& picture, double scale, QSize pixels)
{
    QImage raster = transparentImage(pixels);
    QPainterCanvas canvas(raster);
    canvas.scale(scale, scale);
    canvas.drawPicture(picture);
    return raster;
}

// Finds the ink on a raster and maps it back to source units. A 100 x 50 picture is drawn at scale
// 5.12 on 512 x 256 pixels, so ink from pixel 256 with a width of 128 starts at 50 and is 25 wide.
// The size must be positive and finite, which loadSvgGlyph checks first. A picture without ink
// counts as fully visible.
QRectF measureVisibleBounds(const Picture& picture, QSizeF size)
{
    const QRectF whole(QPointF(0, 0), size);
    const double scale = kMeasureSide / std::max(size.width(), size.height());
    const QImage raster = rasterScaled(picture, scale, QSize(roundedSide(size.width() * scale, int(kMeasureSide)),
                                                             roundedSide(size.height() * scale, int(kMeasureSide))));
    const std::optional<QRect> inked = opaqueBounds(raster);
    if (!inked)
        return whole;
    // A side rounded up to one pixel can map back to more than the source has: 1000 x 0.5 is
    // measured one pixel high, which is about 1.95 units. The intersection cuts that off.
    return QRectF(inked->x() / scale, inked->y() / scale, inked->width() / scale, inked->height() / scale).intersected(whole);
}

// Enlarges until the inked part is 512 pixels long, unless the whole source would then pass 2048.
// A source 100 long with ink of 50 gets 10.24; one 1000 long with ink of 100 would want 5.12 but
// is held to 2.048. The scale falls below 1 only for sources longer than 2048.
double svgExportScale(QSizeF sourceSize, QRectF visibleBounds)
{
    const double longest = std::max(sourceSize.width(), sourceSize.height());
    const double inked = std::max(visibleBounds.width(), visibleBounds.height());
    const double detail = inked > 0 ? std::max(1.0, kMeasureSide / inked) : 1.0;
    return std::min(kExportMaxSide / longest, detail);
}

} // namespace

GlyphAssetPtr GlyphDecodedAsset::fromImage(QImage image, const std::shared_ptr<GlyphBandHost>& host)
{
    auto asset = std::make_shared<GlyphDecodedAsset>();
    asset->image = image;
    asset->size = asset->sourceSize = QSizeF(image.size());
    asset->effects = std::make_shared<GlyphEffectCache>(host, GlyphBandSource{image, nullptr, asset->sourceSize, std::nullopt});
    return asset;
}

GlyphAssetPtr GlyphDecodedAsset::fromPicture(PicturePtr picture, QSizeF sourceSize,
                                             QRectF visibleBounds, const std::shared_ptr<GlyphBandHost>& host)
{
    auto asset = std::make_shared<GlyphDecodedAsset>();
    // Copied here and moved only in the last step, so the asset and its effect source refer to the
    // same picture.
    asset->picture = picture;
    // The inked part alone, whereas sourceSize stays the whole view box; the two differ when the
    // drawing has empty margins.
    asset->size = visibleBounds.size();
    asset->sourceSize = sourceSize;
    asset->visibleBounds = visibleBounds;
    asset->effects = std::make_shared<GlyphEffectCache>(host, GlyphBandSource{QImage(), std::move(picture), sourceSize, visibleBounds});
    return asset;
}

// The copy shares its effects with the original, so disposing of either one disposes of them for
// both.
GlyphAssetPtr GlyphDecodedAsset::copyWith(QImage newImage) const
{
    auto copy = std::make_shared<GlyphDecodedAsset>(*this);
    copy->image = std::move(newImage);
    return copy;
}

void GlyphDecodedAsset::dispose() const
{
    if (effects)
        effects->dispose();
}

SvgGlyph loadSvgGlyph(const QByteArray& bytes)
{
    // A renderer per load, on the thread that loads: the recording is what is shared.
    QSvgRenderer renderer;
    if (!renderer.load(bytes) || !renderer.isValid())
        throw ImageDecodeError("svg could not be parsed");
    const QSizeF size = renderer.viewBoxF().size();
    // A size that is not finite counts as empty too: it could never be scaled to pixels.
    if (!(size.width() > 0 && size.height() > 0 && std::isfinite(size.width()) && std::isfinite(size.height()))) {
        QString text;
        QDebug(&text).nospace() << size;
        throw StateError("svg reported an empty viewBox (" + text.toStdString() + ")");
    }
    // The recording device needs whole pixels, hence the rounding up (10.2 becomes 11) and the
    // limits. The drawing itself still uses the exact size.
    const QSize device(int(std::clamp(std::ceil(size.width()), 1.0, 65536.0)),
                       int(std::clamp(std::ceil(size.height()), 1.0, 65536.0)));
    PicturePtr picture = recordPainting(device, [&](QPainter& painter) {
        renderer.render(&painter, QRectF(QPointF(0, 0), size));
    });
    const QRectF visible = measureVisibleBounds(*picture, size);
    return {std::move(picture), size, visible};
}

// Both sides use one scale, which keeps the proportions: 1000 x 500 with ink 100 long gives 2048 x
// 1024.
QSize svgExportRasterSize(QSizeF sourceSize, QRectF visibleBounds)
{
    const double scale = svgExportScale(sourceSize, visibleBounds);
    return {roundedSide(sourceSize.width() * scale, int(kExportMaxSide)),
            roundedSide(sourceSize.height() * scale, int(kExportMaxSide))};
}

GlyphDecodeCache::GlyphDecodeCache(UiTasks& tasks, std::size_t bandByteBudget)
    : DecodeCache(tasks), bandHost_(std::make_shared<GlyphBandHost>(tasks, bandByteBudget))
{
    // A finished band changes what a paint draws but not what a decode stored: listeners only.
    bandHost_->setListener([this]() { notifyListeners(); });
}

GlyphDecodeCache::~GlyphDecodeCache()
{
    // Assets hold the host too and may outlive the cache, so the listener that captured this has
    // to go.
    bandHost_->setListener({});
}

GlyphDecodeCache& GlyphDecodeCache::instance()
{
    // Never deleted, so the plain pointer captured by the two callbacks stays valid until the
    // program ends.
    static auto* cache = [] {
        auto* created = new GlyphDecodeCache(uiTasks());
        // From now on the document store's evictions reach it.
        DecodeCacheHooks::instance().setGlyphEviction(
            [created](const std::vector<std::string>& keptIds) { created->evictExcept(keptIds); });
        registerPainterStateReset("GlyphDecodeCache", [created]() { created->evictExcept({}); });
        return created;
    }();
    return *cache;
}

std::string GlyphDecodeCache::failurePrefix(const GlyphData& glyph)
{
    return "GlyphDecodeCache: failed to decode glyph '" + glyph.alias + "' (" + glyph.id + ", " + glyph.format + "): ";
}

GlyphDecodeCache::Job GlyphDecodeCache::decodeJob(const GlyphData& glyph) const
{
    // Captures the bytes and the band host but not the cache, so the job does not depend on the
    // cache's lifetime.
    return [bytes = glyph.bytes, svg = glyph.format == "svg", host = bandHost_]() -> GlyphAssetPtr {
        // fromRawData does not copy: raw is valid only as long as the captured bytes, so nothing
        // decoded from it may keep referring to it.
        const QByteArray raw = QByteArray::fromRawData(bytes.view().data(), qsizetype(bytes.size()));
        if (svg) {
            SvgGlyph loaded = loadSvgGlyph(raw);
            return GlyphDecodedAsset::fromPicture(std::move(loaded.picture), loaded.sourceSize, loaded.visibleBounds, host);
        }
        return GlyphDecodedAsset::fromImage(trimTransparentPadding(decodeRasterImage(raw)), host);
    };
}

// Does not wait. A caller that gets null has to ask again once the decode is done.
GlyphAssetPtr GlyphDecodeCache::resolve(const GlyphData& glyph)
{
    if (const GlyphAssetPtr* asset = find(glyph.id))
        return *asset;
    startIfIdle(glyph.id, decodeJob(glyph), failurePrefix(glyph));
    return nullptr;
}

// Only looks: unlike resolve(), a missing glyph starts no decode.
GlyphAssetPtr GlyphDecodeCache::peek(const std::string& glyphId) const
{
    const GlyphAssetPtr* asset = find(glyphId);
    return asset ? *asset : nullptr;
}

UiFuture<QImage> GlyphDecodeCache::ensureDecoded(const GlyphData& glyph)
{
    UiPromise<QImage> promise;
    UiFuture<QImage> future = promise.future();
    if (find(glyph.id)) {
        deliverRaster(glyph.id, promise, failurePrefix(glyph));
        return future;
    }
    // The callback ignores the error it is given. If the decode failed, deliverRaster finds no
    // asset and settles the promise with an error itself.
    join(glyph.id, decodeJob(glyph), failurePrefix(glyph),
         [this, alive = aliveToken(), id = glyph.id, promise, prefix = failurePrefix(glyph)](std::exception_ptr) {
             if (*alive)
                 deliverRaster(id, promise, prefix);
         });
    return future;
}

namespace {

std::exception_ptr ensureFailure(const std::string& id)
{
    return std::make_exception_ptr(StateError("GlyphDecodeCache.ensureDecoded: decode of " + id + " failed, see log above"));
}

} // namespace

// A raster glyph has its image from the decode. An SVG glyph has only a picture until its first
// raster is stored, so it takes the longer way through rasteriseForExport.
void GlyphDecodeCache::deliverRaster(const std::string& id, const ImagePromise& promise, const std::string& failurePrefix)
{
    const GlyphAssetPtr* asset = find(id);
    if (!asset) {
        promise.setError(ensureFailure(id));
        return;
    }
    if (!(*asset)->image.isNull()) {
        promise.setValue((*asset)->image);
        return;
    }
    rasteriseForExport(id, *asset, promise, failurePrefix);
}

void GlyphDecodeCache::rasteriseForExport(const std::string& id, const GlyphAssetPtr& asset, const ImagePromise& promise,
                                          const std::string& failurePrefix)
{
    // Keyed by the asset's address. The completion callback holds the asset, so the address cannot
    // be reused while the raster is in flight.
    auto& waiting = exportRasters_[asset.get()];
    waiting.push_back(promise);
    if (waiting.size() > 1)
        return; // joins the raster in flight
    const QRectF visible = asset->visibleBounds.value_or(QRectF(QPointF(0, 0), asset->sourceSize));
    // Scale and pixel size come from the same two inputs, so the picture drawn at this scale fills
    // the raster up to rounding.
    const double scale = svgExportScale(asset->sourceSize, visible);
    const QSize pixels = svgExportRasterSize(asset->sourceSize, visible);
    tasks()
        .runOnWorker<QImage>([picture = asset->picture, scale, pixels]() {
            if (!picture)
                return transparentImage(pixels);
            return trimTransparentPadding(rasterScaled(*picture, scale, pixels));
        })
        .onSettled([this, alive = aliveToken(), id, asset, prefix = failurePrefix](const UiFuture<QImage>& done) {
            if (!*alive)
                return;
            // Taken out of the map before any promise settles, so a request made from one of those
            // callbacks cannot add to the list being walked.
            auto node = exportRasters_.extract(asset.get());
            if (done.hasError()) {
                // The cause is logged once; every waiting caller gets the general error that
                // points to the log.
                logFailure(prefix, done.error());
                for (const auto& p : node.mapped())
                    p.setError(ensureFailure(id));
                return;
            }
            // Kept for the next export unless the glyph was decoded anew or dropped meanwhile.
            if (const GlyphAssetPtr* current = find(id); current && *current == asset)
                replaceQuietly(id, asset->copyWith(done.value()));
            // Callers get their raster even if the glyph was dropped meanwhile and nothing was
            // stored.
            for (const auto& p : node.mapped())
                p.setValue(done.value());
        });
}

void GlyphDecodeCache::evictExcept(const std::vector<std::string>& glyphIds)
{
    keepOnly(glyphIds);
}

void GlyphDecodeCache::dispose(GlyphAssetPtr& asset)
{
    if (asset)
        asset->dispose();
}

} // namespace vel
