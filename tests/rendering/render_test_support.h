#pragma once

// Small helpers for the cache tests: a task helper of their own, encoded test images, and reading a
// settled future.

#include "rendering/canvas/ui_tasks.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include <exception>
#include <memory>
#include <string>

namespace vel::render_test {

// A task helper that only runs when drained: drainUiTasks() runs every step to completion.
struct UiTaskHarness {
    UiTasks tasks{[] {}};
    void drainUiTasks() { tasks.drain(); }
    bool idle() const { return tasks.queuedCount() == 0 && tasks.runningWorkers() == 0; }
};

inline QByteArray encodeImage(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (QByteArray(format) == "webp" || QByteArray(format) == "jpg")
        writer.setQuality(100);
    writer.write(image);
    return bytes;
}

inline std::string toStdString(const QByteArray& bytes)
{
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

// A transparent image with the given pixels set (premultiplied ARGB).
inline QImage transparentImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// The message of the exception a settled future failed with; empty when it holds a value.
template <class T>
std::string failureOf(const UiFuture<T>& future)
{
    if (!future.hasError())
        return {};
    try {
        std::rethrow_exception(future.error());
    } catch (const std::exception& error) {
        return error.what();
    }
    return "unknown error";
}

} // namespace vel::render_test
