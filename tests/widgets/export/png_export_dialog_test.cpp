/*
 * Drives exportMapAsPng from its options pane to the written file inside a real window, with the
 * clock and the file dialogs faked. A test sets up the document in FlowFixture, starts the flow
 * with host(), lets the pane open through animate() and then works on the pane that top() finds.
 * The returned future ends as false when the pane is closed, as true after an export and with an
 * error when the file can't be opened. The host holds pointers into the fixture, so the fixture
 * has to outlive the flow it started.
 */
#include "widgets/export/png_export_dialog.h"

#include "core/debug_log.h"
#include "models/canvas_objects/reference_image_object_data.h"
#include "platform/file_dialogs.h"
#include "rendering/export/export_test_objects.h"
#include "strale_ui/button.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/overlay.h"
#include "strale_ui/properties.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"
#include "widgets/export/export_controls.h"
#include "strale_ui/pane_dialog.h"

#include <QImageReader>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace vel {
namespace {

struct FlowFixture {
    QTemporaryDir home;
    StraleApp root{test::makeTheme()};
    QWidget* page = new QWidget;
    FakeFileDialogs dialogs;
    FakeClock clock;
    ExportDocument document;
    bool withDocuments = true;

    FlowFixture()
    {
        root.setPage(page);
        test::showWindow(root, {900, 700});
        document.canvasWidth = 300;
        document.canvasHeight = 300;
    }

    // Copies withDocuments and the home path when called, so a test has to change withDocuments
    // before it asks for the host. With documents on, HOME leads to the temporary folder and its
    // Documents folder is created; with it off, the variable lookup and the platform folder both
    // come back empty and no default path can be found.
    ExportFlowHost host()
    {
        ExportFlowHost h;
        h.context = page;
        h.dialogs = &dialogs;
        h.scheduler = &clock;
        h.clock = &clock;
        h.pathRules = ExportPathRules::posix();
        h.pathEnvironment = ExportPathEnvironment::process();
        const QString folder = home.path();
        const bool documents = withDocuments;
        if (documents)
            QDir(folder).mkpath(QStringLiteral("Documents"));
        // Replaces the real environment lookup, so the user's own HOME can't decide where the test
        // writes. Names other than HOME come back as unset.
        h.pathEnvironment.variable = [folder, documents](const char* name) -> std::optional<QString> {
            if (documents && std::string(name) == "HOME")
                return folder;
            return std::nullopt;
        };
        h.pathEnvironment.platformDocumentsFolder = [] { return QString(); };
        // Joins title and message with a colon, so a test can match both in one string.
        h.showError = [this](const QString& title, const QString& message) { errors.push_back(title + ": " + message); };
        return h;
    }
    std::vector<QString> errors;

    // Moves the fake clock on by 500 in five steps of 100 and settles the widgets after each, so
    // work queued by one step can run before the next.
    void animate()
    {
        for (int i = 0; i < 5; ++i) {
            clock.advance(100);
            test::settle(2);
        }
    }
    // The newest pane still open.
    PaneRoute* top() const
    {
        PaneRoute* open = nullptr;
        // A closing route can still be a child of root, so it is skipped; of the others the last
        // one found wins. Null means that no pane is open.
        for (PaneRoute* route : root.findChildren<PaneRoute*>()) {
            if (!route->isClosing())
                open = route;
        }
        return open;
    }
    // Null when nothing is open and also when the top pane holds some other content, so a non-null
    // result shows which pane is in front.
    PngExportOptionsPane* optionsPane() const
    {
        PaneRoute* route = top();
        return route ? qobject_cast<PngExportOptionsPane*>(route->content()) : nullptr;
    }
    ExportProgressBody* progressBody() const
    {
        PaneRoute* route = top();
        return route ? qobject_cast<ExportProgressBody*>(route->content()) : nullptr;
    }
    QString expectedPath() const { return home.path() + "/Documents/map.png"; }
};

TEST(PngExportFlowTest, PaneRowsFollowTheDocument)
{
    {
        FlowFixture f;
        const UiFuture<bool> done = exportMapAsPng(f.document, f.host());
        f.animate();
        PngExportOptionsPane* pane = f.optionsPane();
        ASSERT_TRUE(pane);
        EXPECT_EQ(pane->rowLabels(), (std::vector<QString>{"Resolution", "Background", "Dimensions", "Save to"}));
        // The bounded default canvas at the default 150.
        EXPECT_EQ(pane->dimensionsText(), QStringLiteral("45000 × 45000 px"));
        EXPECT_EQ(pane->path(), f.expectedPath());
        test::saveGrab(f.root, "png_export_pane.png");
    }
    {
        FlowFixture f;
        auto image = std::make_shared<ReferenceImageObjectData>();
        image->id = "img";
        f.document.canvasObjects = std::make_shared<const std::vector<CanvasObjectPtr>>(std::vector<CanvasObjectPtr>{
            export_test::renderTarget("north", {0, 0, 100, 50}, "North"), image, export_test::renderTarget("second", {0, 0, 20, 10})});
        const UiFuture<bool> done = exportMapAsPng(f.document, f.host());
        f.animate();
        PngExportOptionsPane* pane = f.optionsPane();
        ASSERT_TRUE(pane);
        EXPECT_EQ(pane->rowLabels(), (std::vector<QString>{"Export area", "Resolution", "Background",
                                                           "Include reference images", "Dimensions", "Save to"}));
        ASSERT_TRUE(pane->areaSelect());
        EXPECT_EQ(pane->areaSelect()->shownLabel(), QStringLiteral("Whole canvas"));
        // The unnamed target is the third canvas object but the second render target. The image
        // between the two isn't counted, hence "Render Target 2".
        pane->areaSelect()->setValue(QStringLiteral("second"));
        EXPECT_EQ(pane->areaSelect()->shownLabel(), QStringLiteral("Render Target 2"));
    }
}

TEST(PngExportFlowTest, ExportStaysDisabledWhileThePathIsBlank)
{
    FlowFixture f;
    // Has to come before host(), which reads the flag once.
    f.withDocuments = false;
    DebugLogCapture log;
    const UiFuture<bool> done = exportMapAsPng(f.document, f.host());
    f.animate();
    PngExportOptionsPane* pane = f.optionsPane();
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->path(), std::nullopt);
    EXPECT_TRUE(log.contains("resolveDefaultExportPath: couldn't resolve a default export folder"));
    Button* confirm = pane->footer()->confirmButton();
    EXPECT_FALSE(confirm->isActive());
    QTest::keyClicks(pane->locationField()->textField()->lineEdit(), QStringLiteral("   "));
    EXPECT_FALSE(confirm->isActive());
    // Typed after the three spaces, so the field now holds spaces followed by "x.png". Blanks
    // alone keep Export inactive; other characters beside them are enough to enable it.
    QTest::keyClicks(pane->locationField()->textField()->lineEdit(), QStringLiteral("x.png"));
    EXPECT_TRUE(confirm->isActive());
}

// Goes through Cancel, the close button and a press beside the pane, each with a fixture of its
// own. All three have to finish the future with false, not leave it waiting, and must leave no
// file behind.
TEST(PngExportFlowTest, ClosingThePaneWritesNothing)
{
    enum class Close { cancel, closeButton, backdrop };
    for (Close how : {Close::cancel, Close::closeButton, Close::backdrop}) {
        FlowFixture f;
        const UiFuture<bool> done = exportMapAsPng(f.document, f.host());
        f.animate();
        PngExportOptionsPane* pane = f.optionsPane();
        ASSERT_TRUE(pane);
        if (how == Close::cancel) {
            Button* cancel = pane->footer()->cancelButton();
            test::click(*cancel, cancel->rect().center());
        } else if (how == Close::closeButton) {
            auto* shell = qobject_cast<BlenderPaneShell*>(f.top()->pane());
            test::click(*shell->closeButton(), shell->closeButton()->rect().center());
        } else {
            // A point near the window's corner, outside the pane.
            test::click(f.root, {4, 4});
        }
        f.animate();
        ASSERT_TRUE(done.isReady()) << int(how);
        EXPECT_FALSE(done.value()) << int(how);
        EXPECT_EQ(f.top(), nullptr) << int(how);
        EXPECT_FALSE(QFileInfo::exists(f.expectedPath())) << int(how);
    }
}

TEST(PngExportFlowTest, ExportShowsItsStagesAndEndsWithDone)
{
    FlowFixture f;
    // A small canvas keeps the exported image small: at resolution 20 it becomes 20 × 20 = 400 by
    // 10 × 20 = 200 pixels.
    f.document.canvasWidth = 20;
    f.document.canvasHeight = 10;
    const UiFuture<bool> done = exportMapAsPng(f.document, f.host());
    f.animate();
    PngExportOptionsPane* pane = f.optionsPane();
    ASSERT_TRUE(pane);
    TextField* resolution = pane->resolutionField()->textField();
    resolution->editor()->setFocus();
    // Selects the default resolution so that the typed 20 replaces it and isn't added to its
    // digits.
    resolution->lineEdit()->selectAll();
    QTest::keyClicks(resolution->lineEdit(), QStringLiteral("20"));
    QTest::keyClick(resolution->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(pane->dimensionsText(), QStringLiteral("400 × 200 px"));
    Button* confirm = pane->footer()->confirmButton();
    test::click(*confirm, confirm->rect().center());

    // The progress pane opens at once, titled, without a close button, and ignores the backdrop.
    test::settle(2);
    // Kept for the comparisons below: finding the same body again proves that one pane lives
    // through all stages and isn't swapped for a new one.
    ExportProgressBody* body = f.progressBody();
    ASSERT_TRUE(body);
    auto* card = qobject_cast<PaneDialog*>(f.top()->pane());
    ASSERT_TRUE(card);
    EXPECT_EQ(card->titleLabel()->text(), QStringLiteral("Exporting PNG"));
    EXPECT_EQ(card->closeButton(), nullptr);
    test::click(f.root, {4, 4});
    test::settle(2);
    EXPECT_EQ(f.progressBody(), body) << "a press beside the progress pane leaves it open";
    // The fake clock hasn't moved since the press on Export, so the first stage is still showing.
    EXPECT_EQ(body->messageText(), QStringLiteral("Preparing export"));
    EXPECT_EQ(body->percentText(), QStringLiteral("5%"));

    // Lets the export go on by turns of fake time and queued UI tasks until the future is ready.
    // The limit of 2000 rounds makes a stuck export fail at the assertion below instead of hanging
    // the test.
    for (int i = 0; i < 2000 && !done.isReady(); ++i) {
        f.clock.advance(20);
        drainUiTasks();
    }
    ASSERT_TRUE(done.isReady());
    ASSERT_FALSE(done.hasError());
    EXPECT_TRUE(done.value());
    f.animate();
    // The future is ready while the pane is still open. It stays on "Done" until its own close
    // button is pressed.
    ASSERT_EQ(f.progressBody(), body);
    EXPECT_EQ(body->messageText(), QStringLiteral("Done"));
    EXPECT_EQ(body->percentText(), QStringLiteral("100%"));
    EXPECT_FALSE(body->closeButton()->isHidden());
    test::saveGrab(f.root, "png_export_done.png");
    // Reads the size back from the file itself; a missing or unreadable file gives an invalid size
    // and fails here.
    EXPECT_EQ(QImageReader(f.expectedPath()).size(), QSize(400, 200));
    test::click(*body->closeButton(), body->closeButton()->rect().center());
    f.animate();
    EXPECT_EQ(f.top(), nullptr);
}

TEST(PngExportFlowTest, AFailureClosesTheProgressPaneAndSaysSo)
{
    FlowFixture f;
    DebugLogCapture log;
    const UiFuture<bool> done = exportMapAsPng(f.document, f.host());
    f.animate();
    PngExportOptionsPane* pane = f.optionsPane();
    ASSERT_TRUE(pane);
    QLineEdit* path = pane->locationField()->textField()->lineEdit();
    path->setFocus();
    path->selectAll();
    // The folder is never created, so opening the file for writing fails while the path still
    // looks complete enough for Export to be active.
    QTest::keyClicks(path, f.home.path() + "/no such folder/map.png");
    Button* confirm = pane->footer()->confirmButton();
    test::click(*confirm, confirm->rect().center());
    for (int i = 0; i < 200 && !done.isReady(); ++i) {
        f.clock.advance(20);
        drainUiTasks();
    }
    // A failed export ends the future with an error, which sets it apart from the plain false of a
    // closed pane.
    ASSERT_TRUE(done.hasError());
    f.animate();
    EXPECT_EQ(f.top(), nullptr);
    EXPECT_TRUE(log.contains("exportMapAsPng: export failed: couldn't open"));
    ASSERT_EQ(f.errors.size(), 1u);
    EXPECT_TRUE(f.errors[0].startsWith(QStringLiteral("Export failed: couldn't open"))) << f.errors[0].toStdString();
}

} // namespace
} // namespace vel
