// The embedded-fonts dialog against a real document: importing a picked file (its name and format from the
// file name; cancelled and unreadable picks add nothing), fonts in use that cannot be deleted, renaming
// trimmed, and the dialog opened from the canvas settings' font row.

#include "widgets/custom_fonts_dialog.h"

#include "platform/file_dialogs.h"
#include "provider/canvas_state.h"
#include "provider/map_data_state.h"
#include "strale_ui/button.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/overlay.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"
#include "widgets/canvas_settings_content.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace vel {
namespace {

// Just the last extension goes, whatever its letter case. A dot at the very start does not begin
// an extension, so ".ttf" keeps its whole name instead of becoming empty.
TEST(CustomFontsDialog, TheNameIsTheFileNameWithoutItsLastExtension)
{
    struct Case {
        const char* file;
        const char* name;
    };
    for (const Case c : {Case{"My Font.Regular.OTF", "My Font.Regular"}, Case{".ttf", ".ttf"}, Case{"Plain", "Plain"},
                         Case{"a.ttf", "a"}}) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(CustomFontsDialog::nameFromFilename(QString::fromUtf8(c.file)), QString::fromUtf8(c.name));
    }
}

// The dialog on a document, a canvas state and scripted file dialogs. These are declared before
// root and so outlive the window and the dialog in it.
struct DialogFixture {
    // The test's font files hold no real font; any family counts as known.
    CanvasStateProvider canvas{[](const std::string&) { return true; }};
    MapDataProvider mapData;
    // Stands in for the system's file picker: the answers are queued in fileAnswers before an
    // import asks for one.
    FakeFileDialogs files;
    StraleApp root{test::makeTheme()};
    QWidget* page = new QWidget;
    CustomFontsDialog* dialog = nullptr;
    QTemporaryDir dir;
    int closes = 0;

    // The window is already showing when the dialog is made, so the dialog needs its own show()
    // before it can be measured and placed.
    DialogFixture()
    {
        root.setPage(page);
        test::showWindow(root, {600, 600});
        dialog = new CustomFontsDialog(mapData, canvas, files, [this] { ++closes; }, page);
        dialog->show();
        place();
    }
    // Fits the dialog to its content; call it after anything that changes the rows. The first
    // settle() lets pending updates finish so that sizeHint() is current, the second lays the rows
    // out at the new height.
    void place()
    {
        test::settle();
        dialog->setGeometry(0, 0, CustomFontsDialog::kWidth, dialog->sizeHint().height());
        test::settle();
    }
    // Returns the full path. The file is closed when out goes out of scope, so the bytes are on
    // disk before the caller uses the path. EXPECT_TRUE is used because ASSERT_TRUE cannot stand
    // in a function that returns a value.
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path;
    }
    // Runs one import with the given pick, where no path means that the user cancelled. The answer
    // has to be queued first, because importFont() asks for it.
    void importPath(const std::optional<QString>& path)
    {
        files.fileAnswers.push_back(path ? std::optional<std::string>(path->toStdString()) : std::nullopt);
        dialog->importFont();
        place();
    }
};

// The three fruitless picks are a cancelled dialog, a path with no file behind it and a file of
// zero bytes. They run before the good one, so the list must still be empty when that is imported.
TEST(CustomFontsDialog, ImportsAPickedFileAndNothingForCancelledOrUnreadablePicks)
{
    DialogFixture f;
    EXPECT_TRUE(f.dialog->emptyNotice()->isVisible());
    EXPECT_EQ(f.dialog->emptyNotice()->text(), "No custom fonts imported yet.");

    f.importPath(std::nullopt);
    f.importPath(f.dir.filePath("missing.ttf"));
    f.importPath(f.writeFile("empty.ttf", {}));
    EXPECT_TRUE(f.mapData.customFonts.empty());

    f.importPath(f.writeFile("My Font.Regular.OTF", QByteArray("not really a font")));
    // The extensions are handed to the picker without a dot.
    EXPECT_EQ(f.files.lastExtensions, (std::vector<std::string>{"ttf", "otf"}));
    ASSERT_EQ(f.mapData.customFonts.size(), 1u);
    EXPECT_EQ(f.mapData.customFonts[0]->name, "My Font.Regular");
    // The format comes from the extension in lower case: ".OTF" gives "otf". The content plays no
    // part, as these bytes are no font.
    EXPECT_EQ(f.mapData.customFonts[0]->format, "otf");
    EXPECT_FALSE(f.dialog->emptyNotice()->isVisible());
    ASSERT_EQ(f.dialog->rows().size(), 1u);
    EXPECT_EQ(f.dialog->rows()[0]->nameLabel()->text(), "My Font.Regular");
    // Once the import is over the dialog must be ready for the next one.
    EXPECT_FALSE(f.dialog->importing());
    EXPECT_TRUE(f.dialog->importButton()->isActive());
}

TEST(CustomFontsDialog, AFontInUseCannotBeDeletedAndRenamesAreTrimmed)
{
    DialogFixture f;
    f.importPath(f.writeFile("A.ttf", QByteArray("a")));
    f.importPath(f.writeFile("B.ttf", QByteArray("b")));
    ASSERT_EQ(f.dialog->rows().size(), 2u);
    // A copy of the id, so it stays good for the comparison at the end, when the list of fonts has
    // changed.
    const std::string a = f.mapData.customFonts[0]->id;

    // The station labels use A: "In use", no delete.
    f.canvas.setStationLabelFontFamily(a);
    f.place();
    CustomFontRow* rowA = f.dialog->rows()[0];
    EXPECT_TRUE(rowA->inUse());
    EXPECT_FALSE(rowA->deleteButton()->isActive());
    // The click on the inactive button must change nothing: both fonts are still there.
    test::click(*rowA->deleteButton(), rowA->deleteButton()->rect().center());
    EXPECT_EQ(f.mapData.customFonts.size(), 2u);
    // Another family frees A, and the same row must offer its delete button again.
    f.canvas.setStationLabelFontFamily("Inter");
    f.place();
    EXPECT_TRUE(rowA->deleteButton()->isActive());

    // Renaming keeps the row (and its state) while the document changes under it.
    rowA->startRename();
    // The row now holds a text field, so the dialog is measured and laid out anew.
    f.place();
    ASSERT_TRUE(rowA->renameField());
    EXPECT_TRUE(rowA->renaming());
    rowA->renameField()->setText(QStringLiteral("  Station Sans  "));
    rowA->commitRename();
    EXPECT_EQ(f.mapData.customFonts[0]->name, "Station Sans");
    // The very same row object must still be there. A rebuild on every change of the document
    // would throw away a rename in progress.
    EXPECT_EQ(f.dialog->rows()[0], rowA);
    rowA->startRename();
    // Nothing is left of this text after trimming. The rename ends and the earlier name stays, so
    // a font cannot lose its name this way.
    rowA->renameField()->setText(QStringLiteral("   "));
    rowA->commitRename();
    EXPECT_FALSE(rowA->renaming());
    EXPECT_EQ(f.mapData.customFonts[0]->name, "Station Sans");

    // B goes; A stays.
    CustomFontRow* rowB = f.dialog->rows()[1];
    // No label uses B, so its button works. Checking the remaining id as well as the count shows
    // that the right font went.
    test::click(*rowB->deleteButton(), rowB->deleteButton()->rect().center());
    f.place();
    ASSERT_EQ(f.mapData.customFonts.size(), 1u);
    EXPECT_EQ(f.mapData.customFonts[0]->id, a);
    EXPECT_EQ(f.dialog->rows().size(), 1u);
}

TEST(CustomFontsDialog, TheCanvasSettingsFontRowOpensIt)
{
    CanvasStateProvider canvas;
    MapDataProvider mapData;
    FakeFileDialogs files;
    StraleApp root{test::makeTheme()};
    auto* page = new QWidget;
    root.setPage(page);
    // The file dialogs are the optional last argument; passing them is what gives the font row its
    // button.
    auto* content = new CanvasSettingsContent(canvas, mapData, page, &files);
    test::showWindow(root, {1000, 700});
    content->setGeometry(0, 0, 450, 600);
    test::settle();
    QWidget* button = content->manageFontsButton();
    ASSERT_TRUE(button);
    ASSERT_TRUE(button->isVisible());
    test::click(*button, button->rect().center());
    // Gives the dialog's route time to open before it is looked up.
    QTest::qWait(200);
    DialogRoute* route = DialogRoute::topOf(page);
    ASSERT_TRUE(route);
    auto* dialog = route->findChild<CustomFontsDialog*>();
    ASSERT_TRUE(dialog);
    const QImage grab = test::grabImage(root);
    // QImage::save() does not create folders. The picture is there to be looked at; no check reads
    // it.
    QDir().mkpath(QStringLiteral("/tmp/velloria-grabs"));
    grab.save(QStringLiteral("/tmp/velloria-grabs/custom_fonts_dialog.png"));
    // Without file dialogs there is no button.
    auto* plain = new CanvasSettingsContent(canvas, mapData, page);
    EXPECT_FALSE(plain->manageFontsButton());
}

} // namespace
} // namespace vel
