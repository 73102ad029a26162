#pragma once

#include "provider/colour_scheme.h"
#include "strale_ui/surface.h"

#include <QPointer>
#include <QString>

#include <optional>
#include <string>

namespace vel {

class IconLabel;
class TextLabel;

// The rounded, outlined frame of the editor shell's panels: filled with `panel`, outlined in
// `panelBorder`, or `panelBorderActive` while active, at radius 10; the child is clipped to radius 9.
class Panel : public RoundedBox {
    Q_OBJECT
public:
    explicit Panel(QWidget* child = nullptr, QWidget* parent = nullptr);

    bool isActive() const { return active_; }
    // Changes the outline at once (no animation).
    void setActive(bool active);
    void setBorderWidth(double width);
    void setClipBehavior(ClipBehavior clip);

protected:
    Look look() const override;

private:
    bool active_ = false;
    double borderWidth_ = 1.15;
    ClipBehavior clip_ = ClipBehavior::hardEdge;
};

// The icon-and-title line at the top of a panel: padded 10 left, top and right and bottomPadding below;
// the icon centred in an 18-wide box at 12 px, a 2-px gap, the title at weight 500 cut with an ellipsis
// (or a custom title widget) taking the rest, then the trailing widget.
class PanelHeader : public KitWidget {
    Q_OBJECT
public:
    PanelHeader(std::string_view icon, const QString& title, QWidget* parent = nullptr);

    // A fixed scheme for the icon and title; without one, the theme's.
    void setColourScheme(std::optional<ColourScheme> scheme);
    void setTrailing(QWidget* trailing);
    void setCustomTitle(QWidget* title);
    void setBottomPadding(double padding);

    QSize sizeHint() const override;

protected:
    void relayout() override;

private:
    Argb foreground() const;

    IconLabel* icon_;
    TextLabel* title_;
    QPointer<QWidget> customTitle_;
    QPointer<QWidget> trailing_;
    std::optional<ColourScheme> scheme_;
    double bottomPadding_ = 0.0;
};

// The panel colour fading out over the top or bottom edge of a scrolling list laid over it; it takes no
// pointer input.
class PanelEdgeFade : public KitWidget {
    Q_OBJECT
public:
    static constexpr int kExtent = 6;

    PanelEdgeFade(bool top, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool top_;
};

} // namespace vel
