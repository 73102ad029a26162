#pragma once

#include "platform/clock.h"
#include "provider/theme_data.h"
#include "strale_ui/alignment.h"
#include "strale_ui/animation.h"
#include "strale_ui/kit_widget.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace vel {

class IconLabel;
class TextLabel;

enum class NavigationRailAlignment { start, center, end };
enum class NavigationLabelPosition { end, top };

// A vertical side rail: a column of header entries, entries and footer entries, stretched across the
// rail, on a background colour, padded. It is expandedWidth wide when expanded and collapsedWidth wide
// otherwise; width, colour and padding changes run over 150 ms, while the entries switch between
// labelled and icon-only at once. Entries read the flag from the nearest rail; outside one they are
// collapsed.
class NavigationRail : public KitWidget {
    Q_OBJECT
public:
    static constexpr std::int64_t kTransitionMillis = 150;

    explicit NavigationRail(QWidget* parent = nullptr, Clock& clock = systemClock(), Scheduler& scheduler = qtScheduler());

    void setHeader(std::vector<QWidget*> header);
    void setEntries(std::vector<QWidget*> entries);
    void setFooter(std::vector<QWidget*> footer);
    void setBackgroundColor(Argb colour);
    void setExpanded(bool expanded);
    void setExpandedWidth(double width);
    void setCollapsedWidth(double width);
    void setPadding(EdgeInsets padding);
    void setAlignment(NavigationRailAlignment alignment);
    void setLabelPosition(NavigationLabelPosition position);

    bool isExpanded() const { return expanded_; }
    NavigationLabelPosition labelPosition() const { return labelPosition_; }
    // The width shown now (between the two while the transition runs).
    double currentWidth() const;

    // The expanded flag of the nearest rail at or above the widget; false without one.
    static bool expandedAt(const QWidget* widget);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Look {
        double width = 0.0;
        Argb colour = 0;
        EdgeInsets padding;
    };
    Look target() const;
    Look current() const;
    void transitionTo(const std::function<void()>& change);
    std::vector<QWidget*> column() const;
    void adopt(std::vector<QPointer<QWidget>>& list, std::vector<QWidget*> widgets);

    std::vector<QPointer<QWidget>> header_;
    std::vector<QPointer<QWidget>> entries_;
    std::vector<QPointer<QWidget>> footer_;
    Argb background_ = 0;
    bool expanded_ = false;
    double expandedWidth_ = 150.0;
    double collapsedWidth_ = 50.0;
    EdgeInsets padding_{6, 6, 6, 6};
    NavigationRailAlignment alignment_ = NavigationRailAlignment::start;
    NavigationLabelPosition labelPosition_ = NavigationLabelPosition::end;
    Look from_;
    AnimationController transition_;
    Subscription transitionListener_;
};

// A tile around an icon: padded by a quarter of the container padding, filled with the colour (or
// `primary`), corner radius 6, the icon in `primaryForeground`.
class IconContainer : public KitWidget {
    Q_OBJECT
public:
    explicit IconContainer(std::string_view icon, std::optional<Argb> colour = std::nullopt, QWidget* parent = nullptr);

    void setColour(std::optional<Argb> colour);
    IconLabel* icon() const { return icon_; }
    QSize sizeHint() const override;

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;

private:
    int padding() const;

    IconLabel* icon_;
    std::optional<Argb> colour_;
};

// A labelled group of rail entries: the label, a gap of the density's spacing, then the entries.
class NavigationGroup : public KitWidget {
    Q_OBJECT
public:
    NavigationGroup(const QString& label, std::vector<QWidget*> entries, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void relayout() override;

private:
    TextLabel* label_;
    std::vector<QPointer<QWidget>> entries_;
};

// A rail entry that toggles: an icon and, expanded, its label; filled with `primary` while selected. A
// tap calls onChanged with the opposite of selected.
class NavigationItem : public KitWidget {
    Q_OBJECT
public:
    NavigationItem(std::string_view icon, const QString& label, bool selected, std::function<void(bool)> onChanged,
                   QWidget* parent = nullptr);

    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    bool showsLabel() const;

    QSize sizeHint() const override;

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Argb contentColour() const;

    IconLabel* icon_;
    TextLabel* label_;
    bool selected_;
    bool pressed_ = false;
    std::function<void(bool)> onChanged_;
};

// A rail entry that acts: a leading widget and, expanded, a label. A tap calls onPressed.
class NavigationSlot : public KitWidget {
    Q_OBJECT
public:
    NavigationSlot(QWidget* leading, const QString& label, std::function<void()> onPressed,
                   Alignment alignment = Alignment::center(), QWidget* parent = nullptr);

    bool showsLabel() const;
    QSize sizeHint() const override;

protected:
    void relayout() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPointer<QWidget> leading_;
    TextLabel* label_;
    std::function<void()> onPressed_;
    Alignment alignment_;
    bool pressed_ = false;
};

// A 1-pixel line with half the density's spacing above and below.
class NavigationDivider : public KitWidget {
    Q_OBJECT
public:
    explicit NavigationDivider(Argb colour, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Argb colour_;
};

} // namespace vel
