/*
 * Moves plain text and image bytes to and from the desktop clipboard through Qt, and offers an
 * in-memory version behind the same interface. Image formats travel as MIME names, and one shared
 * order decides how both versions list them. The Qt side keeps no content of its own and looks up
 * the application's clipboard on each call. In the in-memory side a write leaves either text or
 * one image, as each kind of write clears the other.
 */
#include "platform/clipboard_port.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace vel {

const char* mimeTypeOf(ClipboardImageFormat format)
{
    switch (format) {
    case ClipboardImageFormat::Png: return "image/png";
    case ClipboardImageFormat::Jpeg: return "image/jpeg";
    case ClipboardImageFormat::WebP: return "image/webp";
    case ClipboardImageFormat::Gif: return "image/gif";
    }
    // Reached only by a value outside the four enumerators, such as one cast from an integer.
    return "application/octet-stream";
}

const std::vector<ClipboardImageFormat>& clipboardImageFormatsInPasteOrder()
{
    static const std::vector<ClipboardImageFormat> order{
        ClipboardImageFormat::Png, ClipboardImageFormat::Jpeg, ClipboardImageFormat::WebP, ClipboardImageFormat::Gif};
    return order;
}

namespace {

class QtClipboard : public ClipboardPort {
public:
    std::optional<std::string> readText() override
    {
        const QMimeData* data = clipboard()->mimeData();
        if (!data || !data->hasText())
            return std::nullopt;
        return data->text().toStdString();
    }

    void writeText(const std::string& text) override { clipboard()->setText(QString::fromStdString(text)); }

    std::vector<ClipboardImageFormat> availableImageFormats() override
    {
        std::vector<ClipboardImageFormat> out;
        const QMimeData* data = clipboard()->mimeData();
        if (!data)
            return out;
        // Walks the paste order, not the source's own, so a program offering GIF before PNG still
        // yields Png, then Gif.
        for (ClipboardImageFormat f : clipboardImageFormatsInPasteOrder())
            if (data->hasFormat(QString::fromLatin1(mimeTypeOf(f))))
                out.push_back(f);
        return out;
    }

    std::optional<std::string> readImage(ClipboardImageFormat format) override
    {
        const QMimeData* data = clipboard()->mimeData();
        if (!data)
            return std::nullopt;
        const QByteArray bytes = data->data(QString::fromLatin1(mimeTypeOf(format)));
        // A missing format comes back from data() as an empty array, so an offered but empty image
        // also reads as nullopt.
        if (bytes.isEmpty())
            return std::nullopt;
        return bytes.toStdString();
    }

    void writeImage(ClipboardImageFormat format, const std::string& bytes) override
    {
        // setMimeData takes ownership of this object, so it is not deleted here.
        auto* data = new QMimeData;
        data->setData(QString::fromLatin1(mimeTypeOf(format)), QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
        clipboard()->setMimeData(data);
    }

private:
    static QClipboard* clipboard()
    {
        // The cast gives null without an application object and also with a plain
        // QCoreApplication; both end in ClipboardError.
        QClipboard* c = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
        if (!c)
            throw ClipboardError("The system clipboard is unavailable");
        return c;
    }
};

} // namespace

ClipboardPort& systemClipboard()
{
    static QtClipboard clipboard;
    return clipboard;
}

std::optional<std::string> FakeClipboard::readText()
{
    if (failReads)
        throw ClipboardError("clipboard read failed");
    return text;
}

void FakeClipboard::writeText(const std::string& value)
{
    if (failWrites)
        throw ClipboardError("clipboard write failed");
    // A refused write throws before this point, leaving content and count as they were.
    ++writeCount;
    images.clear();
    text = value;
}

std::vector<ClipboardImageFormat> FakeClipboard::availableImageFormats()
{
    if (failReads)
        throw ClipboardError("clipboard read failed");
    std::vector<ClipboardImageFormat> out;
    for (ClipboardImageFormat f : clipboardImageFormatsInPasteOrder())
        for (const auto& [format, bytes] : images)
            if (format == f) {
                out.push_back(f);
                // Lists a format once even if images holds duplicates: Gif, Png, Png gives Png,
                // Gif.
                break;
            }
    return out;
}

std::optional<std::string> FakeClipboard::readImage(ClipboardImageFormat format)
{
    if (failReads)
        throw ClipboardError("clipboard read failed");
    for (const auto& [f, bytes] : images)
        if (f == format)
            return bytes;
    return std::nullopt;
}

void FakeClipboard::writeImage(ClipboardImageFormat format, const std::string& bytes)
{
    if (failWrites)
        throw ClipboardError("clipboard write failed");
    ++writeCount;
    text.reset();
    images = {{format, bytes}};
}

} // namespace vel
