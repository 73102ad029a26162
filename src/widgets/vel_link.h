#pragma once

// A text link: the text (after an optional icon) in the style inherited from above, underlined while the
// pointer is on it, with the pointing-hand cursor; a primary tap runs the action.

#include "strale_ui/icon_label.h"
#include "strale_ui/kit_widget.h"

#include <QPointer>

#include <functional>
#include <string_view>

namespace vel {

class TextLabel;

class VelLink : public KitWidget {
    Q_OBJECT
public:
    explicit VelLink(const QString& text, std::function<void()> onTap = {}, QWidget* parent = nullptr);

    // An icon of the icon font before the text, at the size, raised by `lift` pixels, `gap` before the text.
    void setLeadingIcon(std::string_view name, double size, double lift, double gap);
    void setText(const QString& text);
    TextLabel* label() const { return label_; }
    IconLabel* icon() const { return icon_; }
    bool isHovered() const { return hovered_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void relayout() override;
    bool event(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setHovered(bool hovered);

    TextLabel* label_;
    QPointer<IconLabel> icon_;
    double lift_ = 0.0;
    double gap_ = 0.0;
    bool hovered_ = false;
    bool pressed_ = false;
    std::function<void()> onTap_;
};

} // namespace vel
