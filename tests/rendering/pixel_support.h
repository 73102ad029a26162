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
