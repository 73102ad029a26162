#pragma once

// Pixel checks with explicit tolerances.

#include <QColor>
#include <QDir>
#include <QImage>
#include <QString>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <string>

namespace vel::testing {

// Largest difference of any channel (alpha, red, green, blue), unpremultiplied.
inline int channelDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

// Largest channel difference over two images of one size (premultiplied channels compared as stored).
inline int maxImageDistance(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return 256;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            worst = std::max(worst, channelDistance(p[col], q[col]));
    }
    return worst;
}

// How far an image drawn one way strays from a reference drawn another (same size, both drawn over the
// same background): the largest channel difference, the pixels off by more than `loose`, and the
// reference's ink (pixels other than the background), which the count of loose pixels is weighed against.
struct Stray {
    int worst = 0;
    int loose = 0;
    int ink = 0;
};

inline Stray strayFrom(const QImage& drawn, const QImage& reference, QRgb background = 0, int loose = 24)
{
    Stray out;
    for (int y = 0; y < reference.height(); ++y) {
        for (int x = 0; x < reference.width(); ++x) {
            const int diff = channelDistance(drawn.pixel(x, y), reference.pixel(x, y));
            out.worst = std::max(out.worst, diff);
            out.loose += diff > loose ? 1 : 0;
            out.ink += reference.pixel(x, y) != background ? 1 : 0;
        }
    }
    return out;
}

inline QImage whiteImage(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

inline QImage clearImage(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

inline std::string describe(QRgb c)
{
    return "argb(" + std::to_string(qAlpha(c)) + "," + std::to_string(qRed(c)) + "," + std::to_string(qGreen(c)) + ","
        + std::to_string(qBlue(c)) + ")";
}

// Saves the image under velloria-grabs in the temporary folder, to look at, and says where.
inline QString saveGrab(const QImage& image, const QString& name)
{
    const QString dir = QDir::tempPath() + "/velloria-grabs";
    QDir().mkpath(dir);
    const QString file = dir + "/" + name;
    image.save(file);
    std::cout << "grab: " << file.toStdString() << "\n";
    return file;
}

} // namespace vel::testing
