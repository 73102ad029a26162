#include "platform/ui/qt_file_dialogs.h"

#include <QFileDialog>

namespace vel {

namespace {

const QString kMapFilter = QStringLiteral("Velloria map (*.vel)");

std::optional<std::string> chosen(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    return path.toStdString();
}

} // namespace

std::optional<std::string> QtFileDialogs::chooseMapToOpen()
{
    return chosen(QFileDialog::getOpenFileName(parent_, QString(), QString(), kMapFilter));
}

std::optional<std::string> QtFileDialogs::chooseMapSaveLocation(const std::string& title, const std::string& suggestedName)
{
    // QFileDialog asks before replacing an existing file.
    return chosen(QFileDialog::getSaveFileName(parent_, QString::fromStdString(title), QString::fromStdString(suggestedName),
                                               kMapFilter));
}

std::optional<std::string> QtFileDialogs::chooseFileToOpen(const std::string& title, const std::vector<std::string>& extensions)
{
    QStringList patterns;
    for (const std::string& extension : extensions)
        patterns << QStringLiteral("*.") + QString::fromStdString(extension);
    // No extensions: any file.
    const QString filter = patterns.isEmpty() ? QString() : QStringLiteral("(%1)").arg(patterns.join(QLatin1Char(' ')));
    return chosen(QFileDialog::getOpenFileName(parent_, QString::fromStdString(title), QString(), filter));
}

} // namespace vel
