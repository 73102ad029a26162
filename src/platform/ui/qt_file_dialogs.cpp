/*
 * Asks the user for files through QFileDialog and returns the choices as standard strings. Each
 * method blocks until its dialog is closed. Single choices pass through chosen(), which turns a
 * cancelled dialog into an empty optional, while the multiple choice returns an empty vector.
 * Saving a map uses a dialog built by hand, because it needs a default suffix.
 */
#include "platform/ui/qt_file_dialogs.h"

#include <QDir>
#include <QFileDialog>

namespace vel {

namespace {

const QString kMapFilter = QStringLiteral("Velloria map (*.vel)");

std::optional<std::string> chosen(const QString& path)
{
    // QFileDialog reports a cancelled dialog as an empty path.
    if (path.isEmpty())
        return std::nullopt;
    return path.toStdString();
}

// "(*.png *.jpg)"; no extensions: any file.
QString extensionFilter(const std::vector<std::string>& extensions)
{
    // Extensions are expected without the dot, which is added here: "png" gives "*.png".
    QStringList patterns;
    for (const std::string& extension : extensions)
        patterns << QStringLiteral("*.") + QString::fromStdString(extension);
    return patterns.isEmpty() ? QString() : QStringLiteral("(%1)").arg(patterns.join(QLatin1Char(' ')));
}

} // namespace

std::optional<std::string> QtFileDialogs::chooseMapToOpen()
{
    return chosen(QFileDialog::getOpenFileName(parent_, QString(), QString(), kMapFilter));
}

QFileDialog* makeMapSaveDialog(QWidget* parent, const std::string& title, const std::string& suggestedName)
{
    auto* dialog = new QFileDialog(parent, QString::fromStdString(title), QString::fromStdString(suggestedName), kMapFilter);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile accepts a name that does not exist yet, as a new map needs.
    dialog->setFileMode(QFileDialog::AnyFile);
    // "mymap" becomes "mymap.vel" before the dialog checks for a file to replace.
    dialog->setDefaultSuffix(QStringLiteral("vel"));
    // The caller owns the dialog; a parent, if given, would also delete it along with itself.
    return dialog;
}

std::optional<std::string> QtFileDialogs::chooseMapSaveLocation(const std::string& title, const std::string& suggestedName)
{
    // The dialog asks before replacing an existing file.
    QFileDialog* dialog = makeMapSaveDialog(parent_, title, suggestedName);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    // Read before the dialog is deleted, and only after acceptance, since a cancelled dialog may
    // still hold a selection such as the suggested name.
    const QStringList files = accepted ? dialog->selectedFiles() : QStringList();
    delete dialog;
    return chosen(files.isEmpty() ? QString() : files.first());
}

std::optional<std::string> QtFileDialogs::chooseFileToOpen(const std::string& title, const std::vector<std::string>& extensions)
{
    return chosen(QFileDialog::getOpenFileName(parent_, QString::fromStdString(title), QString(), extensionFilter(extensions)));
}

std::vector<std::string> QtFileDialogs::chooseFilesToOpen(const std::string& title, const std::vector<std::string>& extensions)
{
    std::vector<std::string> paths;
    for (const QString& path :
         QFileDialog::getOpenFileNames(parent_, QString::fromStdString(title), QString(), extensionFilter(extensions)))
        paths.push_back(path.toStdString());
    return paths;
}

std::optional<std::string> QtFileDialogs::chooseExportSaveLocation(const std::string& title,
                                                                   const std::vector<std::string>& extensions,
                                                                   const std::string& suggestedName,
                                                                   const std::optional<std::string>& folder)
{
    const QString filter = extensionFilter(extensions);
    const QString name = QString::fromStdString(suggestedName);
    // Folder "/tmp/out" and name "a.png" start the dialog at "/tmp/out/a.png". filePath() only
    // joins the two and does not check that the folder exists.
    const QString start = folder ? QDir(QString::fromStdString(*folder)).filePath(name) : name;
    return chosen(QFileDialog::getSaveFileName(parent_, QString::fromStdString(title), start, filter));
}

} // namespace vel
