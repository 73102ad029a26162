/*
 * Runs the editor's PNG, SVG and PDF exports from the File menu through to the written file. A
 * test points HOME at a temporary folder, builds the page, picks the menu entry, waits for the
 * options pane, confirms, waits for the progress pane to reach Done and then reads the output
 * back. Panes open and exports finish while the event loop runs, so the helpers poll with qWaitFor
 * and look the top pane up afresh at each try. The last test first opens a map with labels in
 * several font families and checks what the PDF embeds.
 */
#include "editor_shared/editor_page_fixture.h"

#include "editor_shared/menu_lookup.h"
#include "models/fonts/custom_font_registry.h"
#include "rendering/export/export_test_objects.h"
#include "rendering/text/web_font_loader.h"
#include "storage/map_serialisation.h"
#include "storage/save_file_codec.h"
#include "support/fake_backend.h"

#include "strale_ui/app_menu.h"
#include "strale_ui/button.h"
#include "strale_ui/overlay.h"
#include "strale_ui/text_field.h"
#include "widgets/export/export_controls.h"
#include "widgets/export/pdf_export_dialog.h"
#include "widgets/export/png_export_dialog.h"
#include "widgets/export/svg_export_dialog.h"
#include "strale_ui/pane_dialog.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>

namespace vel {
namespace {

// The action under the group path, looking into sub-groups.
const AppMenuAction* nestedAction(const std::vector<AppMenuItem>& items, const std::vector<QString>& path, std::size_t at)
{
    // Recursive, with `at` as the depth: for File, Export, PNG the groups must match at 0 and 1
    // and the action at 2. The path needs at least one label. The first group with a matching
    // label settles the search, so a later group of the same name is not tried. The result points
    // into `items` and lives no longer than they do.
    for (const AppMenuItem& item : items) {
        if (at + 1 == path.size()) {
            if (const auto* action = item.as<AppMenuAction>(); action && action->label == path[at])
                return action;
        } else if (const auto* group = item.as<AppMenuGroup>(); group && group->label == path[at]) {
            return nestedAction(group->children, path, at + 1);
        }
    }
    return nullptr;
}

// HOME for the duration of a test.
struct HomeFolder {
    QTemporaryDir dir;
    // Read by the member initialiser, so it holds the old value before the constructor body
    // replaces HOME.
    QByteArray previous = qgetenv("HOME");
    HomeFolder()
    {
        // The exports are expected in Documents under HOME, so the folder has to exist before a
        // pane proposes a path there.
        QDir(dir.path()).mkpath(QStringLiteral("Documents"));
        qputenv("HOME", dir.path().toLocal8Bit());
    }
    // This body runs before the members are destroyed, so HOME points back before the temporary
    // folder is removed.
    ~HomeFolder() { qputenv("HOME", previous); }
};

// Picks File ▸ Export ▸ <format> from the page's menu; false when the entry is missing or disabled.
bool pickExport(EditorCoreState* page, const QString& format)
{
    // The top-level groups are wrapped as items so that nestedAction can treat them like nested
    // ones. The vector must outlive the onSelected call below, because `entry` points into it.
    std::vector<AppMenuItem> items;
    for (const AppMenuGroup& group : page->buildMenuDefinition())
        items.emplace_back(group);
    const AppMenuAction* entry = nestedAction(items, {"File", "Export", format}, 0);
    if (!entry || !entry->onSelected)
        return false;
    entry->onSelected();
    return true;
}

// The newest pane still open over the window.
PaneRoute* topPane(EditorCoreState* page)
{
    // Later matches overwrite earlier ones, so the last in findChildren's order wins. Routes that
    // are closing are still children of the window and are skipped. Null means no pane is open,
    // which the tests use to see that the last one was closed.
    PaneRoute* open = nullptr;
    for (PaneRoute* route : page->window()->findChildren<PaneRoute*>()) {
        if (!route->isClosing())
            open = route;
    }
    return open;
}

// The pane's content once it is of type T.
template <typename T>
T* waitForPane(EditorCoreState* page, int millis = 3000)
{
    // Set again at each poll, so after a timeout it is null or the pane seen last, never one left
    // over from an earlier try. A pane with content of another type counts as not there yet.
    T* pane = nullptr;
    [[maybe_unused]] const bool shown = QTest::qWaitFor([&] {
        PaneRoute* route = topPane(page);
        pane = route ? qobject_cast<T*>(route->content()) : nullptr;
        return pane != nullptr;
    }, millis);
    return pane;
}

// Waits for "Done" in the progress pane.
ExportProgressBody* waitForDone(EditorCoreState* page)
{
    // The options pane may still be on top during the first polls; the cast then gives null and
    // the wait goes on.
    ExportProgressBody* body = nullptr;
    [[maybe_unused]] const bool done = QTest::qWaitFor([&] {
        PaneRoute* route = topPane(page);
        body = route ? qobject_cast<ExportProgressBody*>(route->content()) : nullptr;
        return body && body->messageText() == QStringLiteral("Done");
    }, 30000);
    // After a timeout `body` can be a progress pane with some other message, so the text is
    // checked again and the caller gets null.
    return body && body->messageText() == QStringLiteral("Done") ? body : nullptr;
}

TEST(ExportPngPageTest, FileExportPngWritesTheMapToDocuments)
{
    // Declared before the fixture, so HOME is already redirected when the program starts and is
    // restored only after the page has been destroyed.
    HomeFolder home;
    test::EditorPageFixture f;
    ASSERT_TRUE(f.showPastSplash({600, 400}));
    EditorCoreState* page = f.page();
    ASSERT_TRUE(pickExport(page, "PNG"));
    PngExportOptionsPane* pane = waitForPane<PngExportOptionsPane>(page);
    ASSERT_TRUE(pane);
    const QString expected = home.dir.path() + "/Documents/map.png";
    EXPECT_EQ(pane->path(), expected);
    // A small picture of the default canvas: 300 cells at 4 pixels each.
    QLineEdit* resolution = pane->resolutionField()->textField()->lineEdit();
    // Selecting the whole text makes the typed 4 replace the old resolution instead of being added
    // to it.
    resolution->setFocus();
    resolution->selectAll();
    QTest::keyClicks(resolution, QStringLiteral("4"));
    QTest::keyClick(resolution, Qt::Key_Return);
    EXPECT_EQ(pane->dimensionsText(), QStringLiteral("1200 × 1200 px"));
    Button* confirm = pane->footer()->confirmButton();
    // The pane can be found before its button shows, and the click needs a visible target.
    ASSERT_TRUE(QTest::qWaitFor([&] { return confirm->isVisible(); }, 1000));
    test::click(*confirm, confirm->rect().center());

    ExportProgressBody* body = waitForDone(page);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->percentText(), QStringLiteral("100%"));
    // The bar's last step animates for 150 ms.
    QTest::qWait(200);
    test::saveGrab(f.root, "png_export_page_done.png");
    // Decoding the file shows that it is a complete picture, which its mere existence would not.
    QImageReader reader(expected);
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(image.size(), QSize(1200, 1200));
    test::click(*body->closeButton(), body->closeButton()->rect().center());
    // topPane ignores closing routes, so this passes as soon as the close has begun, without
    // waiting for the route to be deleted.
    EXPECT_TRUE(QTest::qWaitFor([&] { return topPane(page) == nullptr; }, 2000));
}

TEST(ExportSvgPageTest, FileExportSvgWritesTheMapToDocuments)
{
    HomeFolder home;
    test::EditorPageFixture f;
    ASSERT_TRUE(f.showPastSplash({600, 400}));
    EditorCoreState* page = f.page();
    ASSERT_TRUE(pickExport(page, "SVG"));
    SvgExportOptionsPane* pane = waitForPane<SvgExportOptionsPane>(page);
    ASSERT_TRUE(pane);
    const QString expected = home.dir.path() + "/Documents/map.svg";
    EXPECT_EQ(pane->path(), expected);
    // Unlike the PNG pane there is no resolution to enter: the size is only reported.
    EXPECT_EQ(pane->rowLabels(), (std::vector<QString>{"Background", "Size", "Save to"}));
    // The default bounded canvas: 300 cells of 10 units.
    EXPECT_EQ(pane->sizeText(), QStringLiteral("3000 × 3000 units · vector, scalable"));
    Button* confirm = pane->footer()->confirmButton();
    ASSERT_TRUE(QTest::qWaitFor([&] { return confirm->isVisible(); }, 1000));
    // The pane as the user sees it, over the editor.
    QTest::qWait(300);
    test::saveGrab(f.root, "svg_export_options_pane.png");
    test::click(*confirm, confirm->rect().center());

    ExportProgressBody* body = waitForDone(page);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->percentText(), QStringLiteral("100%"));
    QTest::qWait(200);
    test::saveGrab(f.root, "svg_export_page_done.png");
    QFile file(expected);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // An exact prefix, so a change in the order or spacing of the attributes fails here too. The
    // view box is the canvas size in units, 300 × 10 = 3000 a side.
    EXPECT_TRUE(file.readAll().startsWith("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 3000 3000\">"));
    // Where xmllint is not installed the check for well-formed XML is left out and the test can
    // still pass.
    if (!QStandardPaths::findExecutable(QStringLiteral("xmllint")).isEmpty()) {
        QProcess lint;
        lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), expected});
        ASSERT_TRUE(lint.waitForFinished(30000));
        EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();
    }
    test::click(*body->closeButton(), body->closeButton()->rect().center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return topPane(page) == nullptr; }, 2000));
}

TEST(ExportPdfPageTest, FileExportPdfWritesAPageQpdfAccepts)
{
    HomeFolder home;
    test::EditorPageFixture f;
    ASSERT_TRUE(f.showPastSplash({600, 400}));
    EditorCoreState* page = f.page();
    ASSERT_TRUE(pickExport(page, "PDF"));
    PdfExportOptionsPane* pane = waitForPane<PdfExportOptionsPane>(page);
    ASSERT_TRUE(pane);
    const QString expected = home.dir.path() + "/Documents/map.pdf";
    EXPECT_EQ(pane->path(), expected);
    EXPECT_EQ(pane->rowLabels(), (std::vector<QString>{"Page size", "Save to"}));
    // One canvas unit becomes one point, so the 300 cells of 10 units give a page of 3000 pt a
    // side.
    EXPECT_EQ(pane->pageSizeText(), QStringLiteral("3000 × 3000 pt · vector, scalable"));
    Button* confirm = pane->footer()->confirmButton();
    ASSERT_TRUE(QTest::qWaitFor([&] { return confirm->isVisible(); }, 1000));
    QTest::qWait(300);
    test::saveGrab(f.root, "pdf_export_options_pane.png");
    test::click(*confirm, confirm->rect().center());

    ExportProgressBody* body = waitForDone(page);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->percentText(), QStringLiteral("100%"));
    QTest::qWait(200);
    test::saveGrab(f.root, "pdf_export_page_done.png");
    QFile file(expected);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("%PDF-1.7"));
    if (!QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty()) {
        QProcess check;
        check.start(QStringLiteral("qpdf"), {QStringLiteral("--check"), expected});
        ASSERT_TRUE(check.waitForFinished(30000));
        // qpdf exits with a code other than 0 for warnings as well as for errors, so either fails
        // the test.
        EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();
    }
    test::click(*body->closeButton(), body->closeButton()->rect().center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return topPane(page) == nullptr; }, 2000));
}

// A map file whose labels use Inter at 400 and 700, Work Sans at 600 and the custom font it embeds.
void writeFamiliesMap(const QString& path, const QByteArray& customFont)
{
    MapDocumentParts parts;
    parts.canvasUnbounded = true;
    parts.canvasWidth = 300;
    parts.canvasHeight = 300;
    parts.canvasObjects = export_test::familyLabels();
    auto font = std::make_shared<CustomFontData>();
    // The test waits for this same id in the registry to know that the embedded font has arrived.
    font->id = export_test::kCustomFontId;
    font->name = "Custom";
    font->bytes = EmbeddedBytes(customFont.toStdString());
    parts.customFonts = {font};
    const std::string bytes = SaveFileCodec::encodeJson(MapSerialisation::toJson(parts));
    QFile file(path);
    // ASSERT_TRUE needs a function returning void, and a failure here leaves this helper but not
    // the test that called it.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

TEST(ExportPdfPageTest, AnOpenedMapsFamiliesAreEmbeddedSubsetWithoutTheNetwork)
{
    // The bundled Montserrat bytes serve as the map's custom font. Without them, or without
    // pdffonts to read the result, the test is skipped.
    const std::optional<QByteArray> montserrat = WebFontLoader::instance().bundledFontBytes("Montserrat", 400, false);
    if (!montserrat || QStandardPaths::findExecutable(QStringLiteral("pdffonts")).isEmpty())
        GTEST_SKIP() << "the font packages and poppler-utils come with scripts/setup";
    HomeFolder home;
    // Declared before the fixture because the page is given its endpoints, and so that it outlives
    // the page. It records the request lines checked at the end.
    test::FakeBackend servers;
    test::EditorPageFixture f({1280, 800}, "/standard", servers.endpoints());
    ASSERT_TRUE(f.showPastSplash({600, 400}));
    EditorCoreState* page = f.page();
    const QString map = home.dir.filePath("families.vel");
    writeFamiliesMap(map, *montserrat);
    // Queued before Open is picked, since the file dialog takes its answer from this queue.
    f.dialogs.openAnswers.push_back(map.toStdString());
    {
        // Kept in a local because `open` points into it while onSelected runs.
        const std::vector<AppMenuGroup> menu = page->buildMenuDefinition();
        const AppMenuAction* open = test::menuAction(menu, "File", "Open");
        ASSERT_TRUE(open && open->onSelected);
        open->onSelected();
    }
    // Both conditions are needed: the path shows that the map was opened, the registry that its
    // embedded font can be used by the export. Pending UI tasks are drained at each poll so that
    // the loading can move on.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        drainUiTasks();
        return page->currentPath() == map && CustomFontRegistry::instance().isRegistered(export_test::kCustomFontId);
    }, 10000));

    ASSERT_TRUE(pickExport(page, "PDF"));
    PdfExportOptionsPane* pane = waitForPane<PdfExportOptionsPane>(page);
    ASSERT_TRUE(pane);
    Button* confirm = pane->footer()->confirmButton();
    ASSERT_TRUE(QTest::qWaitFor([&] { return confirm->isVisible(); }, 1000));
    QTest::qWait(300);
    test::click(*confirm, confirm->rect().center());
    ExportProgressBody* body = waitForDone(page);
    ASSERT_TRUE(body);
    QTest::qWait(200);
    test::saveGrab(f.root, "pdf_export_families_done.png");

    const QString pdf = home.dir.path() + "/Documents/map.pdf";
    QProcess fonts;
    fonts.start(QStringLiteral("pdffonts"), {pdf});
    ASSERT_TRUE(fonts.waitForFinished(30000));
    const QString listed = QString::fromUtf8(fonts.readAllStandardOutput());
    // Printed so that the log shows the raw font table when the comparison below fails.
    std::cout << listed.toStdString();
    EXPECT_EQ(export_test::subsetFamiliesOf(listed), export_test::familyLabelFaces());
    // A request line with /css2 would mean that a font stylesheet was asked for; the faces have to
    // come from the bundled fonts and the map itself.
    for (const QString& line : servers.requestLines())
        EXPECT_FALSE(line.contains(QStringLiteral("/css2"))) << line.toStdString();
    test::click(*body->closeButton(), body->closeButton()->rect().center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return topPane(page) == nullptr; }, 2000));
}

} // namespace
} // namespace vel
