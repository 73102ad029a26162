#pragma once

// The window header of the editor layouts until the layouts' own headers are built: the in-window menu
// bar (the top-level menu titles), the open file's title, which moves the window when dragged and
// maximises or restores it on a double click, and the window controls of the frameless window.

#include "editor_shared/chrome/in_app_menu_bar.h"
#include "strale_ui/kit_widget.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace vel {

class TextLabel;
class HeaderControl;

class EditorHeader : public KitWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 36;

    explicit EditorHeader(InAppMenuBar::MenuDefinition menuDefinition, QWidget* parent = nullptr);

    // The open file's name; "Untitled" when there is none.
    void setFileTitle(const std::optional<QString>& name);
    QString fileTitle() const;
    InAppMenuBar* menuBar() const { return menuBar_; }

    QSize sizeHint() const override;

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    InAppMenuBar* menuBar_;
    TextLabel* title_;
    std::vector<HeaderControl*> controls_;
};

} // namespace vel
