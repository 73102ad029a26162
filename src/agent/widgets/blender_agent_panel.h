#pragma once

// The assistant's panel of the start layout's sidebar ("Agent" tab): the active thread of the open map
// with a menu of the map's threads, buttons to start, rename, copy (as JSON, for debugging) and delete
// threads, and a field to send text with images pasted or picked. It is made once with the workspace, so
// what is typed, the images waiting to be sent and the list's scroll survive switching tabs.

#include "agent/attachment.h"
#include "core/change_notifier.h"
#include "platform/clock.h"
#include "strale_ui/kit_widget.h"

#include <QImage>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

namespace vel {

class AgentController;
class AgentMessageList;
class Button;
class ClipboardPort;
class FileDialogs;
class IconLabel;
class OncePerFrame;
class PanelHeader;
class PaneRoute;
class TextField;
class TextLabel;

// What the panel reaches of the platform.
struct AgentPanelPlatform {
    ClipboardPort& clipboard;
    FileDialogs& files;
    Clock& clock = systemClock();
    Scheduler& scheduler = qtScheduler();
};

class BlenderAgentPanel : public KitWidget {
    Q_OBJECT
public:
    static constexpr int kPendingSide = 46;
    static constexpr int kRemoveBox = 15;
    static constexpr int kPendingGap = 6;
    static constexpr std::int64_t kCopiedMillis = 1200;
    static inline const QString kPlaceholder = QStringLiteral("Ask the agent\u2026");
    // The extensions the picker offers.
    static const std::vector<std::string>& pickerExtensions();

    BlenderAgentPanel(AgentController& controller, AgentPanelPlatform platform, QWidget* parent = nullptr);
    ~BlenderAgentPanel() override;

    struct Pending {
        AgentAttachment attachment;
        // Decoded once, when staged.
        QImage thumbnail;
    };

    AgentMessageList& list() const { return *list_; }
    TextField& input() const { return *input_; }
    QWidget& titleControl() const;
    QString shownTitle() const;
    Button& newButton() const { return *new_; }
    Button& renameButton() const { return *rename_; }
    Button& copyButton() const { return *copy_; }
    Button& deleteButton() const { return *delete_; }
    Button& attachButton() const { return *attach_; }
    Button& sendButton() const { return *send_; }
    Button& stopButton() const { return *stop_; }
    QWidget& pendingStrip() const;
    const std::vector<Pending>& pending() const { return pending_; }
    // The remove box of a pending image, in the strip's coordinates.
    static QRect removeBox(std::size_t index, int stripWidth);
    static QRect pendingBox(std::size_t index, int stripWidth);
    bool copied() const { return copied_; }
    QString copyTooltip() const;

    void send();
    // Stages the first image the clipboard offers (PNG, JPEG, WebP, GIF in that order).
    void attachFromClipboard();
    void attachFromPicker();
    void stage(const QByteArray& bytes, const std::optional<QString>& mimeType);
    void removePending(std::size_t index);
    void openThreadMenu(QPoint globalPosition);
    void openRename();
    // The open thread menu (its barrier) and rename pane, while they are shown.
    QWidget* threadMenu() const { return threadMenu_; }
    PaneRoute* renamePane() const;
    void copyDebugJson();

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class TitleControl;
    class PendingStrip;

    void refresh();
    void showCopied();

    AgentController& controller_;
    AgentPanelPlatform platform_;
    PanelHeader* header_ = nullptr;
    TitleControl* titleControl_ = nullptr;
    Button* new_ = nullptr;
    Button* rename_ = nullptr;
    Button* copy_ = nullptr;
    IconLabel* copyIcon_ = nullptr;
    QPointer<TextLabel> copyTip_;
    Button* delete_ = nullptr;
    AgentMessageList* list_ = nullptr;
    PendingStrip* strip_ = nullptr;
    Button* attach_ = nullptr;
    TextField* input_ = nullptr;
    Button* send_ = nullptr;
    Button* stop_ = nullptr;
    QPointer<QWidget> threadMenu_;
    QPointer<QWidget> renamePane_;
    std::vector<Pending> pending_;
    bool copied_ = false;
    std::unique_ptr<TimerHandle> copyTimer_;
    std::unique_ptr<OncePerFrame> refreshLater_;
    Subscription controllerChanges_;
    Subscription signInChanges_;
};

} // namespace vel
