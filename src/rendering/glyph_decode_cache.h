#pragma once

// The process-wide cache that turns a glyph's stored bytes into something drawable: a raster image trimmed
// of transparent padding, or an SVG's recorded picture with its inked bounds. Painting asks without waiting
// (resolve); a finished decode bumps the revision and notifies so the canvas repaints and the tiles
// recorded without the glyph are rebuilt. The exports await a raster through ensureDecoded.

#include "models/glyphs/glyph_data.h"
#include "provider/map_data_services.h"
#include "rendering/canvas/picture.h"
#include "rendering/decode_cache.h"
#include "rendering/glyph_effect_cache.h"

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QSizeF>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vel {

struct GlyphDecodedAsset;
using GlyphAssetPtr = std::shared_ptr<const GlyphDecodedAsset>;

// One decoded glyph. Immutable; images and pictures are shared, so a paint that fetched an asset may keep
// drawing it after the cache has dropped it.
struct GlyphDecodedAsset {
    QImage image;       // the raster glyph, or null
    PicturePtr picture; // the SVG glyph, or null
    QSizeF size;       // the logical size (raster: pixels; SVG: its inked bounds); sets the aspect in a label
    QSizeF sourceSize; // raster: pixels; SVG: the size it reports, in SVG units
    std::optional<QRectF> visibleBounds; // SVG only: the inked part, in SVG units
    std::shared_ptr<GlyphEffectCache> effects;

    static GlyphAssetPtr fromImage(QImage image, const std::shared_ptr<GlyphBandHost>& host);
    static GlyphAssetPtr fromPicture(PicturePtr picture, QSizeF sourceSize,
                                     QRectF visibleBounds, const std::shared_ptr<GlyphBandHost>& host);
    // The same glyph with its raster replaced; picture and effects are shared.
    GlyphAssetPtr copyWith(QImage newImage) const;
    // Releases the halo bands; the image and picture go with the last reference.
    void dispose() const;
};

// An SVG loaded into a recording: the picture in SVG units with the view box's corner at the origin, the
// size the SVG reports and its inked bounds. Throws for unreadable SVG or an empty view box.
struct SvgGlyph {
    PicturePtr picture;
    QSizeF sourceSize;
    QRectF visibleBounds;
};
SvgGlyph loadSvgGlyph(const QByteArray& bytes);

// The pixel size at which an export rasterises an SVG glyph: the whole view box scaled uniformly, the
// inked part at least 512 px on its longer side where the view box allows, no side above 2048.
QSize svgExportRasterSize(QSizeF sourceSize, QRectF visibleBounds);

class GlyphDecodeCache final : public DecodeCache<GlyphAssetPtr>, public GlyphImageCache {
public:
    explicit GlyphDecodeCache(UiTasks& tasks = uiTasks(), std::size_t bandByteBudget = GlyphBandHost::kDefaultByteBudget);
    ~GlyphDecodeCache() override;

    // The application's cache, created at first use (on the UI thread) and kept for the whole run.
    static GlyphDecodeCache& instance();

    // The decoded glyph, or null while it is not decoded yet (a decode is then started). Never waits.
    GlyphAssetPtr resolve(const GlyphData& glyph);
    // A raster of the glyph trimmed of transparent padding. Joins a decode already in flight. Fails with
    // StateError when the glyph cannot be decoded.
    UiFuture<QImage> ensureDecoded(const GlyphData& glyph);
    // Drops the assets of every glyph whose id is not given (the store, when it replaces the document).
    void evictExcept(const std::vector<std::string>& glyphIds) override;

    // The stored asset without starting anything.
    GlyphAssetPtr peek(const std::string& glyphId) const;
    const std::shared_ptr<GlyphBandHost>& bandHost() const { return bandHost_; }

protected:
    void dispose(GlyphAssetPtr& asset) override;

private:
    using ImagePromise = UiPromise<QImage>;
    Job decodeJob(const GlyphData& glyph) const;
    static std::string failurePrefix(const GlyphData& glyph);
    void deliverRaster(const std::string& id, const ImagePromise& promise, const std::string& failurePrefix);
    void rasteriseForExport(const std::string& id, const GlyphAssetPtr& asset, const ImagePromise& promise,
                            const std::string& failurePrefix);

    std::shared_ptr<GlyphBandHost> bandHost_;
    // SVG rasters in flight, by the asset they are made from.
    std::unordered_map<const GlyphDecodedAsset*, std::vector<ImagePromise>> exportRasters_;
};

} // namespace vel
