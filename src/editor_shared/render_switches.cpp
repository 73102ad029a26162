/*
 * Turns the page's switches into the canvas configuration, and sends probe messages to three
 * outputs. The configuration is a plain copy that keeps no link to the switches. A probe message
 * goes to the debug log and standard error before the file is tried, so trouble with the file
 * costs only the file's entry.
 */
#include "editor_shared/render_switches.h"

#include "core/debug_log.h"
#include "rendering/debug/render_probe.h"

#include <QDateTime>

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace vel {

MapCanvasConfig canvasConfigFor(const RenderSwitches& s, bool canvasDarkMode, bool canvasShowsWatermark)
{
    MapCanvasConfig c;
    c.debugLock30Fps = s.debugLock30Fps;
    c.drawArcSegments = s.debugShowArcSegments;
    c.drawStraightSegments = s.debugShowStraightSegments;
    c.drawStations = s.debugShowStations;
    c.v2StrictOnly = s.debugV2StrictOnly;
    c.showTileBoundaries = s.debugShowTileBoundaries;
    c.showSnapPoints = s.debugShowSnapPoints;
    c.showSnapKind = s.debugShowSnapKind;
    c.showEndGuides = s.debugShowEndGuides;
    c.showQtTileBorders = s.debugShowQtTileBorders;
    c.pauseTileOccluder = s.debugPauseTileOccluder;
    c.disableAntiAliasing = s.debugDisableAntiAliasingV2;
    c.v2RenderScale = s.renderScale;
    c.v2DrawLinesPass = s.debugV2PassLines;
    c.v2DrawStationUnderlayPass = s.debugV2PassStationUnderlay;
    c.v2DrawStationTopPass = s.debugV2PassStationTop;
    c.v2DrawSelectionPass = s.debugV2PassSelectionTop;
    c.canvasDarkMode = canvasDarkMode;
    c.showGrid = s.debugEnableGridRendering;
    c.showWatermark = canvasShowsWatermark;
    return c;
}

void probeLog(std::string_view message, std::string_view path)
{
    debugLog(message);
    // The newline is part of the line here because both standard error and the file entry reuse
    // it; the debug log got the bare message.
    std::string line = "[render-probe] ";
    line.append(message);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);

    const std::string file(path);
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    std::string entry = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toStdString();
    entry.push_back(' ');
    entry.append(line);
    const char* data = entry.data();
    std::size_t left = entry.size();
    // A write may take fewer bytes than it was given: with 60 left and 40 written, data moves on
    // by 40 and the loop runs again for the last 20.
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        // A signal came before anything was written, so the same bytes are tried again.
        if (written < 0 && errno == EINTR)
            continue;
        // Zero or another error ends the loop, which could otherwise spin forever; the descriptor
        // is still closed below.
        if (written <= 0)
            break;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    ::close(fd);
}

void stopConsoleProbe() { RenderDebugProbe::instance().setEnabled(false); }

} // namespace vel
