/*
 * Keeps the document's custom fonts and glyphs, and refuses to delete either while something still
 * refers to it. A font is in use when a text label names its id; a glyph is in use when a label or
 * a station text contains its alias between colons. GlyphReference does that search for
 * glyphIsInUse and the rewriting for renameGlyph, so the two agree on what a reference is. Stored
 * records are replaced by changed copies rather than edited, and listeners are notified once the
 * change is in place.
 */
#include "provider/map_data_state.h"

#include "core/id.h"
#include "models/canvas_objects/text_label_object_data.h"
#include "models/functions/glyph_shortcode.h"
#include "provider/valid_text.h"

#include <algorithm>
#include <cmath>

namespace vel {

namespace {

// Folds ASCII letters only, so the bytes of multi-byte UTF-8 characters pass through unchanged and
// must match exactly.
char foldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
           && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return foldCase(x) == foldCase(y); });
}

// Strips blanks at both ends and keeps those inside. A text of blanks alone ends up empty, which
// is why both loops test empty() before they touch an end character.
std::string trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// A glyph reference is ":" + alias + ":", the alias matched literally and without regard to case.
class GlyphReference {
public:
    explicit GlyphReference(std::string_view alias)
    {
        // Appended piece by piece: GCC's Release build misreads `":" + std::string(alias)` as an overflow.
        pattern_.reserve(alias.size() + 2);
        pattern_ += ':';
        pattern_ += alias;
        pattern_ += ':';
    }

    // Returns the first match at or after from, or npos. A from equal to the text's size, as
    // replaceAll passes after a match at the very end, runs no iteration.
    std::size_t findIn(std::string_view text, std::size_t from = 0) const
    {
        if (pattern_.size() > text.size())
            return std::string_view::npos;
        for (std::size_t i = from; i + pattern_.size() <= text.size(); ++i) {
            if (equalsIgnoringCase(text.substr(i, pattern_.size()), pattern_))
                return i;
        }
        return std::string_view::npos;
    }
    bool occursIn(std::string_view text) const { return findIn(text) != std::string_view::npos; }

    // Every match, left to right and not overlapping, replaced by `replacement`.
    std::string replaceAll(std::string_view text, std::string_view replacement) const
    {
        // from marks the end of the last replaced reference, so matches share no colon: with alias
        // a, replacement :b: and text :a:a:, the match at 0 moves from to 3, the rest is a: and
        // the result is :b:a:.
        std::string out;
        std::size_t from = 0;
        for (std::size_t at = findIn(text); at != std::string_view::npos; at = findIn(text, from)) {
            out.append(text.substr(from, at - from));
            out.append(replacement);
            from = at + pattern_.size();
        }
        out.append(text.substr(from));
        return out;
    }

private:
    std::string pattern_;
};

const GlyphData* findGlyph(const std::vector<GlyphPtr>& glyphs, const std::string& id)
{
    for (const GlyphPtr& glyph : glyphs) {
        if (glyph->id == id)
            return glyph.get();
    }
    return nullptr;
}

} // namespace

std::string MapDataProvider::addCustomFont(std::string bytes, const std::string& format, const std::string& name)
{
    auto font = std::make_shared<CustomFontData>();
    font->id = generateId("font");
    font->name = validUtf8(name);
    font->bytes = EmbeddedBytes(std::move(bytes));
    font->format = format;
    const CustomFontPtr stored = font;
    customFonts.push_back(stored);
    if (services_.fonts)
        services_.fonts->registerAll({stored});
    notifyListeners();
    return stored->id;
}

// Matches on the font's id, not its name, so renameCustomFont needs no label changes.
bool MapDataProvider::customFontIsInUse(const std::string& fontId) const
{
    return std::any_of(canvasObjects.begin(), canvasObjects.end(), [&](const CanvasObjectPtr& object) {
        return object->kind() == CanvasObjectKind::text
               && static_cast<const TextLabelObjectData&>(*object).fontFamily == fontId;
    });
}

// Returns false only when a label uses the font; an id that matches no font still notifies and
// returns true.
bool MapDataProvider::deleteCustomFont(const std::string& fontId)
{
    if (customFontIsInUse(fontId))
        return false;
    std::erase_if(customFonts, [&](const CustomFontPtr& font) { return font->id == fontId; });
    notifyListeners();
    return true;
}

void MapDataProvider::renameCustomFont(const std::string& fontId, const std::string& name)
{
    for (CustomFontPtr& font : customFonts) {
        if (font->id == fontId) {
            font = font->copyWith(validUtf8(name));
            notifyListeners();
            return;
        }
    }
}

std::optional<std::string> MapDataProvider::addGlyph(const std::string& alias, std::string bytes,
                                                     const std::string& format)
{
    const std::string clean = trimmed(alias);
    if (!isValidGlyphAlias(clean))
        return std::nullopt;
    // Aliases stay unique without regard to case because references are matched that way: Star and
    // star would both answer to :STAR:.
    const bool taken = std::any_of(glyphs.begin(), glyphs.end(),
                                   [&](const GlyphPtr& glyph) { return equalsIgnoringCase(glyph->alias, clean); });
    if (taken)
        return std::nullopt;
    auto glyph = std::make_shared<GlyphData>();
    glyph->id = generateId("glyph");
    glyph->alias = clean;
    glyph->bytes = EmbeddedBytes(std::move(bytes));
    glyph->format = format;
    glyph->scale = 1.0;
    glyphs.push_back(glyph);
    notifyListeners();
    return glyph->id;
}

// Covers label texts and a station's name, title and subtitle, the same fields renameGlyph
// rewrites; a field added to one has to be added to the other. An unknown id counts as not in use.
bool MapDataProvider::glyphIsInUse(const std::string& glyphId) const
{
    const GlyphData* glyph = findGlyph(glyphs, glyphId);
    if (!glyph)
        return false;
    const GlyphReference reference(glyph->alias);
    for (const CanvasObjectPtr& object : canvasObjects) {
        if (object->kind() == CanvasObjectKind::text
            && reference.occursIn(static_cast<const TextLabelObjectData&>(*object).text))
            return true;
    }
    return std::any_of(stations.begin(), stations.end(), [&](const StationDataPtr& station) {
        return reference.occursIn(station->name) || reference.occursIn(station->title)
               || reference.occursIn(station->subtitle);
    });
}

bool MapDataProvider::setGlyphScale(const std::string& glyphId, double scale)
{
    // NaN has to be turned away here because std::clamp would pass it through, its comparisons
    // with NaN being false.
    if (!std::isfinite(scale))
        return false;
    for (GlyphPtr& glyph : glyphs) {
        if (glyph->id != glyphId)
            continue;
        // 9.0 is stored as 4.0, and asking for 9.0 again then changes nothing and sends no
        // notification, yet still returns true.
        const double clamped = std::clamp(scale, 0.25, 4.0);
        if (clamped != glyph->scale) {
            glyph = glyph->copyWith({.scale = clamped});
            notifyListeners();
        }
        return true;
    }
    return false;
}

bool MapDataProvider::deleteGlyph(const std::string& glyphId)
{
    if (glyphIsInUse(glyphId))
        return false;
    std::erase_if(glyphs, [&](const GlyphPtr& glyph) { return glyph->id == glyphId; });
    notifyListeners();
    return true;
}

bool MapDataProvider::renameGlyph(const std::string& glyphId, const std::string& alias)
{
    const auto found = std::find_if(glyphs.begin(), glyphs.end(),
                                    [&](const GlyphPtr& glyph) { return glyph->id == glyphId; });
    if (found == glyphs.end())
        return false;
    const std::string clean = trimmed(alias);
    if (!isValidGlyphAlias(clean))
        return false;
    // The glyph itself is left out of the comparison, so star can become Star.
    const bool taken = std::any_of(glyphs.begin(), glyphs.end(), [&](const GlyphPtr& glyph) {
        return glyph->id != glyphId && equalsIgnoringCase(glyph->alias, clean);
    });
    if (taken)
        return false;

    // Copied now because the next line replaces the record it lives in, and the texts are still to
    // be searched for it.
    const std::string oldAlias = (*found)->alias;
    *found = (*found)->copyWith({.alias = clean});
    // A change of case alone leaves the references matching, so the texts stay as they are.
    if (!equalsIgnoringCase(oldAlias, clean)) {
        const GlyphReference reference(oldAlias);
        const std::string replacement = ":" + clean + ":";
        const auto rewrite = [&](const std::string& text) {
            return text.find(':') == std::string::npos ? text : reference.replaceAll(text, replacement);
        };
        for (CanvasObjectPtr& object : canvasObjects) {
            if (object->kind() != CanvasObjectKind::text)
                continue;
            const auto& label = static_cast<const TextLabelObjectData&>(*object);
            std::string text = rewrite(label.text);
            if (text != label.text)
                object = label.copyWith({.text = std::move(text)});
        }
        for (StationDataPtr& station : stations) {
            std::string name = rewrite(station->name);
            std::string title = rewrite(station->title);
            std::string subtitle = rewrite(station->subtitle);
            if (name == station->name && title == station->title && subtitle == station->subtitle)
                continue;
            StationData::Changes changes;
            changes.name = std::move(name);
            changes.title = std::move(title);
            changes.subtitle = std::move(subtitle);
            station = station->copyWith(changes);
        }
    }
    // Sent once, after the glyph and the texts agree again; an earlier notification would show
    // references to an alias the glyph no longer has.
    notifyListeners();
    return true;
}

} // namespace vel
