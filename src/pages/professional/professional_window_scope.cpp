#include "pages/professional/professional_window_scope.h"

namespace vel {

ProfessionalWindowScope::ProfessionalWindowScope(std::optional<QString> fileName, QWidget* child, QWidget* parent)
    : KitWidget(parent), fileName_(std::move(fileName))
{
    setChild(child);
}

void ProfessionalWindowScope::setFileName(std::optional<QString> fileName)
{
    if (fileName == fileName_)
        return;
    fileName_ = std::move(fileName);
    emit fileNameChanged();
}

void ProfessionalWindowScope::setChild(QWidget* child)
{
    if (child_ == child)
        return;
    delete child_.data();
    child_ = child;
    if (child) {
        child->setParent(this);
        child->show();
    }
    updateGeometry();
    relayout();
}

ProfessionalWindowScope* ProfessionalWindowScope::maybeOf(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (auto* scope = qobject_cast<const ProfessionalWindowScope*>(w))
            return const_cast<ProfessionalWindowScope*>(scope);
    return nullptr;
}

std::optional<QString> ProfessionalWindowScope::currentFileNameOf(const QWidget* widget)
{
    const ProfessionalWindowScope* scope = maybeOf(widget);
    return scope ? scope->fileName() : std::nullopt;
}

QSize ProfessionalWindowScope::sizeHint() const { return child_ ? child_->sizeHint() : QSize(0, 0); }

QSize ProfessionalWindowScope::minimumSizeHint() const { return child_ ? child_->minimumSizeHint() : QSize(0, 0); }

void ProfessionalWindowScope::relayout()
{
    if (child_)
        child_->setGeometry(rect());
}

} // namespace vel
