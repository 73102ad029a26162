/*
 * Runs a chat panel with thread management and image attachments on top of an AgentController.
 * Controller and sign-in notifications only schedule refreshLater_, whose refresh() then pulls the
 * state in and lays everything out. Images from the clipboard and the file picker meet in stage(),
 * wait in pending_, where the strip shows them, and leave with the text in send(). Because
 * refresh() comes later than the change it reflects, a control can still look enabled when a turn
 * has begun, so several actions test controller_.busy() again themselves.
 */
#include "agent/widgets/blender_agent_panel.h"

#include "agent/agent_controller.h"
#include "agent/widgets/agent_message_list.h"
#include "backend/auth_provider.h"
#include "core/debug_log.h"
#include "json/write.h"
#include "platform/clipboard_port.h"
#include "platform/file_dialogs.h"
#include "platform/lucide_glyphs.h"
#include "provider/colour_scheme.h"
#include "provider/theme_data.h"
#include "strale_ui/button.h"
#include "strale_ui/context_menu.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/once_per_frame.h"
#include "strale_ui/panel.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/support.h"
#include "strale_ui/theme/typography.h"
#include "strale_ui/tooltip.h"
#include "strale_ui/pane_dialog.h"

#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace vel {

namespace {

constexpr double kHeaderIcon = 13.0;
constexpr double kChevron = 11.0;
constexpr int kInputPadding = 8;
constexpr int kAttachGap = 2;
constexpr int kSendGap = 6;
constexpr int kStripLeft = 2;
constexpr double kPendingRadius = 4.0;
constexpr double kRemoveIcon = 9.0;
constexpr std::chrono::milliseconds kTooltipWait{500};
// A picked file larger than this is not read (an image the model could take is far smaller).
constexpr qint64 kPickedFileLimit = 64 * 1024 * 1024;

IconLabel* icon(std::string_view name, double size)
{
    auto* label = new IconLabel(name);
    label->setExplicitSize(size);
    return label;
}

// The button comes back without a parent; the caller has to give it one, directly or by wrapping
// it in a tooltip.
Button* ghostIconButton(IconLabel* glyph, std::function<void()> onPressed)
{
    return new IconButton(glyph, std::move(onPressed), IconButton::Options(ButtonVariance::ghost));
}

// The control wrapped in a tooltip shown after 500 ms; the label is handed out so that its text can change
// while shown.
QWidget* withTooltip(QWidget* control, std::function<QString()> text, QPointer<TextLabel>* label = nullptr)
{
    // The text is asked for when the tooltip builds its content, not when the control is made, so
    // it can depend on current state. The builder keeps the raw address in label, so the QPointer
    // it points to must live as long as the tooltip; the QPointer itself turns null once the shown
    // label is deleted.
    auto* tooltip = new Tooltip(control, [text, label]() -> QWidget* {
        auto* shown = new TextLabel(text());
        if (label)
            *label = shown;
        return new TooltipContainer(shown);
    });
    tooltip->setWaitDuration(kTooltipWait);
    return tooltip;
}

void logWithTrace(const std::string& line)
{
    debugLog(line + "\n" + currentStackTrace());
}

// Controls side by side at their own sizes, centred in the row's height.
class ControlRow : public KitWidget {
public:
    ControlRow(std::vector<QWidget*> controls, QWidget* parent) : KitWidget(parent), controls_(std::move(controls))
    {
        // Reparenting makes the row the owner of the controls, wrapped or not.
        for (QWidget* control : controls_)
            control->setParent(this);
    }
    QSize sizeHint() const override
    {
        // Widths add up and the tallest control sets the height: 20x20 beside 24x22 asks for
        // 44x22.
        QSize size;
        for (QWidget* control : controls_)
            size = QSize(size.width() + control->sizeHint().width(), std::max(size.height(), control->sizeHint().height()));
        return size;
    }

protected:
    void relayout() override
    {
        int x = 0;
        for (QWidget* control : controls_) {
            const QSize hint = control->sizeHint();
            control->setGeometry(x, (height() - hint.height()) / 2, hint.width(), hint.height());
            x += hint.width();
        }
    }

private:
    std::vector<QWidget*> controls_;
};

} // namespace

// The thread's title and the chevron; a press opens the thread menu at the pointer (not while busy).
class BlenderAgentPanel::TitleControl : public KitWidget {
public:
    explicit TitleControl(BlenderAgentPanel& panel) : panel_(panel)
    {
        title_ = new TextLabel(QString(), this);
        title_->setElided(true);
        title_->addExtension(TextExtension::medium);
        chevron_ = icon("chevron-down", kChevron);
        chevron_->setParent(this);
        chevron_->setExtension(std::nullopt);
        // Presses on the text or the chevron have to land on this control, whose mousePressEvent()
        // opens the menu.
        for (QWidget* child : std::initializer_list<QWidget*>{title_, chevron_})
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        setCursor(Qt::PointingHandCursor);
    }
    void setTitle(const QString& title)
    {
        title_->setText(title);
        // The chevron follows the end of the text, so a new title moves it.
        relayout();
    }
    QString title() const { return title_->text(); }
    QSize sizeHint() const override
    {
        const QSize text = title_->sizeHint();
        return {text.width() + 4 + int(kChevron), std::max(text.height(), int(kChevron))};
    }

protected:
    void relayout() override
    {
        const int chevron = int(kChevron);
        // The text gives way so that the chevron stays visible. In a width of 100 a 120 px title
        // is cut to 100 - 4 - 11 = 85, and the chevron takes 89 to 99.
        const int textWidth = std::min(title_->sizeHint().width(), std::max(0, width() - 4 - chevron));
        const int textHeight = title_->sizeHint().height();
        title_->setGeometry(0, (height() - textHeight) / 2, textWidth, textHeight);
        chevron_->setGeometry(textWidth + 4, (height() - chevron) / 2, chevron, chevron);
        if (maybeTheme())
            chevron_->setExplicitColour(colour(ColourRole::mutedForeground));
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && isEnabled())
            panel_.openThreadMenu(event->globalPosition().toPoint());
    }

private:
    BlenderAgentPanel& panel_;
    TextLabel* title_;
    IconLabel* chevron_;
};

// The images waiting to be sent: 46-px thumbnails, wrapping, each with its remove box.
class BlenderAgentPanel::PendingStrip : public KitWidget {
public:
    explicit PendingStrip(BlenderAgentPanel& panel) : panel_(panel) {}
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // The last box reaches lowest, so its bottom edge is the height; QRect::bottom() is the
        // last row inside, hence the + 1. The empty case must be split off, as count - 1 would
        // wrap around.
        const std::size_t count = panel_.pending().size();
        return count ? pendingBox(count - 1, width).bottom() + 1 : 0;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!maybeTheme())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The remove sign is a character of the icon font, so the painter needs that family to
        // draw it as text.
        QFont glyphs(QString::fromLatin1(kLucideFamily));
        glyphs.setPixelSize(int(kRemoveIcon));
        painter.setFont(glyphs);
        const std::vector<Pending>& pending = panel_.pending();
        for (std::size_t i = 0; i < pending.size(); ++i) {
            const QRectF box = pendingBox(i, width());
            QPainterPath rounded;
            rounded.addRoundedRect(box, kPendingRadius, kPendingRadius);
            // The clip belongs to this one box. Without the save and restore it would cut off the
            // next thumbnail.
            painter.save();
            painter.setClipPath(rounded);
            painter.fillRect(box, toQColor(colour(ColourRole::muted)));
            // Scaled into the box: stage() makes the thumbnail in device pixels, so it may hold
            // more pixels than the box has units.
            painter.drawImage(box, pending[i].thumbnail);
            // Only its bottom-left corner rounded.
            const QRectF remove = removeBox(i, width());
            QPainterPath corner;
            // The top-right corner is left square here, because the clip of the thumbnail already
            // rounds it.
            corner.moveTo(remove.topLeft());
            corner.lineTo(remove.topRight());
            corner.lineTo(remove.bottomRight());
            corner.lineTo(remove.left() + kPendingRadius, remove.bottom());
            corner.quadTo(remove.bottomLeft(), QPointF(remove.left(), remove.bottom() - kPendingRadius));
            corner.closeSubpath();
            painter.fillPath(corner, toQColor(colour(ColourRole::background)));
            painter.setPen(toQColor(colour(ColourRole::mutedForeground)));
            painter.drawText(remove, Qt::AlignCenter, lucideGlyph("x"));
            painter.restore();
        }
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        // Uses the same removeBox() and width as the painting, so the target is where the sign is
        // drawn. A press elsewhere on a thumbnail does nothing.
        for (std::size_t i = 0; i < panel_.pending().size(); ++i)
            if (removeBox(i, width()).contains(event->position().toPoint())) {
                panel_.removePending(i);
                // One press removes one image. The later ones have moved up by now, so going on
                // could test a different image.
                return;
            }
    }

private:
    BlenderAgentPanel& panel_;
};

const std::vector<std::string>& BlenderAgentPanel::pickerExtensions()
{
    static const std::vector<std::string> extensions{"png", "jpg", "jpeg", "webp", "gif"};
    return extensions;
}

// Places a thumbnail in a grid filled left to right, then downwards. It depends only on the index
// and the width, which lets height, painting and hit test share it.
QRect BlenderAgentPanel::pendingBox(std::size_t index, int stripWidth)
{
    const int perLine = std::max(1, (stripWidth + kPendingGap) / (kPendingSide + kPendingGap));
    const auto column = static_cast<int>(index % static_cast<std::size_t>(perLine));
    const auto line = static_cast<int>(index / static_cast<std::size_t>(perLine));
    return {column * (kPendingSide + kPendingGap), line * (kPendingSide + kPendingGap), kPendingSide, kPendingSide};
}

QRect BlenderAgentPanel::removeBox(std::size_t index, int stripWidth)
{
    const QRect box = pendingBox(index, stripWidth);
    // Flush with the top-right corner of the thumbnail. QRect::right() is the last column inside,
    // so the + 1 gives the true edge.
    return {box.right() + 1 - kRemoveBox, box.top(), kRemoveBox, kRemoveBox};
}

BlenderAgentPanel::BlenderAgentPanel(AgentController& controller, AgentPanelPlatform platform, QWidget* parent)
    : KitWidget(parent), controller_(controller), platform_(platform)
{
    header_ = new PanelHeader("bot", QStringLiteral("Agent"), this);
    titleControl_ = new TitleControl(*this);
    header_->setCustomTitle(titleControl_);
    new_ = ghostIconButton(icon("plus", kHeaderIcon), [this] { controller_.newThread(); });
    rename_ = ghostIconButton(icon("pencil", kHeaderIcon), [this] { openRename(); });
    // Kept as a member because the copy feedback swaps its glyph.
    copyIcon_ = icon("copy", kHeaderIcon);
    copy_ = ghostIconButton(copyIcon_, [this] { copyDebugJson(); });
    delete_ = ghostIconButton(icon("trash-2", kHeaderIcon), [this] { controller_.clearConversation(); });
    // The copy button alone hands out its tooltip label, since its text changes while it may be on
    // screen.
    header_->setTrailing(new ControlRow({withTooltip(new_, [] { return QStringLiteral("New thread"); }),
                                         withTooltip(rename_, [] { return QStringLiteral("Rename thread"); }),
                                         withTooltip(copy_, [this] { return copyTooltip(); }, &copyTip_),
                                         withTooltip(delete_, [] { return QStringLiteral("Delete thread"); })},
                                        nullptr));

    list_ = new AgentMessageList(AgentListLook::blender(), this);
    list_->setClipboard(&platform_.clipboard);
    list_->setOnRetry([this] { controller_.retryLastTurn(); });

    strip_ = new PendingStrip(*this);
    strip_->setParent(this);
    attach_ = ghostIconButton(icon("image-plus", kHeaderIcon), [this] { attachFromPicker(); });
    input_ = new TextField(QString(), this);
    input_->setVariant(TextFieldVariant::outline);
    input_->setPlaceholder(kPlaceholder);
    input_->setMaxLines(1);
    input_->setOnSubmitted([this](const QString&) { send(); });
    // The filter sits on the inner editor, which is the widget that receives the key presses, and
    // sees them before the editor does.
    input_->editor()->installEventFilter(this);
    send_ = ghostIconButton(icon("send", kHeaderIcon), [this] { send(); });
    stop_ = ghostIconButton(icon("square", kHeaderIcon), [this] { controller_.cancel(); });
    // relayout() finds this wrapper through attach_->parentWidget(), so the button has to remain
    // its direct child.
    withTooltip(attach_, [] { return QStringLiteral("Attach an image"); })->setParent(this);
    for (Button* button : {send_, stop_})
        button->setParent(this);

    // Created before the listeners below, which use it.
    refreshLater_ = std::make_unique<OncePerFrame>([this] { refresh(); }, platform_.clock, platform_.scheduler);
    controllerChanges_ = controller_.addListener([this] { refreshLater_->schedule(); });
    // Whether a failed turn can be retried depends on the sign-in too.
    signInChanges_ = controller_.auth().addListener([this] { refreshLater_->schedule(); });
    // The first refresh is scheduled rather than run, since relayout() places nothing until the
    // panel has a theme.
    refreshLater_->schedule();
}

BlenderAgentPanel::~BlenderAgentPanel() = default;

QWidget& BlenderAgentPanel::titleControl() const { return *titleControl_; }

QWidget& BlenderAgentPanel::pendingStrip() const { return *strip_; }

// Null when no pane is held or the held object is not a PaneRoute.
PaneRoute* BlenderAgentPanel::renamePane() const { return qobject_cast<PaneRoute*>(renamePane_.data()); }

QString BlenderAgentPanel::shownTitle() const
{
    const QString& title = controller_.activeThread().title;
    return title.isEmpty() ? AgentThread::kUntitled : title;
}

// Read both when the tooltip is built and when a visible one is updated, so the two cannot
// disagree on copied_.
QString BlenderAgentPanel::copyTooltip() const
{
    return copied_ ? QStringLiteral("Copied!") : QStringLiteral("Copy thread as JSON (debug)");
}

void BlenderAgentPanel::refresh()
{
    const bool busy = controller_.busy();
    // copy_ is left out on purpose of this list: copying only reads the thread, so it stays
    // available during a turn.
    for (Button* button : {new_, rename_, delete_, attach_})
        button->setEnabledFlag(!busy);
    titleControl_->setEnabled(!busy);
    titleControl_->setTitle(shownTitle());
    input_->setFieldEnabled(!busy);
    send_->setVisible(!busy);
    stop_->setVisible(busy);
    list_->setRetryShown(controller_.canRetryLastTurn());
    list_->sync(controller_.messages());
    // The action button in use, and with it the width left for the field, may have changed with
    // the busy state.
    relayout();
}

bool BlenderAgentPanel::eventFilter(QObject* watched, QEvent* event)
{
    // Ctrl+V (Meta+V) also stages an image from the clipboard; the field still pastes its text.
    if (watched == input_->editor() && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_V && (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))
            attachFromClipboard();
    }
    // The event is passed on after staging, so a clipboard that holds text still pastes it.
    return KitWidget::eventFilter(watched, event);
}

void BlenderAgentPanel::send()
{
    if (controller_.busy())
        return;
    const QString text = input_->text();
    // An image alone is enough to send; only blank text with nothing staged is refused.
    if (text.trimmed().isEmpty() && pending_.empty())
        return;
    std::vector<AgentAttachment> attachments;
    attachments.reserve(pending_.size());
    for (const Pending& pending : pending_)
        attachments.push_back(pending.attachment);
    // The field and the strip are emptied before the controller is called, so whatever it triggers
    // finds the panel ready for the next message. The text and attachments were copied out above.
    input_->setText(QString());
    list_->setSticksToBottom(true);
    pending_.clear();
    relayout();
    controller_.sendUserMessage(text, std::move(attachments));
}

void BlenderAgentPanel::attachFromClipboard()
{
    try {
        const std::vector<ClipboardImageFormat> offered = platform_.clipboard.availableImageFormats();
        // Walks the formats in order of preference and takes the first one on offer, so one paste
        // stages at most one image even if the clipboard holds it in several formats. If that
        // format yields no bytes the search ends; the others are not tried.
        for (ClipboardImageFormat format : clipboardImageFormatsInPasteOrder()) {
            if (std::find(offered.begin(), offered.end(), format) == offered.end())
                continue;
            const std::optional<std::string> bytes = platform_.clipboard.readImage(format);
            if (!bytes || bytes->empty())
                return;
            // The size is passed along because image data can contain zero bytes, which would end
            // a plain C string early.
            stage(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())), QString::fromLatin1(mimeTypeOf(format)));
            return;
        }
    } catch (const std::exception& error) {
        logWithTrace(std::string("Agent panel: clipboard image paste failed: ") + error.what());
    }
}

void BlenderAgentPanel::attachFromPicker()
{
    if (controller_.busy())
        return;
    std::vector<std::string> paths;
    try {
        paths = platform_.files.chooseFilesToOpen("Attach an image", pickerExtensions());
    } catch (const std::exception& error) {
        logWithTrace(std::string("Agent panel: file picker failed: ") + error.what());
        return;
    }
    // Each file stands alone: one that cannot be opened, is too large or is empty is logged and
    // skipped, and the rest are still staged.
    for (const std::string& path : paths) {
        const QString name = QFileInfo(QString::fromStdString(path)).fileName();
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::ReadOnly)) {
            logWithTrace("Agent panel: file picker failed: " + file.errorString().toStdString());
            continue;
        }
        // Tested before readAll(), so an oversized file is never loaded into memory. A file of
        // exactly 64 MiB still passes.
        if (file.size() > kPickedFileLimit) {
            logWithTrace("Agent panel: file picker failed: " + name.toStdString() + " is larger than 64 MiB");
            continue;
        }
        const QByteArray bytes = file.readAll();
        if (bytes.isEmpty()) {
            debugLog("Agent panel: picked file " + name.toStdString() + " had no bytes");
            continue;
        }
        // The type comes from the part after the last dot: "roof.old.png" gives "png". A name
        // without a dot is looked up whole.
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        stage(bytes, mimeTypeForImageExtension(dot < 0 ? name : name.mid(dot + 1)));
    }
}

// The common end of both ways to attach. When no attachment can be built from the bytes, nothing
// is staged and the panel stays as it was.
void BlenderAgentPanel::stage(const QByteArray& bytes, const std::optional<QString>& mimeType)
{
    std::optional<AgentAttachment> attachment = buildAgentAttachment(bytes, mimeType);
    if (!attachment)
        return;
    const double ratio = devicePixelRatioF();
    // Enough device pixels for a sharp thumbnail on scaled screens, rounded up: a side of 46 at a
    // ratio of 1.25 is 57.5, so 58.
    const int side = static_cast<int>(std::ceil(kPendingSide * ratio));
    // Has to come before the attachment is moved into pending_ below, as it reads the attachment's
    // bytes.
    QImage thumbnail = agentImageCover(attachment->bytes, QSize(side, side));
    thumbnail.setDevicePixelRatio(ratio);
    pending_.push_back({std::move(*attachment), std::move(thumbnail)});
    relayout();
    // A further image on a line that has room leaves the strip's geometry unchanged, so the layout
    // alone would not repaint it.
    strip_->update();
}

void BlenderAgentPanel::removePending(std::size_t index)
{
    // The index refers to the current order of pending_; removing an image shifts those after it
    // down by one.
    if (controller_.busy() || index >= pending_.size())
        return;
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
    relayout();
    strip_->update();
}

void BlenderAgentPanel::openThreadMenu(QPoint globalPosition)
{
    if (controller_.busy())
        return;
    // The menu's callbacks can run after the panel is gone, so they hold a guarded pointer instead
    // of this.
    QPointer<BlenderAgentPanel> self(this);
    std::vector<MenuItem> items;
    items.emplace_back(MenuButton{.label = AgentThread::kUntitled, .onPressed = [self](QWidget*) {
                                      if (self)
                                          self->controller_.newThread();
                                  },
                                  .leading = "plus"});
    const std::vector<const AgentThread*> threads = controller_.threadsForCurrentMap();
    if (!threads.empty())
        items.emplace_back(MenuDivider{});
    const QString active = controller_.activeThread().id;
    // Title and id are copied into the item, so a later choice does not depend on the thread
    // pointers still being valid.
    for (const AgentThread* thread : threads)
        items.emplace_back(MenuButton{.label = thread->title, .onPressed = [self, id = thread->id](QWidget*) {
                                          if (self)
                                              self->controller_.switchThread(id);
                                      },
                                      .leading = thread->id == active ? "check" : ""});
    threadMenu_ = showContextMenu(this, globalPosition, std::move(items), {});
}

namespace {

// The rename pane's content: the title in a field, focused at once, and "Cancel" and "Save" under it.
class RenameThreadForm : public KitWidget {
public:
    RenameThreadForm(const QString& initial, PaneRoute& route, QWidget* parent)
        : KitWidget(parent), initial_(initial), route_(&route)
    {
        field_ = new TextField(initial, this);
        field_->setMaxLines(1);
        field_->setOnSubmitted([this](const QString&) { save(); });
        // Closes without a value, unlike save(); openRename() renames only when the result holds
        // one.
        cancel_ = new Button(QStringLiteral("Cancel"), ButtonStyle(ButtonVariance::outline), [this] {
            if (route_)
                route_->close();
        });
        save_ = new Button(QStringLiteral("Save"), ButtonStyle(ButtonVariance::primary), [this] { save(); });
        cancel_->setParent(this);
        save_->setParent(this);
    }
    TextField& field() const { return *field_; }
    QSize sizeHint() const override
    {
        // 12 px around and between the two rows: a 32 px field over 28 px buttons asks for 12 + 32
        // + 12 + 28 + 12 = 96.
        return {280, 12 + field_->sizeHint().height() + 12 + std::max(cancel_->sizeHint().height(), save_->sizeHint().height()) + 12};
    }

protected:
    void relayout() override
    {
        const int w = std::max(0, width() - 24);
        field_->setGeometry(12, 12, w, field_->sizeHint().height());
        const int y = field_->geometry().bottom() + 1 + 12;
        const QSize s = save_->sizeHint();
        const QSize c = cancel_->sizeHint();
        // Placed from the right edge inwards, "Save" first, because the position of "Cancel" is
        // derived from it.
        save_->setGeometry(width() - 12 - s.width(), y, s.width(), s.height());
        cancel_->setGeometry(save_->x() - 8 - c.width(), y, c.width(), c.height());
    }
    void showEvent(QShowEvent* event) override
    {
        KitWidget::showEvent(event);
        field_->editor()->setFocus(Qt::OtherFocusReason);
    }

private:
    void save()
    {
        // Spaces around the title are dropped, and a blank field falls back to the initial title:
        // "  Roof  " saves "Roof", while "   " saves what the pane opened with.
        const QString trimmed = field_->text().trimmed();
        if (route_)
            route_->close(QVariant(trimmed.isEmpty() ? initial_ : trimmed));
    }

    QString initial_;
    QPointer<PaneRoute> route_;
    TextField* field_ = nullptr;
    Button* cancel_ = nullptr;
    Button* save_ = nullptr;
};

} // namespace

void BlenderAgentPanel::openRename()
{
    if (controller_.busy())
        return;
    // The id is taken when the pane opens, so the new title goes to this thread even if another
    // one is active by the time it is saved.
    const QString id = controller_.activeThread().id;
    // The shown title, so an unnamed thread starts with the untitled text in the field rather than
    // with nothing.
    const QString initial = shownTitle();
    QPointer<BlenderAgentPanel> self(this);
    PaneDialogOptions options;
    options.clock = &platform_.clock;
    options.scheduler = &platform_.scheduler;
    renamePane_ = showPaneDialog(
        this, QStringLiteral("Rename thread"),
        [initial](PaneRoute& route, QWidget* parent) -> QWidget* { return new RenameThreadForm(initial, route, parent); },
        [self, id](const PaneRoute::Result& result) {
            if (self && result)
                self->controller_.renameThread(id, result->toString());
        },
        options);
}

void BlenderAgentPanel::copyDebugJson()
{
    try {
        // Either step may throw; the catch returns early, so "Copied!" appears only after the
        // clipboard was written.
        platform_.clipboard.writeText(json::writeIndented(json::Value::array(controller_.wireForDebug())));
    } catch (const std::exception& error) {
        logWithTrace(std::string("Agent panel: copy failed: ") + error.what());
        return;
    }
    // The earlier timer is let go first, so a second copy shows its feedback for a full
    // kCopiedMillis of its own.
    copyTimer_.reset();
    showCopied();
    // The callback uses this directly, so copyTimer_ has to stay tied to the panel's lifetime.
    copyTimer_ = platform_.scheduler.schedule(kCopiedMillis, [this] {
        copied_ = false;
        copyIcon_->setGlyph("copy");
        if (copyTip_)
            copyTip_->setText(copyTooltip());
    });
}

void BlenderAgentPanel::showCopied()
{
    // Set before the label is updated, because copyTooltip() reads it. If no tooltip is showing,
    // copyTip_ is null and the next one picks up the text when it is built.
    copied_ = true;
    copyIcon_->setGlyph("check");
    if (copyTip_)
        copyTip_->setText(copyTooltip());
}

// Stacks the header from the top and the input area from the bottom, and gives the list what
// remains. It runs again whenever the pending images or the busy state change, since both alter
// the sizes used here.
void BlenderAgentPanel::relayout()
{
    if (!header_ || !maybeTheme())
        return;
    const int w = width();
    const int headerHeight = header_->sizeHint().height();
    header_->setGeometry(0, 0, w, headerHeight);
    Button* action = controller_.busy() ? stop_ : send_;
    const QSize actionSize = action->sizeHint();
    QWidget* attach = attach_->parentWidget();
    const QSize attachSize = attach->sizeHint();
    const QSize inputSize = input_->sizeHint();
    const int rowHeight = std::max({actionSize.height(), attachSize.height(), inputSize.height()});
    const int inner = std::max(0, w - 2 * kInputPadding);
    // Includes the gap between the strip and the row, which is taken off again for the strip's own
    // geometry. With no images both vanish.
    const int stripHeight = pending_.empty() ? 0 : strip_->heightForWidth(inner - kStripLeft) + kPendingGap;
    // Worked upwards from the bottom edge: with a height of 460, a row of 28 and no images it is
    // 460 - 8 - 28 - 0 - 8 = 416, and the row then covers 424 to 451.
    const int areaTop = height() - kInputPadding - rowHeight - stripHeight - kInputPadding;
    strip_->setVisible(!pending_.empty());
    strip_->setGeometry(kInputPadding + kStripLeft, areaTop + kInputPadding, std::max(0, inner - kStripLeft),
                        std::max(0, stripHeight - kPendingGap));
    const int rowTop = areaTop + kInputPadding + stripHeight;
    // Items sit at the bottom of the row.
    attach->setGeometry(kInputPadding, rowTop + rowHeight - attachSize.height(), attachSize.width(), attachSize.height());
    // The field takes what the two buttons leave. At a width of 360 with both buttons 28 wide it
    // runs from 8 + 28 + 2 = 38 to 360 - 8 - 28 - 6 = 318, so 280.
    const int inputLeft = kInputPadding + attachSize.width() + kAttachGap;
    const int inputRight = w - kInputPadding - actionSize.width() - kSendGap;
    input_->setGeometry(inputLeft, rowTop + rowHeight - inputSize.height(), std::max(0, inputRight - inputLeft),
                        inputSize.height());
    // The hidden button gets the same box, so the swap at the start or end of a turn does not move
    // anything.
    for (Button* button : {send_, stop_})
        button->setGeometry(w - kInputPadding - actionSize.width(), rowTop + rowHeight - actionSize.height(),
                            actionSize.width(), actionSize.height());
    // Stops one pixel short of the input area; paintEvent() draws the divider there.
    list_->setGeometry(0, headerHeight, w, std::max(0, areaTop - 1 - headerHeight));
    // The divider is painted by the panel itself at the list's lower edge, so it has to be redrawn
    // when the list changes size.
    update();
}

void BlenderAgentPanel::paintEvent(QPaintEvent*)
{
    if (!maybeTheme())
        return;
    QPainter painter(this);
    painter.fillRect(rect(), toQColor(colour(ColourRole::panel)));
    painter.fillRect(QRect(0, list_->geometry().bottom() + 1, width(), 1), toQColor(colour(ColourRole::divider)));
}

} // namespace vel
