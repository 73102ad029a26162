#pragma once

// The pieces of a PNG file written band by band: the container (signature, IHDR, pHYs, IDAT, IEND, each
// chunk with its CRC-32) and the image data as one zlib stream whose pieces are deflated separately (each
// band ends on a full flush, the last one finishes the stream) and whose Adler-32 is combined from the
// bands' own. 8-bit RGBA, not interlaced. And an opaque picture's whole file at once.

#include <QByteArray>
#include <QImage>

#include <cstdint>

namespace vel {

// Qt's codec writes 3780 pixels per metre (96 per inch); so do we.
inline constexpr std::uint32_t kPngPixelsPerMetre = 3780;

// The signature, IHDR (8-bit RGBA, or RGB when opaque) and pHYs.
QByteArray pngFileStart(int width, int height, bool opaque = false);
// One chunk: length, type, data, CRC-32 over type and data.
QByteArray pngChunk(const char type[4], const QByteArray& data);
// IEND.
QByteArray pngFileEnd();

// The two bytes that open the zlib stream (deflate, 32 KB window, default level).
QByteArray zlibStreamHeader();

// One band made ready for the stream: its rows unpremultiplied to RGBA and filtered, and that filtered
// data deflated as a piece of the stream.
struct PngBandPiece {
    QByteArray deflated;
    std::uint32_t adler = 1; // Adler-32 of the filtered bytes
    std::int64_t length = 0; // filtered bytes
};

// The band's rows (premultiplied ARGB as painted) filtered with the row above the band (none for the
// first band) and deflated; `last` finishes the deflate stream. Any thread.
PngBandPiece encodePngBand(const QImage& band, const QImage* rowAbove, bool last);

// Adler-32 of the data of a then b, from each one's checksum and b's length.
std::uint32_t combineAdler32(std::uint32_t a, std::uint32_t b, std::int64_t lengthB);

// A whole file of an opaque picture (any alpha is dropped): 8-bit RGB, rows filtered as above, deflated at
// the quickest level, for a picture made to be sent once. Empty when there is no memory for it.
QByteArray encodeOpaquePng(const QImage& image);

} // namespace vel
