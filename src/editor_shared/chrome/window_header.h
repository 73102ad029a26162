#pragma once

// What the editor page asks of any layout's window header: the open file's title and the menu bar.

#include "strale_ui/kit_widget.h"

#include <QString>

#include <optional>

namespace vel {

class InAppMenuBar;

class WindowHeader : public KitWidget {
    Q_OBJECT
public:
    using KitWidget::KitWidget;

    // The open file's name; "Untitled" when there is none.
    virtual void setFileTitle(const std::optional<QString>& name) = 0;
    virtual QString fileTitle() const = 0;
    virtual InAppMenuBar* menuBar() const = 0;
};

} // namespace vel
