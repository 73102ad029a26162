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
    // Moves to the path (notifies even when it does not match: no route shows a page then).
    void go(const QString& path);
    const QString& location() const { return location_; }
    // A new page for the current location, or null when no route matches.
    QWidget* buildPage() const;
    std::vector<QString> patterns() const;

private:
    struct Route {
        QString pattern;
        PageBuilder build;
    };
    std::vector<Route> routes_;
    QString location_ = QStringLiteral("/");
};

} // namespace vel
