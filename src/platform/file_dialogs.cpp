#include "platform/file_dialogs.h"

#include <stdexcept>

namespace vel {

namespace {

// Uses up one answer per call. A queued nullopt and an empty queue both read as cancelled.
std::optional<std::string> next(std::deque<std::optional<std::string>>& answers)
{
    if (answers.empty())
        return std::nullopt;
    std::optional<std::string> answer = std::move(answers.front());
    answers.pop_front();
    return answer;
}

} // namespace

std::string withMapSuffix(const std::string& path)
{
    // Only the last path component is searched for a dot: "/a.b/map" has no extension and becomes
    // "/a.b/map.vel".
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    // A leading dot names a hidden file, not an extension.
    if (dot != std::string::npos && dot > 0 && dot + 1 < name.size())
        return path;
    // An empty path or one ending in a slash has no name to extend, and back() below needs at
    // least one character.
    if (name.empty())
        return path;
    // A trailing dot is reused: "plan." and "plan" both become "plan.vel", while ".plan" becomes
    // ".plan.vel".
    return path + (name.back() == '.' ? "vel" : ".vel");
}

std::optional<std::string> FakeFileDialogs::chooseMapToOpen()
{
    ++openCount;
    return next(openAnswers);
}

std::optional<std::string> FakeFileDialogs::chooseMapSaveLocation(const std::string& title, const std::string& suggestedName)
{
    ++saveCount;
    lastSaveTitle = title;
    lastSuggestedName = suggestedName;
    std::optional<std::string> answer = next(saveAnswers);
    if (answer)
        answer = withMapSuffix(*answer);
    return answer;
}

std::optional<std::string> FakeFileDialogs::chooseFileToOpen(const std::string&, const std::vector<std::string>& extensions)
{
    lastExtensions = extensions;
    return next(fileAnswers);
}

std::vector<std::string> FakeFileDialogs::chooseFilesToOpen(const std::string&, const std::vector<std::string>& extensions)
{
    lastExtensions = extensions;
    // Thrown before an answer is taken, so the queued ones remain for the next call.
    if (failFilesDialog)
        throw std::runtime_error("the dialog could not be shown");
    if (filesAnswers.empty())
        return {};
    std::vector<std::string> answer = std::move(filesAnswers.front());
    filesAnswers.pop_front();
    return answer;
}

std::optional<std::string> FakeFileDialogs::chooseExportSaveLocation(const std::string& title,
                                                                     const std::vector<std::string>& extensions,
                                                                     const std::string& suggestedName,
                                                                     const std::optional<std::string>& folder)
{
    exportSaveRequests.push_back({title, extensions, suggestedName, folder});
    return next(exportSaveAnswers);
}

} // namespace vel
