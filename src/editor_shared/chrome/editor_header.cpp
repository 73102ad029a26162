#include "editor_shared/chrome/editor_header.h"

#include "strale_ui/icon_label.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/typography.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

namespace vel {

// A window control: a glyph on a square that lights up under the pointer.
class HeaderControl : public KitWidget {
public:
    HeaderControl(std::string_view glyph, std::function<void()> action, bool destructive, QWidget* parent)
        : KitWidget(parent), icon_(new IconLabel(glyph, this)), action_(std::move(action)), destructive_(destructive)
    {
        icon_->setExplicitSize(14.0);
        icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::ArrowCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        if (underMouse())
            painter.fillRect(rect(), toQColor(colour(destructive_ ? ColourRole::destructive : ColourRole::muted)));
    }
    void relayout() override
    {
        if (!maybeTheme())
            return;
        const QSize s = icon_->sizeHint();
        icon_->setGeometry((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && action_)
            action_();
    }

private:
    IconLabel* icon_;
    std::function<void()> action_;
    bool destructive_;
};

EditorHeader::EditorHeader(InAppMenuBar::MenuDefinition menuDefinition, QWidget* parent)
    : KitWidget(parent), menuBar_(new InAppMenuBar(std::move(menuDefinition), this)),
      title_(new TextLabel(QStringLiteral("Untitled"), this))
{
    title_->setElided(true);
    title_->installEventFilter(this);
    const auto windowOf = [this] { return window(); };
    controls_.push_back(new HeaderControl("minus", [windowOf] { windowOf()->showMinimized(); }, false, this));
    controls_.push_back(new HeaderControl("square", [windowOf] {
        QWidget* w = windowOf();
        w->isMaximized() ? w->showNormal() : w->showMaximized();
    }, false, this));
    controls_.push_back(new HeaderControl("x", [windowOf] { windowOf()->close(); }, true, this));
}

void EditorHeader::setFileTitle(const std::optional<QString>& name)
{
    title_->setText(name && !name->isEmpty() ? *name : QStringLiteral("Untitled"));
}

QString EditorHeader::fileTitle() const { return title_->text(); }

QSize EditorHeader::sizeHint() const { return {600, kHeight}; }

void EditorHeader::relayout()
{
    const QSize bar = menuBar_->sizeHint();
    menuBar_->setGeometry(6, (kHeight - bar.height()) / 2, bar.width(), bar.height());
    const int x = 6 + bar.width();
    const int controlWidth = 40;
    int right = width();
    for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
        right -= controlWidth;
        (*it)->setGeometry(right, 0, controlWidth, kHeight);
    }
    title_->setGeometry(x + 16, 0, 150, kHeight);
}

void EditorHeader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), toQColor(colour(ColourRole::chrome)));
    painter.fillRect(QRect(0, height() - 1, width(), 1), toQColor(colour(ColourRole::border)));
}

bool EditorHeader::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == title_) {
        if (event->type() == QEvent::MouseButtonDblClick) {
            QWidget* w = window();
            w->isMaximized() ? w->showNormal() : w->showMaximized();
            return true;
        }
        if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            if (QWindow* handle = window()->windowHandle())
                handle->startSystemMove();
            return true;
        }
    }
    return KitWidget::eventFilter(watched, event);
}

} // namespace vel
