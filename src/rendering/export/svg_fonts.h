#pragma once

// The style sheet an exported SVG carries so that its text shows in the map's fonts: one @font-face rule
// per font its labels use, the font file inlined as a data URL.

#include "models/fonts/custom_font_data.h"
#include "rendering/canvas/ui_tasks.h"
#include "rendering/export/label_runs.h"

#include <string>
#include <vector>

namespace vel {

class ExportFontSource;

// Never fails: a font without a source or a download is logged and left to the viewer. Empty when no
// rule was made. The source must outlive the returned future.
UiFuture<std::string> buildSvgFontFaceCss(const std::vector<CustomFontPtr>& customFonts, const std::vector<FontKey>& used,
                                          ExportFontSource& source);

// One rule, as written.
std::string fontFaceRule(const std::string& family, int weight, bool italic, std::string_view mimeType,
                         std::string_view format, std::string_view base64);

} // namespace vel
