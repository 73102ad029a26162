#pragma once

// The program's routes: a path with optional ":name" parameters, matched in table order; no redirects.

#include "core/change_notifier.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace vel {

struct RouteMatch {
    QString pattern;
    std::map<QString, QString> parameters;
};

class AppRouter : public ChangeNotifier {
public:
    using PageBuilder = std::function<QWidget*(const RouteMatch& match)>;

    void addRoute(const QString& pattern, PageBuilder build);
    // The first route whose pattern matches the whole path.
    std::optional<RouteMatch> match(const QString& path) const;
    // How the last move changed the stack of locations.
    enum class Change { go, push, pop };

    // Moves to the path, replacing every location (notifies even when it does not match: no route shows a
    // page then).
    void go(const QString& path);
    // Puts the path over the current location, which is kept beneath it.
    void push(const QString& path);
    // Back to the location beneath; nothing happens when there is none.
    void pop();
    bool canPop() const { return stack_.size() > 1; }
    Change lastChange() const { return lastChange_; }
    const QString& location() const { return stack_.back(); }
    // A new page for the current location, or null when no route matches.
    QWidget* buildPage() const;
    std::vector<QString> patterns() const;

private:
    struct Route {
        QString pattern;
        PageBuilder build;
    };
    std::vector<Route> routes_;
    // Never empty: the current location last.
    std::vector<QString> stack_{QStringLiteral("/")};
    Change lastChange_ = Change::go;
};

} // namespace vel
