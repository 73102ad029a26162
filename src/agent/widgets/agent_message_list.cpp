/*
 * Shows a chat as a scrolling column of bubbles and tool rows, painted by one widget instead of a
 * child per message. sync compares the incoming messages with the kept rows by index, lays out
 * those that differ, sums the heights and then moves the offset; painting, hit testing and the
 * retry button derive their places from those heights and that offset. Whoever changes a row's
 * height or the retry state must therefore call sumHeights and then followEnd, in that order.
 * Selection positions belong to a row's text document, so they are dropped when that document is
 * replaced.
 */
#include "agent/widgets/agent_message_list.h"

#include "agent/attachment.h"
#include "agent/widgets/agent_markdown.h"
#include "core/debug_log.h"
#include "platform/clipboard_port.h"
#include "platform/lucide_glyphs.h"
#include "provider/theme_data.h"
#include "strale_ui/button.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/theme/typography.h"

#include <QAbstractTextDocumentLayout>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace vel {

namespace {

constexpr double kListPadding = 8.0;
constexpr double kBubblePadX = 10.0;
constexpr double kBubblePadY = 7.0;
constexpr double kBubbleRadius = 6.0;
constexpr double kToolPadX = 4.0;
constexpr double kToolPadY = 3.0;
constexpr double kToolIcon = 11.0;
constexpr double kToolIconGap = 5.0;
constexpr double kThumbGap = 5.0;
constexpr double kThumbsBelow = 4.0;
constexpr double kThumbRadius = 4.0;
constexpr double kRetryGap = 6.0;
constexpr double kRetryIcon = 12.0;

const QString kToolDone = QStringLiteral(" \u2713");
const QString kToolError = QStringLiteral(" \u2014 error: ");

enum class ToolKind { stopped, compaction, failed, done };

// Judges by the text alone. The order decides overlaps: a text that begins with the compaction
// words is a compaction even if it also contains the error marker, and whatever matches nothing
// counts as done.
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
    // Only the alpha byte is kept from the input, so 0x80FFFFFF, with lightness 1, gives
    // 0x80000000.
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

bool sameImages(const std::vector<QByteArray>& a, const std::vector<QByteArray>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        // Copies of a message share their bytes; only a new array is compared byte by byte.
        if (a[i].constData() != b[i].constData() && a[i] != b[i])
            return false;
    return true;
}

// The thumbnail with its corners cut round once, so that painting it is a plain copy.
QImage roundedThumbnail(const QImage& image, double radius)
{
    QImage rounded(image.size(), QImage::Format_ARGB32_Premultiplied);
    rounded.fill(Qt::transparent);
    QPainter painter(&rounded);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(image));
    painter.drawRoundedRect(QRectF(rounded.rect()), radius, radius);
    painter.end();
    return rounded;
}

struct BubbleColours {
    Argb fill;
    Argb ink;
};

BubbleColours bubbleColours(const ColourScheme& scheme, AgentMessageKind kind)
{
    switch (kind) {
    case AgentMessageKind::user: return {scheme[ColourRole::primary], scheme[ColourRole::primaryForeground]};
    case AgentMessageKind::error: return {scheme[ColourRole::destructive], contrastForeground(scheme[ColourRole::destructive])};
    case AgentMessageKind::tool: return {scheme[ColourRole::muted], scheme[ColourRole::mutedForeground]};
    case AgentMessageKind::assistant: break;
    }
    return {scheme[ColourRole::secondary], scheme[ColourRole::foreground]};
}

} // namespace

AgentListLook AgentListLook::blender()
{
    AgentListLook look;
    look.bubbleGap = 6.0;
    look.widthFactor = 0.8;
    look.minBubbleWidth = 140.0;
    look.senderCorner = false;
    look.jumpInset = 8.0;
    look.bottomPadding = 6.0;
    look.thumbnails = true;
    look.mutedEmptyText = true;
    look.edgeFade = 6.0;
    look.background = ColourRole::panel;
    return look;
}

// What is kept for one message: a copy of its content, against which sync compares, and the layout
// made from it. width is the list's width at layout time, not the bubble's; its start value of -1
// matches no real width. box is the painted bubble with its padding, while height is the space the
// row takes in the list, gaps included.
struct AgentMessageList::Row {
    AgentMessageKind kind = AgentMessageKind::user;
    QString text;
    bool streaming = false;
    std::vector<QByteArray> images;
    // Decoded (and rounded) once per message.
    std::vector<QImage> thumbnails;
    double width = -1.0;
    // Laid out for the list's width; none for a bubble without text.
    std::unique_ptr<QTextDocument> doc;
    QSizeF box;
    QSizeF thumbs;
    double height = 0.0;

    // Offset of the text below the thumbnails, inside the padding: 0 without thumbnails, and no
    // gap is added when there is no text to follow. It reads thumbs and doc, so layOut must have
    // settled both before calling it.
    double textTop() const { return thumbs.isEmpty() ? 0.0 : thumbs.height() + (doc ? kThumbsBelow : 0.0); }
};

AgentMessageList::AgentMessageList(QWidget* parent) : AgentMessageList(AgentListLook::compact(), parent) {}

AgentMessageList::AgentMessageList(AgentListLook look, QWidget* parent) : KitWidget(parent), look_(look)
{
    jump_ = new IconButton("arrow-down", [this] { jumpToBottom(); }, IconButton::Options(ButtonVariance::outline), this);
    jump_->hide();
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
}

AgentMessageList::~AgentMessageList() = default;

// The check mark is cut only from a tool text judged done, because painting shows that state as an
// icon: "saved ✓" is shown as "saved". An empty message that is still streaming shows an ellipsis;
// if it ends empty, it has no text at all.
QString AgentMessageList::shownText(const AgentMessage& message)
{
    if (message.kind == AgentMessageKind::tool)
        return toolKindOf(message.text) == ToolKind::done && message.text.endsWith(kToolDone)
                   ? message.text.chopped(kToolDone.size())
                   : message.text;
    return message.text.isEmpty() && message.streaming ? QStringLiteral("\u2026") : message.text;
}

void AgentMessageList::setOnRetry(std::function<void()> onRetry)
{
    if (!retry_) {
        auto* icon = new IconLabel("rotate-ccw");
        icon->setExplicitSize(kRetryIcon);
        retry_ = new SecondaryButton(QStringLiteral("Retry"), {}, icon, this);
        retry_->hide();
    }
    retry_->setOnPressed(std::move(onRetry));
}

void AgentMessageList::setRetryShown(bool shown)
{
    if (shown == retryShown_)
        return;
    retryShown_ = shown;
    sumHeights();
    followEnd();
    update();
}

// Builds the row's document and sizes from its kind, text and thumbnails for the present width. It
// doesn't touch the scroll state, so callers sum the heights afterwards.
void AgentMessageList::layOut(Row& row) const
{
    ++layoutsMade_;
    const ThemeData* themeData = maybeTheme();
    const Argb ink = themeData ? bubbleColours(themeData->colourScheme(), row.kind).ink : 0xFF000000u;
    const double listWidth = std::max(0.0, width() - 2 * kListPadding);
    row.width = width();
    const AgentMessage shown{row.kind, row.text, row.streaming, {}};
    const QString text = shownText(shown);
    if (row.kind == AgentMessageKind::tool) {
        row.doc = std::make_unique<QTextDocument>();
        row.doc->setDocumentMargin(0);
        row.doc->setDefaultFont(sansFont(11));
        row.doc->setPlainText(text);
        row.doc->setTextWidth(std::max(1.0, listWidth - 2 * kToolPadX - kToolIcon - kToolIconGap));
        row.thumbs = QSizeF();
        row.box = QSizeF(listWidth, std::max(kToolIcon, row.doc->size().height()) + 2 * kToolPadY);
        row.height = row.box.height();
        return;
    }
    // With the compact look, a list width of 300 gives 234, 600 gives 468 and is cut to 420, and
    // 180 gives 140.4 and is raised to 160. std::clamp needs the look's minimum to be no greater
    // than its maximum.
    const double maxBubble = std::clamp(look_.widthFactor * listWidth, look_.minBubbleWidth, look_.maxBubbleWidth);
    const double innerMax = std::max(1.0, maxBubble - 2 * kBubblePadX);
    row.thumbs = QSizeF();
    if (!row.thumbnails.empty()) {
        const auto count = static_cast<int>(row.thumbnails.size());
        // n thumbnails need n - 1 gaps, hence one gap is added to the width before dividing: 214
        // px hold (214 + 5) / 89 = 2 per line, so five images take 3 lines and 173 by 262 px. At
        // least one is placed per line, however narrow the bubble.
        const int perLine = std::clamp(int((innerMax + kThumbGap) / (kThumbnailSide + kThumbGap)), 1, count);
        const int lines = (count + perLine - 1) / perLine;
        row.thumbs = QSizeF(perLine * kThumbnailSide + (perLine - 1) * kThumbGap,
                            lines * kThumbnailSide + (lines - 1) * kThumbGap);
    }
    double textWidth = 0.0;
    double textHeight = 0.0;
    if (text.isEmpty()) {
        row.doc.reset();
    } else {
        // Laid out once, at the widest; the bubble then takes the width its lines need.
        if (row.kind == AgentMessageKind::assistant) {
            row.doc = agentMarkdownDocument(text, ink, innerMax);
        } else {
            row.doc = std::make_unique<QTextDocument>();
            row.doc->setDocumentMargin(0);
            row.doc->setDefaultFont(sansFont(13));
            row.doc->setTextWidth(innerMax);
            row.doc->setPlainText(text);
        }
        // idealWidth is what the longest wrapped line needs. Rounding up keeps that line from
        // losing a fraction of a pixel, and the cap holds the bubble within its maximum.
        textWidth = std::min(innerMax, std::ceil(row.doc->idealWidth()));
        textHeight = row.doc->size().height();
    }
    const double inner = std::max(textWidth, row.thumbs.width());
    row.box = QSizeF(inner + 2 * kBubblePadX, row.textTop() + textHeight + 2 * kBubblePadY);
    // The gap is counted above and below the bubble, so two neighbouring bubbles stand two gaps
    // apart, 6 px in the compact look.
    row.height = row.box.height() + 2 * look_.bubbleGap;
}

// Rows are matched to messages by index, not by identity: appending a message or growing the last
// one costs one layout, while inserting at the front shifts every later comparison.
void AgentMessageList::sync(const std::vector<AgentMessage>& messages)
{
    const bool wasEmpty = rows_.empty();
    rows_.resize(messages.size());
    if (selection_.row >= static_cast<int>(rows_.size()))
        clearSelection();
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const AgentMessage& message = messages[i];
        std::unique_ptr<Row>& row = rows_[i];
        const bool imagesSame = row && (!look_.thumbnails || sameImages(row->images, message.images));
        if (row && imagesSame && row->kind == message.kind && row->streaming == message.streaming &&
            row->text == message.text && row->width == width())
            continue;
        if (!row)
            row = std::make_unique<Row>();
        if (!imagesSame) {
            row->images = message.images;
            row->thumbnails.clear();
            const double ratio = devicePixelRatioF();
            // Thumbnails are made in device pixels, 84 * 1.5 = 126 at a ratio of 1.5, so that they
            // stay sharp on scaled screens. The corner radius grows by the same ratio.
            const int side = static_cast<int>(std::ceil(kThumbnailSide * ratio));
            for (const QByteArray& bytes : row->images) {
                ++imagesDecoded_;
                const QImage cover = agentImageCover(bytes, QSize(side, side));
                // An image without a cover is left out, so thumbnails can be fewer than images and
                // their indices need not match.
                if (cover.isNull())
                    continue;
                QImage thumb = roundedThumbnail(cover, kThumbRadius * ratio);
                thumb.setDevicePixelRatio(ratio);
                row->thumbnails.push_back(std::move(thumb));
            }
        }
        row->kind = message.kind;
        row->text = message.text;
        row->streaming = message.streaming;
        // layOut replaces the document that the selection's positions count in, so a selection in
        // a streaming reply ends with its next piece.
        if (selection_.row == static_cast<int>(i))
            clearSelection();
        layOut(*row);
    }
    sumHeights();
    // A chat that was empty starts at its end, even if the previous one had been scrolled up.
    if (wasEmpty && !rows_.empty())
        stick_ = true;
    followEnd();
    update();
}

void AgentMessageList::sumHeights()
{
    contentHeight_ = kListPadding + look_.bottomPadding;
    for (const auto& row : rows_)
        contentHeight_ += row->height;
    // The button stands kRetryGap under the last bubble and takes the place of the gap below it,
    // so that gap is taken off again: 6 - 3 = 3 px plus the button in the compact look.
    if (retryShown_ && retry_ && !rows_.empty())
        contentHeight_ += kRetryGap - look_.bubbleGap + retry_->sizeHint().height();
}

void AgentMessageList::relayoutAll()
{
    clearSelection();
    for (const auto& row : rows_)
        layOut(*row);
    sumHeights();
}

double AgentMessageList::maxScrollOffset() const
{
    return rows_.empty() ? 0.0 : std::max(0.0, contentHeight_ - height());
}

double AgentMessageList::rowTop(std::size_t index) const
{
    double y = kListPadding - offset_;
    for (std::size_t i = 0; i < index && i < rows_.size(); ++i)
        y += rows_[i]->height;
    return y;
}

// User bubbles end at the right padding, the other rows start at the left one; an index past the
// end gives an empty box. The scroll offset is included, so the result holds only until the next
// scroll.
QRectF AgentMessageList::rowBox(std::size_t index) const
{
    if (index >= rows_.size())
        return {};
    const Row& row = *rows_[index];
    const double top = rowTop(index);
    if (row.kind == AgentMessageKind::tool)
        return {kListPadding, top, row.box.width(), row.box.height()};
    const double listWidth = std::max(0.0, width() - 2 * kListPadding);
    const double left = row.kind == AgentMessageKind::user ? kListPadding + listWidth - row.box.width() : kListPadding;
    return {left, top + look_.bubbleGap, row.box.width(), row.box.height()};
}

// Must run after contentHeight_ is up to date. The clamp also serves a list that isn't following:
// if messages were removed, the old offset may lie past the new end.
void AgentMessageList::followEnd()
{
    if (stick_)
        offset_ = maxScrollOffset();
    offset_ = std::clamp(offset_, 0.0, maxScrollOffset());
    placeChildren();
}

void AgentMessageList::scrollTo(double offset)
{
    // A running jump would otherwise overwrite the new offset on its next step.
    if (animation_)
        animation_->stop();
    offset_ = std::clamp(offset, 0.0, maxScrollOffset());
    // With a maximum of 500, scrolling to 480 leaves 20 px and keeps following, while 470 leaves
    // 30 and stops it.
    stick_ = maxScrollOffset() - offset_ < kStickDistance;
    placeChildren();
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
    // Set before placing the children so that the jump button disappears as the animation starts,
    // not when it ends.
    stick_ = true;
    placeChildren();
    if (animation_)
        animation_->stop();
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(offset_);
    animation->setEndValue(maxScrollOffset());
    animation->setDuration(220);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        offset_ = std::clamp(value.toDouble(), 0.0, maxScrollOffset());
        placeChildren();
        update();
    });
    // The end value was fixed at the start; content that arrived within the 220 ms is caught up
    // here.
    connect(animation, &QVariantAnimation::finished, this, [this] { followEnd(); update(); });
    animation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

bool AgentMessageList::jumpButtonShown() const
{
    // isHidden tells the button's own state, whereas isVisible would also be false while the list
    // itself isn't on screen.
    return !jump_->isHidden();
}

// Puts both buttons where the present offset and size want them, so it must run after a change of
// either. The jump button keeps to the corner; the retry button scrolls along with the last row,
// as rowBox includes the offset.
void AgentMessageList::placeChildren()
{
    const QSize size = jump_->sizeHint();
    jump_->setGeometry(int(width() - look_.jumpInset - size.width()), int(height() - look_.jumpInset - size.height()),
                       size.width(), size.height());
    jump_->setVisible(!stick_ && !rows_.empty());
    jump_->raise();
    if (retry_) {
        const bool shown = retryShown_ && !rows_.empty();
        if (shown) {
            const QRectF last = rowBox(rows_.size() - 1);
            const QSize hint = retry_->sizeHint();
            retry_->setGeometry(int(kListPadding), int(std::round(last.bottom() + kRetryGap)), hint.width(), hint.height());
        }
        retry_->setVisible(shown);
    }
}

// sync and relayoutAll both leave the rows at one common width, so the first row speaks for the
// rest. followEnd runs even without new layouts, because a change of height alone moves the end.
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
    // Exact pixels are preferred where the device gives them; otherwise one wheel notch, 120
    // units, scrolls 48 px. A positive delta means towards the top, hence the subtraction below.
    const double delta = !pixels.isNull() ? pixels.y() : event->angleDelta().y() / 120.0 * 48.0;
    scrollTo(offset_ - delta);
    event->accept();
}

// Tool rows are passed over, so their text can't be selected.
std::optional<std::pair<int, int>> AgentMessageList::textPositionAt(QPointF point) const
{
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const Row& row = *rows_[i];
        if (!row.doc || row.kind == AgentMessageKind::tool)
            continue;
        const QRectF box = rowBox(i);
        if (!box.contains(point))
            continue;
        // Undoes the shift that painting applies to the document. The same sum stands in
        // mouseMoveEvent and paintEvent, and the three must change together.
        const QPointF local = point - box.topLeft() - QPointF(kBubblePadX, kBubblePadY + row.textTop());
        return std::pair{static_cast<int>(i), row.doc->documentLayout()->hitTest(local, Qt::FuzzyHit)};
    }
    return std::nullopt;
}

void AgentMessageList::clearSelection()
{
    if (selection_.row < 0)
        return;
    selection_ = {};
    update();
}

// The positions count in the rendered document, so a copied reply is its visible text and not the
// Markdown source. The anchor lies behind the position after dragging backwards; the cursor copes
// with either order.
QString AgentMessageList::selectedText() const
{
    if (selection_.row < 0 || selection_.anchor == selection_.position)
        return {};
    QTextCursor cursor(rows_[static_cast<std::size_t>(selection_.row)]->doc.get());
    cursor.setPosition(selection_.anchor);
    cursor.setPosition(selection_.position, QTextCursor::KeepAnchor);
    return cursor.selection().toPlainText();
}

void AgentMessageList::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return KitWidget::mousePressEvent(event);
    const auto hit = textPositionAt(event->position());
    if (!hit) {
        clearSelection();
        return;
    }
    // Anchor and position start equal: a plain click is an empty selection, which is neither
    // painted nor copied, until the pointer moves.
    selection_ = {hit->first, hit->second, hit->second};
    selecting_ = true;
    setFocus(Qt::MouseFocusReason);
    update();
}

void AgentMessageList::mouseMoveEvent(QMouseEvent* event)
{
    if (!selecting_) {
        setCursor(textPositionAt(event->position()) ? Qt::IBeamCursor : Qt::ArrowCursor);
        return;
    }
    // The selection stays within its bubble; the pointer beyond it picks the nearest position.
    const auto index = static_cast<std::size_t>(selection_.row);
    const Row& row = *rows_[index];
    const QRectF box = rowBox(index);
    const QPointF local = event->position() - box.topLeft() - QPointF(kBubblePadX, kBubblePadY + row.textTop());
    const int position = row.doc->documentLayout()->hitTest(local, Qt::FuzzyHit);
    if (position >= 0 && position != selection_.position) {
        selection_.position = position;
        update();
    }
}

void AgentMessageList::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        selecting_ = false;
    KitWidget::mouseReleaseEvent(event);
}

void AgentMessageList::mouseDoubleClickEvent(QMouseEvent* event)
{
    const auto hit = textPositionAt(event->position());
    if (!hit)
        return;
    QTextCursor cursor(rows_[static_cast<std::size_t>(hit->first)]->doc.get());
    cursor.setPosition(hit->second);
    cursor.select(QTextCursor::WordUnderCursor);
    selection_ = {hit->first, cursor.anchor(), cursor.position()};
    // Dragging is ended at once; otherwise a small move before the release would shrink the chosen
    // word to the pointer.
    selecting_ = false;
    update();
}

void AgentMessageList::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        const QString text = selectedText();
        if (!text.isEmpty()) {
            // An exception must not escape into Qt's event handling, so a failed copy is only
            // logged.
            try {
                (clipboard_ ? *clipboard_ : systemClipboard()).writeText(text.toStdString());
            } catch (const std::exception& error) {
                debugLogError("Agent panel: copy failed: ", error);
            }
        }
        event->accept();
        return;
    }
    KitWidget::keyPressEvent(event);
}

void AgentMessageList::paintEvent(QPaintEvent*)
{
    if (!maybeTheme())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColourScheme& scheme = theme().colourScheme();
    if (rows_.empty()) {
        if (look_.mutedEmptyText) {
            painter.setFont(sansFont(12));
            painter.setPen(toQColor(scheme[ColourRole::mutedForeground]));
            painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, kEmptyText);
        } else {
            painter.setFont(sansFont(13));
            painter.setPen(toQColor(scheme[ColourRole::foreground]));
            painter.drawText(rect().adjusted(16, 16, -16, -16), Qt::AlignCenter | Qt::TextWordWrap, kEmptyText);
        }
        return;
    }
    double y = kListPadding - offset_;
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        const Row& row = *rows_[index];
        // Rows wholly above or below the view are skipped but still counted in y, on which the
        // rows after them depend.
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
        const BubbleColours colours = bubbleColours(scheme, row.kind);
        const QRectF box = rowBox(index).translated(0, y - rowTop(index));
        QPainterPath path;
        path.addRoundedRect(box, kBubbleRadius, kBubbleRadius);
        if (look_.senderCorner) {
            // Square at the bottom corner on the sender's side.
            path.addRect(user ? QRectF(box.right() - kBubbleRadius, box.bottom() - kBubbleRadius, kBubbleRadius, kBubbleRadius)
                              : QRectF(box.left(), box.bottom() - kBubbleRadius, kBubbleRadius, kBubbleRadius));
            // The square overlaps the rounded shape. Under the default odd-even rule the overlap
            // would be left empty; winding fills it, and simplified merges both into one outline.
            path.setFillRule(Qt::WindingFill);
            path = path.simplified();
        }
        painter.fillPath(path, toQColor(colours.fill));
        for (std::size_t i = 0; i < row.thumbnails.size(); ++i) {
            // Recovers the thumbnails per line from the width layOut stored: (173 + 5) / 89 = 2.
            // The thumbnail at index 3 then stands in the second column of the second line, 89 px
            // right and down.
            const auto perLine = static_cast<std::size_t>(
                std::max(1.0, std::round((row.thumbs.width() + kThumbGap) / (kThumbnailSide + kThumbGap))));
            const QRectF thumb(box.left() + kBubblePadX + double(i % perLine) * (kThumbnailSide + kThumbGap),
                               box.top() + kBubblePadY + double(i / perLine) * (kThumbnailSide + kThumbGap),
                               kThumbnailSide, kThumbnailSide);
            painter.drawImage(thumb, row.thumbnails[i]);
        }
        if (row.doc) {
            painter.save();
            painter.translate(box.left() + kBubblePadX, box.top() + kBubblePadY + row.textTop());
            if (row.kind == AgentMessageKind::assistant)
                paintCodeBlockGrounds(painter, *row.doc, colours.ink, box.width() - 2 * kBubblePadX);
            QAbstractTextDocumentLayout::PaintContext context;
            context.palette.setColor(QPalette::Text, toQColor(colours.ink));
            if (selection_.row == static_cast<int>(index) && selection_.anchor != selection_.position) {
                QAbstractTextDocumentLayout::Selection selected;
                selected.cursor = QTextCursor(row.doc.get());
                selected.cursor.setPosition(selection_.anchor);
                selected.cursor.setPosition(selection_.position, QTextCursor::KeepAnchor);
                QColor ground = toQColor(colours.ink);
                ground.setAlphaF(0.3f);
                selected.format.setBackground(ground);
                context.selections.push_back(selected);
            }
            row.doc->documentLayout()->draw(&painter, context);
            painter.restore();
        }
        y += row.height;
    }
    // Drawn last, over the bubbles, from the solid background at the edge to the same colour fully
    // clear, so that cut-off rows fade instead of ending abruptly. The compact look's 0 skips it.
    if (look_.edgeFade > 0) {
        const QColor solid = toQColor(scheme[look_.background]);
        QColor clear = solid;
        clear.setAlpha(0);
        QLinearGradient top(0, 0, 0, look_.edgeFade);
        top.setColorAt(0, solid);
        top.setColorAt(1, clear);
        painter.fillRect(QRectF(0, 0, width(), look_.edgeFade), top);
        QLinearGradient bottom(0, height() - look_.edgeFade, 0, height());
        bottom.setColorAt(0, clear);
        bottom.setColorAt(1, solid);
        painter.fillRect(QRectF(0, height() - look_.edgeFade, width(), look_.edgeFade), bottom);
    }
}

} // namespace vel
