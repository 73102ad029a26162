/*
 * Stacks a panel area over the tool bar rows and derives their places from animation values.
 * Changes of selection, tool or settings update flags and targets, updatePanel() starts the
 * animations from them, and each tick runs layoutChanged(), which computes the geometry afresh.
 * sizeHint() and relayout() share the same height helpers and have to agree, since the parts are
 * anchored to the bottom edge by that height. The properties panel inside also listens to the
 * selection itself and hides when there is nothing to edit.
 */
#include "editor_shared/overlays/mobile_overlay_stack.h"

#include "provider/selection_state.h"
#include "provider/tool_state.h"
#include "strale_ui/box_shadow.h"
#include "strale_ui/surface.h"
#include "strale_ui/theme/typography.h"
#include "widgets/properties/properties_editing.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace vel {

namespace {

constexpr int kSideInset = 10;
constexpr int kTopInset = 8;
constexpr int kDrawBottomInset = 8;
const BoxShadow kPanelShadow{0x26000000, 4.0, 2.0, {}};

int roundPx(double v) { return static_cast<int>(std::lround(v)); }

// A widget painted in the scheme's background, so the layer under it does not show through.
class OpaqueHolder : public KitWidget {
public:
    explicit OpaqueHolder(QWidget* child) : child_(child) { adoptChild(this, child); }

protected:
    void relayout() override
    {
        // The pointer is null when there is no lines panel or the child has been destroyed; the
        // holder then only paints its background.
        if (child_)
            child_->setGeometry(rect());
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), toQColor(colour(ColourRole::background)));
    }

private:
    QPointer<QWidget> child_;
};

} // namespace

// The peak rises with the inset and is held while the keyboard goes away, until the inset is
// exactly 0: insets of 100, 300, 120 and 0 give peaks of 100, 300, 300 and 0.
void KeyboardInset::update(double currentInset)
{
    inset = currentInset;
    if (currentInset > peak)
        peak = currentInset;
    else if (currentInset == 0.0)
        peak = 0.0;
}

// With a peak of 300, an inset of 120 gives 0.6. While the inset is rising it equals the peak, so
// the result is 0 from the first step of an opening keyboard and climbs back gradually as it
// closes.
double chromeVisibility(double inset, double peak)
{
    // Keeps the division below from a zero peak, and the negated test catches NaN as well.
    if (!(peak > 0.0))
        return 1.0;
    return std::clamp(1.0 - inset / peak, 0.0, 1.0);
}

// Open lines win over everything else; moreOpen only holds back a panel that a selection asks for.
bool panelWanted(bool hasSelection, bool moreOpen, bool linesOpen) { return (hasSelection && !moreOpen) || linesOpen; }

// Returns a height above 0 exactly where panelWanted() is true. The two have to stay in step, or a
// panel would open with no height. The keyboard shrinks the panel for a selection from 200 to 70,
// but not the lines panel.
double panelHeight(bool hasSelection, bool moreOpen, bool linesOpen, bool keyboardOpen)
{
    if (linesOpen)
        return 200.0;
    if (!hasSelection || moreOpen)
        return 0.0;
    return keyboardOpen ? 70.0 : 200.0;
}

namespace {

// A station, segment or node: what the properties panel edits.
bool selectionHasGeometry(const SelectionProvider& s)
{
    return !s.selectedStationIds().empty() || !s.selectedSegmentIds().empty() || !s.selectedNodeIds().empty();
}

} // namespace

// Images count here but not in selectionHasGeometry(), so with only an image selected the stack
// wants its panel while MobilePropertiesOverlay stays hidden.
bool selectionHasItems(const SelectionProvider& s) { return selectionHasGeometry(s) || !s.selectedImageIds().empty(); }

// ---- Properties overlay ----

MobilePropertiesOverlay::MobilePropertiesOverlay(SelectionProvider& selection, QWidget* content, bool keyboardOpen,
                                                 QWidget* parent)
    : KitWidget(parent), selection_(selection), scroll_(new QScrollArea(this)), keyboardOpen_(keyboardOpen)
{
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    // The editors below scroll in this view, and hear of the keyboard through the scope.
    scope_ = new PropertiesScrollControllerScope(content ? content : new QWidget, scroll_, keyboardOpen_);
    scroll_->setWidget(scope_);
    // The panel's own surface shows behind the content.
    scroll_->widget()->setAutoFillBackground(false);
    selectionListener_ = selection_.addListener([this] { onSelectionChanged(); });
    // The first state is read by hand, as the listener hears only of later changes.
    wanted_ = selectionHasGeometry(selection_);
    setVisible(wanted_);
}

// The queued scroll in setKeyboardOpen() tests this flag before it touches the view.
MobilePropertiesOverlay::~MobilePropertiesOverlay() { *alive_ = false; }

void MobilePropertiesOverlay::relayout() { scroll_->setGeometry(rect()); }

void MobilePropertiesOverlay::onSelectionChanged()
{
    const bool wanted = selectionHasGeometry(selection_);
    if (!wanted) {
        // Nothing left to edit: a property field that holds the focus lets it go, which closes the on-screen
        // keyboard. The focus elsewhere (the canvas's, for its keys) is left alone.
        QWidget* focus = QApplication::focusWidget();
        if (focus && isAncestorOf(focus))
            focus->clearFocus();
    }
    if (wanted != wanted_) {
        wanted_ = wanted;
        setVisible(wanted);
    }
}

void MobilePropertiesOverlay::setKeyboardOpen(bool keyboardOpen)
{
    if (keyboardOpen == keyboardOpen_)
        return;
    keyboardOpen_ = keyboardOpen;
    scope_->setKeyboardOpen(keyboardOpen);
    QScrollBar* bar = scroll_->verticalScrollBar();
    if (keyboardOpen) {
        if (scroll_->widget())
            savedScrollOffset_ = bar->value();
        return;
    }
    if (!savedScrollOffset_)
        return;
    // After the frame that shrinks or grows the view, when its range is known again. The offset stays
    // remembered, so a later closing returns to it unless a new opening remembered another.
    const int offset = *savedScrollOffset_;
    QMetaObject::invokeMethod(
        this,
        [this, offset, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.expired() || !*alive.lock() || !scroll_->widget())
                return;
            QScrollBar* b = scroll_->verticalScrollBar();
            // The content may have become shorter meanwhile: an offset of 300 with a maximum of
            // 180 scrolls to 180.
            b->setValue(std::clamp(offset, 0, b->maximum()));
        },
        Qt::QueuedConnection);
}

// ---- Stack ----

// Clips what it holds to its own height (the panel area drawn at part of its height).
class MobileOverlayStack::PanelArea : public KitWidget {
public:
    using KitWidget::KitWidget;
};

// Parent of the drawing settings, the bottom rows and the HUD. Qt posts a layout request to a
// widget's direct parent, so it is this part that receives theirs and has to pass the news on to
// the stack.
class MobileOverlayStack::ToolbarPart : public KitWidget {
public:
    explicit ToolbarPart(MobileOverlayStack* stack) : KitWidget(stack), stack_(stack) {}

protected:
    bool event(QEvent* event) override
    {
        const bool handled = KitWidget::event(event);
        // A row (the drawing settings) changed its height: the stack places its parts again.
        if (event->type() == QEvent::LayoutRequest)
            stack_->layoutChanged();
        return handled;
    }

private:
    MobileOverlayStack* stack_;
};

MobileOverlayStack::MobileOverlayStack(SelectionProvider& selection, ToolStateProvider& tools, Placement placement,
                                       Settings settings, std::vector<QWidget*> bottomRows, QWidget* hud,
                                       Panels panels, Clock& clock, Scheduler& scheduler, QWidget* parent)
    : KitWidget(parent), selection_(selection), tools_(tools), placement_(placement), settings_(std::move(settings)),
      hud_(hud), ctrl_(std::make_unique<AnimationController>(1, clock, scheduler)),
      subCtrl_(std::make_unique<AnimationController>(kSlideMillis, clock, scheduler)),
      panelCtrl_(std::make_unique<AnimationController>(kPanelMillis, clock, scheduler)),
      sizeCtrl_(std::make_unique<AnimationController>(kSlideMillis, clock, scheduler))
{
    // With a fixed vertical policy an enclosing layout takes the hint's height as it is, so the
    // stack grows and shrinks with its animations.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // ctrl_ is set straight from the keyboard's inset and not played over time, so the tool bar
    // moves together with the keyboard.
    ctrl_->setValue(chromeVisibility(settings_.keyboardInset, settings_.keyboardInsetPeak));
    subCtrl_->setValue(settings_.linesOpen ? 1.0 : 0.0);
    panelCtrl_->setValue(0.0);
    sizeCtrl_->setValue(1.0);

    area_ = new PanelArea(this);
    box_ = new OutlinedContainer(nullptr, area_);
    box_->setClipBehavior(ClipBehavior::antiAlias);
    box_->setShadow(kPanelShadow);
    boxContent_ = new QWidget;
    box_->setChild(boxContent_);
    properties_ = new MobilePropertiesOverlay(selection_, panels.properties ? panels.properties() : nullptr,
                                              settings_.keyboardOpen, boxContent_);
    // The callback reads settings_.onCloseMore when it is called, so a handler handed in later
    // through setSettings() is the one used.
    if (panels.lines)
        lines_ = panels.lines([this] {
            if (settings_.onCloseMore)
                settings_.onCloseMore();
        });
    linesHolder_ = new OpaqueHolder(lines_);
    linesHolder_->setParent(boxContent_);
    linesHolder_->show();

    toolbarPart_ = new ToolbarPart(this);
    if (panels.draw) {
        draw_ = panels.draw();
        adoptChild(toolbarPart_, draw_);
    }
    for (QWidget* row : bottomRows) {
        if (!row)
            continue;
        rows_.emplace_back(row);
        adoptChild(toolbarPart_, row);
    }
    // Added after the other rows, so the HUD lies lowest.
    if (hud) {
        rows_.emplace_back(hud);
        adoptChild(toolbarPart_, hud);
    }

    // Attached once the parts are built and the starting values are set, because each notification
    // lays the parts out.
    for (AnimationController* c : {ctrl_.get(), subCtrl_.get(), panelCtrl_.get(), sizeCtrl_.get()})
        subscriptions_.push_back(c->addListener([this] { layoutChanged(); }));
    subscriptions_.push_back(selection_.addListener([this] { onSelectionChanged(); }));
    subscriptions_.push_back(tools_.addListener([this] { onToolChanged(); }));
    lineTool_ = tools_.activeTool() == MapTool::line;
    // Needed before updatePanel(), so that a selection made before the stack existed opens the
    // panel too.
    hasSelection_ = selectionHasItems(selection_);
    updatePanel();
    layoutChanged();
}

MobileOverlayStack::~MobileOverlayStack()
{
    // Listeners first: the controllers below notify while they are released.
    subscriptions_.clear();
}

double MobileOverlayStack::chromeValue() const { return ctrl_->value(); }

double MobileOverlayStack::panelSizeFactor() const { return curves::easeInOut.transform(panelCtrl_->value()); }

double MobileOverlayStack::subValue() const { return subCtrl_->value(); }

// Goes from sizeFrom_ to sizeTo_ by the eased value: from 200 to 70 at an eased 0.5 it is 135.
double MobileOverlayStack::shownPanelHeight() const
{
    return sizeFrom_ + (sizeTo_ - sizeFrom_) * curves::easeInOut.transform(sizeCtrl_->value());
}

void MobileOverlayStack::setSettings(Settings settings)
{
    // The new settings are stored before the comparison, so a changed callback takes effect even
    // when the five compared values are the same.
    const Settings old = std::move(settings_);
    settings_ = std::move(settings);
    // The editor core hands the settings in at every build (a pan included): nothing to do unless they differ.
    if (old.keyboardOpen == settings_.keyboardOpen && old.keyboardInset == settings_.keyboardInset &&
        old.keyboardInsetPeak == settings_.keyboardInsetPeak && old.moreOpen == settings_.moreOpen &&
        old.linesOpen == settings_.linesOpen)
        return;
    const double visibility = chromeVisibility(settings_.keyboardInset, settings_.keyboardInsetPeak);
    if (std::abs(visibility - ctrl_->value()) > 0.001)
        ctrl_->setValue(visibility);
    // Only a panel that is open and stays open slides between its two pages. One about to open has
    // subCtrl_ set at once in updatePanel(), and one about to close keeps its page. This must come
    // before updatePanel(), which overwrites panelOpen_.
    if (old.linesOpen != settings_.linesOpen && panelOpen_ &&
        panelWanted(hasSelection_, settings_.moreOpen, settings_.linesOpen)) {
        if (settings_.linesOpen && subCtrl_->value() < 1.0)
            subCtrl_->forward();
        else if (!settings_.linesOpen && subCtrl_->value() > 0.0)
            subCtrl_->reverse();
    }
    updatePanel();
    properties_->setKeyboardOpen(settings_.keyboardOpen);
    layoutChanged();
}

void MobileOverlayStack::updatePanel()
{
    const bool wanted = panelWanted(hasSelection_, settings_.moreOpen, settings_.linesOpen);
    if (wanted) {
        const double height = panelHeight(hasSelection_, settings_.moreOpen, settings_.linesOpen, settings_.keyboardOpen);
        if (height != panelHeight_) {
            // The box's height follows with its own animation, from wherever it is now.
            sizeFrom_ = panelOpen_ ? shownPanelHeight() : height;
            // Changed only after sizeFrom_ is taken, since shownPanelHeight() reads sizeTo_ too. A
            // turn back at 135 on the way from 200 to 70 thus runs from 135 to 200 without a jump.
            sizeTo_ = height;
            panelHeight_ = height;
            // The layout listener reads the heights set above, so they come before the value
            // changes. A panel that is not open yet takes its height at once, as only its opening
            // is animated.
            sizeCtrl_->setValue(panelOpen_ ? 0.0 : 1.0);
            if (panelOpen_)
                sizeCtrl_->forward();
        }
        if (!panelOpen_) {
            subCtrl_->setValue(settings_.linesOpen ? 1.0 : 0.0);
            panelCtrl_->forward();
        }
    } else if (panelOpen_) {
        // panelHeight_ is left alone, so the closing panel keeps its size while it slides out.
        panelCtrl_->reverse();
    }
    // Written last, because the steps above need the state from before this call.
    panelOpen_ = wanted;
}

void MobileOverlayStack::onSelectionChanged()
{
    const bool has = selectionHasItems(selection_);
    // Only the change between nothing and something selected matters; swapping one item for
    // another ends here.
    if (has == hasSelection_)
        return;
    hasSelection_ = has;
    updatePanel();
    layoutChanged();
}

void MobileOverlayStack::onToolChanged()
{
    const bool lineTool = tools_.activeTool() == MapTool::line;
    if (lineTool == lineTool_)
        return;
    lineTool_ = lineTool;
    layoutChanged();
}

void MobileOverlayStack::layoutChanged()
{
    updateGeometry();
    // Called directly because a step may leave the stack's own size as it was, as the slide
    // between the pages does, and no resize would then place the parts.
    relayout();
    update();
}

int MobileOverlayStack::panelAreaHeight() const
{
    // At a height of 200 the open area takes 208 with the top inset, and a factor of 0.5 gives
    // 104.
    return roundPx(panelSizeFactor() * (kTopInset + shownPanelHeight()));
}

int MobileOverlayStack::toolbarPartFullHeight() const
{
    // The sum has to match the steps of rowY in relayout(), or the lowest row would not end at the
    // bottom edge.
    int height = kToolbarGap;
    if (draw_ && lineTool_)
        height += draw_->sizeHint().height() + kDrawBottomInset;
    for (const auto& row : rows_)
        if (row)
            height += row->sizeHint().height();
    return height;
}

QSize MobileOverlayStack::sizeHint() const
{
    const int toolbar = roundPx(ctrl_->value() * toolbarPartFullHeight());
    // The keyboard gap is added whole as soon as the keyboard is open; neither animation scales
    // it.
    return {0, panelAreaHeight() + (settings_.keyboardOpen ? kKeyboardGap : 0) + toolbar};
}

void MobileOverlayStack::relayout()
{
    if (!area_)
        return;
    const int w = width();
    // Anchored at the bottom: whatever height the stack is given, its parts end at its bottom edge.
    const int full = sizeHint().height();
    // Negative while the stack is lower than its hint, so what does not fit is cut off at the top
    // and not at the tool bar.
    int y = height() - full;

    // The panel area grows upwards out of the tool bar: its content is pushed down by what is not shown yet.
    const double factor = panelSizeFactor();
    const int areaHeight = panelAreaHeight();
    area_->setGeometry(0, y, w, areaHeight);
    area_->setVisible(areaHeight > 0);
    const int shown = roundPx(shownPanelHeight());
    // At a factor of 0.75 and a height of 200 the area is 156 high and the box starts at 8 + 50 =
    // 58, so 98 pixels of it show.
    const int push = roundPx((1.0 - factor) * panelHeight_);
    box_->setGeometry(kSideInset, kTopInset + push, std::max(0, w - 2 * kSideInset), shown);
    // Read after the box is placed, as the box decides how wide its content is.
    const int contentWidth = boxContent_->width();
    // The pages take the target height and the box the animated one, so the pages are not resized
    // at every step.
    const int contentHeight = roundPx(panelHeight_);
    const double sub = curves::easeInOut.transform(subCtrl_->value());
    // The pages move side by side: with a width of 300 and sub at 0.25, the properties lie at -75
    // and the lines at 225.
    properties_->setGeometry(roundPx(-sub * contentWidth), 0, contentWidth, contentHeight);
    linesHolder_->setGeometry(roundPx((1.0 - sub) * contentWidth), 0, contentWidth, contentHeight);
    linesHolder_->setVisible(sub > 0.0);
    y += areaHeight;
    if (settings_.keyboardOpen)
        y += kKeyboardGap;

    // The tool bar part slides down by what of it is hidden.
    const int partFull = toolbarPartFullHeight();
    const int partShown = roundPx(ctrl_->value() * partFull);
    toolbarPart_->setGeometry(0, y, w, partShown);
    toolbarPart_->setVisible(partShown > 0);
    // With a full height of 120 and 72 shown, the rows start 48 pixels lower and the part's bottom
    // edge cuts that much off.
    int rowY = kToolbarGap + (partFull - partShown);
    if (draw_) {
        // Hidden with other tools, when toolbarPartFullHeight() leaves its height out as well.
        draw_->setVisible(lineTool_);
        if (lineTool_) {
            const int h = draw_->sizeHint().height();
            draw_->setGeometry(kSideInset, rowY, std::max(0, w - 2 * kSideInset), h);
            rowY += h + kDrawBottomInset;
        }
    }
    // Rows destroyed elsewhere leave a null pointer and take no room, here as in the height sum.
    for (const auto& row : rows_) {
        if (!row)
            continue;
        const int h = row->sizeHint().height();
        row->setGeometry(0, rowY, w, h);
        rowY += h;
    }
}

} // namespace vel
