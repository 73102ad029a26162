// Save As gives a ".vel" file however the name is typed, so Open's "*.vel" filter shows it afterwards.

#include "platform/file_dialogs.h"
#include "platform/ui/qt_file_dialogs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace vel {
namespace {

TEST(MapSaveSuffix, ABareNameGetsTheMapExtension)
{
    const struct {
        const char* typed;
        const char* saved;
    } cases[] = {
        {"/maps/mymap", "/maps/mymap.vel"},
        {"mymap", "mymap.vel"},
        {"/maps/mymap.vel", "/maps/mymap.vel"},
        {"/maps/mymap.json", "/maps/mymap.json"}, // an extension of its own is kept, as the dialog does
        {"/maps/mymap.", "/maps/mymap.vel"},
        {"/maps/.hidden", "/maps/.hidden.vel"},
        {"/maps.d/mymap", "/maps.d/mymap.vel"}, // a dot in a folder is not the file's extension
    };
    for (const auto& c : cases)
        EXPECT_EQ(withMapSuffix(c.typed), c.saved) << c.typed;

    FakeFileDialogs fake;
    fake.saveAnswers.push_back("/maps/mymap");
    EXPECT_EQ(fake.chooseMapSaveLocation("Save", "Untitled.vel"), "/maps/mymap.vel");
}

TEST(MapSaveSuffix, TheSaveDialogAddsTheExtensionToATypedName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::unique_ptr<QFileDialog> dialog(makeMapSaveDialog(nullptr, "Save map", dir.filePath("Untitled.vel").toStdString()));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->selectAll();
    QTest::keyClicks(name, "mymap");
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    ASSERT_EQ(dialog->selectedFiles().size(), 1);
    EXPECT_EQ(dialog->selectedFiles().first().toStdString(), QDir(dir.path()).filePath("mymap.vel").toStdString());
}

} // namespace
} // namespace vel
