#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vel {

class ClipboardError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Image formats the editor exchanges with other programs, in the order Paste tries them.
enum class ClipboardImageFormat { Png, Jpeg, WebP, Gif };

const char* mimeTypeOf(ClipboardImageFormat format);
const std::vector<ClipboardImageFormat>& clipboardImageFormatsInPasteOrder();

// The system clipboard: plain text and image bytes.
class ClipboardPort {
public:
    virtual ~ClipboardPort() = default;

    // The plain text on the clipboard; nullopt when there is none. Throws ClipboardError when unreadable.
    virtual std::optional<std::string> readText() = 0;
    // Throws ClipboardError when the clipboard refuses.
    virtual void writeText(const std::string& text) = 0;
    // Which of the image formats the current content can provide.
    virtual std::vector<ClipboardImageFormat> availableImageFormats() = 0;
    // The content in that format; nullopt when it cannot be read.
    virtual std::optional<std::string> readImage(ClipboardImageFormat format) = 0;
    // Replaces the content with one item holding the bytes in that format. Throws ClipboardError.
    virtual void writeImage(ClipboardImageFormat format, const std::string& bytes) = 0;
};

// The application's clipboard (QClipboard); needs a QGuiApplication.
ClipboardPort& systemClipboard();

// An in-memory clipboard for tests; can be told to fail.
class FakeClipboard : public ClipboardPort {
public:
    std::optional<std::string> readText() override;
    void writeText(const std::string& text) override;
    std::vector<ClipboardImageFormat> availableImageFormats() override;
    std::optional<std::string> readImage(ClipboardImageFormat format) override;
    void writeImage(ClipboardImageFormat format, const std::string& bytes) override;

    std::optional<std::string> text;
    std::vector<std::pair<ClipboardImageFormat, std::string>> images;
    bool failReads = false;
    bool failWrites = false;
    int writeCount = 0;
};

} // namespace vel
