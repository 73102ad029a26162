#include "rendering/export/png_stream.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace vel {

namespace {

void putU32(QByteArray& out, std::uint32_t v)
{
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(bytes, 4);
}

constexpr int kBytesPerPixel = 4;
constexpr int kOpaqueBytesPerPixel = 3;

// How far a filtered byte is from zero, as a signed byte: the measure libpng's adaptive choice sums.
inline std::uint32_t filterScore(uchar v) { return v < 128 ? v : 256u - v; }

// A row of 16000 pixels scores at most 8 million: 32 bits hold it, and keep the loop's lanes narrow.
struct FilterSums {
    std::uint32_t none = 0, sub = 0, up = 0, avg = 0, paeth = 0;
};

// Bytes [from, length) of the four filtered candidates, from the second pixel on. No branch and no
// dependence between bytes, and (restrict) no overlap, so the compiler runs it many bytes at a time.
template <int Bpp>
void filterCandidates(const uchar* __restrict row, const uchar* __restrict above, int from, int length,
                      uchar* __restrict sub, uchar* __restrict up, uchar* __restrict avg, uchar* __restrict paeth,
                      FilterSums& sums)
{
    std::uint32_t none = 0, sumSub = 0, sumUp = 0, sumAvg = 0, sumPaeth = 0;
    for (int i = from; i < length; ++i) {
        const int a = row[i - Bpp];
        const int b = above[i];
        const int c = above[i - Bpp];
        const int x = row[i];
        const int pa = std::abs(b - c);
        const int pb = std::abs(a - c);
        const int pc = std::abs(a + b - 2 * c);
        const int predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        const uchar s = uchar(x - a);
        const uchar u = uchar(x - b);
        const uchar v = uchar(x - ((a + b) >> 1));
        const uchar p = uchar(x - predictor);
        sub[i] = s;
        up[i] = u;
        avg[i] = v;
        paeth[i] = p;
        none += filterScore(uchar(x));
        sumSub += filterScore(s);
        sumUp += filterScore(u);
        sumAvg += filterScore(v);
        sumPaeth += filterScore(p);
    }
    sums.none += none;
    sums.sub += sumSub;
    sums.up += sumUp;
    sums.avg += sumAvg;
    sums.paeth += sumPaeth;
}

// The filter with the smallest sum of absolute values, as libpng's adaptive choice. `above` is the row
// above (zeros for the first row of the image); pixels of Bpp bytes.
template <int Bpp = kBytesPerPixel>
void filterRow(const uchar* row, const uchar* above, int length, uchar* out)
{
    uchar* sub = out + 1;
    // Four candidates, scored on the fly; the best is copied into out.
    static thread_local std::vector<uchar> scratch;
    scratch.resize(std::size_t(length) * 3);
    uchar* up = scratch.data();
    uchar* avg = up + length;
    uchar* paeth = avg + length;
    FilterSums sums;
    const int first = std::min(length, Bpp);
    // The first pixel has nothing to its left: a and c are zero, so the Paeth predictor is b.
    for (int i = 0; i < first; ++i) {
        const int b = above[i];
        const int x = row[i];
        sub[i] = uchar(x);
        up[i] = uchar(x - b);
        avg[i] = uchar(x - (b >> 1));
        paeth[i] = uchar(x - b);
        sums.none += filterScore(uchar(x));
        sums.sub += filterScore(sub[i]);
        sums.up += filterScore(up[i]);
        sums.avg += filterScore(avg[i]);
        sums.paeth += filterScore(paeth[i]);
    }
    filterCandidates<Bpp>(row, above, first, length, sub, up, avg, paeth, sums);
    const std::uint32_t sumNone = sums.none, sumSub = sums.sub, sumUp = sums.up, sumAvg = sums.avg,
                        sumPaeth = sums.paeth;
    int type = 1;
    std::uint32_t best = sumSub;
    if (sumNone < best) { type = 0; best = sumNone; }
    if (sumUp < best) { type = 2; best = sumUp; }
    if (sumAvg < best) { type = 3; best = sumAvg; }
    if (sumPaeth < best) { type = 4; best = sumPaeth; }
    out[0] = uchar(type);
    if (type == 0)
        std::memcpy(sub, row, std::size_t(length));
    else if (type == 2)
        std::memcpy(sub, up, std::size_t(length));
    else if (type == 3)
        std::memcpy(sub, avg, std::size_t(length));
    else if (type == 4)
        std::memcpy(sub, paeth, std::size_t(length));
}

} // namespace

QByteArray pngChunk(const char type[4], const QByteArray& data)
{
    QByteArray out;
    out.reserve(data.size() + 12);
    putU32(out, std::uint32_t(data.size()));
    out.append(type, 4);
    out.append(data);
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type), 4);
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data.constData()), std::size_t(data.size()));
    putU32(out, std::uint32_t(crc));
    return out;
}

QByteArray pngFileStart(int width, int height, bool opaque)
{
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    putU32(header, std::uint32_t(width));
    putU32(header, std::uint32_t(height));
    header.append(char(8)); // bit depth
    header.append(char(opaque ? 2 : 6)); // RGB or RGBA
    header.append(char(0)); // deflate
    header.append(char(0)); // adaptive filtering
    header.append(char(0)); // not interlaced
    out.append(pngChunk("IHDR", header));
    QByteArray physical;
    putU32(physical, kPngPixelsPerMetre);
    putU32(physical, kPngPixelsPerMetre);
    physical.append(char(1)); // per metre
    out.append(pngChunk("pHYs", physical));
    return out;
}

QByteArray pngFileEnd() { return pngChunk("IEND", QByteArray()); }

QByteArray zlibStreamHeader()
{
    // CM 8, 32 KB window; FLEVEL 2 (default); FCHECK makes the pair a multiple of 31.
    return QByteArray("\x78\x9c", 2);
}

std::uint32_t combineAdler32(std::uint32_t a, std::uint32_t b, std::int64_t lengthB)
{
    return std::uint32_t(adler32_combine(a, b, static_cast<z_off_t>(lengthB)));
}

PngBandPiece encodePngBand(const QImage& band, const QImage* rowAbove, bool last)
{
    // Straight alpha as PNG keeps it, converted exactly as Qt's own codec would.
    const QImage rgba = band.convertToFormat(QImage::Format_RGBA8888);
    if (rgba.isNull())
        throw std::runtime_error("not enough memory to encode a band of the image");
    const int width = rgba.width();
    const int rows = rgba.height();
    const int rowBytes = width * kBytesPerPixel;
    std::vector<uchar> above(std::size_t(rowBytes), 0);
    if (rowAbove && !rowAbove->isNull()) {
        const QImage previous = rowAbove->convertToFormat(QImage::Format_RGBA8888);
        std::memcpy(above.data(), previous.constScanLine(previous.height() - 1), std::size_t(rowBytes));
    }

    QByteArray filtered;
    filtered.resize(qsizetype(rows) * (rowBytes + 1));
    uchar* out = reinterpret_cast<uchar*>(filtered.data());
    const uchar* previous = above.data();
    for (int y = 0; y < rows; ++y) {
        const uchar* row = rgba.constScanLine(y);
        filterRow(row, previous, rowBytes, out + std::size_t(y) * std::size_t(rowBytes + 1));
        previous = row;
    }

    PngBandPiece piece;
    piece.length = filtered.size();
    piece.adler = std::uint32_t(adler32_z(1L, reinterpret_cast<const Bytef*>(filtered.constData()),
                                          std::size_t(filtered.size())));
    // A raw deflate stream per band: the pieces join into one because each but the last ends byte-aligned
    // on a full flush, with no final block.
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("couldn't start the PNG compressor");
    QByteArray deflated;
    deflated.resize(qsizetype(deflateBound(&z, uLong(filtered.size()))) + 16);
    z.next_in = reinterpret_cast<Bytef*>(filtered.data());
    z.avail_in = uInt(filtered.size());
    z.next_out = reinterpret_cast<Bytef*>(deflated.data());
    z.avail_out = uInt(deflated.size());
    const int status = deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
    const bool done = last ? status == Z_STREAM_END : (status == Z_OK && z.avail_in == 0 && z.avail_out > 0);
    const std::size_t produced = z.total_out;
    deflateEnd(&z);
    if (!done)
        throw std::runtime_error("the PNG compressor failed");
    deflated.resize(qsizetype(produced));
    piece.deflated = std::move(deflated);
    return piece;
}

QByteArray encodeOpaquePng(const QImage& image)
{
    // Alpha dropped as Qt does it, so that the file holds the pixels Qt's own writer would.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    if (rgb.isNull())
        return {};
    const int width = rgb.width();
    const int rows = rgb.height();
    const int rowBytes = width * kOpaqueBytesPerPixel;
    std::vector<uchar> packed(std::size_t(rowBytes) * 2, 0);
    uchar* previous = packed.data(); // the zeros above the first row
    uchar* row = previous + rowBytes;
    QByteArray filtered;
    filtered.resize(qsizetype(rows) * (rowBytes + 1));
    uchar* out = reinterpret_cast<uchar*>(filtered.data());
    for (int y = 0; y < rows; ++y) {
        const QRgb* pixels = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            row[3 * x] = uchar(qRed(pixels[x]));
            row[3 * x + 1] = uchar(qGreen(pixels[x]));
            row[3 * x + 2] = uchar(qBlue(pixels[x]));
        }
        filterRow<kOpaqueBytesPerPixel>(row, previous, rowBytes, out + std::size_t(y) * std::size_t(rowBytes + 1));
        std::swap(row, previous);
    }
    // libdeflate's quickest level: about twice as fast as zlib's, about as small.
    const std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
        libdeflate_alloc_compressor(1), libdeflate_free_compressor);
    if (!compressor)
        return {};
    QByteArray stream;
    stream.resize(qsizetype(libdeflate_zlib_compress_bound(compressor.get(), std::size_t(filtered.size()))));
    const std::size_t length = libdeflate_zlib_compress(compressor.get(), filtered.constData(), std::size_t(filtered.size()),
                                                        stream.data(), std::size_t(stream.size()));
    if (length == 0)
        return {};
    stream.resize(qsizetype(length));
    return pngFileStart(width, rows, true) + pngChunk("IDAT", stream) + pngFileEnd();
}

} // namespace vel
