#pragma once

// Where the program's network requests go: the backend (completions, live sessions, shared maps,
// notices, live sockets), the sign-in server, the release server (latest-release lookups, build downloads
// and the Info menu's pages) and the server of the app-version manifest. Each is an origin; the build
// sets the defaults, and tests hand in their own loopback server's.

#include <QString>

#include <string>

namespace vel {

struct Endpoints {
    QString backend;
    QString authServer;
    QString release;
    QString manifest;
    // The web-font CSS2 service the SVG and PDF exports fetch faces from.
    QString fonts;
    // The loopback port the sign-in's browser is sent back to: the redirect the sign-in server knows.
    int signInPort = kSignInPort;

    static constexpr int kSignInPort = 8952;

    // The origins this build was configured with.
    static Endpoints defaults();
    // Every origin set to one server, the sign-in's redirect to any free port (tests).
    static Endpoints allAt(const QString& origin) { return {origin, origin, origin, origin, origin, 0}; }

    // The base of the backend's HTTP requests: its origin and "/api".
    QString backendApiBase() const { return backend + QStringLiteral("/api"); }

    friend bool operator==(const Endpoints&, const Endpoints&) = default;
};

// An origin requests may go to: https, or http only to a loopback host (127.0.0.0/8, ::1, "localhost"),
// written as scheme, host and optional port and nothing else. Access tokens travel in these requests, so
// an origin that could send them in clear or that smuggles user info or a path is refused.
bool isAcceptedOrigin(const QString& origin);
// The error text of a refused origin.
std::string refusedOriginMessage(const QString& origin);

// One path segment, every reserved character percent-encoded ("a/b?c" → "a%2Fb%3Fc").
QString encodePathSegment(const QString& segment);
// The text with every occurrence of the token, as it is and as a path segment, replaced by "<token>": for
// log lines about links whose token grants access.
std::string withoutToken(std::string text, const QString& token);

} // namespace vel
