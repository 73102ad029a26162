#pragma once

#include "platform/clock.h"
#include "provider/theme_data.h"
#include "strale_ui/animation.h"
#include "strale_ui/kit_widget.h"
#include "strale_ui/surface.h"
#include "strale_ui/theme/support.h"

#include <QGraphicsEffect>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QBoxLayout;

namespace vel {

// Draws its widget scaled about its centre and faded, by the values the two functions give at each paint
// (a missing one counts as 1).
class ScaleFadeEffect : public QGraphicsEffect {
public:
    ScaleFadeEffect(std::function<double()> scale, std::function<double()> opacity);

protected:
    void draw(QPainter* painter) override;

private:
    std::function<double()> scale_;
    std::function<double()> opacity_;
};

struct DialogOptions {
    // A press outside the dialog closes it with no result.
    bool barrierDismissible = true;
    Clock* clock = nullptr;
    Scheduler* scheduler = nullptr;
};

// A modal route in the window's overlay: it covers the overlay (so the pages below get no pointer input),
// centres its page padded by the density's container padding, keeps Tab and Backtab inside the page,
// keeps shortcuts of widgets outside it from firing, and scales and fades the page in and out over 150 ms.
// Its result goes to a callback when it is closed; there is no nested event loop.
class DialogRoute : public QWidget {
    Q_OBJECT
public:
    static constexpr std::int64_t kTransitionMillis = 150;
    using Result = std::optional<QVariant>;

    // Closes with the result, delivered at once (a second close does nothing); the route then animates out
    // and removes itself, handing the focus back to where it was.
    void close(Result result = std::nullopt);
    bool isClosing() const { return closing_; }
    bool barrierDismissible() const { return barrierDismissible_; }

    // The page's scale about its centre and its opacity, as drawn now.
    double scale() const;
    double opacity() const;
    // The scale at linear progress t: ease-out of 0.7 + 0.3 t while opening, ease-in while closing.
    static double transitionScale(double t, bool closing);
    // The padded page (centred); content() is what the builder made.
    QWidget* page() const { return page_; }
    QWidget* content() const { return content_; }

    // The route at or above the widget.
    static DialogRoute* of(const QWidget* widget);
    // The topmost route still open in the widget's window.
    static DialogRoute* topOf(const QWidget* widget);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool event(QEvent* event) override;

private:
    friend DialogRoute* showDialog(QWidget*, const std::function<QWidget*(DialogRoute&)>&,
                                   std::function<void(Result)>, DialogOptions);
    DialogRoute(QWidget* overlay, bool barrierDismissible, std::function<void(Result)> onResult, Clock& clock,
                Scheduler& scheduler);
    void setContent(QWidget* content, std::shared_ptr<const ThemeData> theme);
    void placePage();
    void transitionChanged();
    void finished();

    QPointer<QWidget> page_;
    QPointer<QWidget> content_;
    QPointer<QWidget> restoreFocus_;
    bool barrierDismissible_;
    bool closing_ = false;
    bool pressedOutside_ = false;
    std::function<void(Result)> onResult_;
    AnimationController transition_;
    Subscription transitionListener_;
    Subscription statusListener_;
    QGraphicsEffect* effect_ = nullptr;
};

// Pushes a dialog route onto the overlay of the context's window. The builder makes the content (given
// the route, so that its buttons can close it); the content keeps the theme read at the context. The
// result (none when dismissed by a press outside) goes to onResult. Without an overlay above the context
// nothing opens and nullptr is returned.
DialogRoute* showDialog(QWidget* context, const std::function<QWidget*(DialogRoute&)>& builder,
                        std::function<void(DialogRoute::Result)> onResult = {}, DialogOptions options = {});

// A card: fill (`card`, or when filled the fill colour, else `border`), outline (default `muted`, 1 px),
// radius (default 10), padding (default the density's container padding), default text colour
// `cardForeground`.
class Card : public RoundedBox {
    Q_OBJECT
public:
    explicit Card(QWidget* child = nullptr, QWidget* parent = nullptr);

    void setPadding(std::optional<EdgeInsets> padding);
    // A padding that follows the theme; replaced by setPadding.
    void setPaddingResolver(std::function<EdgeInsets(const ThemeData&)> resolver);
    void setFilled(bool filled);
    void setFillColor(std::optional<Argb> colour);
    // A colour of the theme's scheme, for when no colour is set.
    void setFillRole(std::optional<ColourRole> role);
    void setBorderRole(std::optional<ColourRole> role);
    void setBorderRadius(std::optional<BorderRadius> radius);
    void setBorderColor(std::optional<Argb> colour);
    void setBorderWidth(std::optional<double> width);
    void setClipBehavior(ClipBehavior clip);

    // The fill as drawn now.
    Argb currentFill() const { return look().fill; }

protected:
    Look look() const override;

private:
    std::function<EdgeInsets(const ThemeData&)> padding_;
    bool filled_ = false;
    std::optional<Argb> fillColor_;
    std::optional<ColourRole> fillRole_;
    std::optional<ColourRole> borderRole_;
    std::optional<BorderRadius> radius_;
    std::optional<Argb> borderColor_;
    std::optional<double> borderWidth_;
    ClipBehavior clip_ = ClipBehavior::none;
};

class SurfaceCard : public Card {
    Q_OBJECT
public:
    using Card::Card;
};

// The filled, outlined surface of a modal (1-px outline, no clip).
class ModalContainer : public SurfaceCard {
    Q_OBJECT
public:
    explicit ModalContainer(QWidget* child = nullptr, QWidget* parent = nullptr);
};

// Dims everything around its child with a rounded cut-out. It is sized by its child; the dim is drawn by
// a layer that covers the dialog route (or the window) above everything, takes no pointer input and
// leaves the child's box, shrunk by the padding and rounded by the radius, clear.
class ModalBackdrop : public KitWidget {
    Q_OBJECT
public:
    static constexpr Argb kBarrierColour = 0xCC000000;

    explicit ModalBackdrop(QWidget* child = nullptr, QWidget* parent = nullptr);
    ~ModalBackdrop() override;

    void setChild(QWidget* child);
    QWidget* child() const { return child_; }
    void setBorderRadius(BorderRadius radius);
    void setPadding(EdgeInsets padding);
    void setBarrierColor(Argb colour);

    BorderRadius borderRadius() const { return radius_; }
    EdgeInsets padding() const { return padding_; }
    Argb barrierColor() const { return barrier_; }

    QSize sizeHint() const override;

protected:
    void relayout() override;
    bool event(QEvent* event) override;

private:
    friend class SurfaceBarrierLayer;
    void placeBarrier();

    QPointer<QWidget> child_;
    BorderRadius radius_ = BorderRadius::circular(12.0);
    EdgeInsets padding_;
    Argb barrier_ = kBarrierColour;
    QPointer<QWidget> barrierLayer_;
};

// The standard confirmation dialog: a leading icon, a title, the content and a row of actions on the
// right, in a modal container on a backdrop.
class AlertDialog : public ModalBackdrop {
    Q_OBJECT
public:
    // leading: an icon of the icon font by name (none when empty). No actions, or none that are set: no
    // action row and no gap for it.
    explicit AlertDialog(QWidget* content, std::optional<QString> title = std::nullopt,
                         std::vector<QWidget*> actions = {}, std::string_view leading = {},
                         std::optional<EdgeInsets> padding = std::nullopt, QWidget* parent = nullptr);
    // A text as the content.
    explicit AlertDialog(const QString& content, std::optional<QString> title = std::nullopt,
                         std::vector<QWidget*> actions = {}, std::string_view leading = {},
                         std::optional<EdgeInsets> padding = std::nullopt, QWidget* parent = nullptr);

    ~AlertDialog() override;

    ModalContainer* container() const { return container_; }
    // The row of actions; nothing when there are none.
    QWidget* actionRow() const { return actionRow_; }

protected:
    bool event(QEvent* event) override;

private:
    QPointer<QWidget> body_;
    ModalContainer* container_;
    QWidget* actionRow_ = nullptr;
};

// A content block: an icon, then a column of title (14 px, weight 500), subtitle (12 px, muted) and
// content (14 px). Gaps stand only between parts that are there.
class Basic : public KitWidget {
    Q_OBJECT
public:
    // Each part may be missing.
    Basic(QWidget* leading, QWidget* title, QWidget* subtitle = nullptr, QWidget* content = nullptr,
          QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void relayout() override;

private:
    QPointer<QWidget> leading_;
    QPointer<QWidget> title_;
    QPointer<QWidget> subtitle_;
    QPointer<QWidget> content_;
};

// The items with the separator between each neighbouring pair (none before the first or after the last).
template <class T>
std::vector<T> join(const std::vector<T>& items, const T& separator)
{
    std::vector<T> result;
    result.reserve(items.empty() ? 0 : items.size() * 2 - 1);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            result.push_back(separator);
        result.push_back(items[i]);
    }
    return result;
}

// Widgets cannot stand in two places: each separator is made anew.
std::vector<QWidget*> joinWidgets(const std::vector<QWidget*>& items, const std::function<QWidget*()>& makeSeparator);

// Wraps a widget so that what it inherits takes a style from the theme at each read.
QWidget* withTextStyle(QWidget* child, std::function<TextStyle(const ThemeData&)> style);
QWidget* withIconStyle(QWidget* child, std::function<IconStyle(const ThemeData&)> style);

} // namespace vel
