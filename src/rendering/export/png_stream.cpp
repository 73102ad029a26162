#include "rendering/export/png_stream.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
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

// The filter with the smallest sum of absolute values, as libpng's adaptive choice. p is the row above
// (zeros for the first row of the image).
void filterRow(const uchar* row, const uchar* above, int length, uchar* out)
{
    uchar* sub = out + 1;
    // Four candidates, scored on the fly; the best is copied into out.
    static thread_local std::vector<uchar> scratch;
    scratch.resize(std::size_t(length) * 3);
    uchar* up = scratch.data();
    uchar* avg = up + length;
    uchar* paeth = avg + length;
    std::uint64_t sumNone = 0, sumSub = 0, sumUp = 0, sumAvg = 0, sumPaeth = 0;
    auto score = [](uchar v) -> std::uint32_t { return v < 128 ? v : 256u - v; };
    for (int i = 0; i < length; ++i) {
        const int a = i >= kBytesPerPixel ? row[i - kBytesPerPixel] : 0;
        const int b = above[i];
        const int c = i >= kBytesPerPixel ? above[i - kBytesPerPixel] : 0;
        const int x = row[i];
        const int p = a + b - c;
        const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        const int predictor = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
        sub[i] = uchar(x - a);
        up[i] = uchar(x - b);
        avg[i] = uchar(x - ((a + b) >> 1));
        paeth[i] = uchar(x - predictor);
        sumNone += score(uchar(x));
        sumSub += score(sub[i]);
        sumUp += score(up[i]);
        sumAvg += score(avg[i]);
        sumPaeth += score(paeth[i]);
    }
    int type = 1;
    std::uint64_t best = sumSub;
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

QByteArray pngFileStart(int width, int height)
{
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    putU32(header, std::uint32_t(width));
    putU32(header, std::uint32_t(height));
    header.append(char(8)); // bit depth
    header.append(char(6)); // RGBA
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

} // namespace vel
