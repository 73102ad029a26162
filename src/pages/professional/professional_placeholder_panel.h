#pragma once

// The content of a professional window reserved for later tools: one message in the default text style,
// wrapped to the window's width.

#include "strale_ui/text_label.h"

namespace vel {

class ProfessionalPlaceholderPanel : public TextLabel {
    Q_OBJECT
public:
    explicit ProfessionalPlaceholderPanel(const QString& message, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vel
