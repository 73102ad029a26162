#include "rendering/export/pdf/pdf_font_set.h"

#include "core/debug_log.h"
#include "platform/async_hook.h"
#include "rendering/export/label_runs.h"
#include "rendering/export/pdf/pdf_font.h"
#include "rendering/export/pdf/pdf_writer.h"

#include <cmath>
#include <cstdlib>

namespace vel {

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
            return {best->second.font, best->second.syntheticBold || (weight >= 600 && best->first.first < 600)};
        }
    }
    if (weight >= 600)
        return {wantItalic ? boldItalic : bold, false};
    return {wantItalic ? italic : regular, false};
}

namespace {

struct Loading {
    PdfDocument* document = nullptr;
    PdfFontFetch fetch;
    PdfFontSet set;
    UiPromise<PdfFontSet> promise;
    int next = 0;
};

constexpr std::pair<int, bool> kBuiltInFaces[] = {{400, false}, {700, false}, {400, true}, {700, true}};

void useHelvetica(Loading& loading, const std::string& error)
{
    debugLog("buildPdfFontSet: Inter fallback load failed, using Helvetica: " + error + "\n" + currentStackTrace());
    PdfDocument& document = *loading.document;
    loading.set.regular = &document.standardFont("Helvetica");
    loading.set.bold = &document.standardFont("Helvetica-Bold");
    loading.set.italic = &document.standardFont("Helvetica-Oblique");
    loading.set.boldItalic = &document.standardFont("Helvetica-BoldOblique");
    loading.promise.setValue(std::move(loading.set));
}

void loadNext(const std::shared_ptr<Loading>& loading)
{
    if (loading->next >= 4) {
        loading->promise.setValue(std::move(loading->set));
        return;
    }
    const auto [weight, italic] = kBuiltInFaces[loading->next];
    UiFuture<QByteArray> bytes;
    try {
        bytes = loading->fetch("Inter", italic, weight);
    } catch (...) {
        useHelvetica(*loading, describeError(std::current_exception()));
        return;
    }
    bytes.onSettled([loading](const UiFuture<QByteArray>& done) {
        if (done.hasError()) {
            useHelvetica(*loading, describeError(done.error()));
            return;
        }
        PdfFont* font = nullptr;
        try {
            font = &loading->document->embedTrueType(done.value());
        } catch (...) {
            useHelvetica(*loading, describeError(std::current_exception()));
            return;
        }
        PdfFont** faces[] = {&loading->set.regular, &loading->set.bold, &loading->set.italic, &loading->set.boldItalic};
        *faces[loading->next++] = font;
        loadNext(loading);
    });
}

} // namespace

UiFuture<PdfFontSet> buildPdfFontSet(PdfDocument& document, const std::vector<FontKey>&, PdfFontFetch fetch)
{
    auto loading = std::make_shared<Loading>();
    loading->document = &document;
    loading->fetch = std::move(fetch);
    UiFuture<PdfFontSet> result = loading->promise.future();
    loadNext(loading);
    return result;
}

} // namespace vel
