// The PDF export as other programs read it: poppler's tools (pdfinfo, pdffonts, pdftotext, pdftocairo,
// pdftoppm) and qpdf, all installed by scripts/setup.

#include "rendering/export/pdf/pdf_export.h"

#include "core/debug_log.h"
#include "models/canvas_objects/text_label_object_data.h"
#include "models/fonts/custom_font_registry.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"
#include "rendering/export/export_consumer_support.h"
#include "rendering/export/pdf/pdf_draw_target.h"
#include "rendering/export/pdf/pdf_font.h"
#include "rendering/export/png_export.h"
#include "rendering/glyph_decode_cache.h"
#include "rendering/painter_test_support.h"
#include "rendering/program_painter_hooks.h"
#include "rendering/reference_image_decode_cache.h"
#include "rendering/spy_draw_target.h"
#include "rendering/text/web_font_loader.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <set>
#include <iostream>

namespace vel {
namespace {

using export_test::waited;

// The default exit code of -1 survives when a tool could not be started or ran past its time
// limit, so a caller that expects 0 fails instead of reading empty output as a good result.
struct ToolResult {
    int exitCode = -1;
    QString out;
    QString err;
};

// Blocks until the program ends and collects both output streams as UTF-8. Arguments go to the
// program as a list with no shell between, so paths with spaces need no quoting.
ToolResult runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    ToolResult result;
    // waitForFinished is false both when the program fails to start and when 120 seconds pass;
    // either way the untouched result with exit code -1 goes back, and the QProcess destructor
    // kills a process that is still running.
    if (!process.waitForFinished(120000))
        return result;
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// findExecutable looks through PATH and gives an empty string for a missing program. One missing
// tool is enough for false, since several tests use more than one of them.
bool toolsInstalled()
{
    for (const char* tool : {"pdfinfo", "pdffonts", "pdftotext", "pdftocairo", "pdftoppm", "qpdf"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return false;
    return true;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave the helper and the test would run on. It belongs before the first tool call of a
// test.
#define REQUIRE_TOOLS()                                                                                                \
    if (!toolsInstalled())                                                                                             \
    GTEST_SKIP() << "poppler-utils and qpdf come with scripts/setup"

// qpdf exits with 0 when it finds neither errors nor warnings, and with 3 for warnings alone, so a
// file that qpdf merely warns about fails here too. EXPECT is used, so the calling test goes on to
// its own checks.
void expectQpdfClean(const QString& path)
{
    const ToolResult check = runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
    EXPECT_TRUE(check.out.contains(QStringLiteral("No syntax or stream encoding errors found"))) << check.out.toStdString();
}

// The ASSERT returns from this helper and not from the test, so after a failed open the caller
// continues and its next tool call meets a missing file. The QFile closes on return, which puts
// the bytes on disk before a tool reads them.
void writeBytes(const QString& path, const std::string& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

TEST(PdfMetadataTitleTest, FromTheDisplayNameElseThePathElseMetroMap)
{
    // The cases fix the order of choice: the display name, then the file name of the path, then
    // "Metro Map". One extension is removed, in either letter case, so "a.pdf.pdf" gives "a.pdf".
    // A name that is blank, or empty once its extension is gone, counts as absent: ".vel" falls
    // through to the path and gives "Fallback". Backslash paths have to split on any platform.
    const struct {
        std::optional<QString> name;
        std::optional<QString> path;
        const char* title;
    } cases[] = {
        {QStringLiteral("Central.vel"), QStringLiteral("D:\\out\\x.pdf"), "Central"},
        {std::nullopt, QStringLiteral("D:\\out\\Night Lines.PDF"), "Night Lines"},
        {std::nullopt, QStringLiteral("D:\\out\\.pdf"), "Metro Map"},
        {QStringLiteral("a.pdf.pdf"), std::nullopt, "a.pdf"},
        {QStringLiteral("  "), QStringLiteral("/home/u/maps/Ring.VEL"), "Ring"},
        {std::nullopt, std::nullopt, "Metro Map"},
        {QStringLiteral(".vel"), QStringLiteral("/tmp/Fallback.pdf"), "Fallback"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pdfMetadataTitle(c.name, c.path).toStdString(), c.title) << c.name.value_or("-").toStdString();
}

// The small map with its station named, a render target of 612.4 × 300.6 units.
ExportDocument namedMap(const std::string& stationTitle)
{
    // The map's station and object lists are shared and const, so the change is made by building
    // new lists around a copied station, which leaves other holders of the old lists untouched.
    ExportDocument d = export_test::smallMap();
    StationData::Changes titled;
    titled.title = stationTitle;
    titled.titleFollowsName = false;
    // Just the first station is kept, so the title passed in is the one station title in the file.
    // front() needs the small map to have at least one station.
    d.stations = std::make_shared<const std::vector<StationDataPtr>>(std::vector<StationDataPtr>{d.stations->front()->copyWith(titled)});
    // The rectangle is given by its edges: 602.2 + 10.2 = 612.4 wide and 220.3 + 80.3 = 300.6
    // high. Fractions on both axes show up a page size that gets rounded. The map's former canvas
    // objects are dropped.
    d.canvasObjects = std::make_shared<const std::vector<CanvasObjectPtr>>(
        std::vector<CanvasObjectPtr>{export_test::renderTarget("rt", Rect(-10.2, -80.3, 602.2, 220.3))});
    return d;
}

// Hooks for an export that stays on this machine: the service origin is a loopback port where no
// server is expected, and fonts are to come from the bundle. A test may still replace single hooks
// before passing them on.
PdfExportHooks offlineHooks(std::optional<QString> displayName)
{
    PdfExportHooks hooks;
    hooks.displayName = std::move(displayName);
    hooks.fontServiceOrigin = QStringLiteral("http://127.0.0.1:1");
    hooks.bundledFonts = &WebFontLoader::instance();
    return hooks;
}

// The stages are the fraction and message pairs in the order they were reported. The future may
// still be pending when the run gave up, so test isReady before asking for its value or error.
struct Exported {
    std::vector<std::pair<double, QString>> stages;
    UiFuture<bool> done;
};

// Runs an export flow on a fake clock until it settles, noting its stages.
Exported runFlow(const std::function<UiFuture<bool>(std::shared_ptr<ExportProgress>, Scheduler&)>& start)
{
    // The painter hooks are installed for the length of this call, so the flow has to do its
    // painting before the function returns.
    ScopedPainterHooks program{std::make_shared<ProgramPainterHooks>()};
    FakeClock clock;
    auto progress = std::make_shared<ExportProgress>();
    Exported run;
    // The listener holds run and progress by reference. The subscription is declared after both
    // and is therefore destroyed first, so it cannot fire into a dead object.
    const Subscription listening = progress->addListener([&] {
        run.stages.emplace_back(progress->value().fraction, progress->value().message);
    });
    run.done = start(progress, clock);
    // A flow can wait on three things: a timer of the scheduler, a queued UI task or a Qt event.
    // Each turn serves them all, and leaving one out could stall the flow. The turn limit ends a
    // stuck run with an unready future, which the tests turn into a failure by asserting isReady.
    for (int i = 0; i < 100000 && !run.done.isReady(); ++i) {
        clock.advance(300);
        drainUiTasks();
        QCoreApplication::processEvents();
    }
    return run;
}

// Runs the PDF flow for the render target "rt", the id that namedMap and familiesMap give theirs.
// The document and hooks are moved out of the captured parameters, which is fine because runFlow
// calls its start function once.
Exported exportPdf(ExportDocument d, const QString& path, PdfExportHooks hooks)
{
    return runFlow([&](std::shared_ptr<ExportProgress> progress, Scheduler& clock) {
        PdfExportOptions options;
        options.renderTargetId = "rt";
        options.path = path;
        return runPdfExport(std::move(d), options, std::move(progress), clock, std::move(hooks));
    });
}

TEST(PdfExportTest, StagesInfoFontsAndTextAsPopplerReadsThem)
{
    REQUIRE_TOOLS();
    // The row checks below name the embedded Inter, so without the bundled font this test would
    // report a missing package as a broken export.
    if (WebFontLoader::instance().sourceOf("Inter") != "bundled")
        GTEST_SKIP() << "the font packages are not installed";
    QTemporaryDir dir;
    const QString path = dir.filePath("map.pdf");
    const Exported run = exportPdf(namedMap("Łódź → Central"), path, offlineHooks(QStringLiteral("Central.vel")));
    ASSERT_TRUE(run.done.isReady() && !run.done.hasError()) << render_test::failureOf(run.done);
    EXPECT_TRUE(run.done.value());
    // The pairs are compared for exact equality, doubles included, so the flow has to report these
    // very fractions, in this order, with no stage repeated or added.
    const std::vector<std::pair<double, QString>> expected{
        {0.05, "Preparing export"}, {0.15, "Measuring text"}, {0.35, "Preparing images"}, {0.45, "Loading fonts"},
        {0.6, "Rendering map"},     {0.85, "Saving file"},    {1.0, "Done"}};
    EXPECT_EQ(run.stages, expected);

    const ToolResult info = runTool(QStringLiteral("pdfinfo"), {path});
    ASSERT_EQ(info.exitCode, 0) << info.err.toStdString();
    // pdfinfo prints lines such as "Title:          Central"; the multiline option lets ^ and $
    // match at each line. A field that is absent reads as "(none)", which is what the two date
    // checks look for.
    const auto field = [&](const QString& name) {
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^") + name + QStringLiteral(":\\s*(.*)$"),
                                                             QRegularExpression::MultilineOption)
                                              .match(info.out);
        return m.hasMatch() ? m.captured(1).trimmed().toStdString() : std::string("(none)");
    };
    EXPECT_EQ(field("Title"), "Central");
    EXPECT_EQ(field("Subject"), "Transit Map");
    EXPECT_EQ(field("Creator"), "Velloria by Quorlin");
    EXPECT_EQ(field("Producer"), "Velloria PDF Export");
    // One map unit becomes one PDF point, so the page has the render target's size with its
    // fractions kept.
    EXPECT_EQ(field("Page size"), "612.4 x 300.6 pts");
    EXPECT_NE(field("CreationDate"), "(none)");
    EXPECT_NE(field("ModDate"), "(none)");
    expectQpdfClean(path);

    const ToolResult fonts = runTool(QStringLiteral("pdffonts"), {path});
    ASSERT_EQ(fonts.exitCode, 0);
    // The first two lines of pdffonts are the column names and a rule of dashes; the rows after
    // them are one font each.
    const QStringList rows = fonts.out.split('\n', Qt::SkipEmptyParts).mid(2);
    ASSERT_FALSE(rows.isEmpty()) << fonts.out.toStdString();
    // The label's Inter and the watermark's Space Grotesk, each subset.
    for (const QString& row : rows) {
        // A subset font's name in a PDF starts with a tag of six capitals and a plus sign, as in
        // "ABCDEF+Inter-". A font embedded whole would lack the tag and fail.
        EXPECT_TRUE(row.contains(QRegularExpression(QStringLiteral("^[A-Z]{6}\\+(Inter|SpaceGrotesk)-"))))
            << row.toStdString();
        // The three words after the encoding are pdffonts' columns for embedded, subset and has a
        // ToUnicode map. The last one is what lets readers turn glyph ids back into text.
        EXPECT_TRUE(row.contains(QRegularExpression(QStringLiteral("CID TrueType\\s+Identity-H\\s+yes\\s+yes\\s+yes"))))
            << row.toStdString();
    }

    // The label among the watermark's words.
    const ToolResult text = runTool(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    // The line breaks on both sides require the label to come out whole on a line of its own, with
    // its accented letters and arrow intact, and not split into pieces by the way its glyphs are
    // placed.
    EXPECT_TRUE(text.out.contains(QStringLiteral("\nŁódź → Central\n"))) << text.out.toStdString();

    // The page content starts with the flip (inflated by qpdf).
    const QString plain = dir.filePath("plain.pdf");
    // QDF mode writes streams uncompressed, and with object streams disabled the objects are plain
    // as well, so the file can be searched as bytes.
    ASSERT_EQ(runTool(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), path, plain}).exitCode, 0);
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // PDF puts the origin at the bottom left with y upwards, while the canvas counts y downwards.
    // The matrix maps y to 300.6 - y, so canvas y 0 lands on the page's top edge at 300.6. It has
    // to come first, or content before it would be drawn unflipped.
    EXPECT_TRUE(bytes.contains("stream\n1 0 0 -1 0 300.6 cm\n")) << "no flip at the start of the page content";
}

// The words are full of pairs that fonts commonly kern, such as "AV" and "Wa". If the PDF placed
// glyphs by their plain advances while the layout kerned them, the word edges would drift away
// from the carets.
TEST(PdfExportTest, WordBoxesSitOnTheCarets)
{
    REQUIRE_TOOLS();
    const std::optional<QByteArray> inter = WebFontLoader::instance().bundledFontBytes("Inter", 400, false);
    if (!inter)
        GTEST_SKIP() << "the font packages are not installed";
    QTemporaryDir dir;
    PdfDocument document;
    PdfGraphics& graphics = document.addPage(400, 100);
    PdfFont& face = document.embedTrueType(*inter);
    {
        // The one face fills all four style slots, so the result does not depend on which slot the
        // label picks. The block ends the target's life before the document is saved.
        PdfDrawTarget target(document, graphics, 100, PdfFontSet{&face, &face, &face, &face, {}}, {});
        TextSpan span;
        span.text = "Wavy Tavern AVATAR";
        span.style.family = "Inter";
        span.style.size = 24;
        target.drawLabel({20, 30}, span);
    }
    const QString path = dir.filePath("words.pdf");
    writeBytes(path, document.saveNow());
    const ToolResult boxes = runTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), path, QStringLiteral("-")});
    ASSERT_EQ(boxes.exitCode, 0);
    TextSpan span;
    span.text = "Wavy Tavern AVATAR";
    span.style.family = "Inter";
    span.style.size = 24;
    // The text has 18 characters, and the check reads carets 0 to 18: one before each character
    // and one after the last.
    const std::vector<double> carets = layoutLabel(span)->paragraph->caretsOf(0, 18);
    // Each pair is a word's first index and the index just past its end, so the second caret is
    // the right edge of the last letter. "Tavern" is 5 to 11: its left edge is expected at 20 +
    // carets[5] and its right edge at 20 + carets[11], where 20 is the x the label was drawn at.
    const std::pair<int, int> words[] = {{0, 4}, {5, 11}, {12, 18}};
    const QRegularExpression word(QStringLiteral("<word xMin=\"([\\d.]+)\" yMin=\"[\\d.]+\" xMax=\"([\\d.]+)\""));
    auto it = word.globalMatch(boxes.out);
    for (const auto& [from, to] : words) {
        ASSERT_TRUE(it.hasNext()) << boxes.out.toStdString();
        const QRegularExpressionMatch m = it.next();
        EXPECT_NEAR(m.captured(1).toDouble(), 20 + carets[static_cast<std::size_t>(from)], 0.5) << from;
        EXPECT_NEAR(m.captured(2).toDouble(), 20 + carets[static_cast<std::size_t>(to)], 0.5) << to;
    }
}

// The glyph ids of each "<key> [ ... ]" list of the CID fonts' widths, or of each ToUnicode map's codes.
std::vector<std::set<int>> glyphListsOf(const std::string& pdf, const std::regex& list, const std::regex& entry)
{
    std::vector<std::set<int>> out;
    for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), list); it != std::sregex_iterator(); ++it) {
        // The first group of the list pattern must hold the body of one list; the entry pattern is
        // then run over that body alone, so entries of different fonts do not mix.
        const std::string body = (*it)[1].str();
        std::set<int> ids;
        // The entry pattern picks the number base. The pattern for widths ends in an empty second
        // group, which counts as matched, so "12 [" is read as decimal 12. The pattern for
        // ToUnicode has no second group, so "<0012> <" is read as hexadecimal and gives 18.
        for (auto e = std::sregex_iterator(body.begin(), body.end(), entry); e != std::sregex_iterator(); ++e)
            ids.insert(std::stoi((*e)[1].str(), nullptr, (*e)[2].matched ? 10 : 16));
        out.push_back(std::move(ids));
    }
    // The order of the fonts in the file is not part of the check, so the lists are sorted here
    // and the expected ones are sorted in the same way by the caller.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(PdfExportTest, AOneLabelPageInTheFourInterFacesIsSmallAndListsOnlyItsGlyphs)
{
    std::vector<QByteArray> files;
    // The order regular, bold, italic, bold italic has to agree with the slots of the font set and
    // with the styles given to the runs below, since all three go by index.
    for (const auto& [weight, italic] : {std::pair{400, false}, {700, false}, {400, true}, {700, true}}) {
        const std::optional<QByteArray> bytes = WebFontLoader::instance().bundledFontBytes("Inter", weight, italic);
        if (!bytes)
            GTEST_SKIP() << "the font packages are not installed";
        files.push_back(*bytes);
    }
    const QString runs[] = {QStringLiteral("Bank "), QStringLiteral("Moorgate "), QStringLiteral("Angel "), QStringLiteral("Oval")};
    // Builds the same page each time, with just subsetting and compression varied, so a difference
    // in size between two results comes from those settings.
    const auto page = [&](bool subset, bool compress) {
        PdfDocument document(compress);
        document.setSubsetFonts(subset);
        PdfGraphics& graphics = document.addPage(400, 100);
        PdfFontSet set{&document.embedTrueType(files[0]), &document.embedTrueType(files[1]), &document.embedTrueType(files[2]),
                       &document.embedTrueType(files[3]), {}};
        {
            PdfDrawTarget target(document, graphics, 100, set, {});
            TextSpan label;
            for (int i = 0; i < 4; ++i) {
                TextSpan run;
                run.text = runs[i].toStdString();
                // Odd runs are bold and runs from 2 on are italic: 0 is regular, 1 bold, 2 italic
                // and 3 bold italic, matching files[i]. Every face is therefore used by one run of
                // its own.
                run.style.weight = i % 2 ? 700 : 400;
                run.style.italic = i >= 2;
                label.children.push_back(run);
            }
            target.drawLabel({10, 30}, label);
        }
        return document.saveNow();
    };
    const std::string small = page(true, true);
    const std::string whole = page(false, true);
    std::cout << "one label in the four Inter faces: " << small.size() << " bytes subset, " << whole.size() << " whole\n";
    // The first bound keeps a page with four faces under 100,000 bytes. The second compares it
    // with the unsubset page, so it still proves that subsetting took place if the font files
    // change in size.
    EXPECT_LE(small.size(), 100000u);
    EXPECT_GT(whole.size(), 8 * small.size());

    // Each face's /W and ToUnicode name exactly the glyphs its run used.
    std::vector<std::set<int>> used;
    for (int i = 0; i < 4; ++i) {
        std::set<int> ids;
        // The expected ids come straight from the font file, by character and without shaping. The
        // set holds a repeated letter once, so the two o's in "Moorgate " give one id, and the
        // space counts as a glyph too. The ids in the PDF must thus be the font file's own, not
        // renumbered by the subsetting.
        for (quint32 id : QRawFont(files[static_cast<std::size_t>(i)], 12).glyphIndexesForString(runs[i]))
            ids.insert(static_cast<int>(id));
        used.push_back(std::move(ids));
    }
    std::sort(used.begin(), used.end());
    // Subset as before but uncompressed, because the patterns below read the file's text directly.
    const std::string plain = page(true, false);
    // The width pattern accepts an array in which every glyph has its own bracketed width, as in "
    // 12 [600]". Grouped widths would not match, and the comparison would then fail for want of
    // lists.
    EXPECT_EQ(glyphListsOf(plain, std::regex(R"(/W \[(( \d+ \[[\d.]+\])*) \])"), std::regex(R"( (\d+)() \[)")), used);
    EXPECT_EQ(glyphListsOf(plain, std::regex(R"(beginbfchar\n([^]*?)endbfchar)"), std::regex(R"(<([0-9A-F]{4})> <)")), used);
}

TEST(PdfExportTest, WithoutInterTheHelveticaFamilyStandsIn)
{
    REQUIRE_TOOLS();
    DebugLogCapture log;
    QTemporaryDir dir;
    const QString path = dir.filePath("map.pdf");
    PdfExportHooks hooks = offlineHooks(std::nullopt);
    // Each font request gets a future that has already failed, which drives the export onto its
    // fallback without any waiting. The error's text is looked for again in the log below.
    hooks.fetchFont = [](const std::string&, bool, int) {
        UiPromise<QByteArray> failed;
        failed.setError(std::make_exception_ptr(std::runtime_error("no bundled Inter")));
        return failed.future();
    };
    const Exported run = exportPdf(namedMap("Łódź → Central"), path, std::move(hooks));
    ASSERT_TRUE(run.done.isReady() && !run.done.hasError()) << render_test::failureOf(run.done);
    bool fellBack = false;
    int missed = 0;
    for (const std::string& line : log.lines()) {
        // The line must start with this text, line break included, so the message has to end there
        // while further log text may follow it.
        fellBack = fellBack || line.rfind("buildPdfFontSet: Inter fallback load failed, using Helvetica: no bundled Inter\n", 0) == 0;
        missed += line.find("is not in Helvetica") != std::string::npos ? 1 : 0;
    }
    EXPECT_TRUE(fellBack);
    EXPECT_EQ(missed, 3); // "Ł", "ź" and "→", once each
    expectQpdfClean(path);
    const ToolResult fonts = runTool(QStringLiteral("pdffonts"), {path});
    // Station labels are bold.
    const QStringList rows = fonts.out.split('\n', Qt::SkipEmptyParts).mid(2);
    ASSERT_FALSE(rows.isEmpty());
    // Helvetica is one of the standard PDF fonts that a reader supplies itself, hence no
    // embedding, no subset and no ToUnicode map. Every row must match, so no Inter or Space
    // Grotesk may remain in part.
    for (const QString& row : rows)
        EXPECT_TRUE(row.contains(QRegularExpression(QStringLiteral("^Helvetica(-Bold)?\\s+Type 1\\s+WinAnsi\\s+no\\s+no\\s+no"))))
            << row.toStdString();
    const ToolResult text = runTool(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    // Characters that Helvetica's WinAnsi encoding lacks are drawn as question marks, while "ó" is
    // in it and survives. "Łódź → Central" therefore reads back as "?ód? ? Central".
    EXPECT_TRUE(text.out.contains(QStringLiteral("\n?ód? ? Central\n"))) << text.out.toStdString();
}

TEST(PdfExportTest, HaloBandsAndGlyphsArePreloadedBeforeThePaint)
{
    REQUIRE_TOOLS();
    DebugLogCapture log;
    QTemporaryDir dir;
    const QString path = dir.filePath("glyphs.pdf");
    const Exported run = exportPdf(export_test::fixture(false), path, offlineHooks(std::nullopt));
    ASSERT_TRUE(run.done.isReady() && !run.done.hasError()) << render_test::failureOf(run.done);
    // Such a line would mean that the page drew an image which the flow had not put into the
    // document beforehand.
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("was not preloaded"), std::string::npos) << line;
    // The glyph and its halo band (reference images are left out by default), each with its alpha as a soft
    // mask; only images the page draws are written.
    const QString plain = dir.filePath("plain.pdf");
    ASSERT_EQ(runTool(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), path, plain}).exitCode, 0);
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Two images with one soft mask each make four image objects. A higher count would point to an
    // image written without being drawn, or written twice.
    EXPECT_EQ(bytes.count("/Subtype /Image"), 4);
    expectQpdfClean(path);
}

TEST(PdfExportTest, BoldRunsTakeTheBoldHelvetica)
{
    REQUIRE_TOOLS();
    QTemporaryDir dir;
    PdfDocument document;
    PdfGraphics& graphics = document.addPage(300, 100);
    // The fetch fails before the call returns, so the font set has to be ready at once; this test
    // runs no event loop that could finish it later.
    UiFuture<PdfFontSet> set = buildPdfFontSet(document, {}, {}, [](const std::string&, bool, int) {
        UiPromise<QByteArray> failed;
        failed.setError(std::make_exception_ptr(std::runtime_error("offline")));
        return failed.future();
    });
    ASSERT_TRUE(set.isReady());
    {
        PdfDrawTarget target(document, graphics, 100, set.value(), {});
        TextSpan span;
        // The regular text sits on the span itself and the bold text on its child, so one label
        // has to change font in the middle of a line.
        span.text = "Regular ";
        TextSpan bold;
        bold.text = "Bold";
        bold.style.weight = 700;
        span.children.push_back(bold);
        target.drawLabel({10, 10}, span);
    }
    const QString path = dir.filePath("fonts.pdf");
    writeBytes(path, document.saveNow());
    expectQpdfClean(path);
    const ToolResult fonts = runTool(QStringLiteral("pdffonts"), {path});
    EXPECT_TRUE(fonts.out.contains(QRegularExpression(QStringLiteral("\\nHelvetica\\s+Type 1\\s+WinAnsi\\s+no"))));
    EXPECT_TRUE(fonts.out.contains(QRegularExpression(QStringLiteral("\\nHelvetica-Bold\\s+Type 1\\s+WinAnsi\\s+no"))));
    // The set offers italic faces as well, but a face that no run used must not be listed in the
    // file.
    EXPECT_FALSE(fonts.out.contains(QStringLiteral("Oblique"))) << fonts.out.toStdString();
    EXPECT_EQ(runTool(QStringLiteral("pdftotext"), {path, QStringLiteral("-")}).out.trimmed().toStdString(), "Regular Bold");
}

TEST(PdfExportTest, UntrustedLabelsAndTitlesStayWellFormed)
{
    REQUIRE_TOOLS();
    QTemporaryDir dir;
    QString longTitle;
    // The title is 500 times "é", a character outside ASCII, so it tests both the encoding and the
    // length of a document title.
    for (int i = 0; i < 500; ++i)
        longTitle += QChar(0xE9);
    std::unique_ptr<PdfDocument> document = createPdfExportDocument(longTitle + QStringLiteral(".vel"), std::nullopt);
    PdfGraphics& graphics = document->addPage(300, 100);
    UiFuture<PdfFontSet> set = buildPdfFontSet(*document, {}, {}, [](const std::string&, bool, int) {
        // The future is ready from the start. If the bundled Inter is not there the bytes are
        // empty, and the font set must still settle at once for the assertion below to hold.
        return UiFuture<QByteArray>::ready(WebFontLoader::instance().bundledFontBytes("Inter", 400, false).value_or(QByteArray()));
    });
    ASSERT_TRUE(set.isReady());
    {
        PdfDrawTarget target(*document, graphics, 100, set.value(), {});
        TextSpan span;
        // The length is given because a plain C string would stop at the first zero byte. The ten
        // bytes are the nine characters and the literal's closing zero, so the label holds two of
        // them. Brackets, a backslash and ") Tj (" have a meaning in page content, where they
        // would end a string and start an operator if written as they are.
        span.text = std::string("a\0b) (c\\d", 10) + ") Tj (";
        target.drawLabel({10, 10}, span);
    }
    const QString path = dir.filePath("untrusted.pdf");
    writeBytes(path, document->saveNow());
    expectQpdfClean(path);
    const ToolResult info = runTool(QStringLiteral("pdfinfo"), {path});
    const QRegularExpressionMatch title = QRegularExpression(QStringLiteral("^Title:\\s*(.*)$"), QRegularExpression::MultilineOption).match(info.out);
    ASSERT_TRUE(title.hasMatch());
    // All 500 letters must come back, so neither cutting the title short nor damaging one letter
    // passes.
    EXPECT_EQ(title.captured(1).count(QChar(0xE9)), 500) << title.captured(1).size();
}

// ---- Pixels ----

QImage rasterise(const QString& pdf, const QString& folder, const QString& tool, int dpi)
{
    // The tool's name is part of the file name, so pictures of one PDF made by two tools lie side
    // by side. With -singlefile the tools add no page number, and the picture is found at the stem
    // plus ".png".
    const QString stem = folder + "/" + tool;
    const ToolResult made = runTool(tool, {QStringLiteral("-png"), QStringLiteral("-r"), QString::number(dpi),
                                           QStringLiteral("-singlefile"), pdf, stem});
    EXPECT_EQ(made.exitCode, 0) << made.err.toStdString();
    // One common pixel format lets pixels be read and compared alike for both tools. If the tool
    // wrote nothing the image is null, with size 0 × 0, and the callers' size checks stop there.
    return QImage(stem + ".png").convertToFormat(QImage::Format_ARGB32);
}

// One page drawn by the target, as pdftocairo shows it at 72 dpi (one pixel per point) on white.
QImage drawn(const QString& folder, const std::function<void(PdfDrawTarget&)>& draw)
{
    PdfDocument document;
    PdfGraphics& graphics = document.addPage(200, 200);
    {
        // The font set and image map are left empty, as the cases passed in draw shapes alone. The
        // third argument repeats the page height of 200.
        PdfDrawTarget target(document, graphics, 200, PdfFontSet{}, {});
        draw(target);
    }
    const QString path = folder + "/layers.pdf";
    writeBytes(path, document.saveNow());
    expectQpdfClean(path);
    return rasterise(path, folder, QStringLiteral("pdftocairo"), 72);
}

// The tolerance applies to red, green and blue separately, and alpha is ignored, which suits
// pictures rendered on a white page.
bool near(QRgb pixel, int r, int g, int b, int tolerance)
{
    return std::abs(qRed(pixel) - r) <= tolerance && std::abs(qGreen(pixel) - g) <= tolerance
           && std::abs(qBlue(pixel) - b) <= tolerance;
}

TEST(PdfLayerPixelsTest, LayersCompositeAsOnTheCanvas)
{
    REQUIRE_TOOLS();
    QTemporaryDir dir;
    Paint punch = Paint::fill(Color(0xFF000000u));
    // dstOut multiplies what is already in the layer by one minus the paint's alpha. The paint is
    // opaque, so it clears its shape completely, and its black colour does not show.
    punch.blendMode = BlendMode::dstOut;
    const struct {
        const char* name;
        std::function<void(PdfDrawTarget&)> draw;
        std::vector<std::tuple<int, int, QRgb>> pixels;
    } cases[] = {
        {"half-alpha layer", [](PdfDrawTarget& t) {
             // The layer is blended as a whole at half alpha: red over white keeps red at 255 and
             // brings green and blue to about 127, while the untouched corner of the layer stays
             // white.
             t.saveLayer(Rect(0, 0, 200, 200), Paint::fill(withAlpha(Color(0xFF000000u), 0.5)));
             t.drawRect(Rect(50, 50, 150, 150), Paint::fill(Color(0xFFFF0000u)));
             t.restore();
         },
         {{100, 100, qRgb(255, 127, 127)}, {10, 10, qRgb(255, 255, 255)}}},
        {"punched circle", [punch](PdfDrawTarget& t) {
             t.saveLayer(Rect(0, 0, 200, 200), Paint::fill(Color(0xFF000000u)));
             t.drawRect(Rect(50, 50, 150, 150), Paint::fill(Color(0xFF000000u)));
             // The punch removes the layer's black and lets the white page through at the centre.
             // The points at 52 and 147 lie just inside the square's edges and show that the rest
             // of it stays.
             t.drawCircle({100, 100}, 20, punch);
             t.restore();
         },
         {{100, 100, qRgb(255, 255, 255)}, {52, 52, qRgb(0, 0, 0)}, {147, 147, qRgb(0, 0, 0)}}},
        {"punch outside layers", [punch](PdfDrawTarget& t) {
             t.drawRect(Rect(50, 50, 150, 150), Paint::fill(Color(0xFF000000u)));
             // With no layer open there is nothing for the punch to cut, and it must not paint its
             // own black or white either: the case expects the square's centre to stay black.
             t.drawCircle({100, 100}, 20, punch);
         },
         {{100, 100, qRgb(0, 0, 0)}}},
        {"nested layer shows through its parent", [punch](PdfDrawTarget& t) {
             t.saveLayer(Rect(0, 0, 200, 200), Paint::fill(Color(0xFF000000u)));
             t.drawRect(Rect(0, 0, 40, 40), Paint::fill(Color(0xFF0000FFu)));
             // The inner layer is cut on its own before it joins its parent. Inside the punch, at
             // 140, and beside the green square, at 105, neither layer has any colour, so the
             // page's white is expected. The blue at 20 shows that the inner layer leaves the
             // parent's content alone.
             t.saveLayer(Rect(100, 100, 180, 180), Paint::fill(Color(0xFF000000u)));
             t.drawRect(Rect(110, 110, 170, 170), Paint::fill(Color(0xFF00FF00u)));
             t.drawCircle({140, 140}, 10, punch);
             t.restore();
             t.restore();
         },
         {{20, 20, qRgb(0, 0, 255)}, {115, 115, qRgb(0, 255, 0)}, {140, 140, qRgb(255, 255, 255)}, {105, 105, qRgb(255, 255, 255)}}},
    };
    for (const auto& c : cases) {
        const QImage image = drawn(dir.path(), c.draw);
        // A wrong size ends the test here, because the pixel reads below would fall outside a
        // smaller or null image.
        ASSERT_EQ(image.size(), QSize(200, 200)) << c.name;
        for (const auto& [x, y, colour] : c.pixels) {
            const QRgb at = image.pixel(x, y);
            // The tolerance of 2 covers rounding of blended values, such as 127 against 128.
            EXPECT_TRUE(near(at, qRed(colour), qGreen(colour), qBlue(colour), 2))
                << c.name << " at " << x << "," << y << ": " << qRed(at) << " " << qGreen(at) << " " << qBlue(at);
        }
    }
}

TEST(PdfConsumerTest, WithoutTextPopplerDrawsWhatTheCanvasDraws)
{
    REQUIRE_TOOLS();
    QTemporaryDir dir;
    // No label at all: a glyph's halo band is made at one pixel per unit for vector output, which is
    // as designed but cannot match a raster made at ten.
    ExportDocument d = export_test::fixture(false);
    std::vector<StationDataPtr> untitled;
    for (const StationDataPtr& station : *d.stations) {
        StationData::Changes bare;
        bare.title = "";
        untitled.push_back(station->copyWith(bare));
    }
    d.stations = std::make_shared<const std::vector<StationDataPtr>>(std::move(untitled));
    ScopedPainterHooks program{std::make_shared<ProgramPainterHooks>()};
    // The decoded images are kept because their cache keys later become the keys of the PDF's
    // image map. Qt lets copies of an image share a key until one is changed, so the image the
    // painter draws can be found by the same key.
    const std::vector<QImage> decoded = export_test::decodeImagesOf(d);
    const std::vector<CanvasObjectPtr> objects = *d.canvasObjects;
    const Rect area = exportAreaOf(d, objects, std::nullopt);
    // Ten pixels per unit goes with the 720 dpi used for poppler below: 720 / 72 is ten pixels per
    // point, and one unit is one point on the page.
    constexpr double kResolution = 10;
    const QSize size(static_cast<int>(std::lround(area.width() * kResolution)), static_cast<int>(std::lround(area.height() * kResolution)));

    CanvasPainterInputs pngInputs = pngPainterInputs(d, objects, area, kResolution, false);
    // The watermark contains text, and the PDF target here is given no fonts, so it is turned off
    // on both sides of the comparison.
    pngInputs.showWatermark = false;
    // The glyph effects are prepared before the paint and the pins stay in scope beyond it. The
    // band resolution matches the output, ten here and one for the PDF below.
    const GlyphBandPinsPtr pngPins = waited(CanvasPainter(pngInputs).prepareGlyphEffectsForOutput(area, kResolution));
    QImage png(size, QImage::Format_ARGB32_Premultiplied);
    png.fill(Qt::white);
    {
        // The canvas goes out of scope before the picture is saved or compared, so no painter is
        // still open on it.
        QPainterCanvas canvas(png);
        CanvasPainter(pngInputs).paint(canvas, QSizeF(size));
    }

    // The flow's own steps with the watermark off.
    auto document = createPdfExportDocument(std::nullopt, std::nullopt);
    PdfGraphics& graphics = document->addPage(area.width(), area.height());
    // The offset moves the area's top left corner to the page's origin: an area starting at x -20
    // is shifted by +20. The scale of 1.0 keeps one unit at one point.
    CanvasPainterInputs inputs = exportPainterInputs(d, std::make_shared<const std::vector<CanvasObjectPtr>>(objects),
                                                     Point{-area.left, -area.top}, 1.0);
    inputs.showWatermark = false;
    const GlyphBandPinsPtr pins = waited(CanvasPainter(inputs).prepareGlyphEffectsForOutput(area, 1.0));
    PdfImageMap images;
    // Decoded images and halo bands go into one map keyed by cache key. Both have to be there
    // before the target is made, since the map is moved into it.
    for (const QImage& image : decoded)
        images.emplace(image.cacheKey(), waited(preloadPdfImage(*document, image)));
    for (const QImage& band : pins->readyBands())
        images.emplace(band.cacheKey(), waited(preloadPdfImage(*document, band)));
    {
        PdfDrawTarget target(*document, graphics, area.height(), PdfFontSet{}, std::move(images));
        CanvasPainter(inputs)._paintCore(target, QSizeF(area.width(), area.height()));
    }
    const QString path = dir.filePath("map.pdf");
    writeBytes(path, document->saveNow());
    expectQpdfClean(path);

    const QImage cairo = rasterise(path, dir.path(), QStringLiteral("pdftocairo"), 720);
    const QImage splash = rasterise(path, dir.path(), QStringLiteral("pdftoppm"), 720);
    png.save(dir.filePath("canvas.png"));
    // Equal sizes are needed for a comparison pixel by pixel, so a page size that rounds
    // differently stops the test here.
    ASSERT_EQ(cairo.size(), png.size());
    ASSERT_EQ(splash.size(), png.size());
    // The last argument is the difference up to which a pixel counts as within; the share of such
    // pixels is what withinShare reports. The two renderers are held to separate bounds because
    // they smooth edges differently.
    const export_test::Comparison byCairo = export_test::compare(cairo, png, 48);
    const export_test::Comparison bySplash = export_test::compare(splash, png, 32);
    std::cout << "pdftocairo: worst " << byCairo.worst << " at " << byCairo.worstX << "," << byCairo.worstY << ", mean " << byCairo.mean << "; pdftoppm: mean " << bySplash.mean
              << ", within 32 " << bySplash.withinShare * 100 << "% (" << dir.path().toStdString() << ")\n";
    // The worst pixels are a faint seam a pixel high where a line redrawn inside a station's clip meets the
    // line drawn before it: two antialiased edges meeting, which Qt and poppler put at the punch-out's and
    // at the clip's edge respectively (a quarter of the line's colour either way).
    EXPECT_LE(byCairo.worst, 64);
    EXPECT_LE(byCairo.mean, 0.5);
    EXPECT_LE(bySplash.mean, 1.0);
    EXPECT_GE(bySplash.withinShare, 0.99);
    // After a failure the folder with the PDF and all three pictures stays on disk; its path is in
    // the line printed above.
    if (HasFailure())
        dir.setAutoRemove(false);
}

} // namespace
} // namespace vel

namespace vel {
namespace {

// ---- Fonts of every family ----

// The family labels over the small map, with the watermark in Space Grotesk (two weights).
ExportDocument familiesMap(const CustomFontPtr& custom)
{
    ExportDocument d = export_test::smallMap();
    d.customFonts = std::make_shared<const std::vector<CustomFontPtr>>(std::vector<CustomFontPtr>{custom});
    // The render target spans 440 by 240 units. It has the id "rt" that exportPdf asks for, and
    // must enclose the labels for their words to appear on the page.
    std::vector<CanvasObjectPtr> objects{export_test::renderTarget("rt", Rect(-20, -100, 420, 140))};
    for (CanvasObjectPtr& label : export_test::familyLabels())
        objects.push_back(std::move(label));
    d.canvasObjects = std::make_shared<const std::vector<CanvasObjectPtr>>(std::move(objects));
    return d;
}

// Holds the horizontal edges alone, in points from the page's left side. Both the measured and the
// expected boxes use it, so they can be compared field by field.
struct WordBox {
    QString text;
    double xMin = 0, xMax = 0;
};

// Reads the words back from the PDF. The text is taken as it stands in pdftotext's XML, with
// entities such as "&amp;" not decoded, so the words looked up should be free of such characters.
std::vector<WordBox> wordBoxes(const QString& pdf)
{
    const ToolResult boxes = runTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    EXPECT_EQ(boxes.exitCode, 0);
    std::vector<WordBox> out;
    const QRegularExpression word(QStringLiteral("<word xMin=\"([\\d.]+)\" yMin=\"[\\d.]+\" xMax=\"([\\d.]+)\" yMax=\"[\\d.]+\">([^<]*)</word>"));
    for (auto it = word.globalMatch(boxes.out); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out.push_back({m.captured(3), m.captured(1).toDouble(), m.captured(2).toDouble()});
    }
    return out;
}

// The expected left and right edge of every word the painter lays out, in page points: its label's origin
// plus the layout's carets.
std::vector<WordBox> caretBoxes(const ExportDocument& d, const Rect& area)
{
    ScopedPainterHooks program{std::make_shared<ProgramPainterHooks>()};
    const auto objects = std::make_shared<const std::vector<CanvasObjectPtr>>(objectsToExport(d, false));
    // The spy records the drawing calls instead of drawing. It is fed by the same painter with the
    // same offset and scale as the page, so its label positions are already page positions.
    testing::SpyDrawTarget spy;
    CanvasPainter(exportPainterInputs(d, objects, Point{-area.left, -area.top}, 1.0))._paintCore(spy, QSizeF(area.width(), area.height()));
    std::vector<WordBox> out;
    for (const testing::SpyOp& op : spy.opsNamed("drawLabel")) {
        // A label drawn without options is laid out with no minimum width and an infinite maximum,
        // so it does not wrap. The layout has to repeat the painter's options exactly, or its
        // carets would belong to a different line.
        const LabelOptions options = op.label.value_or(LabelOptions{});
        const LabelLayoutPtr layout = layoutLabel(*op.span, options.textAlign, options.minWidth.value_or(0.0),
                                                  options.maxWidth.value_or(std::numeric_limits<double>::infinity()),
                                                  options.placeholders);
        const QString text = QString::fromStdString(op.text);
        // The origin goes through the transform but the carets are added as they are. That is
        // right at a scale of 1.0 for labels that are not turned.
        const double left = op.transform.map(QPointF(op.args[0], op.args[1])).x();
        for (qsizetype start = 0; start < text.size();) {
            // Words are cut at single spaces: "Tower Hill" gives 0 to 5 and then 6 to 10. For the
            // last word there is no space left, so the text's end is used, and the next start lies
            // past the end and stops the loop.
            qsizetype end = text.indexOf(QLatin1Char(' '), start);
            if (end < 0)
                end = text.size();
            const std::vector<double> carets = layout->paragraph->caretsOf(static_cast<int>(start), static_cast<int>(end));
            // Two spaces in a row make an empty word, which is skipped. A word of n characters
            // needs n + 1 carets for its right edge to be known, and one with fewer is left out.
            if (end > start && carets.size() > static_cast<std::size_t>(end - start))
                out.push_back({text.mid(start, end - start), left + carets.front(), left + carets.back()});
            start = end + 1;
        }
    }
    return out;
}

TEST(PdfFontsConsumerTest, EveryFamilyIsEmbeddedSubsetAndSitsOnItsCarets)
{
    REQUIRE_TOOLS();
    const std::optional<QByteArray> montserrat = WebFontLoader::instance().bundledFontBytes("Montserrat", 400, false);
    if (!montserrat || WebFontLoader::instance().sourceOf("Inter") != "bundled")
        GTEST_SKIP() << "the font packages are not installed";
    auto custom = std::make_shared<CustomFontData>();
    custom->id = export_test::kCustomFontId;
    custom->name = "Custom";
    // The custom font reuses Montserrat's bytes under an id and name of its own, so no extra font
    // file is needed for the test.
    custom->bytes = EmbeddedBytes(montserrat->toStdString());
    CustomFontRegistry::instance().registerAll({custom});
    // Registration finishes through queued tasks and events, so the loop serves both, for at most
    // 500 turns of up to about 10 milliseconds. The assertion after it reports a font that did not
    // arrive in time.
    for (int i = 0; i < 500 && !CustomFontRegistry::instance().isRegistered(export_test::kCustomFontId); ++i) {
        drainUiTasks();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_TRUE(CustomFontRegistry::instance().isRegistered(export_test::kCustomFontId));

    // The web-font service stand-in: with the bundle present nothing reaches it.
    QTcpServer service;
    // Port 0 lets the system choose a free port, which is read back below for the hook's origin.
    ASSERT_TRUE(service.listen(QHostAddress::LocalHost, 0));
    int connections = 0;
    QObject::connect(&service, &QTcpServer::newConnection, [&] { ++connections; });

    QTemporaryDir dir;
    const QString path = dir.filePath("families.pdf");
    PdfExportHooks hooks = offlineHooks(std::nullopt);
    hooks.fontServiceOrigin = QStringLiteral("http://127.0.0.1:%1").arg(service.serverPort());
    DebugLogCapture log;
    const ExportDocument d = familiesMap(custom);
    const Exported run = exportPdf(d, path, hooks);
    ASSERT_TRUE(run.done.isReady() && !run.done.hasError()) << render_test::failureOf(run.done);
    // A connection made at the very end of the export would still be waiting in the event queue,
    // so events are served once more before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(connections, 0);
    // Lines with this prefix report a font that could not be loaded and was replaced, as in the
    // Helvetica test above. None may appear when the fonts are all at hand.
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.rfind("buildPdfFontSet", 0), std::string::npos) << line;
    expectQpdfClean(path);

    const ToolResult fonts = runTool(QStringLiteral("pdffonts"), {path});
    std::cout << fonts.out.toStdString();
    EXPECT_EQ(export_test::subsetFamiliesOf(fonts.out), export_test::familyLabelFaces());

    const ToolResult text = runTool(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    // Each pair of words must come out with the space between them, which the search for single
    // words further down would not notice.
    for (const char* words : {"Aldgate East", "Tower Hill", "Euston Square", "Mornington Crescent"})
        EXPECT_TRUE(text.out.contains(QString::fromUtf8(words))) << words << "\n" << text.out.toStdString();

    // The expected boxes are measured from the area of the same render target that the export
    // used; another area would shift every word by the same amount.
    const Rect area = exportAreaOf(d, objectsToExport(d, false), std::string("rt"));
    const std::vector<WordBox> expected = caretBoxes(d, area);
    const std::vector<WordBox> found = wordBoxes(path);
    for (const char* word : export_test::kFamilyLabelWords) {
        const auto want = std::find_if(expected.begin(), expected.end(), [&](const WordBox& b) { return b.text == word; });
        const auto got = std::find_if(found.begin(), found.end(), [&](const WordBox& b) { return b.text == word; });
        // The first box with the same text is taken on each side, so a word that occurs twice is
        // compared at its first place in both lists.
        ASSERT_TRUE(want != expected.end() && got != found.end()) << word;
        EXPECT_NEAR(got->xMin, want->xMin, 0.5) << word;
        EXPECT_NEAR(got->xMax, want->xMax, 0.5) << word;
    }

    // The PNG export at one pixel per unit against poppler's picture at one pixel per point.
    const QString pngPath = dir.filePath("families.png");
    const Exported png = runFlow([&](std::shared_ptr<ExportProgress> progress, Scheduler& clock) {
        PngExportOptions options;
        options.resolution = 10;
        options.renderTargetId = "rt";
        options.path = pngPath;
        // The document is captured by reference and copied into the call, since the same one
        // served the PDF export and both have to show the same map.
        return runPngExport(d, options, std::move(progress), clock);
    });
    ASSERT_TRUE(png.done.isReady() && !png.done.hasError()) << render_test::failureOf(png.done);
    const QImage canvas(pngPath);
    const QImage cairo = rasterise(path, dir.path(), QStringLiteral("pdftocairo"), 72);
    // At 72 dpi poppler makes one pixel per point, so this also checks that the PNG came out at
    // one pixel per unit and that both formats round the size alike.
    ASSERT_EQ(cairo.size(), canvas.size());
    const export_test::Comparison c = export_test::compare(cairo, canvas, 48);
    std::cout << "pdftocairo at 72 dpi against the PNG: within 48 " << c.withinShare * 100 << "%, mean " << c.mean << "\n";
    // One pixel in a hundred may differ by more than 48, which leaves room for the edges of
    // letters that Qt and poppler smooth in different ways. At this size text covers little of the
    // picture, so the caret check above is the stricter one for positions.
    EXPECT_GE(c.withinShare, 0.99);
    if (HasFailure())
        dir.setAutoRemove(false);
}

} // namespace
} // namespace vel
