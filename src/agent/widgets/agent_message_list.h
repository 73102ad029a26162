#pragma once

// The chat of the assistant's compact panel: bubbles and tool rows painted from laid-out texts that are
// kept per message, so that a streamed piece lays out only the bubble it changed. The list follows its
// end while it is within 24 px of it; scrolled further up, a jump button brings it back.

#include "agent/agent_thread.h"
#include "strale_ui/kit_widget.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QTextDocument;
class QVariantAnimation;

namespace vel {

class IconButton;

class AgentMessageList : public KitWidget {
    Q_OBJECT
public:
    static constexpr double kStickDistance = 24.0;
    static inline const QString kEmptyText = QStringLiteral("Ask me to edit the map.");

    explicit AgentMessageList(QWidget* parent = nullptr);
    ~AgentMessageList() override;

    // Takes the chat as it is now: rows whose message is unchanged keep their layout.
    void sync(const std::vector<AgentMessage>& messages);

    double scrollOffset() const { return offset_; }
    double maxScrollOffset() const;
    // Scrolls as the user would; the following of the end tracks it.
    void scrollTo(double offset);
    bool sticksToBottom() const { return stick_; }
    void setSticksToBottom(bool stick);
    // Animates to the end and follows it again.
    void jumpToBottom();
    bool jumpButtonShown() const;
    // How many row layouts were made since the list was created (a row is laid out again only when its
    // message or the width changed).
    std::size_t layoutsMade() const { return layoutsMade_; }
    // The bubble's text as painted ("…" for a streaming message without text yet).
    static QString shownText(const AgentMessage& message);

protected:
    void paintEvent(QPaintEvent* event) override;
    void relayout() override;
    void wheelEvent(QWheelEvent* event) override;

private:
    struct Row;

    void layOut(Row& row) const;
    void relayoutAll();
    void placeJumpButton();
    double contentHeight() const { return contentHeight_; }
    void followEnd();

    std::vector<std::unique_ptr<Row>> rows_;
    double contentHeight_ = 0.0;
    double offset_ = 0.0;
    bool stick_ = true;
    mutable std::size_t layoutsMade_ = 0;
    IconButton* jump_ = nullptr;
    QPointer<QVariantAnimation> animation_;
};

} // namespace vel
