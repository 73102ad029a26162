/*
 * Checks the system clipboard through a real write and read back, and the fake one for its format
 * order and its switchable write failure.
 */
#include "platform/clipboard_port.h"

#include <gtest/gtest.h>

using namespace vel;

TEST(SystemClipboard, CarriesTextAndImageBytesUnderTheOffscreenPlatform)
{
    ClipboardPort& clipboard = systemClipboard();
    clipboard.writeText(R"({"app":"velloria","type":"selection_clipboard"})");
    EXPECT_EQ(clipboard.readText(), R"({"app":"velloria","type":"selection_clipboard"})");

    // The explicit length is needed because the data holds zero bytes; a plain literal would end
    // after seven.
    const std::string gif("GIF89a\x01\x00\x01\x00", 10);
    clipboard.writeImage(ClipboardImageFormat::Gif, gif);
    EXPECT_EQ(clipboard.availableImageFormats(), std::vector<ClipboardImageFormat>{ClipboardImageFormat::Gif});
    EXPECT_EQ(clipboard.readImage(ClipboardImageFormat::Gif), gif);
    EXPECT_FALSE(clipboard.readImage(ClipboardImageFormat::Png).has_value());
    // Writing the image has replaced the earlier text.
    EXPECT_FALSE(clipboard.readText().has_value());
}

TEST(FakeClipboard, ListsImageFormatsInPasteOrderAndFailsOnRequest)
{
    FakeClipboard clipboard;
    // Given with Gif first, yet listed with Png first.
    clipboard.images = {{ClipboardImageFormat::Gif, "g"}, {ClipboardImageFormat::Png, "p"}};
    EXPECT_EQ(clipboard.availableImageFormats(),
        (std::vector<ClipboardImageFormat>{ClipboardImageFormat::Png, ClipboardImageFormat::Gif}));
    clipboard.failWrites = true;
    EXPECT_THROW(clipboard.writeText("x"), ClipboardError);
    // A refused write is not counted.
    EXPECT_EQ(clipboard.writeCount, 0);
}
