#pragma once

// A map canvas controller over a generated map, as the canvas benchmarks drive it: 1600 × 1000 view, the
// select tool, the fake clock. Station bounds measure labels, which lays text out: the GUI application
// exists first.

#include "history/editor_document.h"
#include "json/write.h"
#include "pages/map/canvas/state/map_canvas_state.h"
#include "platform/clock.h"
#include "provider/tool_state.h"
#include "support/map_generator.h"
#include "support/painter_documents.h"

namespace vel::bench {

struct GeneratedMapCanvas {
    bool app = (ensureGuiApplication(), true);
    FakeClock clock;
    EditorDocument document{clock};
    ToolStateProvider tools{MapTool::select};
    MapCanvasState state{document, tools, clock};

    explicit GeneratedMapCanvas(MapSize size)
    {
        document.hydrateFromJsonString(json::write(generateMapEnvelope(size)));
        state.setViewportSize({1600, 1000});
    }
};

} // namespace vel::bench
