/*
 * Chooses and loads the fonts of a PDF and later resolves a text style to one of them. Loading is
 * a chain of callbacks over one shared state: the four built-in faces first, then the requested
 * ones in order, and the promise settles when the walk reaches the end. A failed built-in switches
 * all four to Helvetica, and a failed request just leaves its entry out, so resolve falls back.
 * The set holds bare pointers to fonts of the document, which has to outlive both the loading and
 * the set.
 */
#include "rendering/export/pdf/pdf_font_set.h"

#include "core/debug_log.h"
#include "platform/async_hook.h"
#include "rendering/export/label_runs.h"
#include "rendering/export/pdf/pdf_font.h"
#include "rendering/export/pdf/pdf_writer.h"

#include <cmath>
#include <cstdlib>

namespace vel {

// One entry per weight and slant within a family; adding the same pair again replaces its face.
void PdfFontSet::add(const std::string& family, int weight, bool italic, PdfLabelFont face)
{
    auto& entries = faces[family];
    for (auto& entry : entries) {
        if (entry.first == std::make_pair(weight, italic)) {
            entry.second = face;
            return;
        }
    }
    entries.emplace_back(std::make_pair(weight, italic), face);
}

PdfLabelFont PdfFontSet::resolve(const TextStyle& style) const
{
    const int weight = style.weight.value_or(400);
    const bool wantItalic = style.italic.value_or(false);
    if (style.family) {
        if (const auto found = faces.find(*style.family); found != faces.end() && !found->second.empty()) {
            // Without an exact match the nearest entry wins. A wrong slant costs 1000, more than
            // any gap between usual weights: for 700 italic, a 400 italic scores 300 and a 700
            // upright 1000, so the italic is taken. On a tie the entry added first stays.
            const std::pair<std::pair<int, bool>, PdfLabelFont>* best = nullptr;
            int bestScore = 0;
            for (const auto& entry : found->second) {
                if (entry.first == std::make_pair(weight, wantItalic))
                    return entry.second;
                const int score = std::abs(entry.first.first - weight) + (entry.first.second != wantItalic ? 1000 : 0);
                if (!best || score < bestScore) {
                    best = &entry;
                    bestScore = score;
                }
            }
            // Bold is imitated when the text wants 600 or more and the face found is lighter. In
            // the case above, 700 text on the 400 italic gets it; a face already marked as
            // synthetic keeps its mark.
            return {best->second.font, best->second.syntheticBold || (weight >= 600 && best->first.first < 600)};
        }
    }
    // No face of the family was loaded, so one of the built-ins stands in. Weight 500 takes the
    // regular face and 600 the bold one, which needs no imitation.
    if (weight >= 600)
        return {wantItalic ? boldItalic : bold, false};
    return {wantItalic ? italic : regular, false};
}

namespace {

// Kept alive by the callbacks that capture it. The two font maps let several requests share one
// embedded face.
struct Loading {
    PdfDocument* document = nullptr;
    PdfFontFetch fetch;
    PdfFontSet set;
    UiPromise<PdfFontSet> promise;
    int next = 0;
    std::map<std::string, CustomFontPtr> custom;
    std::vector<FontKey> requests;
    std::size_t nextRequest = 0;
    std::map<std::string, PdfFont*> embeddedCustom; // by font id
    std::map<std::string, PdfFont*> downloaded;     // by webFaceKey
};

// The order must match the array of slots in loadBuiltIns, as one index serves both.
constexpr std::pair<int, bool> kBuiltInFaces[] = {{400, false}, {700, false}, {400, true}, {700, true}};

void loadRequests(const std::shared_ptr<Loading>& loading);

// Replaces all four slots, including those that already loaded, so that fallback text does not mix
// Inter with Helvetica. It then goes on to the requests, because custom and web fonts may still
// load.
void useHelvetica(const std::shared_ptr<Loading>& loading, const std::string& error)
{
    debugLog("buildPdfFontSet: Inter fallback load failed, using Helvetica: " + error + "\n" + currentStackTrace());
    PdfDocument& document = *loading->document;
    loading->set.regular = &document.standardFont("Helvetica");
    loading->set.bold = &document.standardFont("Helvetica-Bold");
    loading->set.italic = &document.standardFont("Helvetica-Oblique");
    loading->set.boldItalic = &document.standardFont("Helvetica-BoldOblique");
    loadRequests(loading);
}

void loadBuiltIns(const std::shared_ptr<Loading>& loading)
{
    if (loading->next >= 4) {
        loadRequests(loading);
        return;
    }
    const auto [weight, italic] = kBuiltInFaces[loading->next];
    UiFuture<QByteArray> bytes;
    // The fetch can fail in two ways, by throwing at once or through its future. Both lead to
    // Helvetica, as does a face that does not embed.
    try {
        bytes = loading->fetch("Inter", italic, weight);
    } catch (...) {
        useHelvetica(loading, describeError(std::current_exception()));
        return;
    }
    bytes.onSettled([loading](const UiFuture<QByteArray>& done) {
        if (done.hasError()) {
            useHelvetica(loading, describeError(done.error()));
            return;
        }
        PdfFont* font = nullptr;
        try {
            font = &loading->document->embedTrueType(done.value());
        } catch (...) {
            useHelvetica(loading, describeError(std::current_exception()));
            return;
        }
        PdfFont** faces[] = {&loading->set.regular, &loading->set.bold, &loading->set.italic, &loading->set.boldItalic};
        *faces[loading->next++] = font;
        // The index moves only after a face has been embedded, so the faces load one after
        // another.
        loadBuiltIns(loading);
    });
}

// The custom font's one face, embedded once per id; nullptr (logged) when its bytes do not embed.
PdfFont* embedCustom(Loading& loading, const CustomFontData& font)
{
    // Only successes are remembered; a font that fails is tried and logged again for each further
    // request.
    if (const auto found = loading.embeddedCustom.find(font.id); found != loading.embeddedCustom.end())
        return found->second;
    try {
        PdfFont* face = &loading.document->embedTrueType(QByteArray(font.bytes.view().data(), static_cast<qsizetype>(font.bytes.size())));
        loading.embeddedCustom.emplace(font.id, face);
        return face;
    } catch (...) {
        debugLog("buildPdfFontSet: cant embed custom font '" + font.name + "' (" + font.id + ", " + font.format
                 + "): " + describeError(std::current_exception()) + "\n" + currentStackTrace());
        return nullptr;
    }
}

void loadRequests(const std::shared_ptr<Loading>& loading)
{
    // Requests settled at once are walked here; a fetch continues the walk when it settles.
    while (loading->nextRequest < loading->requests.size()) {
        const FontKey request = loading->requests[loading->nextRequest++];
        if (const auto custom = loading->custom.find(request.family); custom != loading->custom.end()) {
            // A custom font has a single face, so weights from 600 up are marked for imitated
            // bold. If it does not embed, no entry is added and its text resolves to a built-in
            // face.
            if (PdfFont* face = embedCustom(*loading, *custom->second))
                loading->set.add(request.family, request.weight, request.italic, {face, request.weight > 599});
            continue;
        }
        const std::string family = googleFamilyForLabelFamily(request.family);
        if (family.empty()) {
            debugLog("buildPdfFontSet: no font source for family '" + request.family + "' - that text falls back to Inter");
            continue;
        }
        // Keyed by the web family, while the set is keyed by the label's own family: two label
        // families that map to one web face share a single download.
        const std::string key = webFaceKey(family, request.weight, request.italic);
        if (const auto found = loading->downloaded.find(key); found != loading->downloaded.end()) {
            loading->set.add(request.family, request.weight, request.italic, {found->second, false});
            continue;
        }
        fetchWebFaceWithFallback(loading->fetch, family, request.italic, request.weight, "buildPdfFontSet",
                                 "falling back to Inter for it",
                                 [loading, key, request](const QByteArray& bytes) {
                                     PdfFont* face = &loading->document->embedTrueType(bytes);
                                     loading->downloaded.emplace(key, face);
                                     loading->set.add(request.family, request.weight, request.italic, {face, false});
                                 })
            .onSettled([loading](const UiFuture<bool>&) { loadRequests(loading); });
        return;
    }
    // Reached once, when no request is left and no fetch is under way, so the set can be moved
    // out.
    loading->promise.setValue(std::move(loading->set));
}

} // namespace

UiFuture<PdfFontSet> buildPdfFontSet(PdfDocument& document, const std::vector<CustomFontPtr>& customFonts,
                                     const std::vector<FontKey>& requests, PdfFontFetch fetch)
{
    auto loading = std::make_shared<Loading>();
    loading->document = &document;
    loading->fetch = std::move(fetch);
    loading->custom = indexCustomFonts(customFonts);
    // Copied, because the walk goes on after this call has returned and the caller's list may be
    // gone by then.
    loading->requests = requests;
    // Taken before the loading starts, as that may run to the end, and settle the promise, within
    // the next call.
    UiFuture<PdfFontSet> result = loading->promise.future();
    loadBuiltIns(loading);
    return result;
}

} // namespace vel
