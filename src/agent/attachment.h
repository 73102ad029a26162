#pragma once

// Images the user attaches to a message: small images of a known type go out byte for byte, every other
// one as a PNG whose longer side is at most 1024 px. Image bytes come from the clipboard and from files
// the user picks, so they are untrusted: the size in the header is checked before anything is decoded.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace vel {

struct AgentAttachment {
    QByteArray bytes;
    // "data:" + MIME type + ";base64," + the bytes in base64
    QString dataUrl;
};

constexpr int kAgentAttachmentMaxSide = 1024;
// Neither side of an image may be longer, whatever the allocation limit allows.
constexpr int kAgentImageSideLimit = 16384;

// None (logged) when the bytes cannot be decoded or re-encoded.
std::optional<AgentAttachment> buildAgentAttachment(const QByteArray& bytes, const std::optional<QString>& mimeType);

// "png" → "image/png" and so on, in any case; none for any other extension.
std::optional<QString> mimeTypeForImageExtension(const QString& extension);

// The image's first frame scaled and cropped to cover a box of the size (decoded at about that size, not
// at its own); a null image when the bytes are no image within the limits.
QImage agentImageCover(const QByteArray& bytes, QSize box);

} // namespace vel
