#pragma once

// The faces of one PDF export: the four built-in faces (Inter from the bundled files, else the standard
// Helvetica family) and faces loaded for the families labels use; and the choice of face for a run.

#include "models/fonts/custom_font_data.h"
#include "provider/theme_data.h"
#include "rendering/export/export_font_source.h"
#include "rendering/export/label_runs.h"
#include "rendering/canvas/ui_tasks.h"

#include <QByteArray>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vel {

class PdfDocument;
class PdfFont;

struct PdfLabelFont {
    PdfFont* font = nullptr;
    bool syntheticBold = false; // filled and stroked to look bold
};

struct PdfFontSet {
    PdfFont* regular = nullptr;
    PdfFont* bold = nullptr;
    PdfFont* italic = nullptr;
    PdfFont* boldItalic = nullptr;
    // Per family, its faces by (weight, italic) in the order they were added.
    std::map<std::string, std::vector<std::pair<std::pair<int, bool>, PdfLabelFont>>> faces;

    void add(const std::string& family, int weight, bool italic, PdfLabelFont face);
    // The face of an exact match, else the nearest weight of the same slant (slant weighs 1000), bold
    // imitated from 600 up on a lighter face; a family without faces gets a built-in face.
    PdfLabelFont resolve(const TextStyle& style) const;
};

using PdfFontFetch = FontBytesFetch;

// Inter at 400, 700, 400 italic and 700 italic, one after another; when any fails, the Helvetica family
// for all four (logged). Then, request by request in order: a custom font of the document (its one face
// for every weight and slant, bold imitated from 600 up), or a face of a built-in family fetched once per
// family, weight and slant (else the fallback weight, else the built-in faces). A face that cannot be had
// is logged and its text left to the built-in faces; this never fails. Nothing is cached beyond the call.
UiFuture<PdfFontSet> buildPdfFontSet(PdfDocument& document, const std::vector<CustomFontPtr>& customFonts,
                                     const std::vector<FontKey>& requests, PdfFontFetch fetch);

} // namespace vel
