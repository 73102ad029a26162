/*
 * Runs a small chat panel on top of an AgentController. Typed text leaves through send(), while
 * controller notifications only schedule refreshLater_, whose refresh() then pulls the busy state
 * and messages in and lays the panel out again. relayout() places the header, the list and the
 * input row, and paintEvent() draws its separators from the list's geometry, so the two must agree
 * on the pixel left free on either side of the list.
 */
#include "agent/widgets/agent_panel.h"

#include "agent/agent_controller.h"
#include "agent/widgets/agent_message_list.h"
#include "provider/colour_scheme.h"
#include "provider/theme_data.h"
#include "strale_ui/button.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/once_per_frame.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/typography.h"

#include <QPainter>

namespace vel {

namespace {

QWidget* smallIcon(const char* name)
{
    auto* icon = new IconLabel(name);
    icon->setExplicitSize(14.0);
    return icon;
}

} // namespace

AgentPanel::AgentPanel(AgentController& controller, QWidget* parent) : KitWidget(parent), controller_(controller)
{
    title_ = new TextLabel(QStringLiteral("Agent"), this);
    TextStyle semiBold;
    semiBold.weight = 600;
    title_->setStyle(semiBold);
    clear_ = new GhostButton(QStringLiteral("Clear"), [this] { controller_.clearConversation(); }, nullptr, std::nullopt,
                             std::nullopt, this);
    list_ = new AgentMessageList(this);
    input_ = new TextField(QString(), this);
    input_->setVariant(TextFieldVariant::outline);
    input_->setPlaceholder(QStringLiteral("Ask the agent\u2026"));
    input_->setMaxLines(1);
    input_->setOnSubmitted([this](const QString&) { send(); });
    send_ = new PrimaryButton(smallIcon("send"), [this] { send(); }, this);
    stop_ = new SecondaryButton(smallIcon("square"), [this] { controller_.cancel(); }, nullptr, this);
    refreshLater_ = std::make_unique<OncePerFrame>([this] { refresh(); });
    // The listener uses refreshLater_, so that has to exist before the subscription is made.
    subscription_ = controller_.addListener([this] { refreshLater_->schedule(); });
    // Once it sits under its theme.
    refreshLater_->schedule();
}

// Defined here because the unique_ptr needs the full OncePerFrame type, which the header only
// forward-declares.
AgentPanel::~AgentPanel() = default;

void AgentPanel::send()
{
    const QString text = input_->text();
    // While a turn runs the typed text stays in the field.
    if (text.trimmed().isEmpty() || controller_.busy())
        return;
    // The text was copied above, so the field can be emptied first. It goes out untrimmed;
    // trimming only serves the blank test.
    input_->setText(QString());
    list_->setSticksToBottom(true);
    controller_.sendUserMessage(text);
}

void AgentPanel::refresh()
{
    const bool busy = controller_.busy();
    clear_->setEnabledFlag(!busy);
    send_->setVisible(!busy);
    stop_->setVisible(busy);
    list_->sync(controller_.messages());
    relayout();
}

void AgentPanel::relayout()
{
    if (!title_ || !maybeTheme())
        return;
    const int w = width();
    const QSize clearSize = clear_->sizeHint();
    // 8 px above and below the taller item: a 20 px title and a 28 px button give 44.
    const int headerHeight = std::max(title_->sizeHint().height(), clearSize.height()) + 16;
    title_->setGeometry(10, 8, std::max(0, w - 20 - clearSize.width()), headerHeight - 16);
    clear_->setGeometry(w - 10 - clearSize.width(), (headerHeight - clearSize.height()) / 2, clearSize.width(),
                        clearSize.height());
    Button* action = controller_.busy() ? stop_ : send_;
    const QSize actionSize = action->sizeHint();
    const QSize inputSize = input_->sizeHint();
    const int rowHeight = std::max(actionSize.height(), inputSize.height()) + 16;
    const int rowTop = height() - rowHeight;
    // Items sit at the bottom of the input row.
    input_->setGeometry(8, rowTop + 8 + (rowHeight - 16 - inputSize.height()),
                        std::max(0, w - 24 - actionSize.width()), inputSize.height());
    // Both buttons get the box of the one in use, so send and stop swap in the same place.
    for (Button* button : {send_, stop_})
        button->setGeometry(w - 8 - actionSize.width(), rowTop + 8 + (rowHeight - 16 - actionSize.height()),
                            actionSize.width(), actionSize.height());
    // Leaves one pixel free above and below for the separators. With a height of 460, a header of
    // 44 and a row of 52, rowTop is 408 and the list covers 45 to 406, leaving 44 and 407.
    list_->setGeometry(0, headerHeight + 1, w, std::max(0, rowTop - 1 - headerHeight - 1));
}

void AgentPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColourScheme& scheme = theme().colourScheme();
    // Half a pixel inwards, so that the 1 px pen, centred on its path, fills whole pixels inside
    // the widget.
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(toQColor(scheme[ColourRole::border]), 1.0));
    painter.setBrush(toQColor(scheme[ColourRole::background]));
    painter.drawRoundedRect(outline, 8, 8);
    // The lines under the header and over the input row.
    const QColor line = toQColor(scheme[ColourRole::border]);
    painter.fillRect(QRectF(0, list_->geometry().top() - 1, width(), 1), line);
    painter.fillRect(QRectF(0, list_->geometry().bottom() + 1, width(), 1), line);
}

} // namespace vel
