#pragma once

// The application menu of the touch layout: a dialog that shows the menu's top-level groups as tiles and
// walks into a group, into one level of sub-group and back, sliding between the views, with a Settings
// button on the first view. Choosing a command closes the dialog and then runs the command.

#include "strale_ui/animation.h"
#include "strale_ui/app_menu.h"
#include "strale_ui/kit_widget.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vel {

class DialogRoute;

class MobileMenuDialog : public KitWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 260;
    static constexpr int kMaxListHeight = 280;
    static constexpr std::int64_t kSwitchMillis = 220;

    // groups: the menu as it was when the dialog opened. close: closes the dialog (before a command runs).
    MobileMenuDialog(std::vector<AppMenuGroup> groups, std::function<void()> onSettings, std::function<void()> close,
                     Clock& clock = systemClock(), Scheduler& scheduler = qtScheduler(), QWidget* parent = nullptr);
    ~MobileMenuDialog() override;

    // The open group (an index into the visible top-level groups), the open sub-group, and the direction
    // of the last move.
    std::optional<int> sectionIndex() const { return sectionIndex_; }
    const std::optional<AppMenuGroup>& subsection() const { return subsection_; }
    bool forward() const { return forward_; }
    // "subsection_<label>", the section index, or empty for the top view.
    QString viewKey() const;

    // The view being shown (the incoming one during a slide) and the one leaving, if a slide runs.
    QWidget* currentView() const { return current_; }
    QWidget* leavingView() const { return leaving_; }
    // The pressable entries of the current view, in order: tiles then Settings on the top view; rows then
    // Back on the others.
    std::vector<class Button*> entries() const;

    void openSection(int index);
    void openSubsection(const AppMenuGroup& group);
    void back();

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void relayout() override;

private:
    void showView();
    QWidget* buildTopView();
    QWidget* buildGroupView(const AppMenuGroup& group);
    void runAndClose(const std::function<void()>& command);
    std::vector<AppMenuGroup> visibleGroups() const;

    std::vector<AppMenuGroup> groups_;
    std::function<void()> onSettings_;
    std::function<void()> close_;
    std::optional<int> sectionIndex_;
    std::optional<AppMenuGroup> subsection_;
    bool forward_ = true;
    QPointer<QWidget> current_;
    QPointer<QWidget> leaving_;
    std::vector<class Button*> entries_;
    int fromHeight_ = 0;
    std::unique_ptr<AnimationController> switch_;
    Subscription switchListener_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Opens the dialog over the context's window (dismissible by a tap outside) and returns at once.
DialogRoute* showMobileMenuDialog(QWidget* context, std::vector<AppMenuGroup> groups, std::function<void()> onSettings);

} // namespace vel
