/*
 * Keeps a menu bar, an elided title and the caption buttons in one fixed-height strip, and paints
 * the strip's background with a border along its bottom row. The title label has no window
 * behaviour of its own, so the header installs itself as its event filter and turns presses and
 * double clicks there into calls on the window. The header keeps the window by reference, so the
 * window must outlive it.
 */
#include "editor_shared/chrome/editor_header.h"

#include "core/debug_log.h"
#include "pages/map/widgets/window_controls.h"
#include "platform/window_host.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/typography.h"

#include <QMouseEvent>
#include <QPainter>

namespace vel {

// Casting kHeight to double keeps the scale fractional whatever the type of the natural height.
EditorHeader::EditorHeader(InAppMenuBar::MenuDefinition menuDefinition, WindowHost& window,
                           std::vector<ChangeNotifier*> menuSources, QWidget* parent)
    : WindowHeader(parent), window_(window),
      menuBar_(new InAppMenuBar(std::move(menuDefinition), std::move(menuSources), this)),
      title_(new TextLabel(QStringLiteral("Untitled"), this)),
      controls_(new WindowControls(window, std::nullopt, double(kHeight) / WindowControls::kNaturalHeight, this))
{
    title_->setElided(true);
    title_->installEventFilter(this);
}

// A missing name and an empty one both show "Untitled", so fileTitle() returns that placeholder
// rather than an empty string.
void EditorHeader::setFileTitle(const std::optional<QString>& name)
{
    title_->setText(name && !name->isEmpty() ? *name : QStringLiteral("Untitled"));
}

QString EditorHeader::fileTitle() const { return title_->text(); }

QSize EditorHeader::sizeHint() const { return {600, kHeight}; }

void EditorHeader::relayout()
{
    const QSize bar = menuBar_->sizeHint();
    // Centred vertically: a menu bar 24 pixels high in the 36-pixel header starts at y = 6.
    menuBar_->setGeometry(6, (kHeight - bar.height()) / 2, bar.width(), bar.height());
    const int x = 6 + bar.width();
    // The caption buttons rest on the header's own colour.
    if (maybeTheme())
        controls_->setBackground(colour(ColourRole::chrome));
    const QSize controls = controls_->sizeHint();
    controls_->setGeometry(width() - controls.width(), (kHeight - controls.height()) / 2, controls.width(),
                           controls.height());
    title_->setGeometry(x + 16, 0, 150, kHeight);
}

void EditorHeader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), toQColor(colour(ColourRole::chrome)));
    // Drawn after the fill, which would otherwise cover it.
    painter.fillRect(QRect(0, height() - 1, width(), 1), toQColor(colour(ColourRole::border)));
}

bool EditorHeader::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == title_) {
        if (event->type() == QEvent::MouseButtonDblClick) {
            toggleMaximized(window_);
            return true;
        }
        if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            try {
                // An exception must not leave an event handler and unwind through Qt's dispatch,
                // so a failed move is only logged. The press still counts as handled.
                window_.startMove();
            } catch (const std::exception& error) {
                debugLogError("[window] move failed: ", error);
            }
            return true;
        }
    }
    return KitWidget::eventFilter(watched, event);
}

} // namespace vel
