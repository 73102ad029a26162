/*
 * Turns image bytes into what a message can carry, or into a cropped preview. Both paths open the
 * bytes through BoundedReader, which judges the header's size before any pixels are decoded. An
 * attachment is then either passed through unchanged after a trial decoding or decoded at its
 * reduced size and written as PNG. A preview is decoded near the box's size, scaled to cover it
 * and cropped around the centre.
 */
#include "agent/attachment.h"

#include "core/debug_log.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <string>

namespace vel {

namespace {

// The most a decoded frame may take; the reader's own limit is lowered to it when it allows more.
constexpr int kAllocationLimitMb = 256;
constexpr int kTargetSideMax = 4096;

void logWithTrace(const std::string& line)
{
    debugLog(line + "\n" + currentStackTrace());
}

// A reader over bytes that it owns a view of; the bytes must outlive it.
class BoundedReader {
public:
    explicit BoundedReader(const QByteArray& bytes) : data_(bytes), buffer_(&data_)
    {
        // A limit of 0 means no limit in Qt, so it is replaced as well. The setting is static: it
        // holds for the other image readers in the process too, and a stricter limit already set
        // is kept.
        if (QImageReader::allocationLimit() == 0 || QImageReader::allocationLimit() > kAllocationLimitMb)
            QImageReader::setAllocationLimit(kAllocationLimitMb);
        buffer_.open(QIODevice::ReadOnly);
        reader_.setDevice(&buffer_);
    }

    QImageReader& reader() { return reader_; }

    // Why the image must not be decoded (no image, or larger than the limits say in its header); none
    // when it may be. `size` gets the header's size (invalid when the header does not tell).
    std::optional<std::string> problem(QSize& size)
    {
        if (!reader_.canRead())
            return reader_.errorString().toStdString();
        size = reader_.size();
        // No size in the header is not a problem by itself; the caller then has only the
        // allocation limit as a bound and must take the size from the decoded frame.
        if (!size.isValid())
            return std::nullopt;
        const std::string dims = std::to_string(size.width()) + " x " + std::to_string(size.height());
        if (size.isEmpty())
            return "the image is " + dims + " pixels";
        if (size.width() > kAgentImageSideLimit || size.height() > kAgentImageSideLimit)
            return "the image is " + dims + " pixels, more than " + std::to_string(kAgentImageSideLimit) +
                   " on a side";
        // Assumes four bytes per pixel and multiplies in double, so large sides cannot overflow an
        // int. With the limit at 256, an image of 8192 x 8192 needs exactly 256 MB and passes,
        // while 8193 x 8192 is refused.
        if (4.0 * size.width() * size.height() > QImageReader::allocationLimit() * 1024.0 * 1024.0)
            return "the image is " + dims + " pixels, more than may be decoded";
        return std::nullopt;
    }

private:
    // The order matters: the buffer points at the data and the reader at the buffer, and members
    // are destroyed in reverse.
    QByteArray data_;
    QBuffer buffer_;
    QImageReader reader_;
};

QString dataUrl(const QString& mimeType, const QByteArray& bytes)
{
    return QStringLiteral("data:") + mimeType + QStringLiteral(";base64,") + QString::fromLatin1(bytes.toBase64());
}

int targetSide(int side, double scale)
{
    // The lower bound keeps very thin images alive: 8000 x 3 scales by 0.128, which would round
    // the height 0.384 to 0, so it becomes 1.
    return static_cast<int>(std::clamp<long>(std::lround(side * scale), 1, kTargetSideMax));
}

} // namespace

std::optional<AgentAttachment> buildAgentAttachment(const QByteArray& bytes, const std::optional<QString>& mimeType)
{
    if (bytes.isEmpty())
        return std::nullopt;
    QSize size;
    {
        // Lives in its own block, so this reader and its trial frame are freed before the second
        // decoding starts.
        BoundedReader first(bytes);
        if (const std::optional<std::string> problem = first.problem(size)) {
            logWithTrace("Agent attachment: could not decode image: " + *problem);
            return std::nullopt;
        }
        const bool small = size.isValid() && std::max(size.width(), size.height()) <= kAgentAttachmentMaxSide;
        // An image that goes out as it is must decode; one that is re-encoded is decoded once, at its new size.
        if (!size.isValid() || (small && mimeType)) {
            const QImage frame = first.reader().read();
            if (frame.isNull()) {
                logWithTrace("Agent attachment: could not decode image: " + first.reader().errorString().toStdString());
                return std::nullopt;
            }
            // From here on the size is valid, whether it came from the header or from the frame.
            size = frame.size();
        }
    }
    const int longer = std::max(size.width(), size.height());
    // Without a MIME type the data URL could not be labelled, so even a small image goes on to be
    // re-encoded.
    if (longer <= kAgentAttachmentMaxSide && mimeType)
        return AgentAttachment{bytes, dataUrl(*mimeType, bytes)};

    // An image of 3000 x 2000 gets the scale 1024 / 3000 and the target 1024 x 683. A small image
    // that is here only for lack of a type keeps its size.
    const double scale = longer > kAgentAttachmentMaxSide ? double(kAgentAttachmentMaxSide) / longer : 1.0;
    const QSize target(targetSide(size.width(), scale), targetSide(size.height(), scale));
    // A fresh reader is needed because the first may already have read its frame, and the scaled
    // size must be set before reading.
    BoundedReader second(bytes);
    second.reader().setScaledSize(target);
    QImage frame = second.reader().read();
    if (frame.isNull()) {
        logWithTrace("Agent attachment: could not resize image: " + second.reader().errorString().toStdString());
        return std::nullopt;
    }
    // The target already has the image's proportions up to rounding, so ignoring the aspect ratio
    // here does not visibly distort it.
    if (frame.size() != target)
        frame = frame.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    if (!frame.save(&out, "PNG") || png.isEmpty()) {
        debugLog("Agent attachment: resize produced no bytes");
        return std::nullopt;
    }
    return AgentAttachment{png, dataUrl(QStringLiteral("image/png"), png)};
}

std::optional<QString> mimeTypeForImageExtension(const QString& extension)
{
    // The extension is expected without its dot; ".png" matches nothing.
    const QString lower = extension.toLower();
    if (lower == QLatin1String("png"))
        return QStringLiteral("image/png");
    if (lower == QLatin1String("jpg") || lower == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    if (lower == QLatin1String("webp"))
        return QStringLiteral("image/webp");
    if (lower == QLatin1String("gif"))
        return QStringLiteral("image/gif");
    return std::nullopt;
}

QImage agentImageCover(const QByteArray& bytes, QSize box)
{
    if (bytes.isEmpty() || box.isEmpty())
        return {};
    BoundedReader source(bytes);
    QSize size;
    if (source.problem(size))
        return {};
    if (size.isValid()) {
        // The larger ratio is the one at which both sides reach the box. For 800 x 400 in a 100 x
        // 100 box the ratios are 0.125 and 0.25, so the image is decoded at 200 x 100 and the crop
        // below starts at x = 50. Rounding up and the lower bounds keep the decoded frame from
        // falling short of the box; an image smaller than the box is enlarged afterwards instead.
        const double scale = std::max(double(box.width()) / size.width(), double(box.height()) / size.height());
        // Large images are decoded near the box's size (JPEG decodes faster so).
        if (scale < 1.0)
            source.reader().setScaledSize(QSize(std::max(box.width(), int(std::ceil(size.width() * scale))),
                                                std::max(box.height(), int(std::ceil(size.height() * scale)))));
    }
    const QImage frame = source.reader().read();
    if (frame.isNull())
        return {};
    const QImage covered = frame.scaled(box, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return covered.copy((covered.width() - box.width()) / 2, (covered.height() - box.height()) / 2, box.width(),
                        box.height());
}

} // namespace vel
