/*
 * Shows the scene counts, the view read-out and the ownership line, and keeps them in step with
 * the map and the canvas view. The constructor builds the scene and ownership blocks for both
 * forms, then a view block for the desktop or a divider for the compact form; relayout places them
 * by hand. Data comes in on two paths: a map notification queues refreshCounts, which rewrites the
 * count labels from the cache, while setView rewrites the view and zoom labels. Tooltips read the
 * same stored counts as the labels, so both show one state of the map.
 */
#include "editor_shared/hud/scene_stats_footer.h"

#include "constants.h"
#include "editor_shared/help_links.h"
#include "editor_shared/line_box.h"
#include "editor_shared/velloria_app.h"
#include "platform/url_launcher.h"
#include "strale_ui/misc.h"
#include "strale_ui/overlay.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/strale_theme.h"
#include "strale_ui/theme/support.h"
#include "strale_ui/theme/typography.h"
#include "strale_ui/tooltip.h"
#include "widgets/vel_link.h"

#include <QPainter>

#include <cmath>

namespace vel {

namespace {

constexpr int kDesktopHeight = 30;
constexpr double kDesktopInset = 12.0;
constexpr double kCompactInset = 6.0;

// Text of the footer: the monospaced form of the style around it at weight 400, so padded numbers keep
// their width.
TextStyle footerStyle(std::optional<double> lineHeight = std::nullopt)
{
    TextStyle style;
    style.weight = 400;
    // Only the family is taken from the monospaced style; apart from weight and an optional line
    // height, the other fields keep their defaults.
    style.family = monoStyle(TextStyle{}).family;
    if (lineHeight)
        style.height = lineHeight;
    return style;
}

TextLabel* footerText(const QString& text)
{
    auto* label = new TextLabel(text);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

// A fixed-size empty box (gaps outside a box layout have no direction).
class Spacer : public QWidget {
public:
    explicit Spacer(int width, int height = 0) : size_(width, height) {}
    QSize sizeHint() const override { return size_; }

private:
    QSize size_;
};

// A 1 × 12 vertical rule with 8 pixels on each side.
QWidget* separatorBox()
{
    auto* rule = new VerticalDivider;
    rule->setFixedSize(1, 12);
    return new LineBox(Qt::Horizontal, {new Spacer(8), rule, new Spacer(8)}, 0.0, LineBox::Cross::center);
}

} // namespace

QString releasesPageUrl(const QWidget* widget)
{
    const VelloriaApp* app = VelloriaApp::of(widget);
    return helpLinks(app ? app->platform().endpoints.release : Endpoints::defaults().release).releases;
}

QStringList copyrightNoticeLines()
{
    return QString::fromUtf8(kCanvasCopyrightNotice).split(QLatin1Char('\n'));
}

QString ownershipLine()
{
    // value(0) gives an empty string instead of failing if the list has no line.
    return copyrightNoticeLines().value(0);
}

// The map is held by reference and has to outlive the footer. onFit may be empty.
SceneStatsFooter::SceneStatsFooter(MapDataProvider& map, const QString& ownershipLine, Form form,
                                   std::function<void()> onFit, QWidget* parent)
    : KitWidget(parent), map_(map), ownershipLine_(ownershipLine), form_(form), onFit_(std::move(onFit))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setInheritedTextStyle(this, TextStyleSource([](const QWidget&) { return footerStyle(); }));
    sceneBlock_ = buildSceneBlock();
    ownershipBlock_ = buildOwnershipBlock();
    adoptChild(this, sceneBlock_);
    adoptChild(this, ownershipBlock_);
    if (form_ == Form::desktop) {
        viewBlock_ = buildViewBlock();
        adoptChild(this, viewBlock_);
    } else {
        divider_ = new Divider(nullptr, std::nullopt, 13.0);
        adoptChild(this, divider_);
    }
    // Document changes are counted once per event-loop turn, however many notifications came.
    mapChanges_ = map_.addListener([this] {
        // The first notification of a burst sets the flag and queues one call; the rest return
        // here. The flag is cleared before the count, so a change that arrives during
        // refreshCounts queues a new one instead of being lost.
        if (refreshPending_)
            return;
        refreshPending_ = true;
        // The footer is the context object of the queued call, so Qt drops the call if the footer
        // is destroyed first.
        QMetaObject::invokeMethod(this, [this] {
            refreshPending_ = false;
            refreshCounts();
        }, Qt::QueuedConnection);
    });
    // The count labels are created empty, so they are filled once here. This has to come after
    // buildSceneBlock, which creates them.
    refreshCounts();
}

SceneStatsFooter::~SceneStatsFooter() = default;

QWidget* SceneStatsFooter::buildSceneBlock()
{
    segments_ = footerText({});
    nodes_ = footerText({});
    stations_ = footerText({});
    // Takes a function instead of finished lines, so that a card is filled with the counts current
    // when it is built.
    const auto tip = [this](QWidget* child, std::function<QStringList()> lines) {
        auto* tooltip = new Tooltip(child, [this, lines] { return tooltipCard(lines()); }, Alignment::bottomCenter(),
                                    Alignment::topCenter());
        tooltip->setWaitDuration(std::chrono::milliseconds(500));
        return tooltip;
    };
    segmentsTip_ = tip(segments_, [this] { return segmentsTooltipLines(); });
    stationsTip_ = tip(stations_, [this] { return stationsTooltipLines(); });
    // The address is worked out at the click, not during construction, so the application and its
    // release server are looked up at that moment.
    versionLink_ = new VelLink(QString::fromLatin1(kAppVersion), [this] { launchUrl(releasesPageUrl(this)); });
    auto* row = new LineBox(Qt::Horizontal,
                            {segmentsTip_, separatorBox(), nodes_, separatorBox(), stationsTip_, separatorBox(),
                             versionLink_},
                            0.0, LineBox::Cross::center);
    return row;
}

QWidget* SceneStatsFooter::buildViewBlock()
{
    // Starts from the stored view, which is position 0, 0 and zoom 1.0 until setView is called, so
    // the link first reads "Zoom: 100%".
    view_ = footerText(viewPositionText(x_, y_));
    zoomLink_ = new VelLink(zoomText(zoom_), [this] {
        if (onFit_)
            onFit_();
    });
    return new LineBox(Qt::Horizontal, {view_, separatorBox(), zoomLink_}, 0.0, LineBox::Cross::center);
}

QWidget* SceneStatsFooter::buildOwnershipBlock()
{
    // The line without its leading sign and the space after it.
    QString shown = ownershipLine_;
    // The empty test comes first because front() needs at least one character. For "© Example" the
    // first character is no letter or digit, so mid(1) leaves " Example" and trimming gives
    // "Example"; a line that starts with a letter or digit stays whole.
    if (!shown.isEmpty() && !shown.front().isLetterOrNumber())
        shown = shown.mid(1).trimmed();
    // A click does nothing here; the link carries the hover card with the rest of the notice. The
    // sign cut from the text is shown as the leading icon instead.
    ownershipLink_ = new VelLink(shown, [] {});
    ownershipLink_->setLeadingIcon("copyright", 11.0, 1.0, 4.0);
    ownershipCard_ = new HoverCard(ownershipLink_, [this] {
        auto* card = new Card(tooltipCard(ownershipCardLines()));
        card->setPadding(EdgeInsets{10, 8, 10, 8});
        return card;
    });
    return ownershipCard_;
}

QWidget* SceneStatsFooter::tooltipCard(const QStringList& lines) const
{
    // Each line gets its own label, stacked in a column. The column sets the footer's style again
    // with a line height of 1.2, which the bar itself leaves unset.
    auto* column = new LineBox(Qt::Vertical, {}, 0.0, LineBox::Cross::start);
    for (const QString& line : lines)
        column->append(footerText(line));
    setInheritedTextStyle(column, TextStyleSource([](const QWidget&) { return footerStyle(1.2); }));
    return new TooltipContainer(column, EdgeInsets{10, 8, 10, 8});
}

// The values are stored in both forms, but the two labels exist only on the desktop and are null
// in the compact form. No count is taken here, which keeps a pan cheap.
void SceneStatsFooter::setView(double zoom, double x, double y)
{
    zoom_ = zoom;
    x_ = x;
    y_ = y;
    if (view_)
        view_->setText(viewPositionText(x, y));
    if (zoomLink_)
        zoomLink_->setText(zoomText(zoom));
}

void SceneStatsFooter::refreshCounts()
{
    // The result is copied into shown_, so the tooltips keep matching the labels until the next
    // refresh, even if the map has changed in between.
    shown_ = cache_.get(map_);
    // The padding keeps the text width steady up to 9999: a count of 42 becomes two spaces and
    // "42".
    segments_->setText(QStringLiteral("Segments: ") + padCount(shown_.segments()));
    nodes_->setText(QStringLiteral("Nodes: ") + padCount(shown_.nodes));
    stations_->setText(QStringLiteral("Stations: ") + padCount(shown_.stations));
}

QString SceneStatsFooter::segmentsText() const { return segments_->text(); }
QString SceneStatsFooter::nodesText() const { return nodes_->text(); }
QString SceneStatsFooter::stationsText() const { return stations_->text(); }
QString SceneStatsFooter::viewText() const { return view_ ? view_->text() : QString(); }
QString SceneStatsFooter::zoomLinkText() const { return zoomLink_ ? zoomLink_->label()->text() : QString(); }
QString SceneStatsFooter::ownershipText() const { return ownershipLink_->label()->text(); }

QStringList SceneStatsFooter::segmentsTooltipLines() const
{
    return {QStringLiteral("Straight: ") + padCount(shown_.straight), QStringLiteral("Arcs: ") + padCount(shown_.arcs)};
}

QStringList SceneStatsFooter::stationsTooltipLines() const
{
    return {QStringLiteral("Normal: ") + padCount(shown_.normal),
            QStringLiteral("Interchange: ") + padCount(shown_.interchange),
            QStringLiteral("Step Free (Train): ") + padCount(shown_.stepFreeTrain),
            QStringLiteral("Step Free (Platform): ") + padCount(shown_.stepFreePlatform)};
}

QStringList SceneStatsFooter::ownershipCardLines() const
{
    QStringList lines = copyrightNoticeLines();
    // The first line is already on the link, so the card lists only what follows; a notice of one
    // line gives no lines. removeFirst must not be called on an empty list.
    if (!lines.isEmpty())
        lines.removeFirst();
    return lines;
}

QSize SceneStatsFooter::sizeHint() const
{
    // The width of 0 is also the minimum, since minimumSizeHint returns this value, so the bar's
    // content does not keep a window from being made narrower.
    if (form_ == Form::desktop)
        return {0, kDesktopHeight};
    const int scene = sceneBlock_ ? sceneBlock_->sizeHint().height() : 0;
    const int owner = ownershipBlock_ ? ownershipBlock_->sizeHint().height() : 0;
    const int width = std::max(sceneBlock_ ? sceneBlock_->sizeHint().width() : 0,
                               ownershipBlock_ ? ownershipBlock_->sizeHint().width() : 0);
    // The height has to match the stacking in relayout: 6 above, the scene block, 13 for the
    // divider, the ownership block, 6 below. With blocks 16 high each that is 12 + 16 + 13 + 16 =
    // 57.
    return {width, static_cast<int>(2 * kCompactInset) + scene + 13 + owner};
}

void SceneStatsFooter::relayout()
{
    // Gives a block its preferred height, centred vertically, and its preferred width cut to that
    // of the zone. Left is the default when neither other flag is set. In a zone 300 wide starting
    // at 12, a centred block of 100 gets x = 12 + (300 - 100) / 2 = 112.
    const auto place = [](QWidget* w, const QRect& zone, Qt::Alignment align) {
        if (!w)
            return;
        const QSize hint = w->sizeHint();
        const int width = std::min(hint.width(), zone.width());
        int x = zone.left();
        if (align & Qt::AlignHCenter)
            x += (zone.width() - width) / 2;
        else if (align & Qt::AlignRight)
            x += zone.width() - width;
        w->setGeometry(x, zone.top() + (zone.height() - hint.height()) / 2, width, hint.height());
    };
    if (form_ == Form::desktop) {
        const int inset = static_cast<int>(kDesktopInset);
        const QRect inner = rect().adjusted(inset, 0, -inset, 0);
        // Three equal zones: the middle one's centre is the bar's, and a block wider than its zone may
        // reach into its neighbours' before it is cut.
        place(ownershipBlock_, inner, Qt::AlignLeft);
        // All three calls pass the same inner rectangle, so a block's width is limited only by the
        // full inner width, and this one stays centred whatever the widths of the other two.
        place(viewBlock_, inner, Qt::AlignHCenter);
        place(sceneBlock_, inner, Qt::AlignRight);
        return;
    }
    // Compact form: top runs down the column, and each block's zone is exactly as high as its
    // hint, so place() centres it only horizontally.
    const int inset = static_cast<int>(kCompactInset);
    int top = inset;
    const int sceneHeight = sceneBlock_->sizeHint().height();
    place(sceneBlock_, QRect(0, top, width(), sceneHeight), Qt::AlignHCenter);
    top += sceneHeight;
    if (divider_)
        divider_->setGeometry(0, top, width(), 13);
    top += 13;
    place(ownershipBlock_, QRect(0, top, width(), ownershipBlock_->sizeHint().height()), Qt::AlignHCenter);
}

void SceneStatsFooter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The desktop bar takes the chrome colour, while the compact column is filled with the
    // background colour.
    painter.fillRect(rect(), toQColor(colour(form_ == Form::desktop ? ColourRole::chrome : ColourRole::background)));
}

} // namespace vel
