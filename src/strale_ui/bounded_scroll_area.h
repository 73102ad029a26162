#pragma once

#include <QScrollArea>

namespace vel {

// A vertical list as tall as its content up to a height, scrolling beyond it. Its height follows the
// content's, which kit widgets know only once a theme is above them. The content lies on its parent's
// surface (no fill of its own).
class BoundedScrollArea : public QScrollArea {
    Q_OBJECT
public:
    BoundedScrollArea(QWidget* content, int maxHeight, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int maxHeight_;
};

} // namespace vel
