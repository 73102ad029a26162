#pragma once

// An image file's bytes: one colour over the size, encoded in the format ("PNG", "JPEG", "WEBP").

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

namespace vel::test {

inline QByteArray encodedImage(QSize size, const char* format, QColor fill)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(fill);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

} // namespace vel::test
