#pragma once

#include "platform/file_dialogs.h"

class QFileDialog;
class QWidget;

namespace vel {

// The save dialog for a map, not yet shown: filtered to "*.vel", ".vel" added to a bare name.
QFileDialog* makeMapSaveDialog(QWidget* parent, const std::string& title, const std::string& suggestedName);

// The platform's own dialogs (QFileDialog), filtered to "*.vel".
class QtFileDialogs : public FileDialogs {
public:
    explicit QtFileDialogs(QWidget* parent = nullptr) : parent_(parent) {}

    std::optional<std::string> chooseMapToOpen() override;
    std::optional<std::string> chooseMapSaveLocation(const std::string& title, const std::string& suggestedName) override;
    std::optional<std::string> chooseFileToOpen(const std::string& title, const std::vector<std::string>& extensions) override;
    std::vector<std::string> chooseFilesToOpen(const std::string& title, const std::vector<std::string>& extensions) override;
    std::optional<std::string> chooseExportSaveLocation(const std::string& title, const std::vector<std::string>& extensions,
                                                        const std::string& suggestedName,
                                                        const std::optional<std::string>& folder) override;

private:
    QWidget* parent_;
};

} // namespace vel
