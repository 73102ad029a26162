#pragma once

// The chat of the assistant's panels: bubbles and tool rows painted from laid-out texts that are kept per
// message, so that a streamed piece lays out only the bubble it changed, and images decoded once per
// message. The list follows its end while it is within 24 px of it; scrolled further up, a jump button
// brings it back. The text of a bubble can be selected with the pointer and copied.

#include "agent/agent_thread.h"
#include "provider/colour_scheme.h"
#include "strale_ui/kit_widget.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTextDocument;
class QVariantAnimation;

namespace vel {

class Button;
class ClipboardPort;
class IconButton;

// What tells the compact panel's list from the blender panel's.
struct AgentListLook {
    double bubbleGap = 3.0;
    double widthFactor = 0.78;
    double minBubbleWidth = 160.0;
    double maxBubbleWidth = 420.0;
    // The bottom corner on the sender's side square.
    bool senderCorner = true;
    double jumpInset = 10.0;
    double bottomPadding = 8.0;
    // Images of a message shown as thumbnails in its bubble.
    bool thumbnails = false;
    // The empty text 12 px in the muted colour (else the default style with 16 px around it).
    bool mutedEmptyText = false;
    // The list's edges fade out over this many pixels into the background.
    double edgeFade = 0.0;
    ColourRole background = ColourRole::background;

    static AgentListLook compact() { return {}; }
    static AgentListLook blender();
};

class AgentMessageList : public KitWidget {
    Q_OBJECT
public:
    static constexpr double kStickDistance = 24.0;
    static constexpr int kThumbnailSide = 84;
    static inline const QString kEmptyText = QStringLiteral("Ask me to edit the map.");

    explicit AgentMessageList(QWidget* parent = nullptr);
    explicit AgentMessageList(AgentListLook look, QWidget* parent = nullptr);
    ~AgentMessageList() override;

    // Takes the chat as it is now: rows whose message is unchanged keep their layout and images.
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
    IconButton& jumpButton() const { return *jump_; }
    // How many row layouts were made since the list was created (a row is laid out again only when its
    // message or the width changed).
    std::size_t layoutsMade() const { return layoutsMade_; }
    // How many images were decoded into thumbnails since the list was created.
    std::size_t imagesDecoded() const { return imagesDecoded_; }
    // The bubble's text as painted ("…" for a streaming message without text yet).
    static QString shownText(const AgentMessage& message);
    std::size_t rowCount() const { return rows_.size(); }
    // The row's bubble (or tool row) where it is painted now.
    QRectF rowBox(std::size_t index) const;

    // A "Retry" button under the last bubble while shown.
    void setOnRetry(std::function<void()> onRetry);
    void setRetryShown(bool shown);
    Button* retryButton() const { return retry_; }

    // Where a copied selection goes (null: the system clipboard).
    void setClipboard(ClipboardPort* clipboard) { clipboard_ = clipboard; }
    QString selectedText() const;
    void clearSelection();

protected:
    void paintEvent(QPaintEvent* event) override;
    void relayout() override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Row;
    struct Selection {
        int row = -1;
        int anchor = 0;
        int position = 0;
    };

    void layOut(Row& row) const;
    void relayoutAll();
    void sumHeights();
    void placeChildren();
    void followEnd();
    // The row and the text position under a point, for rows with text.
    std::optional<std::pair<int, int>> textPositionAt(QPointF point) const;
    double rowTop(std::size_t index) const;

    AgentListLook look_;
    std::vector<std::unique_ptr<Row>> rows_;
    double contentHeight_ = 0.0;
    double offset_ = 0.0;
    bool stick_ = true;
    mutable std::size_t layoutsMade_ = 0;
    std::size_t imagesDecoded_ = 0;
    IconButton* jump_ = nullptr;
    Button* retry_ = nullptr;
    bool retryShown_ = false;
    QPointer<QVariantAnimation> animation_;
    ClipboardPort* clipboard_ = nullptr;
    Selection selection_;
    bool selecting_ = false;
};

} // namespace vel
