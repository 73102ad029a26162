#pragma once

// The drawing settings card shown above the tool bar while the line tool is active: the active line (set
// directly, not undoable), the snapping rules of the line tool, the side gap and the direction in which
// drawn arcs leave their end. The rules live in the process-wide snap settings, which the card writes
// directly; it keeps its own copy of what it shows, read from them when it is made and each time it shows.

#include "core/change_notifier.h"
#include "core/point.h"
#include "models/color.h"
#include "models/metro_line.h"
#include "strale_ui/kit_widget.h"

#include <QPointer>
#include <QString>

#include <array>
#include <optional>

namespace vel {

class Button;
class MapDataProvider;
class OutlinedContainer;
class PanelList;
class Select;
class SettingsProvider;
class SnapV2Settings;
class TextField;
class ToolStateProvider;
class Tooltip;

enum class ArcExitDir { horizontal, vertical, diagonal, oneToTwo, twoToOne };
inline constexpr std::array<ArcExitDir, 5> kArcExitDirs{ArcExitDir::horizontal, ArcExitDir::vertical,
                                                         ArcExitDir::diagonal, ArcExitDir::oneToTwo,
                                                         ArcExitDir::twoToOne};
Point arcExitDirVector(ArcExitDir dir);
QString arcExitDirLabel(ArcExitDir dir);
Point arcExitDirPreviewOffset(ArcExitDir dir);
// "ArcExitDir.oneToTwo"
QString toString(ArcExitDir dir);
// The direction whose vector equals the forced exit direction; none when none is forced or no value has it.
std::optional<ArcExitDir> arcExitDirFor(std::optional<Point> forced);

// A 48-px chip: one grid cell of the line each way from the centre along the direction, over the grid.
class ArcDirPreview : public KitWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 48;
    ArcDirPreview(Point direction, Point offset, Color hint, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Point direction_;
    Point offset_;
    Color hint_;
};

// Paints the arc-direction preview on a box of any size (nothing for a direction shorter than 0.001).
void paintArcDirPreview(QPainter& painter, QSizeF size, Point direction, Point offset, Color hint);
// The sweep select's option: "Automatic" for none, else the label and its 48-px preview.
QWidget* arcDirOption(std::optional<ArcExitDir> dir, Color hint);

class DrawPanel : public KitWidget {
    Q_OBJECT
public:
    // The rule buttons, in the order they are shown.
    enum class Rule { gridSnap, cellLengthSnap, angleConstraint, geometrySnap, sideSnap, sideSnapFromEdge, intersectionSnap };
    static constexpr std::array<Rule, 7> kRules{Rule::gridSnap,    Rule::cellLengthSnap, Rule::angleConstraint,
                                                Rule::geometrySnap, Rule::sideSnap,       Rule::sideSnapFromEdge,
                                                Rule::intersectionSnap};

    DrawPanel(MapDataProvider& map, ToolStateProvider& tools, SettingsProvider& settings, SnapV2Settings& snap,
              QWidget* parent = nullptr);
    ~DrawPanel() override;

    PanelList* list() const;
    Select* activeSelect() const;
    Button* pickButton() const;
    Button* ruleButton(Rule rule) const;
    Tooltip* ruleTooltip(Rule rule) const;
    // The tooltip text of the rule as it reads now.
    QString ruleTooltipText(Rule rule) const;
    // Null while side snap is off.
    TextField* sideGapField() const;
    Select* sweepSelect() const;

    bool ruleOn(Rule rule) const { return local_[static_cast<std::size_t>(rule)]; }
    double sideGap() const { return gap_; }
    std::optional<ArcExitDir> sweep() const { return sweepChoice_; }

    // Takes the snap settings' values again (the card is shown anew).
    void reloadFromSettings();

    QSize sizeHint() const override;

protected:
    void relayout() override;
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void toggle(Rule rule);
    void applySideGapText(const QString& text);
    void chooseSweep(std::optional<ArcExitDir> dir);
    void refreshActiveLine();
    void refreshRuleLooks();
    Color hint() const;

    class ListHolder;

    MapDataProvider& map_;
    ToolStateProvider& tools_;
    SettingsProvider& settings_;
    SnapV2Settings& snap_;
    std::array<bool, 7> local_{};
    double gap_ = 10.0;
    std::optional<ArcExitDir> sweepChoice_;
    std::int64_t shownLineId_ = 0;
    MetroLinePtr shownLine_;

    OutlinedContainer* box_ = nullptr;
    ListHolder* holder_ = nullptr;
    Color shownHint_;
    QPointer<PanelList> list_;
    QPointer<Select> select_;
    QPointer<Button> pick_;
    std::array<QPointer<Button>, 7> rules_{};
    std::array<QPointer<Tooltip>, 7> tooltips_{};
    QPointer<TextField> sideGap_;
    QPointer<Select> sweep_;
    Subscription mapListener_;
    Subscription toolListener_;
    Subscription settingsListener_;
};

} // namespace vel
