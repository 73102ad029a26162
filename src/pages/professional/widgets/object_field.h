#pragma once

// A reference from one object of the document to another: a select with a searchable popup, joined to a
// pick button. The button starts a pick in the selection for the field's target; while a pick of that
// target runs (started here or in any other field of the target) it shows primary and cancels the pick.
// The explorer completes a pick, which reaches the field's onChanged like a choice in the select.

#include "core/change_notifier.h"
#include "strale_ui/kit_widget.h"
#include "strale_ui/select.h"

#include <functional>
#include <string>

namespace vel {

class ButtonGroup;
class IconButton;
class SelectionProvider;

class ObjectField : public KitWidget {
    Q_OBJECT
public:
    struct Config {
        // The referenced id; empty for none.
        std::string value;
        // The text naming an id (the closed select shows it behind the reference icon).
        std::function<QString(const std::string& id)> valueText;
        // A chosen or picked id.
        std::function<void(const std::string& id)> onChanged;
        Select::PopupBuilder popup;
        // The kind of object a pick wants ("script", "prefab").
        std::string pickTarget;
    };

    ObjectField(SelectionProvider& selection, Config config, QWidget* parent = nullptr);
    ~ObjectField() override;

    void setConfig(Config config);
    const Config& config() const { return config_; }

    // The reference icon, a gap of the kit's spacing, then the text element taking the rest of the width.
    static QWidget* prefixIcon(QWidget* text);

    Select* select() const { return select_; }
    IconButton* pickButton() const { return pick_; }
    // A pick of this field's target runs.
    bool picking() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void relayout() override;

private:
    void syncPickLook();
    QString shownText() const;

    SelectionProvider& selection_;
    Config config_;
    Select* select_;
    IconButton* pick_;
    ButtonGroup* group_;
    QString shown_;
    Subscription selectionChanges_;
};

} // namespace vel
