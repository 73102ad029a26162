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
    if (look.letterSpacing != 0.0)
        style.letterSpacing = look.letterSpacing;
    text_->setStyle(sansStyle(style));
}

void HeaderTitleBox::setText(const QString& text) { text_->setText(text); }

QString HeaderTitleBox::text() const { return text_->text(); }

void HeaderTitleBox::relayout()
{
    const int h = text_->sizeHint().height();
    text_->setGeometry(kTitleMargin, (height() - h) / 2, std::max(0, width() - 2 * kTitleMargin), h);
}

void HeaderTitleBox::paintEvent(QPaintEvent*)
{
    if (!background_ || !maybeTheme())
        return;
    QPainter painter(this);
    painter.fillRect(rect(), toQColor(colour(*background_)));
}

} // namespace vel
