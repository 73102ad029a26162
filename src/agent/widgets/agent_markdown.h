#pragma once

// The assistant's replies as Markdown: the program's renderer with the chat's sheet over it. A single line
// break in a reply breaks the line, code is set in the mono family on a faint ground of the text colour,
// links are underlined (and only painted: nothing in a reply is ever followed), 6 px part the blocks and
// lists are indented 14 px.

#include "provider/colour_scheme.h"

#include <QRectF>
#include <QString>

#include <memory>
#include <vector>

class QPainter;
class QTextDocument;

namespace vel {

// Laid out for the text width.
std::unique_ptr<QTextDocument> agentMarkdownDocument(const QString& markdown, Argb ink, double textWidth);

// The text with a hard break at every single line break outside code fences.
QString withHardLineBreaks(const QString& markdown);

// The boxes of the document's code blocks (lines of one block joined), in its coordinates, as wide as the
// text is shown.
std::vector<QRectF> codeBlockRects(const QTextDocument& doc, double width);

// The grounds of the code blocks, rounded 4 px, in the text colour at 12 % opacity.
void paintCodeBlockGrounds(QPainter& painter, const QTextDocument& doc, Argb ink, double width);

} // namespace vel
