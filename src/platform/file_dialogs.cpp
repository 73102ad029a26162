#include "platform/file_dialogs.h"

namespace vel {

namespace {

std::optional<std::string> next(std::deque<std::optional<std::string>>& answers)
{
    if (answers.empty())
        return std::nullopt;
    std::optional<std::string> answer = std::move(answers.front());
    answers.pop_front();
    return answer;
}

} // namespace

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
    return next(saveAnswers);
}

std::optional<std::string> FakeFileDialogs::chooseFileToOpen(const std::string&, const std::vector<std::string>& extensions)
{
    lastExtensions = extensions;
    return next(fileAnswers);
}

} // namespace vel
