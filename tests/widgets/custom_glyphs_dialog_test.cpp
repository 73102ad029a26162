// The glyphs panel on a real document store, in a shown window: importing (aliases from file names, taken
// aliases numbered, formats), renaming with the store's refusals, the scale field (live while typing,
// clamped on commit), deletion (refused while a text uses the glyph) and the selection that follows it.
// None of it enters the history.

#include "widgets/custom_glyphs_dialog.h"

#include "core/debug_log.h"
#include "editor_shared/editor_core.h"
#include "editor_shared/editor_page_fixture.h"
#include "editor_shared/menu_lookup.h"
#include "editor_shared/overlays/settings_overlay.h"
#include "editor_shared/velloria_app.h"
#include "history/editor_document.h"
#include "pages/professional/widgets/blender_slots_list.h"
#include "platform/file_dialogs.h"
#include "provider/map_data_fixtures.h"
#include "rendering/canvas/ui_tasks.h"
#include "strale_ui/button.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/properties.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/strale_theme.h"
#include "widgets/canvas_settings_content.h"
#include "widgets/panel_layout.h"
#include "widgets/settings_frame.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

namespace vel {
namespace {

// Makes a PNG of one colour in memory. The result is binary and may contain zero bytes, so it must
// be handled by its length and not as a C string.
std::string pngBytes(QColor colour, QSize size = {8, 4})
{
    QImage image(size, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so it has to be filled before it is encoded.
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// The panel on a whole document, so that tests can look at both the glyphs in doc.map and the
// history in doc.engine. The document is declared before root and outlives the panel.
struct GlyphsFixture {
    EditorDocument doc;
    FakeFileDialogs files;
    QTemporaryDir dir;
    StraleApp root{test::makeTheme()};
    QWidget* page = new QWidget;
    CustomGlyphsPanel* panel = nullptr;

    // The given glyphs are added before the panel is made, so the panel starts with them and with
    // the first one selected. Their pictures alternate between blue and red.
    explicit GlyphsFixture(const std::vector<std::string>& aliases = {})
    {
        for (std::size_t i = 0; i < aliases.size(); ++i)
            doc.map.addGlyph(aliases[i], pngBytes(i % 2 ? Qt::red : Qt::blue), "png");
        root.setPage(page);
        panel = new CustomGlyphsPanel(doc.map, &files, page);
        test::showWindow(root, {500, 500});
        panel->setGeometry(10, 10, 320, 300);
        test::settle();
        root.activateWindow();
        (void)QTest::qWaitForWindowActive(&root);
    }
    // A file in the temporary folder, answered by the next file dialog.
    void offerFile(const QString& name, const std::string& bytes)
    {
        const QString path = dir.filePath(name);
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes.data(), static_cast<qint64>(bytes.size()));
        // Closed before the path is queued, so the panel reads a complete file.
        out.close();
        // Answers are used in the order they were offered, so a test can queue several files and
        // import them one by one.
        files.fileAnswers.push_back(path.toStdString());
    }
    // Replaces the field's text by real key presses through the window. With enter false the text
    // is left uncommitted, which is how the effect of typing alone is tested.
    void typeInto(TextField* field, const QString& typed, bool enter = true)
    {
        field->requestFocus();
        field->lineEdit()->selectAll();
        for (QChar c : typed)
            QTest::keyClick(root.windowHandle(), c.toLatin1());
        if (enter)
            QTest::keyClick(root.windowHandle(), Qt::Key_Return);
        test::settle();
    }
    // An empty string means that no glyph is selected.
    std::string selectedAlias() const
    {
        const GlyphPtr glyph = panel->selectedGlyph();
        return glyph ? glyph->alias : std::string();
    }
};

// The three files are queued up front and each click on the import button takes the next one.
// After every step the new glyph must be the last in the store and the selected one.
TEST(CustomGlyphsPanel, ImportTakesTheAliasFromTheFileNameNumbersTakenOnesAndSelectsEach)
{
    GlyphsFixture f;
    const std::string bytes = pngBytes(Qt::green);
    f.offerFile(QStringLiteral("Bus Stop.PNG"), bytes);
    f.offerFile(QStringLiteral("Bus Stop.PNG"), bytes);
    // The extension is not one of the known ones, so the format falls back to "png".
    f.offerFile(QStringLiteral("icon.tiff"), bytes);
    struct Step {
        std::string alias;
        std::string format;
    };
    // The same file name twice: the second import finds "bus_stop" taken and becomes "bus_stop_2".
    const Step steps[] = {{"bus_stop", "png"}, {"bus_stop_2", "png"}, {"icon", "png"}};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        test::click(*f.panel->importButton(), f.panel->importButton()->rect().center());
        test::settle();
        ASSERT_EQ(f.doc.map.glyphs.size(), i + 1);
        EXPECT_EQ(f.doc.map.glyphs[i]->alias, steps[i].alias);
        EXPECT_EQ(f.doc.map.glyphs[i]->format, steps[i].format);
        // The file's bytes are stored as they were read, without encoding the picture again.
        EXPECT_EQ(f.doc.map.glyphs[i]->bytes.bytes(), bytes);
        EXPECT_EQ(f.selectedAlias(), steps[i].alias);
        EXPECT_EQ(f.panel->aliasField()->text().toStdString(), steps[i].alias);
    }
    // The picker is asked for a file of any type.
    EXPECT_TRUE(f.files.lastExtensions.empty());
    // Importing leaves no event behind, so undo does not step through it.
    EXPECT_TRUE(f.doc.engine.events().empty());
}

// Three imports in a row against two queued answers: a path with no file, then a file of zero
// bytes, then no answer at all.
TEST(CustomGlyphsPanel, AFileThatCannotBeReadAddsNothingAndIsLogged)
{
    GlyphsFixture f;
    // The capture has to exist before the imports whose messages it is to hold.
    DebugLogCapture log;
    f.files.fileAnswers.push_back(f.dir.filePath(QStringLiteral("missing.png")).toStdString());
    f.offerFile(QStringLiteral("empty.svg"), {});
    f.panel->importGlyph();
    f.panel->importGlyph();
    // Cancelled.
    f.panel->importGlyph();
    EXPECT_TRUE(f.doc.map.glyphs.empty());
    // Checked up to the opening quote because the path after it lies in a temporary folder and
    // changes from run to run.
    EXPECT_TRUE(log.contains("CustomGlyphsDialog: failed to read glyph file '"));
    EXPECT_TRUE(log.contains("CustomGlyphsDialog: picker returned no bytes for 'empty.svg'."));
}

TEST(CustomGlyphsPanel, NamesAndFormatsComeFromTheFileName)
{
    // The last extension is dropped, letters become lower case, and a space, a dot or an "Ü" turns
    // into one underscore each, while a hyphen stays. ".hidden" has no extension to drop, since
    // its dot comes first. An empty name still gives a usable alias, "glyph".
    const std::pair<const char*, const char*> aliases[] = {
        {"Bus Stop.PNG", "bus_stop"}, {"a.b.svg", "a_b"},    {".hidden", "_hidden"},
        {"Ümlaut-1.png", "_mlaut-1"}, {".", "_"},            {"noext", "noext"},
        {"x.", "x"},                  {"", "glyph"},
    };
    for (const auto& [file, alias] : aliases)
        EXPECT_EQ(CustomGlyphsPanel::aliasFromFilename(QString::fromUtf8(file)).toStdString(), alias) << file;
    // Only the last extension counts, in lower case: "a.svg.txt" is a txt and not an svg. An
    // extension outside the known ones, or none, gives "png".
    const std::pair<const char*, const char*> formats[] = {
        {"a.SVG", "svg"}, {"a.jpeg", "jpeg"}, {"a.webp", "webp"}, {"a.gif", "gif"},
        {"a.bmp", "bmp"}, {"a.tiff", "png"},  {"noext", "png"},   {"a.svg.txt", "png"},
    };
    for (const auto& [file, format] : formats)
        EXPECT_EQ(CustomGlyphsPanel::formatFromFilename(QString::fromUtf8(file)), format) << file;
}

// A refused name leaves the store alone but keeps the typed text in the field beside the message,
// so it can be corrected. An empty one counts as giving up: the old alias returns and no error
// shows.
TEST(CustomGlyphsPanel, RenamingKeepsTheStoresRulesAndShowsRefusals)
{
    struct Case {
        const char* typed;
        std::string stored;
        QString shown;
        bool error;
    };
    const Case cases[] = {
        {"has space", "star", QStringLiteral("has space"), true},
        // Another glyph's alias in other letter case.
        {"MOON", "star", QStringLiteral("MOON"), true},
        {"  sun  ", "sun", QStringLiteral("sun"), false},
        // Empty: the alias comes back.
        {"   ", "star", QStringLiteral("star"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // A new fixture per case, so "star" is again the selected glyph and "moon" the one whose
        // alias is taken.
        GlyphsFixture f({"star", "moon"});
        ASSERT_EQ(f.selectedAlias(), "star");
        f.typeInto(f.panel->aliasField(), QString::fromLatin1(c.typed));
        EXPECT_EQ(f.doc.map.glyphs[0]->alias, c.stored);
        EXPECT_EQ(f.panel->aliasField()->text(), c.shown);
        EXPECT_EQ(f.panel->errorLabel()->isVisible(), c.error);
        if (c.error) {
            EXPECT_EQ(f.panel->errorLabel()->text(), QStringLiteral("Invalid or already used"));
        }
    }
}

TEST(CustomGlyphsPanel, ScaleFollowsTypingAndIsClampedOnCommit)
{
    GlyphsFixture f({"star"});
    EXPECT_EQ(f.panel->scaleField()->text(), QStringLiteral("100"));
    // A QPointer turns null when its object is deleted. A rebuilt list is therefore noticed even
    // if the new one happened to get the old address.
    const QPointer<BlenderSlotsList> rows = f.panel->slotsList();
    // Without Enter: 250 per cent must reach the glyph as 2.5 while the field is still being
    // edited.
    f.typeInto(f.panel->scaleField(), "250", false);
    EXPECT_EQ(f.doc.map.glyphs[0]->scale, 2.5);
    // A new scale keeps the list and its decoded pictures.
    EXPECT_EQ(f.panel->slotsList(), rows.data());

    struct Case {
        const char* typed;
        double stored;
        const char* shown;
    };
    // These run one after another on the same glyph. 1000 per cent is cut to 4.0 and 10 is raised
    // to 0.25; "abc" is refused and so leaves the 0.25 of the case before it. Changing the order
    // changes what "abc" must expect.
    const Case cases[] = {{"1000", 4.0, "400"}, {"10", 0.25, "25"}, {"abc", 0.25, "25"}, {"80", 0.8, "80"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        f.typeInto(f.panel->scaleField(), QString::fromLatin1(c.typed));
        EXPECT_DOUBLE_EQ(f.doc.map.glyphs[0]->scale, c.stored);
        EXPECT_EQ(f.panel->scaleField()->text(), QString::fromLatin1(c.shown));
    }
    // Neither the typing nor the commits may show up in the history.
    EXPECT_TRUE(f.doc.engine.events().empty());
}

TEST(CustomGlyphsPanel, AGlyphInUseCannotBeDeletedAndDeletingSelectsTheFirstLeft)
{
    GlyphsFixture f({"star", "moon", "sun"});
    // Copied into a station of its own, so that the subtitle can be set before it joins the map.
    auto st = std::make_shared<StationData>(*testing::station("st", {0, 0}, "A"));
    // The text says ":Moon:" while the alias is "moon", so letter case must not matter when
    // looking for uses.
    st->subtitle = "to :Moon: here";
    f.doc.map.addStation(st, f.doc.selection);
    test::settle();

    // Select moon by tapping its row.
    QWidget* moonRow = f.panel->slotsList()->rows()[1];
    test::click(*moonRow, moonRow->rect().center());
    test::settle();
    EXPECT_EQ(f.selectedAlias(), "moon");
    EXPECT_FALSE(f.panel->deleteButton()->isActive());
    // Called directly, past the inactive button: the panel itself has to refuse as well.
    f.panel->deleteSelected();
    EXPECT_EQ(f.doc.map.glyphs.size(), 3u);

    QWidget* sunRow = f.panel->slotsList()->rows()[2];
    test::click(*sunRow, sunRow->rect().center());
    test::settle();
    EXPECT_TRUE(f.panel->deleteButton()->isActive());
    // Gives sun a scale other than the default. After the deletion the field must show star's own
    // 100, so a leftover 300 would be noticed.
    f.typeInto(f.panel->scaleField(), "300");
    test::click(*f.panel->deleteButton(), f.panel->deleteButton()->rect().center());
    test::settle();
    ASSERT_EQ(f.doc.map.glyphs.size(), 2u);
    // The deleted glyph was the last of three, and the selection goes to the first one left, not
    // to its neighbour "moon".
    EXPECT_EQ(f.selectedAlias(), "star");
    EXPECT_EQ(f.panel->aliasField()->text(), QStringLiteral("star"));
    EXPECT_EQ(f.panel->scaleField()->text(), QStringLiteral("100"));
}

TEST(CustomGlyphsPanel, WithoutGlyphsOnlyTheEmptyListAndImportShow)
{
    GlyphsFixture f;
    ASSERT_TRUE(f.panel->slotsList()->emptyLabel());
    EXPECT_EQ(f.panel->slotsList()->emptyLabel()->text(), QStringLiteral("No glyph slots"));
    EXPECT_TRUE(f.panel->importButton()->isVisible());
    EXPECT_FALSE(f.panel->aliasField()->isVisible());
    EXPECT_FALSE(f.panel->scaleRow()->isVisible());
    // The hidden fields take up no room: the panel asks for the height of the list alone.
    EXPECT_EQ(f.panel->sizeHint().height(), BlenderSlotsList::kHeight);
}

TEST(CustomGlyphsPanel, ThumbnailsFitTheGlyphAndUndecodableOnesAreEmpty)
{
    GlyphData wide;
    wide.alias = "wide";
    wide.bytes = EmbeddedBytes(pngBytes(Qt::red, {40, 20}));
    // The picture of 40 by 20 is scaled to 22 by 11 and centred in the square, which leaves clear
    // bands above and below it.
    const QImage image = GlyphThumbnail::render(wide, 22, 1.0);
    ASSERT_EQ(image.size(), QSize(22, 22));
    // Contain: full width, half height, centred.
    EXPECT_EQ(QColor(image.pixel(11, 11)), QColor(Qt::red));
    // Row 2 lies in the upper band, which must be transparent and not filled with a colour.
    EXPECT_EQ(qAlpha(image.pixel(11, 2)), 0);

    GlyphData svg;
    svg.format = "svg";
    svg.bytes = EmbeddedBytes(std::string(
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10" fill="#00f"/></svg>)"));
    // The drawing is 10 by 10 and gets enlarged to the thumbnail, so the middle pixel has the fill
    // of its rectangle, #00f.
    EXPECT_EQ(QColor(GlyphThumbnail::render(svg, 22, 1.0).pixel(11, 11)), QColor(Qt::blue));

    DebugLogCapture log;
    GlyphData broken;
    broken.alias = "bad";
    broken.bytes = EmbeddedBytes(std::string("not an image"));
    // Bytes that cannot be decoded give a null image and a log line with the alias and the format.
    // A glyph without any bytes, checked last, gives a null image too.
    EXPECT_TRUE(GlyphThumbnail::render(broken, 22, 1.0).isNull());
    EXPECT_TRUE(log.contains("CustomGlyphsDialog: thumbnail decode failed for 'bad' (png): "));
    EXPECT_TRUE(GlyphThumbnail::render(GlyphData{}, 22, 1.0).isNull());
}

// On the running editor page: Edit > Canvas Settings shows the map's glyphs in a section of its own.
TEST(CustomGlyphsPanelPage, CanvasSettingsShowTheGlyphsSection)
{
    test::EditorPageFixture f;
    ASSERT_TRUE(f.showPastSplash({640, 300}));
    StraleApp& root = f.root;
    std::unique_ptr<VelloriaApp>& app = f.app;
    EditorCoreState* page = f.page();
    // Added before the settings are opened, so the section has both glyphs to show from the start.
    // "tram" comes first and is therefore the selected one.
    app->mapData().addGlyph("tram", pngBytes(QColor(0xD1, 0x49, 0x5B), {16, 16}), "png");
    app->mapData().addGlyph("ferry", pngBytes(QColor(0x3A, 0x78, 0xD4), {16, 16}), "png");

    // The menu is kept in a local because the action found in it is used through a pointer.
    const std::vector<AppMenuGroup> menu = page->buildMenuDefinition();
    const AppMenuAction* action = test::menuAction(menu, "Edit", "Canvas Settings");
    ASSERT_TRUE(action && action->onSelected);
    action->onSelected();
    PaneOverlay* overlay = page->canvasSettingsOverlay();
    // Waits up to two seconds for the overlay to be fully opaque. While it fades in, its colours
    // are mixed with what lies behind, and the pixel check at the end would fail.
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay->fade() >= 1.0; }, 2000));
    test::settle();
    auto* content = qobject_cast<CanvasSettingsContent*>(overlay->content());
    ASSERT_TRUE(content);
    CustomGlyphsPanel* panel = content->glyphsPanel();
    ASSERT_TRUE(panel);
    PanelSection* glyphs = nullptr;
    for (PanelSection* section : content->list()->sections())
        if (section->title() == QStringLiteral("Glyphs"))
            glyphs = section;
    ASSERT_TRUE(glyphs);
    // The glyphs must come after the other sections.
    EXPECT_EQ(glyphs, content->list()->sections().back());
    ASSERT_EQ(panel->slotsList()->rows().size(), 2u);
    EXPECT_EQ(panel->aliasField()->text(), QStringLiteral("tram"));

    // Scrolled down to the section: the whole panel shows, as tall as it asks.
    content->frame()->scrollTo(glyphs->mapTo(content->frame()->page(), QPoint()).y());
    test::settle();
    // The section must give the panel its full height; otherwise the rows at its bottom would be
    // cut off.
    EXPECT_GE(panel->height(), panel->sizeHint().height());
    EXPECT_TRUE(panel->scaleRow()->isVisible());
    const QImage shot = test::grabImage(root);
    shot.save(QStringLiteral("/tmp/h2_glyphs_panel.png"));
    // The first slot is selected: the primary colour fills its row.
    QWidget* first = panel->slotsList()->rows()[0];
    // The point is taken near the right end of the row, 10 pixels in and at half height, and
    // mapped to the root because the grab covers the root.
    const QPoint inShot = first->mapTo(&root, QPoint(first->width() - 10, first->height() / 2));
    const QColor primary = QColor::fromRgba(StraleTheme::of(panel).colourScheme()[ColourRole::primary]);
    // A difference of up to 6 is allowed, so that small deviations in drawing do not fail the
    // test.
    EXPECT_TRUE(test::near(shot.pixelColor(inShot), primary, 6)) << shot.pixelColor(inShot).name().toStdString();

    // The app is torn down first and the waiting tasks are run afterwards, so that none is left
    // over for a later test.
    app.reset();
    drainUiTasks();
}

} // namespace
} // namespace vel
