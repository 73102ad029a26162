/*
 * Builds the @font-face rules for the fonts that labels use, with the font files inlined as
 * base64. step() takes the keys in order: a custom font is written from the document's own bytes,
 * while another family is mapped to a web family and downloaded, after which step() is called
 * again for the next key. All state sits in one CssJob that pending callbacks keep alive, and its
 * promise settles when the keys run out.
 */
#include "rendering/export/svg_fonts.h"

#include "core/debug_log.h"
#include "rendering/export/export_font_source.h"
#include "rendering/export/svg_markup.h"

#include <map>
#include <memory>
#include <set>

namespace vel {

// Only the family is escaped. The MIME type, format and base64 text go in as they are, so callers
// must pass values without quotes or brackets.
std::string fontFaceRule(const std::string& family, int weight, bool italic, std::string_view mimeType,
                         std::string_view format, std::string_view base64)
{
    std::string rule = "@font-face{font-family:'" + cssStringContent(family) + "';font-weight:" + std::to_string(weight)
                       + ";font-style:" + (italic ? "italic" : "normal") + ";src:url(data:";
    rule += mimeType;
    rule += ";base64,";
    rule += base64;
    rule += ") format('";
    rule += format;
    rule += "');}";
    return rule;
}

namespace {

// One call's state while its keys are worked through one after another.
struct CssJob {
    std::map<std::string, CustomFontPtr> custom;
    std::vector<FontKey> keys;
    std::size_t next = 0;
    // Holds two kinds of entry: face keys already taken, and "custom:" plus the family for custom
    // fonts already embedded.
    std::set<std::string> handled;
    std::map<std::string, QByteArray> downloads; // by family|weight|italic
    std::string css;
    ExportFontSource* source = nullptr;
    UiPromise<std::string> promise;
};

void step(const std::shared_ptr<CssJob>& job);

void addWebRule(const std::shared_ptr<CssJob>& job, const FontKey& key, const QByteArray& bytes)
{
    // The rule carries the label's family, not the web family the bytes came from, so two label
    // families served by one web family get a rule each.
    job->css += fontFaceRule(key.family, key.weight, key.italic, "font/ttf", "truetype", bytes.toBase64().toStdString());
}

void download(const std::shared_ptr<CssJob>& job, const FontKey& key, const std::string& webFamily)
{
    const std::string downloadKey = webFaceKey(webFamily, key.weight, key.italic);
    // Different label families can map to the same web face; the second one reuses the bytes
    // instead of fetching them again.
    if (const auto found = job->downloads.find(downloadKey); found != job->downloads.end()) {
        addWebRule(job, key, found->second);
        step(job);
        return;
    }
    ExportFontSource* source = job->source;
    const FontBytesFetch fetch = [source](const std::string& family, bool italic, int weight) {
        return source->fetchGoogleFontBytes(family, italic, weight);
    };
    // The next key is taken once the fetch settles, whether or not it brought bytes, so one
    // missing font does not hold up the rest of the sheet.
    fetchWebFaceWithFallback(fetch, webFamily, key.italic, key.weight, "buildSvgFontFaceCss", "leaving it to the viewer",
                             [job, key, downloadKey](const QByteArray& bytes) {
                                 job->downloads[downloadKey] = bytes;
                                 addWebRule(job, key, bytes);
                             })
        .onSettled([job](const UiFuture<bool>&) { step(job); });
}

void step(const std::shared_ptr<CssJob>& job)
{
    // Keys settled at once (handled, custom, without source) are walked here without recursing.
    while (job->next < job->keys.size()) {
        const FontKey key = job->keys[job->next++];
        // insert() reports false for a face that was already taken, which skips repeated keys.
        if (!job->handled.insert(webFaceKey(key.family, key.weight, key.italic)).second)
            continue;
        if (const auto custom = job->custom.find(key.family); custom != job->custom.end()) {
            // A custom font is one face, embedded once whatever weights and slants use it.
            if (!job->handled.insert("custom:" + key.family).second)
                continue;
            const CustomFontData& font = *custom->second;
            const bool otf = font.format == "otf";
            job->css += fontFaceRule(font.id, 400, false, otf ? "font/otf" : "font/ttf", otf ? "opentype" : "truetype",
                                     font.bytes.base64Json().asString());
            continue;
        }
        const std::string webFamily = googleFamilyForLabelFamily(key.family);
        if (webFamily.empty()) {
            debugLog("buildSvgFontFaceCss: no font source for family '" + key.family
                     + "' - that text falls back to the viewer's sans-serif");
            continue;
        }
        download(job, key, webFamily);
        // download() carries on the walk itself, at once or when the fetch settles. Continuing the
        // loop here as well would have two walks advancing the same job.
        return;
    }
    job->promise.setValue(std::move(job->css));
}

} // namespace

UiFuture<std::string> buildSvgFontFaceCss(const std::vector<CustomFontPtr>& customFonts, const std::vector<FontKey>& used,
                                          ExportFontSource& source)
{
    auto job = std::make_shared<CssJob>();
    job->custom = indexCustomFonts(customFonts);
    job->keys = used;
    job->source = &source;
    // The future is taken before the first step, which may already settle the promise when nothing
    // has to be downloaded.
    UiFuture<std::string> result = job->promise.future();
    step(job);
    return result;
}

} // namespace vel
