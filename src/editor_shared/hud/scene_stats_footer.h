#pragma once

// The scene statistics footer under the canvas. On the desktop one 30-pixel bar: the ownership line on
// the left, the view read-out in the middle, the scene counts and the version on the right. On a compact
// touch layout a short column of the counts and the ownership line. The counts come from one cached
// count of the document, taken again only when its revision moved on (once per event-loop turn at most);
// a pan changes the view label's text and nothing else.

#include "core/change_notifier.h"
#include "editor_shared/hud/scene_stats.h"
#include "strale_ui/kit_widget.h"

#include <QPointer>
#include <QStringList>

#include <functional>

namespace vel {

class TextLabel;
class VelLink;
class Tooltip;
class HoverCard;

// The releases page of the program's repository (help_links.h) on the release server of the widget's
// application (the configured one outside an application).
QString releasesPageUrl(const QWidget* widget);

// The ownership notice's lines; the first as the footer shows it, without its sign and the space after.
QStringList copyrightNoticeLines();
QString ownershipLine();

class SceneStatsFooter : public KitWidget {
    Q_OBJECT
public:
    enum class Form { desktop, compact };

    SceneStatsFooter(MapDataProvider& map, const QString& ownershipLine, Form form, std::function<void()> onFit,
                     QWidget* parent = nullptr);
    ~SceneStatsFooter() override;

    Form form() const { return form_; }
    // The last view the page took from the canvas; only the view label changes.
    void setView(double zoom, double x, double y);

    // The counts as shown now, taken from the cache (counting again only after a change of the document).
    void refreshCounts();
    const SceneStatsCache& cache() const { return cache_; }

    // What the footer shows, for tests.
    QString segmentsText() const;
    QString nodesText() const;
    QString stationsText() const;
    QString viewText() const;   // empty in the compact form
    QString zoomLinkText() const; // empty in the compact form
    QString ownershipText() const;
    QStringList segmentsTooltipLines() const;
    QStringList stationsTooltipLines() const;
    QStringList ownershipCardLines() const;
    Tooltip* segmentsTooltip() const { return segmentsTip_; }
    Tooltip* stationsTooltip() const { return stationsTip_; }
    HoverCard* ownershipCard() const { return ownershipCard_; }
    VelLink* versionLink() const { return versionLink_; }
    VelLink* zoomLink() const { return zoomLink_; }
    VelLink* ownershipLink() const { return ownershipLink_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildSceneBlock();
    QWidget* buildViewBlock();
    QWidget* buildOwnershipBlock();
    QWidget* tooltipCard(const QStringList& lines) const;

    MapDataProvider& map_;
    QString ownershipLine_;
    Form form_;
    std::function<void()> onFit_;
    SceneStatsCache cache_;
    SceneStats shown_;
    Subscription mapChanges_;
    bool refreshPending_ = false;

    QPointer<QWidget> sceneBlock_;
    QPointer<QWidget> viewBlock_;
    QPointer<QWidget> ownershipBlock_;
    QPointer<QWidget> divider_;
    TextLabel* segments_ = nullptr;
    TextLabel* nodes_ = nullptr;
    TextLabel* stations_ = nullptr;
    TextLabel* view_ = nullptr;
    VelLink* zoomLink_ = nullptr;
    VelLink* versionLink_ = nullptr;
    VelLink* ownershipLink_ = nullptr;
    Tooltip* segmentsTip_ = nullptr;
    Tooltip* stationsTip_ = nullptr;
    HoverCard* ownershipCard_ = nullptr;
    double zoom_ = 1.0;
    double x_ = 0.0;
    double y_ = 0.0;
};

} // namespace vel
