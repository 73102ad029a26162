#pragma once

// A panel that answers some keys itself before the editor's process-wide key handler sees them: the
// editor offers each key to the handlers on the focus chain first, and a key a handler takes never runs
// the editor's own binding (the explorer's Delete removes an open collection, not the canvas selection).

#include <QWidget>

class QKeyEvent;

namespace vel {

class PanelKeyHandler {
public:
    // True when the panel acted on the key.
    virtual bool offerPanelKey(QKeyEvent& event) = 0;

    // Offers the key to every handler from the focused widget outwards; true when one took it.
    static bool offerAlongFocusChain(QWidget* focus, QKeyEvent& event)
    {
        for (QWidget* w = focus; w; w = w->parentWidget())
            if (auto* handler = dynamic_cast<PanelKeyHandler*>(w); handler && handler->offerPanelKey(event))
                return true;
        return false;
    }

protected:
    ~PanelKeyHandler() = default;
};

} // namespace vel
