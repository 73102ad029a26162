/*
 * Shows a card over the editor that moves from an intro picture to either the notices or the
 * welcome screen, and reports the user's choices through the callbacks in the settings. Two nested
 * switchers carry the content: the outer one changes between intro and splash, the inner one
 * between notice and welcome. One animation drives the card's fade, scale and visibility. A
 * finished action starts a delay, then the fade-out, and onClose runs once that has ended. Timers
 * and button callbacks check a shared alive flag before they touch the overlay.
 */
#include "editor_shared/overlays/splash_overlay.h"

#include "constants.h"
#include "core/debug_log.h"
#include "editor_shared/line_box.h"
#include "editor_shared/overlays/blocking_fade_switcher.h"
#include "editor_shared/overlays/overlay_painters.h"
#include "platform/url_launcher.h"
#include "strale_ui/button.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/misc.h"
#include "strale_ui/overlay.h"
#include "strale_ui/progress.h"
#include "strale_ui/surface.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/strale_theme.h"
#include "strale_ui/theme/support.h"
#include "strale_ui/theme/typography.h"

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>

namespace vel {

namespace {

constexpr int kCardWidth = 500;
constexpr int kCardMargin = 10;

// ---- Text over the picture

// The kit's small text (10 px, weight 400, sans) in the text colour (or the muted one) at an opacity, over a
// soft black shadow.
void drawOverlayText(QPainter& painter, const QRectF& box, Qt::Alignment align, const QString& text,
                     const ThemeData& theme, bool muted, double opacity = 1.0, double size = 10.0)
{
    TextStyle style;
    style.size = size;
    style.weight = 400;
    style.family = kSansFamily;
    QFont font = fontForStyle(style, painter.device());
    painter.save();
    painter.setFont(font);
    // The shadow: black at half opacity, spread a little around the glyphs.
    QColor shadow(0, 0, 0, 40);
    painter.setPen(shadow);
    // The copies overlap under the glyphs and add up there; the fifth, 1.5 down, makes the shadow
    // heavier below the text.
    for (const QPointF d : {QPointF(-1, 0), QPointF(1, 0), QPointF(0, -1), QPointF(0, 1), QPointF(0, 1.5)})
        painter.drawText(box.translated(d), static_cast<int>(align), text);
    QColor colour = toQColor(theme.colourScheme()[muted ? ColourRole::mutedForeground : ColourRole::foreground]);
    // Multiplied into the colour's own alpha, so a translucent theme colour stays translucent. The
    // shadow keeps its full strength at any opacity.
    colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    painter.setPen(colour);
    painter.drawText(box, static_cast<int>(align), text);
    painter.restore();
}

// The picture at the top of the screens, or the whole intro card.
class SplashImageBox : public KitWidget {
public:
    // An intro box is blurred and carries the name in its middle; a plain box is sharp, with
    // shaded corners, a border line along the bottom, the name at the top left and a caption if
    // asked for.
    enum class Kind { intro, box };

    // Not marked opaque: while the card fades and scales, what lies under the box must still be painted.
    SplashImageBox(Kind kind, int height, bool caption) : kind_(kind), height_(height), caption_(caption) {}
    QSize sizeHint() const override { return {kCardWidth, height_}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const ThemeData& t = theme();
        const QImage& image = splashImage();
        // Scaled to cover, centred.
        const QImage& source = kind_ == Kind::intro ? blurs().blurred(image, 3.0) : image;
        if (!source.isNull()) {
            // The larger ratio wins, so no strip stays bare. A 1000 by 1000 picture in a 500 by
            // 300 box gives max(0.5, 0.3) = 0.5: it is drawn 500 by 500 from y = -100, and the box
            // cuts off the rest.
            const double s = std::max(width() / double(source.width()), height() / double(source.height()));
            const QSizeF drawn(source.width() * s, source.height() * s);
            painter.drawImage(QRectF(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn),
                              source);
        } else {
            painter.fillRect(rect(), toQColor(t.colourScheme()[ColourRole::muted]));
        }
        // The shades go over the picture but under the texts, which would otherwise be dimmed near
        // the edges.
        paintInsetShadow(painter, size());
        if (kind_ == Kind::box) {
            paintRoundedEdgeVignette(painter, size(), t.colourScheme()[ColourRole::background], 10.0);
            painter.fillRect(QRectF(0, height() - 1, width(), 1), toQColor(t.colourScheme()[ColourRole::border]));
        }
        const QString version = QString::fromLatin1(kAppVersion);
        drawOverlayText(painter, QRectF(0, 10, width() - 10, 14), Qt::AlignRight | Qt::AlignTop, version, t, true);
        if (kind_ == Kind::intro) {
            drawOverlayText(painter, QRectF(rect()), Qt::AlignCenter, QStringLiteral("Velloria"), t, false);
            return;
        }
        drawOverlayText(painter, QRectF(24, 20, width() - 48, 12), Qt::AlignLeft | Qt::AlignTop,
                        QStringLiteral("Velloria"), t, false);
        if (caption_) {
            // In a 300 high box this line runs from y = 272 to 284, which leaves 16 below it.
            const QRectF line(20, height() - 16 - 12, width() - 40, 12);
            const QString place = QStringLiteral("Busses of South Chingford");
            drawOverlayText(painter, line, Qt::AlignLeft | Qt::AlignVCenter, place, t, true);
            TextStyle style;
            style.size = 10.0;
            style.weight = 400;
            style.family = kSansFamily;
            // Measured with the same 10 px style that drawOverlayText uses by default; if the two
            // differed, the second part would overlap the place name or stand apart from it.
            const double offset = QFontMetricsF(fontForStyle(style, painter.device())).horizontalAdvance(place + QLatin1Char(' '));
            drawOverlayText(painter, line.adjusted(offset, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                            QStringLiteral("\u00B7 drawn in Velloria by its authors"), t, false, 0.7);
        }
    }

private:
    static BlurCache& blurs()
    {
        // One cache for all boxes, so an intro card built again finds the blurred picture ready.
        static BlurCache cache;
        return cache;
    }
    Kind kind_;
    int height_;
    bool caption_;
};

// The intro card: the blurred picture, the name in the middle, a spinner at the bottom right.
class IntroContent : public KitWidget {
public:
    IntroContent(Clock& clock, Scheduler& scheduler)
    {
        // Adopted before the spinner, so that the spinner is stacked above the picture.
        image_ = new SplashImageBox(SplashImageBox::Kind::intro, 280, false);
        adoptChild(this, image_);
        spinner_ = new CircularProgressIndicator(std::nullopt, 2.2, 18.0, nullptr, clock, scheduler);
        adoptChild(this, spinner_);
    }
    QSize sizeHint() const override { return {kCardWidth, 280}; }

protected:
    void relayout() override
    {
        image_->setGeometry(rect());
        // On a 500 by 280 card the spinner's corner is at (468, 248), 14 from the right and bottom
        // edges.
        spinner_->setGeometry(width() - 14 - 18, height() - 14 - 18, 18, 18);
    }

private:
    QWidget* image_;
    QWidget* spinner_;
};

// ---- Welcome

Button* actionButton(const QString& label, ButtonVariance variance, std::string_view icon, std::function<void()> onPressed)
{
    auto* button = new Button(label, ButtonStyle(variance), std::move(onPressed));
    button->setLeading(new IconLabel(icon));
    button->setAlignment(Alignment::centerLeft());
    // findButton and buttonLabels go by this name, so it has to stay equal to the label.
    button->setObjectName(label);
    return button;
}

// A section: its title (small, muted, at the bottom left of its row) and its buttons, 4 apart.
QWidget* section(const QString& title, std::vector<QWidget*> buttons, bool compact)
{
    auto* label = new TextLabel(title);
    label->addExtension(TextExtension::small).addExtension(TextExtension::muted);
    label->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    // The title sits at the bottom of its row, so the row's extra height is the gap to the section
    // above; the single column of the compact layout gets the larger one.
    label->setFixedHeight(compact ? 50 : 29);
    std::vector<QWidget*> rows{label};
    rows.insert(rows.end(), buttons.begin(), buttons.end());
    return new LineBox(Qt::Vertical, rows, 4.0, LineBox::Cross::stretch);
}

// The picture with the sections below it: two columns side by side on the desktop, one column on
// mobile.
class WelcomeLayout : public KitWidget {
public:
    // Each list must hold two sections, as the mobile branch reads both by index: left is New File
    // and Important Links, right is Open File and Recent Files.
    WelcomeLayout(QWidget* image, std::vector<QWidget*> left, std::vector<QWidget*> right, bool mobile)
        : image_(image), mobile_(mobile)
    {
        adoptChild(this, image);
        if (mobile) {
            // The order of the sections: New File, Open File, Recent Files, Important Links.
            std::vector<QWidget*> ordered{left[0], right[0], right[1], left[1]};
            left_ = new LineBox(Qt::Vertical, ordered, 0.0, LineBox::Cross::stretch);
            adoptChild(this, left_);
        } else {
            left_ = new LineBox(Qt::Vertical, left, 0.0, LineBox::Cross::stretch);
            right_ = new LineBox(Qt::Vertical, right, 0.0, LineBox::Cross::stretch);
            adoptChild(this, left_);
            adoptChild(this, right_);
        }
    }
    QSize sizeHint() const override
    {
        // With a picture of 250 the 10 of overlap and the 10 below cancel out: a column of 280
        // gives 530, one of 400 would give 650 and is held at 550.
        if (mobile_)
            return {kCardWidth, std::min(550, image_->sizeHint().height() - 10 + left_->sizeHint().height() + 10)};
        const int columns = std::max(left_->sizeHint().height(), right_->sizeHint().height());
        return {kCardWidth, image_->sizeHint().height() + 6 + columns + 10};
    }

protected:
    void relayout() override
    {
        const int imageHeight = image_->sizeHint().height();
        image_->setGeometry(0, 0, width(), imageHeight);
        if (mobile_) {
            // Drawn 10 higher, over the picture's bottom edge.
            left_->setGeometry(10, imageHeight - 10, width() - 20, left_->sizeHint().height());
            // The column overlaps the picture by 10 and must be stacked above it for its first row
            // to show whole.
            left_->raise();
            return;
        }
        // 10 at each side and 12 between: at 500 wide each column is 234, the left one from x = 10
        // and the right one from 256 to 490.
        const int column = (width() - 20 - 12) / 2;
        const int top = imageHeight + 6;
        left_->setGeometry(10, top, column, left_->sizeHint().height());
        right_->setGeometry(10 + column + 12, top, column, right_->sizeHint().height());
    }

private:
    QWidget* image_;
    QWidget* left_ = nullptr;
    QWidget* right_ = nullptr;
    bool mobile_;
};

// ---- Notices

// A notice's Markdown, set in the kit's sans family: body 13 px at 1.5 lines, first-level headings 18 px
// bold and second-level ones 15 px semi-bold at 1.4, inner margins 20 at the sides, 28 above, 4 below.
class NoticeText : public KitWidget {
public:
    explicit NoticeText(const QString& markdown) : markdown_(markdown) {}

    QString plainText() const { return document().toPlainText(); }
    QSize sizeHint() const override
    {
        QTextDocument& doc = document();
        // The hint is worked out for the nominal card width, which gives lines of 460; the 28 and
        // 4 added to the height are the margins above and below.
        doc.setTextWidth(kCardWidth - 40);
        return {kCardWidth, static_cast<int>(std::ceil(doc.size().height())) + 28 + 4};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QTextDocument& doc = document();
        // Set again for the real width, as sizeHint leaves the shared document at 460.
        doc.setTextWidth(width() - 40);
        painter.translate(20, 28);
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette.setColor(QPalette::Text, toQColor(theme().colourScheme()[ColourRole::foreground]));
        doc.documentLayout()->draw(&painter, context);
    }

private:
    QTextDocument& document() const
    {
        // The colour is built into the document, so a new foreground means a new document. Black
        // stands in while there is no theme yet; the first call with a different colour replaces
        // it.
        const ThemeData* t = maybeTheme();
        const Argb colour = t ? t->colourScheme()[ColourRole::foreground] : 0xFF000000u;
        if (!doc_ || colour != colour_) {
            doc_ = noticeDocument(markdown_, colour);
            colour_ = colour;
        }
        return *doc_;
    }
    QString markdown_;
    mutable std::unique_ptr<QTextDocument> doc_;
    mutable Argb colour_ = 0;
};

class NoticeLayout : public KitWidget {
public:
    NoticeLayout(QWidget* image, QWidget* text, QWidget* button) : image_(image), text_(text), button_(button)
    {
        divider_ = new Divider;
        for (QWidget* w : {image_, text_, divider_, button_})
            adoptChild(this, w);
    }
    QSize sizeHint() const override
    {
        // A picture of 104, a text of 200 and a button of 32 make 104 + 200 + 1 + 20 + 32 = 357.
        // The 20 is the space above and below the button, 10 each.
        const int h = image_->sizeHint().height() + text_->sizeHint().height() + 1 + 20 + button_->sizeHint().height();
        return {kCardWidth, std::min(600, h)};
    }

protected:
    void relayout() override
    {
        const int imageHeight = image_->sizeHint().height();
        const int buttonHeight = button_->sizeHint().height();
        image_->setGeometry(0, 0, width(), imageHeight);
        // Worked out from the bottom up, so the button keeps its place when the card is held below
        // its wanted height and the text gives way instead, down to 0. At 357 high with a 32 high
        // button this is 304, which leaves the text its 200.
        const int textBottom = height() - buttonHeight - 20 - 1;
        text_->setGeometry(0, imageHeight, width(), std::max(0, textBottom - imageHeight));
        divider_->setGeometry(0, textBottom, width(), 1);
        button_->setGeometry(10, textBottom + 1 + 10, width() - 20, buttonHeight);
    }

private:
    QWidget* image_;
    QWidget* text_;
    QWidget* divider_;
    QWidget* button_;
};

} // namespace

// Headings from the third level down keep the defaults of MarkdownSizes.
std::unique_ptr<QTextDocument> noticeDocument(const QString& markdown, Argb colour)
{
    MarkdownSizes sizes;
    sizes.body = 13.0;
    sizes.bodyLineHeight = 1.5;
    sizes.headings[0] = MarkdownSizes::Level{18.0, 1.4, 700};
    sizes.headings[1] = MarkdownSizes::Level{15.0, 1.4, 600};
    return markdownDocument(markdown, colour, sizes);
}

const QImage& splashImage()
{
    // Loaded at the first call and then left unchanged, which also keeps its cache key the same,
    // so the blur cache can recognise it.
    static const QImage image(QStringLiteral(":/assets/splash.png"));
    return image;
}

// The content is built before the listeners are added and before ctrl_ gets its value, because the
// listeners reach into card_.
SplashOverlay::SplashOverlay(SplashSettings settings, bool compact, Clock& clock, Scheduler& scheduler, QWidget* parent)
    : KitWidget(parent), settings_(std::move(settings)), compact_(compact), clock_(clock), scheduler_(scheduler),
      ctrl_(kCardMillis, clock, scheduler)
{
    card_ = new OutlinedContainer;
    card_->setClipBehavior(ClipBehavior::antiAlias);
    adoptChild(this, card_);
    showingIntro_ = settings_.showIntro;
    outer_ = new BlockingFadeSwitcher(showingIntro_ ? QStringLiteral("intro") : QStringLiteral("splash"),
                                      showingIntro_ ? buildIntro() : buildSplashContent(), 180, clock_, scheduler_);
    card_->setChild(outer_);
    ctrlValue_ = ctrl_.addListener([this] { applyFade(); });
    ctrlStatus_ = ctrl_.addStatusListener([this](AnimationStatus status) {
        syncVisibility();
        if (status == AnimationStatus::dismissed && afterDismiss_) {
            // Moved out and cleared before the call, so the callback runs once and may close or
            // reopen the overlay without meeting itself here.
            const std::function<void()> run = std::move(afterDismiss_);
            afterDismiss_ = nullptr;
            run();
        }
    });
    if (settings_.visible) {
        // Shown at once at full opacity, without a fade-in.
        ctrl_.setValue(1.0);
        // A hidden overlay starts no timer; setSettings starts it when the overlay opens.
        if (showingIntro_)
            startIntroTimer();
    }
    // The first notice is reported as soon as it is known, even if the intro is still in front of
    // it.
    if (!settings_.notices.empty() && settings_.onNoticeShown)
        settings_.onNoticeShown(settings_.notices.front().hash);
    syncVisibility();
}

// The flag is cleared first, so a callback that still fires returns before it reaches any member.
SplashOverlay::~SplashOverlay()
{
    *alive_ = false;
    introTimer_.reset();
    closeTimer_.reset();
    ctrlValue_.reset();
    ctrlStatus_.reset();
}

double SplashOverlay::fade() const
{
    return curves::easeOut.transform(ctrl_.value());
}

double SplashOverlay::scale() const
{
    // Follows the eased fade, not the raw animation value: at a fade of 0.5 the card is at 0.98 of
    // its size.
    return 0.96 + 0.04 * fade();
}

QWidget* SplashOverlay::card() const
{
    return card_;
}

void SplashOverlay::syncVisibility()
{
    // Dismissed, it shows nothing and takes no pointer events.
    const bool shown = ctrl_.status() != AnimationStatus::dismissed;
    // Asks whether the overlay itself is hidden within its parent. isVisible() would also be false
    // under a hidden parent and cause needless calls of setVisible.
    if (shown != isVisibleTo(parentWidget()))
        setVisible(shown);
    applyFade();
}

void SplashOverlay::applyFade()
{
    // The card is faded and scaled about its centre through an effect only while it is not fully shown.
    if (fade() >= 1.0) {
        // Removing the effect deletes it and lets the card paint directly again, without the
        // detour through an offscreen picture.
        if (card_->graphicsEffect())
            card_->setGraphicsEffect(nullptr);
        return;
    }
    // One effect serves the whole fade: it reads scale and opacity through the two functions, so a
    // step of the animation needs no more than the update below.
    if (!card_->graphicsEffect())
        card_->setGraphicsEffect(new ScaleFadeEffect([this] { return scale(); }, [this] { return fade(); }));
    card_->graphicsEffect()->update();
}

void SplashOverlay::startIntroTimer()
{
    std::weak_ptr<bool> alive = alive_;
    introTimer_ = scheduler_.schedule(kIntroMillis, [this, alive] {
        // The intro may have ended early, when the notices arrived, in which case there is nothing
        // left to do.
        if (alive.expired() || !*alive.lock() || !showingIntro_)
            return;
        showingIntro_ = false;
        showScreen();
    });
}

// The first match wins: a dismissed overlay has no screen, the intro covers everything else, and
// notices come before the welcome screen.
QString SplashOverlay::screen() const
{
    if (ctrl_.status() == AnimationStatus::dismissed)
        return {};
    if (showingIntro_)
        return QStringLiteral("intro");
    if (!settings_.notices.empty())
        return QStringLiteral("notice");
    return compact_ ? QStringLiteral("welcome-mobile") : QStringLiteral("welcome-desktop");
}

// Brings the switchers in line with the current state; callers change showingIntro_, the notices
// or compact_ first.
void SplashOverlay::showScreen()
{
    if (showingIntro_) {
        // An intro already in place with nothing waiting is left alone, so its spinner does not
        // start over.
        if (outer_->shownKey() != QLatin1String("intro") || !outer_->pendingKey().isEmpty())
            outer_->setChild(QStringLiteral("intro"), buildIntro());
        return;
    }
    const QString key = screen();
    // The inner switcher can be used while the outer one rests on the splash content. During a
    // change of the outer one, or before any splash content was made, that content is built whole
    // instead.
    if (outer_->shownKey() == QLatin1String("splash") && outer_->pendingKey().isEmpty() && inner_) {
        QWidget* content = key == QLatin1String("notice") ? buildNotice() : buildWelcome(compact_);
        inner_->setChild(key, content);
        return;
    }
    outer_->setChild(QStringLiteral("splash"), buildSplashContent());
}

QWidget* SplashOverlay::buildIntro()
{
    return new IntroContent(clock_, scheduler_);
}

QWidget* SplashOverlay::buildSplashContent()
{
    // Worked out here and not taken from screen(), which returns an empty key for a dismissed
    // overlay; the constructor builds this content before it sets ctrl_ to 1.
    const QString key = !settings_.notices.empty() ? QStringLiteral("notice")
                        : compact_                 ? QStringLiteral("welcome-mobile")
                                                   : QStringLiteral("welcome-desktop");
    auto* inner = new BlockingFadeSwitcher(key, key == QLatin1String("notice") ? buildNotice() : buildWelcome(compact_),
                                           150, clock_, scheduler_);
    // Kept so that showScreen and noticeNext can change the screen inside the splash content.
    inner_ = inner;
    return inner;
}

QWidget* SplashOverlay::buildWelcome(bool mobile)
{
    // Wraps the button actions that use the overlay, so that a press arriving after its end does
    // nothing. The links below hold just their address and need no guard.
    const auto guard = [this](std::function<void()> run) {
        return [run = std::move(run), alive = std::weak_ptr<bool>(alive_)] {
            if (!alive.expired() && *alive.lock())
                run();
        };
    };
    const auto link = [](const QString& url) { return [url] { launchUrl(url); }; };
    std::vector<QWidget*> recent;
    const std::size_t shown = std::min<std::size_t>(3, settings_.recentFiles.size());
    for (std::size_t i = 0; i < shown; ++i) {
        const QString path = settings_.recentFiles[i];
        // Without a display name function the whole path is the label.
        const QString name = settings_.displayNameOf ? settings_.displayNameOf(path) : path;
        recent.push_back(actionButton(name, ButtonVariance::ghost, "file", guard([this, path] {
                                          actThenClose([this, path] {
                                              if (settings_.onOpenRecent)
                                                  settings_.onOpenRecent(path);
                                          });
                                      })));
    }
    if (recent.empty()) {
        // A disabled button stands in for the list, so the section is not left with a bare title.
        Button* none = actionButton(QStringLiteral("No recent files"), ButtonVariance::outline, "file", {});
        none->setEnabledFlag(false);
        recent.push_back(none);
    }

    QWidget* newFile = section(
        QStringLiteral("New File"),
        {actionButton(QStringLiteral("Empty Map"), ButtonVariance::outline, "file-plus",
                      guard([this] { actThenClose(settings_.onNewMap); }))},
        mobile);
    QWidget* openFile = section(
        QStringLiteral("Open File"),
        {actionButton(QStringLiteral("Open..."), ButtonVariance::ghost, "folder-open", guard([this] { pickAndClose(); })),
         actionButton(QStringLiteral("Recover Last Session"), ButtonVariance::ghost, "history",
                      guard([this] { actThenClose(settings_.onRecover); }))},
        mobile);
    QWidget* recentFiles = section(QStringLiteral("Recent Files"), recent, mobile);
    QWidget* links = section(
        QStringLiteral("Important Links"),
        {actionButton(QStringLiteral("Issues & Suggestions"), ButtonVariance::ghost, "message-square",
                      link(settings_.links.issues)),
         actionButton(QStringLiteral("Releases"), ButtonVariance::ghost, "tag", link(settings_.links.releases)),
         actionButton(QStringLiteral("Terms of Service"), ButtonVariance::ghost, "file-text", link(settings_.links.terms)),
         actionButton(QStringLiteral("Privacy Policy"), ButtonVariance::ghost, "shield", link(settings_.links.privacy))},
        mobile);
    auto* image = new SplashImageBox(SplashImageBox::Kind::box, mobile ? 250 : 300, true);
    // The position in these lists matters: WelcomeLayout picks the sections by index for the
    // mobile order.
    return new WelcomeLayout(image, {newFile, links}, {openFile, recentFiles}, mobile);
}

// Needs at least one notice, since size() - 1 is unsigned and would wrap around for an empty list;
// the callers check this first.
QWidget* SplashOverlay::buildNotice()
{
    // The list may have become shorter since the index was set: index 2 with two notices left
    // shows index 1.
    const std::size_t index = std::min(noticeIndex_, settings_.notices.size() - 1);
    const bool last = index + 1 >= settings_.notices.size();
    auto* text = new NoticeText(settings_.notices[index].markdown);
    auto* switcher = new BlockingFadeSwitcher(QString::number(index), text, 150, clock_, scheduler_);
    noticeSwitcher_ = switcher;
    const QString label = last ? QStringLiteral("Dismiss") : QStringLiteral("Next");
    auto* button = new Button(label, ButtonStyle(ButtonVariance::outline), [this, last,
                                                                             alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired() || !*alive.lock())
            return;
        // The last notice closes nothing by itself. The owner is told, and when it passes an empty
        // list to setSettings the welcome screen takes over.
        if (last) {
            if (settings_.onNoticesDone)
                settings_.onNoticesDone();
        } else {
            noticeNext();
        }
    });
    button->setObjectName(label);
    return new NoticeLayout(new SplashImageBox(SplashImageBox::Kind::box, 104, false), switcher, button);
}

void SplashOverlay::noticeNext()
{
    if (noticeIndex_ + 1 >= settings_.notices.size())
        return;
    // Raised before the rebuild, because buildNotice reads it for the text, the switcher's key and
    // the button's label.
    ++noticeIndex_;
    if (settings_.onNoticeShown)
        settings_.onNoticeShown(settings_.notices[noticeIndex_].hash);
    // The screen is built again for the new notice: its text fades in, its button may now read "Dismiss".
    if (inner_)
        inner_->setChild(QStringLiteral("notice"), buildNotice());
}

// The action is taken by value: it may call setSettings, which replaces the functions in settings_
// while this one is still running.
void SplashOverlay::actThenClose(std::function<void()> action)
{
    if (settings_.showIntro) {
        // The spinner shows while the action runs.
        showingIntro_ = true;
        showScreen();
    }
    try {
        // An empty action counts as done, and the card closes after the delay as usual.
        if (action)
            action();
    } catch (const std::exception& error) {
        // The card stays open (a tap beside it still closes it).
        debugLogError("splash: action failed: ", error);
        return;
    }
    closeAfterDelay();
}

// Unlike actThenClose, this shows the intro after the choice, so a cancelled dialog returns to an
// untouched welcome screen.
void SplashOverlay::pickAndClose()
{
    bool chosen = false;
    try {
        // A missing handler counts as nothing chosen.
        chosen = settings_.onOpenMap && settings_.onOpenMap();
    } catch (const std::exception& error) {
        debugLogError("splash: open failed: ", error);
        return;
    }
    if (!chosen)
        return; // the welcome screen stays
    if (settings_.showIntro) {
        showingIntro_ = true;
        showScreen();
    }
    closeAfterDelay();
}

void SplashOverlay::closeAfterDelay()
{
    std::weak_ptr<bool> alive = alive_;
    closeTimer_ = scheduler_.schedule(kCloseDelayMillis, [this, alive] {
        if (alive.expired() || !*alive.lock())
            return;
        // Set before the reverse, because the status listener runs it when the animation reaches
        // dismissed. The owner thus hears of the close after the card has faded out.
        afterDismiss_ = [this] {
            if (settings_.onClose)
                settings_.onClose();
        };
        ctrl_.reverse();
    });
}

// Compares the old settings with the new ones and acts on the changes. The new ones are stored
// first, as the builders and showScreen read settings_; the changes are gathered in one flag so
// the screen is changed once at most.
void SplashOverlay::setSettings(SplashSettings next)
{
    SplashSettings previous = std::move(settings_);
    settings_ = std::move(next);
    bool rebuild = false;
    if (settings_.visible && !previous.visible) {
        ctrl_.forward();
        showingIntro_ = settings_.showIntro;
        if (showingIntro_)
            startIntroTimer();
        else
            introTimer_.reset();
        rebuild = true;
    } else if (!settings_.visible && previous.visible) {
        ctrl_.reverse();
    }
    // The notices having loaded ends the intro early. This comes after the opening branch, so an
    // overlay that opens in the same call skips the intro it has just begun.
    if (settings_.noticesLoaded && !previous.noticesLoaded && showingIntro_) {
        introTimer_.reset();
        showingIntro_ = false;
        rebuild = true;
    }
    // Applies when the first notices arrive. A list that merely changes keeps the index, which
    // buildNotice holds within range.
    if (previous.notices.empty() && !settings_.notices.empty()) {
        noticeIndex_ = 0;
        if (settings_.onNoticeShown)
            settings_.onNoticeShown(settings_.notices.front().hash);
        rebuild = true;
    }
    // Also covers the notices going away, which leads back to the welcome screen.
    if (previous.notices.empty() != settings_.notices.empty() || previous.recentFiles != settings_.recentFiles)
        rebuild = true;
    if (rebuild)
        showScreen();
    syncVisibility();
}

void SplashOverlay::setCompact(bool compact)
{
    if (compact == compact_)
        return;
    compact_ = compact;
    // The intro looks the same in both layouts; the splash content built after it reads the new
    // compact_.
    if (!showingIntro_)
        showScreen();
    rebuild();
}

QSize SplashOverlay::cardSize() const
{
    // The fixed size answers a request made before the switcher exists.
    QSize content = outer_ ? outer_->sizeHint() : QSize(kCardWidth, 280);
    if (compact_)
        content.setWidth(width() - 2 * kCardMargin);
    // On a compact page of 390 by 700 with content 550 high, the content becomes 370 by 550 and
    // the card 372 by 552. A page narrower than the two margins gives 0, not a negative width.
    content.setWidth(std::min(content.width(), std::max(0, width() - 2 * kCardMargin)));
    content.setHeight(std::min(content.height(), std::max(0, height() - 2 * kCardMargin)));
    // The card's outline is inside its box.
    return content + QSize(2, 2);
}

QSize SplashOverlay::sizeHint() const
{
    return cardSize() + QSize(2 * kCardMargin, 2 * kCardMargin);
}

void SplashOverlay::relayout()
{
    const QSize card = cardSize();
    card_->setGeometry((width() - card.width()) / 2, (height() - card.height()) / 2, card.width(), card.height());
}

void SplashOverlay::mousePressEvent(QMouseEvent* event)
{
    // The barrier takes every press; one beside the card closes it on release.
    pressedOutside_ = !card_->geometry().contains(event->position().toPoint());
    event->accept();
}

void SplashOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // Both press and release have to be beside the card, so a drag that starts or ends on it does
    // not close it.
    const bool outside = pressedOutside_ && !card_->geometry().contains(event->position().toPoint());
    pressedOutside_ = false;
    // No fade starts here: it follows when the owner answers with settings that are no longer
    // visible.
    if (outside && settings_.onClose)
        settings_.onClose();
}

QWidget* SplashOverlay::findButton(const QString& label) const
{
    // During a fade two screens may hold buttons of the same name, so hidden ones are passed over
    // and the first visible one is returned, or null. Visibility is judged relative to the
    // overlay, so this also works while its window is not shown.
    for (Button* b : findChildren<Button*>(label))
        if (b->isVisibleTo(const_cast<SplashOverlay*>(this)))
            return b;
    return nullptr;
}

QStringList SplashOverlay::buttonLabels() const
{
    QStringList labels;
    // Collects from the whole tree below the overlay, by object name, with the same test for
    // visibility as findButton.
    for (Button* b : findChildren<Button*>())
        if (b->isVisibleTo(const_cast<SplashOverlay*>(this)))
            labels << b->objectName();
    return labels;
}

} // namespace vel
