// Markdown from the network and the model: raw HTML stays text, and nothing the text names is loaded.

#include "strale_ui/markdown_document.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QUrl>

namespace vel {
namespace {

TEST(MarkdownDocument, RawHtmlStaysTextAndNoResourceIsLoaded)
{
    QTemporaryDir dir;
    QImage pixel(4, 4, QImage::Format_ARGB32);
    pixel.fill(Qt::red);
    const QString file = dir.filePath(QStringLiteral("pixel.png"));
    ASSERT_TRUE(pixel.save(file));
    const QUrl url = QUrl::fromLocalFile(file);

    const QString markdown = QStringLiteral("# Notice\n\nSome <b>bold</b> text.\n\n<img src=\"%1\">\n\n![pixel](%1)\n")
                                 .arg(url.toString());
    MarkdownSizes sizes;
    const std::unique_ptr<QTextDocument> doc = markdownDocument(markdown, 0xFF000000u, sizes);
    const QString text = doc->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("Some <b>bold</b> text."))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("<img src="))) << text.toStdString();

    // Laid out and painted, the document still holds no image: it never read the file.
    QImage canvas(400, 300, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    doc->setTextWidth(400);
    doc->drawContents(&painter);
    painter.end();
    EXPECT_FALSE(doc->resource(QTextDocument::ImageResource, url).isValid());

    // A plain document would have read it.
    QTextDocument plain;
    plain.setMarkdown(markdown);
    EXPECT_TRUE(plain.resource(QTextDocument::ImageResource, url).isValid());
}

} // namespace
} // namespace vel
