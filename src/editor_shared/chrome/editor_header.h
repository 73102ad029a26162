#pragma once

// The window header of the start layout until its own header is built: the in-window menu bar (the
// top-level menu titles), the open file's title, which moves the window when dragged and maximises or
// restores it on a double click, and the caption buttons scaled to the bar.

#include "editor_shared/chrome/in_app_menu_bar.h"
#include "editor_shared/chrome/window_header.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace vel {

class TextLabel;
class WindowControls;
class WindowHost;

class EditorHeader : public WindowHeader {
    Q_OBJECT
public:
    static constexpr int kHeight = 36;

    EditorHeader(InAppMenuBar::MenuDefinition menuDefinition, WindowHost& window,
                 std::vector<ChangeNotifier*> menuSources = {}, QWidget* parent = nullptr);

    void setFileTitle(const std::optional<QString>& name) override;
    QString fileTitle() const override;
    InAppMenuBar* menuBar() const override { return menuBar_; }
    WindowControls* windowControls() const { return controls_; }

    QSize sizeHint() const override;

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    WindowHost& window_;
    InAppMenuBar* menuBar_;
    TextLabel* title_;
    WindowControls* controls_;
};

} // namespace vel
