/*
 * Builds the editor's window header: a row of menu bar, drag area, metrics, title and window
 * controls, with the snapping switches centred over it. A switch only writes to the shared
 * settings; their notification then restyles the buttons of the header and of the popover from the
 * stored values, so a change made elsewhere shows in the same way. The popover sits in the root
 * overlay rather than in the header, and openPopover() and closePopover() keep entry_, popover_
 * and the look of its button in step.
 */
#include "editor_shared/chrome/blender_header.h"

#include "editor_shared/chrome/header_perf_metrics.h"
#include "editor_shared/chrome/header_title_box.h"
#include "json/format_double.h"
#include "models/functions/canvas_object_alignment.h"
#include "models/functions/snap_engine_v2.h"
#include "pages/map/widgets/window_controls.h"
#include "strale_ui/button.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/layer_link.h"
#include "strale_ui/misc.h"
#include "strale_ui/popover_placement.h"
#include "strale_ui/root_overlay.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/strale_theme.h"
#include "strale_ui/theme/support.h"
#include "strale_ui/theme/typography.h"
#include "strale_ui/tooltip.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace vel {

static_assert(BlenderHeader::kTitleWidth == HeaderTitleBox::kWidth, "the title box is laid out at its own width");
namespace {

constexpr int kCentreGap = 6;
constexpr int kPopoverPadding = 6;
constexpr int kGapFieldTop = 6;
constexpr std::chrono::milliseconds kTooltipWait{500};

// The look that restyle() gives a button and that the popover's buttons start with; only the
// variance differs between on and off.
ButtonStyle switchStyle(ButtonVariance variance)
{
    ButtonStyle style(variance, 1.0, ButtonDensity::compactDensity());
    style.rectangular = true;
    return style;
}

void restyle(Button* button, ButtonVariance variance)
{
    // One settings change runs this for every switch, so a button that already has the right look
    // is left alone.
    if (button->style().variance != variance)
        button->setStyle(switchStyle(variance));
}

// A kit tooltip with the text, over the button's top centre, after a 500-ms hover.
QWidget* headerTooltip(QWidget* child, const QString& text)
{
    // The text is captured by value because the builder can run after this function has returned.
    auto* tooltip = new Tooltip(child, [text]() -> QWidget* { return new TooltipContainer(new TextLabel(text)); },
                                Alignment::bottomCenter(), Alignment::topCenter());
    tooltip->setWaitDuration(kTooltipWait);
    return tooltip;
}

// The gap as the field shows it: one decimal.
QString formatGap(double gap)
{
    return QString::fromStdString(json::formatFixed(gap, 1));
}

// Takes every press over the window while the popover is open; a press closes it and reaches nothing.
class PopoverBarrier : public QWidget {
public:
    explicit PopoverBarrier(std::function<void()> onTap) : onTap_(std::move(onTap)) {}

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // An accepted mouse event is not passed on to the parent widget, which is what keeps the
        // press from whatever lies beneath.
        event->accept();
        if (onTap_)
            onTap_();
    }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    // Qt delivers the second press of a double click as this event, so it has to be swallowed
    // separately.
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }

private:
    std::function<void()> onTap_;
};

// One child inside fixed padding.
class Inset : public KitWidget {
public:
    Inset(EdgeInsets padding, QWidget* child, QWidget* parent) : KitWidget(parent), padding_(padding), child_(child)
    {
        child->setParent(this);
    }
    QSize sizeHint() const override
    {
        const QSize hint = child_->sizeHint();
        // The counterpart of relayout(): a child hint 40 wide with 6 of padding on either side
        // asks for 52, and at that width relayout() hands the child its 40 again.
        return {int(hint.width() + padding_.left + padding_.right), int(hint.height() + padding_.top + padding_.bottom)};
    }

protected:
    void relayout() override
    {
        child_->setGeometry(QRect(int(padding_.left), int(padding_.top), int(width() - padding_.left - padding_.right),
                                  int(height() - padding_.top - padding_.bottom)));
    }

private:
    EdgeInsets padding_;
    QWidget* child_;
};

// The snap group, a gap and the arcs switch, at their own sizes, centred across.
class CentreControls : public KitWidget {
public:
    CentreControls(QWidget* group, QWidget* arcs, QWidget* parent) : KitWidget(parent), group_(group), arcs_(arcs)
    {
        group->setParent(this);
        arcs->setParent(this);
    }
    QSize sizeHint() const override
    {
        const QSize g = group_->sizeHint();
        const QSize a = arcs_->sizeHint();
        // The taller part sets the height and relayout() centres the other. With a 60 by 24 group
        // and a 28 by 28 arcs switch this is 94 by 28, the group lies at y = 2 and the arcs switch
        // at x = 66.
        return {g.width() + kCentreGap + a.width(), std::max(g.height(), a.height())};
    }

protected:
    void relayout() override
    {
        const QSize g = group_->sizeHint();
        const QSize a = arcs_->sizeHint();
        group_->setGeometry(0, (height() - g.height()) / 2, g.width(), g.height());
        arcs_->setGeometry(g.width() + kCentreGap, (height() - a.height()) / 2, a.width(), a.height());
    }

private:
    QWidget* group_;
    QWidget* arcs_;
};

} // namespace

// Every snap and object-alignment switch; follows changes of the settings made anywhere.
class BlenderHeader::SnapPopover : public KitWidget {
public:
    explicit SnapPopover(QWidget* parent) : KitWidget(parent)
    {
        SnapV2Settings& snap = snapV2Settings();
        ObjectAlignmentSettings& align = objectAlignmentSettings();
        // The two segments are the two values of one flag, so each writes a fixed value instead of
        // toggling. Pressing the active one writes the same value again.
        edges_ = segment(QStringLiteral("Edges"), [] { snapV2Settings().setSideSnapFromEdge(true); });
        centres_ = segment(QStringLiteral("Centres"), [] { snapV2Settings().setSideSnapFromEdge(false); });
        base_ = new ButtonGroup({edges_, centres_}, Qt::Horizontal, true, this);
        baseLabel_ = sectionLabel(QStringLiteral("Snap Base"));
        targetLabel_ = sectionLabel(QStringLiteral("Snap Target"));
        alignLabel_ = sectionLabel(QStringLiteral("Object Alignment"));
        const auto snapRow = [this](const char* icon, const QString& label, bool (SnapV2Settings::*get)() const,
                                    void (SnapV2Settings::*set)(bool)) {
            // The value is read when the button is pressed, not when the row is made, so the
            // toggle is right after a change from elsewhere too. The member pointers are captured
            // by value because the callbacks outlive this constructor.
            return row(icon, label, [get] { return (snapV2Settings().*get)(); },
                       [get, set] { (snapV2Settings().*set)(!(snapV2Settings().*get)()); });
        };
        const auto alignRow = [this](const char* icon, const QString& label,
                                     bool (ObjectAlignmentSettings::*get)() const,
                                     void (ObjectAlignmentSettings::*set)(bool)) {
            return row(icon, label, [get] { return (objectAlignmentSettings().*get)(); },
                       [get, set] { (objectAlignmentSettings().*set)(!(objectAlignmentSettings().*get)()); });
        };
        std::vector<QWidget*> targets{
            snapRow("ruler", QStringLiteral("Increment"), &SnapV2Settings::cellLengthSnap, &SnapV2Settings::setCellLengthSnap),
            snapRow("grid-3x3", QStringLiteral("Grid"), &SnapV2Settings::gridSnap, &SnapV2Settings::setGridSnap),
            snapRow("triangle-right", QStringLiteral("Angle"), &SnapV2Settings::angleConstraint,
                    &SnapV2Settings::setAngleConstraint),
            snapRow("shapes", QStringLiteral("Geometry"), &SnapV2Settings::geometrySnap, &SnapV2Settings::setGeometrySnap),
            snapRow("move-horizontal", QStringLiteral("Side"), &SnapV2Settings::sideSnap, &SnapV2Settings::setSideSnap),
            snapRow("git-commit-horizontal", QStringLiteral("Endpoint"), &SnapV2Settings::endSnap,
                    &SnapV2Settings::setEndSnap),
            snapRow("x", QStringLiteral("Intersection"), &SnapV2Settings::intersectionSnap,
                    &SnapV2Settings::setIntersectionSnap)};
        targets_ = new ButtonGroup(targets, Qt::Vertical, false, this);
        std::vector<QWidget*> alignments{
            alignRow("frame", QStringLiteral("Edges"), &ObjectAlignmentSettings::edgeSnap, &ObjectAlignmentSettings::setEdgeSnap),
            alignRow("ratio", QStringLiteral("Spacing"), &ObjectAlignmentSettings::spacingSnap,
                     &ObjectAlignmentSettings::setSpacingSnap),
            alignRow("waypoints", QStringLiteral("Stations"), &ObjectAlignmentSettings::stationTargets,
                     &ObjectAlignmentSettings::setStationTargets),
            alignRow("layout-grid", QStringLiteral("Grid"), &ObjectAlignmentSettings::gridSnap,
                     &ObjectAlignmentSettings::setGridSnap),
            alignRow("monitor", QStringLiteral("On Screen Only"), &ObjectAlignmentSettings::viewportOnly,
                     &ObjectAlignmentSettings::setViewportOnly)};
        aligns_ = new ButtonGroup(alignments, Qt::Vertical, false, this);

        gap_ = new TextField(formatGap(snap.sideSnapGap()), this);
        gap_->setVariant(TextFieldVariant::outline);
        gap_->setSubmitFormatters({TextInputFormatters::mathExpressionEvaluator()});
        // refresh() does not write the gap back into the field, so the notification that this
        // causes leaves the text being typed as it is.
        gap_->setOnChanged([](const QString& text) {
            // Typed text stays as typed; only a number reaches the setting.
            if (const auto value = parseNumberLiteral(text))
                snapV2Settings().setSideSnapGap(std::max(0.0, *value));
        });
        // Scrubbing, unlike typing, does rewrite the field: a result of -0.3 is held at 0 and
        // shown as "0.0". Text that is not a number changes neither the field nor the setting.
        gap_->setFeatures({std::make_shared<ScrubFeature>(0.05, 1, [this](const QString& text) {
            const auto value = parseNumberLiteral(text);
            if (!value)
                return;
            const double gap = std::max(0.0, *value);
            if (gap_->text() != formatGap(gap))
                gap_->setText(formatGap(gap));
            // Written after the field, so the setting ends with the full value: for 1.26 the field
            // shows "1.3" and the setting gets 1.26, even if setText() reports the rounded text as
            // a change.
            snapV2Settings().setSideSnapGap(gap);
        })});
        subscriptions_.push_back(snap.addListener([this] { refresh(); }));
        subscriptions_.push_back(align.addListener([this] { refresh(); }));
        // The segments are made as secondary and the rows as ghost whatever the settings say, so
        // the first pass sets their real look and hides the gap field if side snapping is off.
        refresh();
    }

    // isHidden() tells about the field's own flag, so the answer also holds before the popover is
    // shown, when isVisible() would be false for every child.
    TextField* gapField() const { return gap_->isHidden() ? nullptr : gap_; }
    void setGapText(const QString& text) { gap_->setText(text); }

    QSize sizeHint() const override { return {kPopoverWidth, contentHeight()}; }

protected:
    void relayout() override
    {
        const int w = width() - 2 * kPopoverPadding;
        int y = kPopoverPadding;
        // Stacks the widgets downwards at full inner width, each at its hinted height; top is
        // extra space above the widget. The order of the calls below is the order on screen.
        const auto place = [&](QWidget* widget, int top = 0) {
            y += top;
            const int h = widget->sizeHint().height();
            widget->setGeometry(kPopoverPadding, y, w, h);
            y += h;
        };
        place(baseLabel_);
        place(base_);
        place(targetLabel_);
        place(targets_);
        if (!gap_->isHidden())
            place(gap_, kGapFieldTop);
        place(alignLabel_);
        place(aligns_);
    }
    void paintEvent(QPaintEvent*) override
    {
        if (!maybeTheme())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A 1-pixel pen is centred on its path, so the half-pixel inset puts the border on whole
        // pixels and keeps it inside the widget.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(toQColor(colour(ColourRole::popoverBorder)), 1.0));
        painter.setBrush(toQColor(colour(ColourRole::popover)));
        painter.drawRoundedRect(box, 6, 6);
    }

private:
    // A button with the setting that decides its look. The value is asked for on each refresh and
    // not stored, so it cannot go stale.
    struct Row {
        Button* button;
        std::function<bool()> value;
    };

    // Has to add up the same widgets and gaps that relayout() places, because sizeHint() takes its
    // height from here. A widget added to only one of the two would be cut off or leave an empty
    // strip.
    int contentHeight() const
    {
        int h = 2 * kPopoverPadding;
        for (QWidget* w : {static_cast<QWidget*>(baseLabel_), static_cast<QWidget*>(base_),
                           static_cast<QWidget*>(targetLabel_), static_cast<QWidget*>(targets_),
                           static_cast<QWidget*>(alignLabel_), static_cast<QWidget*>(aligns_)})
            h += w->sizeHint().height();
        if (!gap_->isHidden())
            h += kGapFieldTop + gap_->sizeHint().height();
        return h;
    }

    QWidget* sectionLabel(const QString& text)
    {
        auto* label = new TextLabel(text);
        label->addExtension(TextExtension::muted);
        TextStyle style;
        style.weight = 500;
        label->setStyle(style);
        return new Inset(EdgeInsets{6, 10, 6, 6}, label, this);
    }
    Button* segment(const QString& label, std::function<void()> onPressed)
    {
        auto* button = new Button(label, switchStyle(ButtonVariance::secondary), std::move(onPressed));
        button->setAlignment(Alignment::center());
        button->setTabFocusable(false);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        return button;
    }
    QWidget* row(const char* icon, const QString& label, std::function<bool()> value, std::function<void()> toggle)
    {
        auto* button = new Button(label, switchStyle(ButtonVariance::ghost), std::move(toggle));
        button->setLeading(new IconLabel(icon));
        button->setAlignment(Alignment::centerLeft());
        button->setTabFocusable(false);
        // Being listed here is what lets refresh() keep the button's look in step with its
        // setting.
        rows_.push_back({button, std::move(value)});
        return button;
    }
    void refresh()
    {
        const bool fromEdge = snapV2Settings().sideSnapFromEdge();
        restyle(edges_, fromEdge ? ButtonVariance::primary : ButtonVariance::secondary);
        restyle(centres_, fromEdge ? ButtonVariance::secondary : ButtonVariance::primary);
        for (const Row& row : rows_)
            restyle(row.button, row.value() ? ButtonVariance::primary : ButtonVariance::ghost);
        const bool side = snapV2Settings().sideSnap();
        // Equal means that field and setting disagree: hidden while side snapping is on, or shown
        // while it is off. Only then does the content height change, and adjustSize() takes the
        // new one from sizeHint().
        if (gap_->isHidden() == side) {
            gap_->setVisible(side);
            adjustSize();
            rebuild();
        }
    }

    Button* edges_;
    Button* centres_;
    QWidget* base_;
    QWidget* baseLabel_;
    QWidget* targetLabel_;
    QWidget* alignLabel_;
    QWidget* targets_;
    QWidget* aligns_;
    TextField* gap_;
    std::vector<Row> rows_;
    std::vector<Subscription> subscriptions_;
};

// The metrics and their divider are made as children of the drag area, so dragArea_ must be
// declared before them in the class: members are initialised in the order of declaration, not in
// the order of this list.
BlenderHeader::BlenderHeader(const HeaderServices& services, InAppMenuBar::MenuDefinition buildMenu,
                             const std::optional<QString>& fileDisplayName, std::function<bool()> unsaved,
                             std::vector<ChangeNotifier*> dirtySources, QWidget* parent)
    : WindowHeader(parent), unsaved_(std::move(unsaved)),
      menuBar_(new InAppMenuBar(std::move(buildMenu), services.menuSources, this)),
      dragArea_(new WindowDragArea(services.window, this)),
      metrics_(new HeaderPerfMetrics(services.scheduler, services.memory, 400, dragArea_)),
      metricsDivider_(new VerticalDivider(dragArea_)),
      titleBox_(new HeaderTitleBox(services.window, {kTitleWeight, kTitleLetterSpacing, std::nullopt}, this)),
      controlsDivider_(new VerticalDivider(this)),
      controls_(new WindowControls(services.window, std::nullopt, double(kHeight) / WindowControls::kNaturalHeight, this)),
      link_(new LayerLink(this))
{
    snap_ = new IconButton("magnet", [] { snapV2Settings().setEnabled(!snapV2Settings().enabled()); },
                           IconButton::Options(ButtonVariance::primary, 1.0, ButtonDensity::compactDensity()));
    auto* chevron = new IconLabel("chevron-down");
    targets_ = new IconButton(chevron, [this] { popoverOpen() ? closePopover() : openPopover(); },
                              IconButton::Options(ButtonVariance::outline, 1.0, ButtonDensity::compactDensity(),
                                                  new IconLabel("crosshair")));
    arcs_ = new IconButton("spline",
                           [] { snapV2Settings().setContinuousArcs(!snapV2Settings().continuousArcs()); },
                           IconButton::Options(ButtonVariance::primary, 1.0, ButtonDensity::compactDensity()));
    for (Button* button : {snap_, targets_, arcs_})
        button->setTabFocusable(false);
    // The popover is anchored to this button; openPopover() asks the link for its rectangle in the
    // overlay.
    link_->setTarget(targets_);
    auto* group = new ButtonGroup({headerTooltip(snap_, QStringLiteral("Snapping")),
                                   headerTooltip(targets_, QStringLiteral("Snap targets"))});
    auto* arcsCell = headerTooltip(arcs_, QStringLiteral("Continuous arcs"));
    centre_ = new CentreControls(group, arcsCell, this);
    // Needs all three buttons, and replaces the variances given above, which do not depend on the
    // settings, with the ones that fit them.
    restyleSwitches();
    subscriptions_.push_back(snapV2Settings().addListener([this] { restyleSwitches(); }));
    // Each source is something whose change can alter the answer of unsaved_, so the title is
    // worked out again whenever one notifies.
    for (ChangeNotifier* source : dirtySources)
        subscriptions_.push_back(source->addListener([this] { refreshTitle(); }));
    setFileTitle(fileDisplayName);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The popover belongs to the overlay and would otherwise stay open after the header is gone.
// closePopover() can still restyle the buttons here, since Qt deletes child widgets only in the
// base class destructor.
BlenderHeader::~BlenderHeader() { closePopover(); }

void BlenderHeader::restyleSwitches()
{
    // The off look differs: secondary for snapping, outline for the other two. The targets button
    // shows whether the popover is open and not a setting, which is why opening and closing call
    // this as well.
    const SnapV2Settings& settings = snapV2Settings();
    restyle(snap_, settings.enabled() ? ButtonVariance::primary : ButtonVariance::secondary);
    restyle(arcs_, settings.continuousArcs() ? ButtonVariance::primary : ButtonVariance::outline);
    restyle(targets_, popoverOpen() ? ButtonVariance::primary : ButtonVariance::outline);
}

void BlenderHeader::setFileTitle(const std::optional<QString>& name)
{
    fileName_ = name;
    refreshTitle();
}

void BlenderHeader::refreshTitle()
{
    // No name and an empty name both give "Untitled". With unsaved changes "plan" becomes "plan*".
    QString title = fileName_ && !fileName_->isEmpty() ? *fileName_ : QStringLiteral("Untitled");
    if (unsaved_ && unsaved_())
        title += QLatin1Char('*');
    // Sources can notify many times without changing the title; the title box is then left alone.
    if (title != titleBox_->text())
        titleBox_->setText(title);
}

QString BlenderHeader::fileTitle() const { return titleBox_->text(); }

QWidget* BlenderHeader::popover() const { return popover_.data(); }

// Null while the popover is closed, and also while it is open with side snapping off.
TextField* BlenderHeader::gapField() const { return popover_ ? popover_->gapField() : nullptr; }

void BlenderHeader::openPopover()
{
    // At most one popover is open at a time; a set entry_ means there is one.
    if (entry_)
        return;
    // Both are looked up before anything is created, so returning early leaves nothing to clean
    // up.
    RootOverlay* overlay = RootOverlay::of(this);
    auto theme = StraleTheme::sharedOf(this);
    if (!overlay || !theme)
        return;
    // The barrier is held by the overlay and not by the header, so its callback must cope with the
    // header being gone; the QPointer is null by then.
    const QPointer<BlenderHeader> self(this);
    auto* barrier = new PopoverBarrier([self] {
        if (self)
            self->closePopover();
    });
    // The popover keeps the theme read where it was opened.
    auto* scope = new StraleTheme(theme, barrier);
    auto* space = new QWidget;
    scope->setChild(space);
    auto* popover = new SnapPopover(space);
    popover->setGapText(formatGap(snapV2Settings().sideSnapGap()));
    overlay->insert(barrier, RootOverlay::EntrySize::fill);
    // Read after the insertion, as that is where a fill entry gets its size from the overlay.
    scope->setGeometry(barrier->rect());
    popover->adjustSize();
    // The fallback, used when the button has no rectangle in the overlay or the overlay has no
    // width yet: the popover's top centre goes kPopoverGap below the button's bottom centre.
    Alignment target = Alignment::bottomCenter();
    Alignment follower = Alignment::topCenter();
    QPointF offset(0, kPopoverGap);
    if (const auto anchor = link_->targetRectIn(overlay); anchor && overlay->width() > 0) {
        // Resolved with the fixed kPopoverHeight and not the current height, so the chosen side
        // does not depend on whether the gap field is showing.
        const PopoverPlacement placement = resolvePopoverPlacement(
            QRectF(overlay->rect()), QSizeF(kPopoverWidth, kPopoverHeight), QRectF(*anchor), kPopoverGap);
        target = placement.targetAnchor;
        follower = placement.followerAnchor;
        offset = placement.offset;
    }
    new LayerFollower(link_, popover, target, follower, offset);
    popover->show();
    // Set before restyleSwitches(), which asks popoverOpen() to decide the look of the targets
    // button.
    entry_ = barrier;
    popover_ = popover;
    restyleSwitches();
}

void BlenderHeader::closePopover()
{
    if (!entry_)
        return;
    QWidget* entry = entry_;
    // Cleared first, so that a second call made while the entry is being taken down returns at
    // once, and restyleSwitches() below sees the popover as closed.
    entry_ = nullptr;
    popover_ = nullptr;
    // Hidden now but deleted later: this call can come from the barrier's own mouse handler, and
    // deleting the barrier directly would destroy it while that handler is still running.
    entry->hide();
    entry->deleteLater();
    restyleSwitches();
}

// The width is only a preference, since the size policy lets the header stretch across; the height
// is fixed.
QSize BlenderHeader::sizeHint() const { return {800, kHeight}; }

void BlenderHeader::relayout()
{
    const int bar = kHeight;
    // The controls get the same chrome colour that paintEvent() fills the bar with, so they do not
    // stand out from it.
    if (maybeTheme())
        controls_->setBackground(colour(ColourRole::chrome));
    layoutHeaderBarRow({menuBar_, dragArea_, metrics_, metricsDivider_, titleBox_, controlsDivider_, controls_}, width(),
                       bar);
    // Over everything, in the exact centre of the bar.
    const QSize centre = centre_->sizeHint();
    // Centred on the whole header and not on the space the row leaves free: in a header 800 wide,
    // controls 120 wide start at x = 340 however long the title is.
    centre_->setGeometry((width() - centre.width()) / 2, (bar - centre.height()) / 2, centre.width(), centre.height());
    centre_->raise();
}

void BlenderHeader::paintEvent(QPaintEvent*)
{
    if (!maybeTheme())
        return;
    QPainter painter(this);
    painter.fillRect(rect(), toQColor(colour(ColourRole::chrome)));
}

BlenderHeader* buildBlenderHeader(const HeaderServices& services, InAppMenuBar::MenuDefinition buildMenu,
                                  const std::optional<QString>& fileDisplayName, std::function<bool()> unsaved,
                                  std::vector<ChangeNotifier*> dirtySources)
{
    // Made without a parent, so the header belongs to the caller until it is put into a widget
    // tree.
    return new BlenderHeader(services, std::move(buildMenu), fileDisplayName, std::move(unsaved),
                             std::move(dirtySources));
}

} // namespace vel
