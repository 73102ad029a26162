#pragma once

#include <QPointer>
#include <QWidget>

#include <vector>

namespace vel {

// The window's one overlay: the pages at the bottom, then the routes (dialogs), then entries inserted
// directly (popups, menus, tooltips, toasts). Each entry is a child widget of the overlay. A route goes
// just above the last route and so below every entry inserted directly: the toast host stays above a
// dialog opened later.
class RootOverlay : public QWidget {
    Q_OBJECT
public:
    // How an entry is sized. A filling entry covers the whole overlay (a barrier, a page-like layer) and
    // takes every press on it. An entry that lets the pointer through must be sized to its content: a
    // widget transparent for mouse events is so with all its children, so it cannot be a full-size layer.
    enum class EntrySize { fill, content };

    explicit RootOverlay(QWidget* parent = nullptr);

    // The router's output, below everything; replaces (and deletes) the previous pages, covered ones too.
    void setPages(QWidget* pages);
    // The page shown: the last one pushed, else the one set.
    QWidget* pages() const { return pages_; }
    // Shows the page over the current one, which is hidden but kept as it is.
    void pushPage(QWidget* page);
    // Deletes the page shown and shows the one it covered again; nothing happens without one below.
    void popPage();
    bool hasCoveredPage() const { return !covered_.empty(); }

    // Takes the entry over as a child on top of every other entry. Removing it: remove(), or delete it.
    QWidget* insert(QWidget* entry, EntrySize size = EntrySize::fill);
    // Takes a route's content over, just above the last route (or the pages) and below direct entries.
    QWidget* pushRoute(QWidget* route);
    // Deletes the entry or route.
    void remove(QWidget* entry);
    bool contains(const QWidget* entry) const;
    // Entries and routes, bottom to top (the pages not included).
    std::vector<QWidget*> stack() const;

    // The nearest overlay at or above the widget; nothing when there is none.
    static RootOverlay* of(const QWidget* widget);

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Layer {
        QPointer<QWidget> widget;
        bool route = false;
        EntrySize size = EntrySize::fill;
    };
    QWidget* adopt(QWidget* entry, bool route, EntrySize size);
    void restack();
    void prune();
    void fit(const Layer& layer);

    void place(QWidget* page);

    QPointer<QWidget> pages_;
    // Pages under the shown one, bottom first.
    std::vector<QPointer<QWidget>> covered_;
    std::vector<Layer> layers_;
};

} // namespace vel
