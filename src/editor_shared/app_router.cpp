/*
 * Keeps a table of page builders and a stack of locations, and turns the top location into a page
 * on request. go(), push() and pop() update the stack and the kind of change before they notify,
 * so a listener that reads either one sees the new state.
 */
#include "editor_shared/app_router.h"

#include <QStringList>

namespace vel {

void AppRouter::addRoute(const QString& pattern, PageBuilder build) { routes_.push_back({pattern, std::move(build)}); }

std::optional<RouteMatch> AppRouter::match(const QString& path) const
{
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const Route& route : routes_) {
        const QStringList pattern = route.pattern.split(QLatin1Char('/'));
        // A parameter stands for exactly one part: "/a/:id" matches "/a/7" with id = 7, but not
        // "/a/7/", which splits into a fourth, empty part.
        if (pattern.size() != parts.size())
            continue;
        RouteMatch result{route.pattern, {}};
        bool matches = true;
        for (qsizetype i = 0; i < pattern.size() && matches; ++i) {
            if (pattern[i].startsWith(QLatin1Char(':'))) {
                if (parts[i].isEmpty())
                    matches = false;
                else
                    result.parameters[pattern[i].mid(1)] = parts[i];
            } else {
                matches = pattern[i] == parts[i];
            }
        }
        if (matches)
            return result;
    }
    return std::nullopt;
}

void AppRouter::go(const QString& path)
{
    stack_.assign(1, path);
    lastChange_ = Change::go;
    notifyListeners();
}

void AppRouter::push(const QString& path)
{
    stack_.push_back(path);
    lastChange_ = Change::push;
    notifyListeners();
}

void AppRouter::pop()
{
    if (!canPop())
        return;
    stack_.pop_back();
    lastChange_ = Change::pop;
    notifyListeners();
}

QWidget* AppRouter::buildPage() const
{
    const std::optional<RouteMatch> found = match(location());
    if (!found)
        return nullptr;
    // The match carries only the pattern text, so the builder is looked up by it. If two routes
    // share a pattern, the earlier one is both matched and built.
    for (const Route& route : routes_) {
        if (route.pattern == found->pattern)
            return route.build(*found);
    }
    return nullptr;
}

std::vector<QString> AppRouter::patterns() const
{
    std::vector<QString> result;
    for (const Route& route : routes_)
        result.push_back(route.pattern);
    return result;
}

} // namespace vel
