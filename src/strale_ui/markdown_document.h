#pragma once

// The one Markdown renderer of the program's own texts from the network and the model (notices, release
// notes, assistant replies). Those texts are not trusted: raw HTML in them stays text, and nothing they
// reference (images, style sheets) is ever loaded.

#include "provider/colour_scheme.h"

#include <QTextDocument>

#include <array>
#include <memory>
#include <optional>

namespace vel {

// Text sizes of a Markdown document: the body and the first three heading levels (a level without its
// own style is set as the body).
struct MarkdownSizes {
    struct Level {
        double size = 13.0;
        double lineHeight = 1.5;
        std::optional<int> weight;
    };
    double body = 13.0;
    double bodyLineHeight = 1.5;
    std::array<std::optional<Level>, 3> headings;
};

// Markdown set in the kit's sans family and the colour, at the sizes, laid out for the text width when one
// is given (setting it first spares a layout of every line at no width while the text is styled).
std::unique_ptr<QTextDocument> markdownDocument(const QString& markdown, Argb colour, const MarkdownSizes& sizes,
                                                std::optional<double> textWidth = std::nullopt);

} // namespace vel
