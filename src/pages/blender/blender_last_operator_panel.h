#pragma once

// The card in the bottom-left corner of the start layout's canvas that shows the last re-runnable edit (a
// move, a bevel) with its parameters; changing one re-runs the edit in place of its previous run. Without
// an edit the card takes no room and no pointer events. The card places itself in its parent.

#include "core/change_notifier.h"
#include "strale_ui/kit_widget.h"

#include <QPointer>

namespace vel {

class LastOperatorProvider;
class PrefabParamsEditor;
class PropertiesSection;

class BlenderLastOperatorPanel : public KitWidget {
    Q_OBJECT
public:
    static constexpr int kInset = 8;
    static constexpr int kWidth = 260;

    explicit BlenderLastOperatorPanel(LastOperatorProvider& lastOperator, QWidget* parent = nullptr);
    ~BlenderLastOperatorPanel() override;

    bool isCollapsed() const { return collapsed_; }
    PropertiesSection* section() const;
    PrefabParamsEditor* editor() const;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void relayout() override;

private:
    void follow();
    void place();

    LastOperatorProvider& lastOperator_;
    Subscription listener_;
    bool collapsed_ = false;
    QPointer<PropertiesSection> section_;
    QPointer<PrefabParamsEditor> editor_;
    QString title_;
};

} // namespace vel
