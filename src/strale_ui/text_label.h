#pragma once

#include "provider/theme_data.h"
#include "strale_ui/theme/support.h"

#include <QString>
#include <QWidget>

#include <vector>

namespace vel {

// One line of text in the style inherited from above (the theme's default text style), with any
// extensions merged in and the label's own explicit style over both. The line is the style's size times
// its line-height factor tall, whatever the font reports.
class TextLabel : public QWidget {
    Q_OBJECT
public:
    explicit TextLabel(const QString& text = {}, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(const QString& text);
    // The label's own style; every attribute it sets wins over the inherited and extension styles.
    void setStyle(const TextStyle& style);
    const TextStyle& style() const { return style_; }
    TextLabel& addExtension(TextExtension extension);
    // Horizontal and vertical placement of the line in the label's box (default: left, centred).
    void setAlignment(Qt::Alignment alignment);
    // Cut with an ellipsis when the box is narrower than the text.
    void setElided(bool elided);

    TextStyle resolvedStyle() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The text's advance in a style; measured again only when the text or the font changes.
    double advance(const TextStyle& style) const;

    QString text_;
    TextStyle style_;
    std::vector<TextExtension> extensions_;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
    bool elided_ = false;
    struct Measure {
        QString text;
        TextStyle style;
        int dpi = 0;
        double advance = -1.0;
    };
    mutable Measure measured_;
};

} // namespace vel
