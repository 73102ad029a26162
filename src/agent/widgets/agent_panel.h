#pragma once

// The assistant's compact chat panel: the active thread of the controller, a field to send text, a stop
// button while a turn runs and a button that deletes the thread. It floats over the canvas of the standard
// layout and fills the professional layout's "agent" window.

#include "core/change_notifier.h"
#include "strale_ui/kit_widget.h"

#include <memory>

namespace vel {

class AgentController;
class AgentMessageList;
class Button;
class OncePerFrame;
class TextField;
class TextLabel;

class AgentPanel : public KitWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 360;
    static constexpr int kHeight = 460;
    static constexpr int kInset = 8;

    explicit AgentPanel(AgentController& controller, QWidget* parent = nullptr);
    ~AgentPanel() override;

    AgentMessageList& list() const { return *list_; }
    TextField& input() const { return *input_; }
    Button& clearButton() const { return *clear_; }
    Button& sendButton() const { return *send_; }
    Button& stopButton() const { return *stop_; }

    QSize sizeHint() const override { return {kWidth, kHeight}; }

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;

private:
    void send();
    // Takes the controller's state in, once per frame however often it notified.
    void refresh();

    AgentController& controller_;
    Subscription subscription_;
    TextLabel* title_ = nullptr;
    Button* clear_ = nullptr;
    AgentMessageList* list_ = nullptr;
    TextField* input_ = nullptr;
    Button* send_ = nullptr;
    Button* stop_ = nullptr;
    std::unique_ptr<OncePerFrame> refreshLater_;
};

} // namespace vel
