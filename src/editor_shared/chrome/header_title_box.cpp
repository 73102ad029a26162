/*
 * Provides the title box, a window drag area with a centred, elided label, and the function that
 * places a whole header row. The row is worked out from both ends: the menu bar from the left,
 * then the caption buttons, their divider and the title box from the right. The drag area gets
 * whatever lies between.
 */
#include "editor_shared/chrome/header_title_box.h"

#include "strale_ui/text_label.h"
#include "strale_ui/theme/support.h"
#include "strale_ui/theme/typography.h"

#include <QPainter>

#include <algorithm>

namespace vel {
namespace {

constexpr int kTitleMargin = 10;

} // namespace

HeaderTitleBox::HeaderTitleBox(WindowHost& host, const Look& look, QWidget* parent)
    : WindowDragArea(host, parent), text_(new TextLabel(QString(), this)), background_(look.background)
{
    text_->setElided(true);
    text_->setAlignment(Qt::AlignCenter);
    text_->addExtension(TextExtension::muted);
    TextStyle style;
    style.weight = look.weight;
    style.height = 1.0;
    // A spacing of 0 leaves the style's field unset instead of writing an explicit zero.
    if (look.letterSpacing != 0.0)
        style.letterSpacing = look.letterSpacing;
    text_->setStyle(sansStyle(style));
}

void HeaderTitleBox::setText(const QString& text) { text_->setText(text); }

QString HeaderTitleBox::text() const { return text_->text(); }

void HeaderTitleBox::relayout()
{
    const int h = text_->sizeHint().height();
    // The width is held at 0 when the box is narrower than its two margins, 20 pixels together.
    text_->setGeometry(kTitleMargin, (height() - h) / 2, std::max(0, width() - 2 * kTitleMargin), h);
}

void HeaderTitleBox::paintEvent(QPaintEvent*)
{
    // Without a background role the box paints nothing and its parent shows through. The colour is
    // looked up only once a theme is available.
    if (!background_ || !maybeTheme())
        return;
    QPainter painter(this);
    painter.fillRect(rect(), toQColor(colour(*background_)));
}

void layoutHeaderBarRow(const HeaderBarRow& row, int width, int bar)
{
    constexpr int kMenuLeft = 12;
    constexpr int kDividerHeight = 12;
    constexpr int kMetricsGap = 8;
    constexpr int kControlsGap = 6;
    const auto centred = [bar](QWidget* w, int x) {
        const QSize hint = w->sizeHint();
        w->setGeometry(x, (bar - hint.height()) / 2, hint.width(), hint.height());
        return x + hint.width();
    };
    const int menuRight = centred(row.menuBar, kMenuLeft);
    const int controlsLeft = width - row.controls->sizeHint().width();
    centred(row.controls, controlsLeft);
    // With a width of 1000 and buttons 120 wide, the buttons start at 880 and the divider stands
    // at 873.
    const int controlsDividerX = controlsLeft - kControlsGap - 1;
    row.controlsDivider->setGeometry(controlsDividerX, (bar - kDividerHeight) / 2, 1, kDividerHeight);
    const int titleLeft = controlsDividerX - HeaderTitleBox::kWidth;
    row.titleBox->setGeometry(titleLeft, 0, HeaderTitleBox::kWidth, bar);
    // In a narrow window the drag area shrinks to 0 rather than getting a negative width; the
    // title box keeps its full width.
    row.dragArea->setGeometry(menuRight, 0, std::max(0, titleLeft - menuRight), bar);
    // In the drag area, at its right end: the read-out, a gap, a divider and a gap.
    const int dividerX = row.dragArea->width() - kMetricsGap - 1;
    // These positions are relative to the drag area, so the divider and the read-out must be its
    // children, and its geometry has to be set first because its width is read here. At a width of
    // 400 the divider stands at 391 and a read-out 200 wide at 183. When space runs out, x goes
    // negative and the parent clips the read-out's left end.
    row.metricsDivider->setGeometry(dividerX, (bar - kDividerHeight) / 2, 1, kDividerHeight);
    const QSize metrics = row.metrics->sizeHint();
    row.metrics->setGeometry(dividerX - kMetricsGap - metrics.width(), (bar - metrics.height()) / 2, metrics.width(),
                             metrics.height());
}

} // namespace vel
