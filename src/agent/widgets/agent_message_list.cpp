#include "agent/widgets/agent_message_list.h"

#include "platform/lucide_glyphs.h"
#include "provider/colour_scheme.h"
#include "provider/theme_data.h"
#include "strale_ui/button.h"
#include "strale_ui/markdown_document.h"
#include "strale_ui/theme/typography.h"

#include <QAbstractTextDocumentLayout>
#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace vel {

namespace {

constexpr double kListPadding = 8.0;
constexpr double kBubblePadX = 10.0;
constexpr double kBubblePadY = 7.0;
constexpr double kBubbleGap = 3.0;
constexpr double kToolPadX = 4.0;
constexpr double kToolPadY = 3.0;
constexpr double kToolIcon = 11.0;
constexpr double kToolIconGap = 5.0;
constexpr double kJumpInset = 10.0;

const QString kToolDone = QStringLiteral(" \u2713");
const QString kToolError = QStringLiteral(" \u2014 error: ");

enum class ToolKind { stopped, compaction, failed, done };

ToolKind toolKindOf(const QString& text)
{
    if (text == QLatin1String("stopped"))
        return ToolKind::stopped;
    if (text.startsWith(QLatin1String("compacted conversation")))
        return ToolKind::compaction;
    if (text.contains(kToolError))
        return ToolKind::failed;
    return ToolKind::done;
}

const char* toolIcon(ToolKind kind)
{
    switch (kind) {
    case ToolKind::stopped: return "square";
    case ToolKind::compaction: return "shrink";
    case ToolKind::failed: return "circle-x";
    case ToolKind::done: break;
    }
    return "check";
}

// White under a dark colour, black under a light one, at the colour's own opacity.
Argb contrastForeground(Argb colour)
{
    const Argb alpha = colour & 0xFF000000u;
    return alpha | (hslFromArgb(colour).lightness < 0.5 ? 0x00FFFFFFu : 0x00000000u);
}

QFont sansFont(double size)
{
    TextStyle style;
    style.family = kSansFamily;
    style.size = size;
    return fontForStyle(style);
}

} // namespace

struct AgentMessageList::Row {
    AgentMessageKind kind = AgentMessageKind::user;
    QString text;
    bool streaming = false;
    double width = -1.0;
    // Laid out for the list's width.
    std::unique_ptr<QTextDocument> doc;
    QSizeF box;
    double height = 0.0;
};

AgentMessageList::AgentMessageList(QWidget* parent) : KitWidget(parent)
{
    jump_ = new IconButton("arrow-down", [this] { jumpToBottom(); }, IconButton::Options(ButtonVariance::outline), this);
    jump_->hide();
}

AgentMessageList::~AgentMessageList() = default;

QString AgentMessageList::shownText(const AgentMessage& message)
{
    if (message.kind == AgentMessageKind::tool)
        return toolKindOf(message.text) == ToolKind::done && message.text.endsWith(kToolDone)
                   ? message.text.chopped(kToolDone.size())
                   : message.text;
    return message.text.isEmpty() && message.streaming ? QStringLiteral("\u2026") : message.text;
}

void AgentMessageList::layOut(Row& row) const
{
    ++layoutsMade_;
    const ThemeData* themeData = maybeTheme();
    const Argb ink = themeData ? themeData->colourScheme()[ColourRole::foreground] : 0xFF000000u;
    const double listWidth = std::max(0.0, width() - 2 * kListPadding);
    row.width = width();
    if (row.kind == AgentMessageKind::tool) {
        const ToolKind kind = toolKindOf(row.text);
        row.doc = std::make_unique<QTextDocument>();
        row.doc->setDocumentMargin(0);
        row.doc->setDefaultFont(sansFont(11));
        AgentMessage shown{row.kind, row.text, false, {}};
        row.doc->setPlainText(shownText(shown));
        row.doc->setTextWidth(std::max(1.0, listWidth - 2 * kToolPadX - kToolIcon - kToolIconGap));
        (void)kind;
        row.box = QSizeF(listWidth, std::max(kToolIcon, row.doc->size().height()) + 2 * kToolPadY);
        row.height = row.box.height();
        return;
    }
    const double maxBubble = std::clamp(0.78 * listWidth, 160.0, 420.0);
    const double textWidth = std::max(1.0, maxBubble - 2 * kBubblePadX);
    AgentMessage shown{row.kind, row.text, row.streaming, {}};
    const QString text = shownText(shown);
    if (text.isEmpty()) {
        row.doc.reset();
        row.box = QSizeF(2 * kBubblePadX, 2 * kBubblePadY);
    } else {
        if (row.kind == AgentMessageKind::assistant) {
            MarkdownSizes sizes;
            sizes.body = 13.0;
            sizes.bodyLineHeight = 1.4;
            sizes.headings = {MarkdownSizes::Level{16.0, 1.4, 700}, MarkdownSizes::Level{15.0, 1.4, 600},
                              MarkdownSizes::Level{14.0, 1.4, 600}};
            row.doc = markdownDocument(text, ink, sizes);
        } else {
            row.doc = std::make_unique<QTextDocument>();
            row.doc->setDocumentMargin(0);
            row.doc->setDefaultFont(sansFont(13));
            row.doc->setPlainText(text);
        }
        row.doc->setTextWidth(textWidth);
        const double ideal = std::min(textWidth, std::ceil(row.doc->idealWidth()));
        row.doc->setTextWidth(std::max(1.0, ideal));
        row.box = QSizeF(ideal + 2 * kBubblePadX, row.doc->size().height() + 2 * kBubblePadY);
    }
    row.height = row.box.height() + 2 * kBubbleGap;
}

void AgentMessageList::sync(const std::vector<AgentMessage>& messages)
{
    const bool wasEmpty = rows_.empty();
    rows_.resize(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const AgentMessage& message = messages[i];
        std::unique_ptr<Row>& row = rows_[i];
        if (row && row->kind == message.kind && row->streaming == message.streaming && row->text == message.text &&
            row->width == width())
            continue;
        if (!row)
            row = std::make_unique<Row>();
        row->kind = message.kind;
        row->text = message.text;
        row->streaming = message.streaming;
        layOut(*row);
    }
    contentHeight_ = 2 * kListPadding;
    for (const auto& row : rows_)
        contentHeight_ += row->height;
    if (wasEmpty && !rows_.empty())
        stick_ = true;
    followEnd();
    update();
}

void AgentMessageList::relayoutAll()
{
    contentHeight_ = 2 * kListPadding;
    for (const auto& row : rows_) {
        layOut(*row);
        contentHeight_ += row->height;
    }
}

double AgentMessageList::maxScrollOffset() const
{
    return rows_.empty() ? 0.0 : std::max(0.0, contentHeight_ - height());
}

void AgentMessageList::followEnd()
{
    if (stick_)
        offset_ = maxScrollOffset();
    offset_ = std::clamp(offset_, 0.0, maxScrollOffset());
    placeJumpButton();
}

void AgentMessageList::scrollTo(double offset)
{
    if (animation_)
        animation_->stop();
    offset_ = std::clamp(offset, 0.0, maxScrollOffset());
    stick_ = maxScrollOffset() - offset_ < kStickDistance;
    placeJumpButton();
    update();
}

void AgentMessageList::setSticksToBottom(bool stick)
{
    stick_ = stick;
    followEnd();
    update();
}

void AgentMessageList::jumpToBottom()
{
    stick_ = true;
    placeJumpButton();
    if (animation_)
        animation_->stop();
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(offset_);
    animation->setEndValue(maxScrollOffset());
    animation->setDuration(220);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        offset_ = std::clamp(value.toDouble(), 0.0, maxScrollOffset());
        update();
    });
    connect(animation, &QVariantAnimation::finished, this, [this] { followEnd(); update(); });
    animation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

bool AgentMessageList::jumpButtonShown() const
{
    return !jump_->isHidden();
}

void AgentMessageList::placeJumpButton()
{
    const QSize size = jump_->sizeHint();
    jump_->setGeometry(int(width() - kJumpInset - size.width()), int(height() - kJumpInset - size.height()),
                       size.width(), size.height());
    jump_->setVisible(!stick_ && !rows_.empty());
}

void AgentMessageList::relayout()
{
    // Rows are laid out for a width; other reasons to place the children leave them.
    if (!rows_.empty() && rows_.front()->width != width())
        relayoutAll();
    followEnd();
}

void AgentMessageList::wheelEvent(QWheelEvent* event)
{
    const QPoint pixels = event->pixelDelta();
    const double delta = !pixels.isNull() ? pixels.y() : event->angleDelta().y() / 120.0 * 48.0;
    scrollTo(offset_ - delta);
    event->accept();
}

void AgentMessageList::paintEvent(QPaintEvent*)
{
    if (!maybeTheme())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColourScheme& scheme = theme().colourScheme();
    if (rows_.empty()) {
        painter.setFont(sansFont(13));
        painter.setPen(toQColor(scheme[ColourRole::foreground]));
        painter.drawText(rect().adjusted(16, 16, -16, -16), Qt::AlignCenter | Qt::TextWordWrap, kEmptyText);
        return;
    }
    const double listWidth = std::max(0.0, width() - 2 * kListPadding);
    double y = kListPadding - offset_;
    for (const auto& rowPtr : rows_) {
        const Row& row = *rowPtr;
        if (y > height() || y + row.height < 0) {
            y += row.height;
            continue;
        }
        if (row.kind == AgentMessageKind::tool) {
            const ToolKind kind = toolKindOf(row.text);
            const Argb colour = kind == ToolKind::failed ? scheme[ColourRole::destructive] : scheme[ColourRole::mutedForeground];
            QFont icons(QString::fromLatin1(kLucideFamily));
            icons.setPixelSize(int(kToolIcon));
            painter.setFont(icons);
            painter.setPen(toQColor(colour));
            const QRectF iconBox(kListPadding + kToolPadX, y + kToolPadY, kToolIcon, kToolIcon + 3);
            painter.drawText(iconBox, Qt::AlignCenter, lucideGlyph(toolIcon(kind)));
            painter.save();
            painter.translate(iconBox.right() + kToolIconGap, y + kToolPadY);
            QAbstractTextDocumentLayout::PaintContext context;
            context.palette.setColor(QPalette::Text, toQColor(colour));
            row.doc->documentLayout()->draw(&painter, context);
            painter.restore();
            y += row.height;
            continue;
        }
        const bool user = row.kind == AgentMessageKind::user;
        Argb fill = scheme[ColourRole::secondary];
        Argb ink = scheme[ColourRole::foreground];
        if (user) {
            fill = scheme[ColourRole::primary];
            ink = scheme[ColourRole::primaryForeground];
        } else if (row.kind == AgentMessageKind::error) {
            fill = scheme[ColourRole::destructive];
            ink = contrastForeground(fill);
        }
        const double left = user ? kListPadding + listWidth - row.box.width() : kListPadding;
        const QRectF box(left, y + kBubbleGap, row.box.width(), row.box.height());
        // Rounded 6 px but for the bottom corner on the sender's side.
        QPainterPath path;
        path.addRoundedRect(box, 6, 6);
        const QRectF corner = user ? QRectF(box.right() - 6, box.bottom() - 6, 6, 6) : QRectF(box.left(), box.bottom() - 6, 6, 6);
        path.addRect(corner);
        path.setFillRule(Qt::WindingFill);
        painter.fillPath(path.simplified(), toQColor(fill));
        if (row.doc) {
            painter.save();
            painter.translate(box.left() + kBubblePadX, box.top() + kBubblePadY);
            QAbstractTextDocumentLayout::PaintContext context;
            context.palette.setColor(QPalette::Text, toQColor(ink));
            row.doc->documentLayout()->draw(&painter, context);
            painter.restore();
        }
        y += row.height;
    }
}

} // namespace vel
