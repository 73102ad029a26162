#include "rendering/export/png_stream.h"

#include <QImage>

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <random>
#include <set>

namespace vel {
namespace {

// A whole file from bands of `rows` rows, as the banded writer joins them.
QByteArray fileOf(const QImage& image, int rows)
{
    QByteArray idat = zlibStreamHeader();
    std::uint32_t adler = 1;
    for (int top = 0; top < image.height(); top += rows) {
        const QImage band = image.copy(0, top, image.width(), std::min(rows, image.height() - top));
        const QImage above = top > 0 ? image.copy(0, top - 1, image.width(), 1) : QImage();
        const bool last = top + rows >= image.height();
        const PngBandPiece piece = encodePngBand(band, top > 0 ? &above : nullptr, last);
        idat.append(piece.deflated);
        adler = top == 0 ? piece.adler : combineAdler32(adler, piece.adler, piece.length);
    }
    for (int shift = 24; shift >= 0; shift -= 8)
        idat.append(char(adler >> shift));
    return pngFileStart(image.width(), image.height()) + pngChunk("IDAT", idat) + pngFileEnd();
}

// The filter type byte of every row, of pixels of bytesPerPixel.
std::set<int> filterTypesOf(const QByteArray& file, const QImage& image, int bytesPerPixel = 4)
{
    // One IDAT after the 8-byte signature, IHDR (25) and pHYs (21): its data starts 8 bytes into it.
    const int at = 8 + 25 + 21;
    const int length = (uchar(file[at]) << 24) | (uchar(file[at + 1]) << 16) | (uchar(file[at + 2]) << 8) | uchar(file[at + 3]);
    const QByteArray stream = file.mid(at + 8, length);
    const uLongf rowBytes = uLongf(image.width()) * uLongf(bytesPerPixel) + 1;
    QByteArray raw(qsizetype(rowBytes * uLongf(image.height())), '\0');
    uLongf rawLength = uLongf(raw.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawLength,
                         reinterpret_cast<const Bytef*>(stream.constData()), uLong(stream.size())), Z_OK);
    std::set<int> types;
    for (int y = 0; y < image.height(); ++y)
        types.insert(uchar(raw[qsizetype(rowBytes) * y]));
    return types;
}

// Banded RGBA files and an opaque picture's RGB file.
TEST(PngStreamTest, EveryRowFilterDecodesToThePaintedPixels)
{
    std::mt19937 random(7);
    struct Case {
        const char* name;
        std::function<QRgb(int x, int y)> pixel;
    };
    const std::vector<Case> cases = {
        {"flat", [](int, int) { return qRgba(40, 90, 200, 255); }},
        {"across", [](int x, int) { return qRgba(x * 3, x * 5, x * 7, 255); }},
        {"down", [](int, int y) { return qRgba(y * 3, y * 5, y * 7, 255); }},
        {"diagonal", [](int x, int y) { return qRgba(x * 2 + y, x + y * 3, (x * y) & 255, 255); }},
        {"noise over a slope", [&random](int x, int y) {
             return qRgba((x + y + int(random() % 9)) & 255, (2 * x + int(random() % 5)) & 255, (3 * y) & 255, 255);
         }},
        {"translucent", [](int x, int y) { return qRgba(x & 255, y & 255, 128, (x * 7 + y) & 255); }},
        {"noise", [&random](int, int) { return qRgba(random() & 255, random() & 255, random() & 255, 255); }},
    };
    std::set<int> chosen;
    std::set<int> chosenOpaque;
    for (const Case& c : cases) {
        // Odd sizes: a width that is no multiple of a vector's lanes, bands that do not divide the height.
        QImage image(37, 23, QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, c.pixel(x, y));
        const QImage painted = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        for (const int rows : {23, 5, 1}) {
            const QByteArray file = fileOf(painted, rows);
            const QImage decoded = QImage::fromData(file, "PNG");
            ASSERT_FALSE(decoded.isNull()) << c.name << " in bands of " << rows;
            EXPECT_EQ(decoded.convertToFormat(QImage::Format_RGBA8888), painted.convertToFormat(QImage::Format_RGBA8888))
                << c.name << " in bands of " << rows;
            const std::set<int> types = filterTypesOf(file, painted);
            chosen.insert(types.begin(), types.end());
        }
        // The opaque file holds what Qt keeps of each pixel when it drops alpha.
        const QByteArray opaque = encodeOpaquePng(painted);
        const QImage decoded = QImage::fromData(opaque, "PNG");
        ASSERT_FALSE(decoded.isNull()) << c.name << ", opaque";
        EXPECT_FALSE(decoded.hasAlphaChannel()) << c.name;
        EXPECT_EQ(decoded.convertToFormat(QImage::Format_RGB32), painted.convertToFormat(QImage::Format_RGB32)) << c.name;
        const std::set<int> types = filterTypesOf(opaque, painted, 3);
        chosenOpaque.insert(types.begin(), types.end());
    }
    // Each of the five filters won some row, so each one's bytes were checked by the decoder.
    EXPECT_EQ(chosen, (std::set<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(chosenOpaque, (std::set<int>{0, 1, 2, 3, 4}));
}

} // namespace
} // namespace vel
