#pragma once

// The card over the whole editor page: a short intro at start, then any unseen notices, then the welcome
// screen with New / Open / Recover, the recent files and four links. A tap beside the card closes it; an
// action closes it once it has run.

#include "backend/notice_service.h"
#include "editor_shared/help_links.h"
#include "platform/clock.h"
#include "provider/colour_scheme.h"
#include "strale_ui/animation.h"
#include "strale_ui/kit_widget.h"
#include "strale_ui/markdown_document.h"

#include <QImage>
#include <QPointer>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTextDocument;

namespace vel {

class BlockingFadeSwitcher;
class OutlinedContainer;


struct SplashSettings {
    bool visible = true;
    bool showIntro = true;
    std::function<void()> onClose;
    std::function<void()> onNewMap;
    // True when a file was chosen (and opened).
    std::function<bool()> onOpenMap;
    std::function<void()> onRecover;
    std::vector<QString> recentFiles;
    std::function<void(const QString&)> onOpenRecent;
    std::function<QString(const QString&)> displayNameOf;
    HelpLinks links;
    std::vector<NoticeItem> notices;
    bool noticesLoaded = false;
    std::function<void(const std::string&)> onNoticeShown;
    std::function<void()> onNoticesDone;
};

// A notice's Markdown set in the kit's sans family and the colour: body 13 px at 1.5 lines (its emphasis
// kept), first-level headings 18 px bold and second-level ones 15 px semi-bold, both at 1.4 lines.
std::unique_ptr<QTextDocument> noticeDocument(const QString& markdown, Argb colour);

// The picture of the splash screens: our own render of a small map, shipped as a resource.
const QImage& splashImage();

class SplashOverlay : public KitWidget {
    Q_OBJECT
public:
    static constexpr std::int64_t kCardMillis = 200;
    static constexpr std::int64_t kIntroMillis = 1500;
    static constexpr std::int64_t kCloseDelayMillis = 250;

    SplashOverlay(SplashSettings settings, bool compact, Clock& clock = systemClock(),
                  Scheduler& scheduler = qtScheduler(), QWidget* parent = nullptr);
    ~SplashOverlay() override;

    // The parent rebuilt it with new settings.
    void setSettings(SplashSettings settings);
    // The window crossed the touch layout's width.
    void setCompact(bool compact);

    bool showingIntro() const { return showingIntro_; }
    // Which screen the card shows: "intro", "notice", "welcome-desktop" or "welcome-mobile"; empty when
    // nothing is shown.
    QString screen() const;
    std::size_t noticeIndex() const { return noticeIndex_; }
    // The card's opacity and scale now.
    double fade() const;
    double scale() const;
    QWidget* card() const;
    // The buttons of the screen on show, by their labels (tests).
    QWidget* findButton(const QString& label) const;
    QStringList buttonLabels() const;
    const SplashSettings& settings() const { return settings_; }

    QSize sizeHint() const override;

protected:
    void relayout() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void syncVisibility();
    void applyFade();
    void startIntroTimer();
    void showScreen();
    QWidget* buildIntro();
    QWidget* buildSplashContent();
    QWidget* buildWelcome(bool mobile);
    QWidget* buildNotice();
    void actThenClose(std::function<void()> action);
    void pickAndClose();
    void closeAfterDelay();
    void noticeNext();
    QSize cardSize() const;

    SplashSettings settings_;
    bool compact_;
    Clock& clock_;
    Scheduler& scheduler_;
    AnimationController ctrl_;
    Subscription ctrlValue_;
    Subscription ctrlStatus_;
    bool showingIntro_ = false;
    std::unique_ptr<TimerHandle> introTimer_;
    std::unique_ptr<TimerHandle> closeTimer_;
    std::function<void()> afterDismiss_;
    std::size_t noticeIndex_ = 0;
    QPointer<OutlinedContainer> card_;
    QPointer<BlockingFadeSwitcher> outer_;
    QPointer<BlockingFadeSwitcher> inner_;
    QPointer<BlockingFadeSwitcher> noticeSwitcher_;
    bool pressedOutside_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vel
