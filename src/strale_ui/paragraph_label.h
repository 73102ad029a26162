#pragma once

// Text in the inherited style over several lines: wrapped to a fixed width at word breaks (inside a word
// too long for a line), with its own line breaks kept.

#include "strale_ui/text_label.h"

namespace vel {

class ParagraphLabel : public TextLabel {
    Q_OBJECT
public:
    ParagraphLabel(const QString& text, int width, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int width_;
};

} // namespace vel
