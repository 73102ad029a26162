/*
 * Shows an editable form for the most recent operator, floating at the lower left of its parent
 * widget. Each provider notification runs follow(), which hides the panel or updates, rewraps or
 * creates the form, and edits go back through the provider's apply(). place() then recomputes the
 * geometry, also after a parent resize, a layout request or a collapse.
 */
#include "pages/blender/blender_last_operator_panel.h"

#include "pages/professional/widgets/prefab_params_editor.h"
#include "provider/last_operator_state.h"
#include "strale_ui/properties.h"

#include <QEvent>

namespace vel {

BlenderLastOperatorPanel::BlenderLastOperatorPanel(LastOperatorProvider& lastOperator, QWidget* parent)
    : KitWidget(parent), lastOperator_(lastOperator)
{
    listener_ = lastOperator_.addListener([this] { follow(); });
    // A child gets no event when its parent is resized, so the parent is watched to keep the panel
    // at its bottom edge.
    if (parent)
        parent->installEventFilter(this);
    follow();
}

BlenderLastOperatorPanel::~BlenderLastOperatorPanel() = default;

PropertiesSection* BlenderLastOperatorPanel::section() const { return section_; }
PrefabParamsEditor* BlenderLastOperatorPanel::editor() const { return editor_; }

void BlenderLastOperatorPanel::follow()
{
    const std::shared_ptr<LastOperator>& op = lastOperator_.current();
    if (!op) {
        // The form goes with its collapsed sections; it may be running the change that dismissed the edit.
        if (section_) {
            section_->hide();
            section_->deleteLater();
        }
        section_ = nullptr;
        editor_ = nullptr;
        hide();
        place();
        return;
    }
    const QString title = QString::fromStdString(op->title());
    if (section_ && title == title_) {
        editor_->setConfiguration(op->schema(), op->values());
    } else {
        // The section's title is fixed when made: another operator gets a new one around the same form.
        QPointer<PrefabParamsEditor> editor = editor_;
        if (editor)
            editor->setConfiguration(op->schema(), op->values());
        else {
            editor = new PrefabParamsEditor(op->schema(), op->values(), {});
            connect(editor, &PrefabParamsEditor::contentHeightChanged, this, [this] { place(); });
        }
        if (section_) {
            // The form is still a child of the old section and would be deleted with it, so it is
            // detached first.
            editor->setParent(nullptr);
            section_->hide();
            section_->deleteLater();
        }
        title_ = title;
        // The collapsed state lives in the panel, so a section made for another operator opens the
        // way the last one was left.
        section_ = new PropertiesSection(title, {editor.data()}, collapsed_, [this] {
            collapsed_ = !collapsed_;
            if (section_)
                section_->setCollapsed(collapsed_);
            place();
        }, this);
        editor_ = editor;
        section_->show();
        // Qt hides a widget when it is reparented, so the reused form has to be shown explicitly.
        editor_->show();
    }
    LastOperatorProvider* provider = &lastOperator_;
    editor_->setOnChanged([provider](const json::Value& values) { provider->apply(values); });
    // Must come before place(), which gives a hidden panel an empty geometry.
    show();
    raise();
    place();
}

void BlenderLastOperatorPanel::place()
{
    QWidget* host = parentWidget();
    if (!host || !section_ || isHidden()) {
        setGeometry(0, 0, 0, 0);
        return;
    }
    const int height = section_->heightForWidth(kWidth);
    // The bottom edge stays fixed and the panel grows upwards: in a host 600 high, a section of
    // 200 starts at 400 minus the inset.
    setGeometry(kInset, host->height() - kInset - height, kWidth, height);
    // Called directly because an unchanged size brings no resize event, yet the section may be
    // new.
    relayout();
}

void BlenderLastOperatorPanel::relayout()
{
    if (section_)
        section_->setGeometry(rect());
}

bool BlenderLastOperatorPanel::event(QEvent* event)
{
    // The section's height follows its rows and its collapsing.
    if (event->type() == QEvent::LayoutRequest)
        place();
    return KitWidget::event(event);
}

bool BlenderLastOperatorPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return KitWidget::eventFilter(watched, event);
}

} // namespace vel
