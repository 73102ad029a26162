#pragma once

// The open and save dialogs for map files, behind an interface so the editor's file flows run in tests
// without a native dialog.

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace vel {

class FileDialogs {
public:
    virtual ~FileDialogs() = default;

    // One ".vel" file to open; nullopt when the dialog was cancelled.
    virtual std::optional<std::string> chooseMapToOpen() = 0;
    // Where to write a ".vel" file. The dialog asks before an existing file is replaced; a name typed
    // without an extension gets ".vel" (see withMapSuffix), so Open's filter shows the file later.
    // nullopt when cancelled.
    virtual std::optional<std::string> chooseMapSaveLocation(const std::string& title, const std::string& suggestedName) = 0;
    // One file with one of the extensions (without dots; none: any file) to read, such as a font to embed; nullopt when
    // cancelled.
    virtual std::optional<std::string> chooseFileToOpen(const std::string& title, const std::vector<std::string>& extensions) = 0;
    // Any number of files with one of the extensions (without dots; none: any file), such as images to
    // attach; empty when cancelled. Throws std::runtime_error when the dialog cannot be shown.
    virtual std::vector<std::string> chooseFilesToOpen(const std::string& title, const std::vector<std::string>& extensions) = 0;
    // Where to write an exported file: limited to the extensions (without dots), proposing the file name in
    // the folder (none: the dialog's choice). The dialog writes nothing; nullopt when cancelled.
    virtual std::optional<std::string> chooseExportSaveLocation(const std::string& title,
                                                                const std::vector<std::string>& extensions,
                                                                const std::string& suggestedName,
                                                                const std::optional<std::string>& folder) = 0;
};

// The path with ".vel" added when its file name has no extension of its own, as the save dialog does.
std::string withMapSuffix(const std::string& path);

// Answers from queues (empty queue: cancelled) and remembers what it was asked.
class FakeFileDialogs : public FileDialogs {
public:
    std::optional<std::string> chooseMapToOpen() override;
    std::optional<std::string> chooseMapSaveLocation(const std::string& title, const std::string& suggestedName) override;
    std::optional<std::string> chooseFileToOpen(const std::string& title, const std::vector<std::string>& extensions) override;
    std::vector<std::string> chooseFilesToOpen(const std::string& title, const std::vector<std::string>& extensions) override;
    std::optional<std::string> chooseExportSaveLocation(const std::string& title, const std::vector<std::string>& extensions,
                                                        const std::string& suggestedName,
                                                        const std::optional<std::string>& folder) override;

    // What the last export save dialog was asked, and its answers.
    struct ExportSaveRequest {
        std::string title;
        std::vector<std::string> extensions;
        std::string suggestedName;
        std::optional<std::string> folder;
    };
    std::vector<ExportSaveRequest> exportSaveRequests;
    std::deque<std::optional<std::string>> exportSaveAnswers;
    std::deque<std::optional<std::string>> openAnswers;
    std::deque<std::optional<std::string>> fileAnswers;
    std::vector<std::string> lastExtensions;
    // Answers of the several-files dialog; with failFilesDialog set it throws instead.
    std::deque<std::vector<std::string>> filesAnswers;
    bool failFilesDialog = false;
    std::deque<std::optional<std::string>> saveAnswers;
    int openCount = 0;
    int saveCount = 0;
    std::string lastSaveTitle;
    std::string lastSuggestedName;
};

} // namespace vel
