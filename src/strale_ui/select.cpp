/*
 * Implements a drop-down: a trigger button that opens a scrolling list of rows in the window's
 * RootOverlay. Select::open() creates a SelectHandle, a barrier over the overlay, the content from
 * the popup builder and a box around it. Rows find the handle by walking up their parents, so they
 * work in whatever content holds them. A tap on a row goes through the handle to onChanged_ and
 * then close(); the chosen value shows in the trigger once setValue() is called. SelectPopup
 * builds its rows lazily from a delegate, which may arrive later through a future.
 */
#include "strale_ui/select.h"

#include "core/debug_log.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/layer_link.h"
#include "strale_ui/overlay.h"
#include "strale_ui/popover_placement.h"
#include "strale_ui/root_overlay.h"
#include "strale_ui/surface.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/strale_theme.h"
#include "strale_ui/theme/typography.h"

#include <QFutureWatcher>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace vel {

namespace {

// Sets the height the popup asks for, in row heights. List padding and a search row come out of
// the same height, and open() lowers it when there is less room.
constexpr int kPopupRows = 12;

int px(double v)
{
    // Rounds to the nearest pixel with halves away from zero, so 2.5 becomes 3.
    return static_cast<int>(std::lround(v));
}

TextStyle controlStyle(const ThemeData& theme, int weight, Argb colour)
{
    TextStyle style = theme.typography().controlText;
    style.weight = weight;
    style.colour = colour;
    return style;
}

BoxDecoration filledDecoration(Argb fill)
{
    BoxDecoration d;
    d.fill = fill;
    d.radius = BorderRadius::circular(6.0);
    return d;
}

// The popup's padding per row: the density's button padding with the vertical part of a popup row.
EdgeInsets rowPadding(const ThemeData& theme, ButtonDensity density)
{
    const Density& d = density.density(theme);
    EdgeInsets p = d.buttonPadding();
    p.top = p.bottom = d.popupRowPaddingY();
    return p;
}

} // namespace

SelectItemList::SelectItemList(std::vector<std::function<QWidget*()>> children) : children_(std::move(children)) {}

// Turns the pairs into functions that own copies of value and label, so no widget exists until
// build() asks for that index, and the same list can serve a popup opened again.
std::shared_ptr<const SelectItemList> SelectItemList::of(std::vector<std::pair<QVariant, QString>> items)
{
    std::vector<std::function<QWidget*()>> children;
    children.reserve(items.size());
    for (auto& item : items)
        children.emplace_back([value = item.first, label = item.second] { return new SelectItemButton(value, label); });
    return std::make_shared<const SelectItemList>(std::move(children));
}

QWidget* SelectItemList::build(int index) const
{
    // An index out of range gives null, which placeRows() skips. A built row has no parent yet;
    // the caller must adopt it.
    if (index < 0 || index >= static_cast<int>(children_.size()))
        return nullptr;
    return children_[static_cast<std::size_t>(index)]();
}

SelectButton::SelectButton(QWidget* child, DecorationBuilder decoration, StyleBuilder textStyle, PaddingBuilder padding,
                           QWidget* parent)
    : KitWidget(parent), decoration_(std::move(decoration)), padding_(std::move(padding))
{
    setCursor(Qt::PointingHandCursor);
    // The content takes the style as its text style and the style's colour for its icons.
    setInheritedTextStyle(this, TextStyleSource([textStyle](const QWidget& scope) {
        const ThemeData* theme = StraleTheme::maybeOf(&scope);
        return theme ? textStyle(*theme) : TextStyle{};
    }));
    // The style is worked out from the theme at lookup, not stored, so a theme change reaches the
    // content. The icon size is left unset; without a theme the style is empty.
    setInheritedIconStyle(this, IconStyleSource([textStyle](const QWidget& scope) {
        const ThemeData* theme = StraleTheme::maybeOf(&scope);
        return theme ? IconStyle{std::nullopt, textStyle(*theme).colour} : IconStyle{};
    }));
    setChild(child);
}

void SelectButton::setChild(QWidget* child)
{
    if (replaceChild(this, child_, child))
        rebuild();
}

void SelectButton::setTrailing(QWidget* trailing)
{
    if (replaceChild(this, trailing_, trailing))
        rebuild();
}

void SelectButton::setTapEnabled(bool enabled)
{
    enabled_ = enabled;
    // enterEvent ignores a disabled button, so after enabling it again under a resting pointer the
    // hover shows once the pointer has left and come back.
    if (!enabled)
        hovered_ = false;
    update();
}

// Measuring, layout and painting read the decoration through here, so the border that takes up
// room is the border drawn, also after a button group has adapted it. A disabled button is never
// passed as hovered.
BoxDecoration SelectButton::currentDecoration() const
{
    const ThemeData* theme = maybeTheme();
    if (!theme)
        return {};
    BoxDecoration d = decoration_(*theme, hovered_ && enabled_, !enabled_);
    if (auto scope = ButtonGroupScope::maybeOf(this))
        d = scope->applyTo(d);
    return d;
}

QSize SelectButton::sizeHint() const
{
    const ThemeData* theme = maybeTheme();
    if (!theme)
        return {0, 0};
    const EdgeInsets b = currentDecoration().borderInsets();
    const EdgeInsets p = padding_(*theme);
    const QSize c = child_ ? child_->sizeHint().expandedTo(QSize(0, 0)) : QSize(0, 0);
    const QSize t = trailing_ ? trailing_->sizeHint().expandedTo(QSize(0, 0)) : QSize(0, 0);
    // A 60-px child, a gap of 4 and a 12-px trailing widget make 76; with 8 of padding and 1 of
    // border on both sides the width is 94. The gap counts only when there is a trailing widget.
    const int width = c.width() + (trailing_ ? px(theme->density().gap) + t.width() : 0);
    return {width + px(b.left + p.left + p.right + b.right),
            std::max(c.height(), t.height()) + px(b.top + p.top + p.bottom + b.bottom)};
}

QSize SelectButton::minimumSizeHint() const
{
    // A width of 0 lets a layout squeeze the button, while the height stays that of the full
    // content.
    return {0, sizeHint().height()};
}

void SelectButton::relayout()
{
    const ThemeData* theme = maybeTheme();
    if (!theme)
        return;
    const EdgeInsets b = currentDecoration().borderInsets();
    const EdgeInsets p = padding_(*theme);
    const QRect area = rect().adjusted(px(b.left + p.left), px(b.top + p.top), -px(b.right + p.right),
                                       -px(b.bottom + p.bottom));
    // QRect::right() is the last pixel inside, so 1 is added to get the edge. For an area from 9
    // with width 80 the edge is 89; a 12-px trailing widget starts at 77 and, after a gap of 4,
    // the child gets 73 - 9 = 64.
    int right = area.right() + 1;
    if (trailing_) {
        const QSize t = trailing_->sizeHint();
        right -= t.width();
        trailing_->setGeometry(right, area.y() + (area.height() - t.height()) / 2, t.width(), t.height());
        right -= px(theme->density().gap);
    }
    // When room runs out the trailing widget keeps its size and the child shrinks, down to 0.
    if (child_)
        child_->setGeometry(area.left(), area.y(), std::max(0, right - area.left()), area.height());
}

void SelectButton::paintEvent(QPaintEvent*)
{
    if (!maybeTheme())
        return;
    QPainter painter(this);
    paintBoxDecoration(painter, QRectF(rect()), currentDecoration());
}

void SelectButton::enterEvent(QEnterEvent*)
{
    if (!enabled_ || hovered_)
        return;
    hovered_ = true;
    update();
}

void SelectButton::leaveEvent(QEvent*)
{
    if (!hovered_)
        return;
    hovered_ = false;
    update();
}

void SelectButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !enabled_) {
        // An ignored event passes on to the parent widget, so other buttons and presses on a
        // disabled button can be handled there.
        event->ignore();
        return;
    }
    pressed_ = true;
}

void SelectButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !pressed_) {
        event->ignore();
        return;
    }
    pressed_ = false;
    // Qt sends the release to the widget that took the press even when the pointer has moved off
    // it; releasing outside therefore cancels the tap.
    if (enabled_ && rect().contains(event->position().toPoint()) && onTap_) {
        // The tap may close (and delete) what holds this button: call a copy.
        const auto onTap = onTap_;
        // Keep this the last statement: no member may be touched after the call.
        onTap();
    }
}

// The open popup's box: follows the trigger, holds the rows' handle, draws the popup surface and closes
// the select on Escape (every other key is left alone).
class SelectPopupBox : public KitWidget {
public:
    SelectPopupBox(std::shared_ptr<SelectHandle> handle, Select* select, SelectPopup* content, int width, int maxHeight,
                   QWidget* parent)
        : KitWidget(parent), handle_(std::move(handle)), select_(select), content_(content), width_(width),
          maxHeight_(maxHeight)
    {
        setFocusPolicy(Qt::StrongFocus);
        setInheritedTextStyle(this, TextStyleSource([](const QWidget& scope) {
            TextStyle style;
            if (const ThemeData* theme = StraleTheme::maybeOf(&scope))
                style.colour = theme->colourScheme()[ColourRole::popoverForeground];
            return style;
        }));
        // The handle is already set at this point, so lookups from the content succeed as soon as
        // it has this parent.
        attachChild(this, content);
    }

    const SelectHandle& handle() const { return *handle_; }
    SelectPopup* content() const { return content_; }
    int maxHeight() const { return maxHeight_; }

    QSize sizeHint() const override
    {
        // The 2 px are the frame, one at the top and one at the bottom, matching the inset in
        // relayout(). With a maximum of 300, content of 120 gives a box of 122, and content that
        // fills its 298 gives 300.
        const int inner = content_ ? content_->heightFor(maxHeight_ - 2) : 0;
        return {width_, std::min(maxHeight_, inner + 2)};
    }

protected:
    void relayout() override
    {
        if (content_)
            content_->setGeometry(rect().adjusted(1, 1, -1, -1));
    }

    void paintEvent(QPaintEvent*) override
    {
        const ThemeData* theme = maybeTheme();
        if (!theme)
            return;
        BoxDecoration d = filledDecoration(theme->colourScheme()[ColourRole::popover]);
        d.border = theme->colourScheme()[ColourRole::popoverBorder];
        QPainter painter(this);
        paintBoxDecoration(painter, QRectF(rect()), d);
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        // Key events that a focused child ignores climb to this box, so Escape need not be handled
        // by the content.
        if (event->key() == Qt::Key_Escape && select_) {
            event->accept();
            select_->close();
            return;
        }
        event->ignore();
    }

    // The box is a child of the barrier: a press left unaccepted here would pass to the barrier
    // and close the select.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }

private:
    std::shared_ptr<SelectHandle> handle_;
    QPointer<Select> select_;
    QPointer<SelectPopup> content_;
    int width_;
    int maxHeight_;
};

// Covers the overlay under the popup: a press on it closes the select.
class SelectBarrier : public QWidget {
public:
    explicit SelectBarrier(Select* select) : select_(select) {}

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        event->accept();
        if (select_)
            select_->close();
    }
    // Accepting the wheel stops it from passing on to the overlay and its parents while the popup
    // is open.
    void wheelEvent(QWheelEvent* event) override { event->accept(); }

private:
    QPointer<Select> select_;
};

// Starts at the widget itself and returns null outside a popup. SelectPopupBox has no Q_OBJECT,
// hence dynamic_cast. The result points into a handle the box shares, so look it up when needed
// and don't keep it.
const SelectHandle* SelectHandle::maybeOf(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (const auto* box = dynamic_cast<const SelectPopupBox*>(w))
            return &box->handle();
    return nullptr;
}

// The padding asks for the handle at call time: a row not yet in a popup measures with the compact
// density and takes the popup's own once it sits there.
SelectItemButton::SelectItemButton(QVariant value, QWidget* child, QWidget* parent)
    : SelectButton(
          child,
          [](const ThemeData& theme, bool hovered, bool) {
              const ColourScheme& c = theme.colourScheme();
              return filledDecoration(hovered ? c[ColourRole::ghostHovered] : scaleAlpha(c[ColourRole::muted], 0.0));
          },
          [](const ThemeData& theme) { return controlStyle(theme, 400, theme.colourScheme()[ColourRole::foreground]); },
          [this](const ThemeData& theme) {
              const SelectHandle* handle = SelectHandle::maybeOf(this);
              return rowPadding(theme, handle ? handle->density : ButtonDensity::compactDensity());
          },
          parent),
      value_(std::move(value))
{
    setCursor(Qt::ArrowCursor);
    // The second argument tells whether the pick changes the value. Tapping the row already
    // selected passes false, which closes the popup without calling onChanged_.
    setOnTap([this] {
        // Outside a popup a row does nothing.
        if (const SelectHandle* handle = SelectHandle::maybeOf(this))
            handle->select(value_, !handle->isSelected(value_));
    });
}

SelectItemButton::SelectItemButton(QVariant value, const QString& label, QWidget* parent)
    : SelectItemButton(std::move(value), new TextLabel(label), parent)
{
}

bool SelectItemButton::isSelected() const
{
    const SelectHandle* handle = SelectHandle::maybeOf(this);
    return handle && handle->isSelected(value_);
}

bool SelectItemButton::event(QEvent* event)
{
    // A row may get its parent before or after the popup sits in its box. Trying on both events
    // lets whichever first finds a handle set the mark.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Polish)
        applyHandle();
    return SelectButton::event(event);
}

void SelectItemButton::applyHandle()
{
    const SelectHandle* handle = SelectHandle::maybeOf(this);
    if (!handle || applied_)
        return;
    // The mark is set once per row and not refreshed; open() asks the popup builder for content
    // again, so marks are decided anew there. With B selected among A, B and C, B gets the check
    // and A and C get blank room; with no value no row gets a trailing widget.
    applied_ = true;
    if (handle->isSelected(value_)) {
        auto* check = new IconLabel("check");
        check->setExtension(IconExtension::small);
        setTrailing(check);
    } else if (handle->hasValue) {
        // The mark's room, so that the labels line up: an icon without a glyph.
        auto* room = new IconLabel("");
        room->setExtension(IconExtension::small);
        setTrailing(room);
    }
}

// For a fixed list: builder_ stays empty, so buildList() shows items_ directly, and there is no
// search row.
SelectPopup::SelectPopup(SelectDelegatePtr items, QWidget* parent) : KitWidget(parent), items_(std::move(items))
{
    buildList(std::nullopt);
}

SelectPopup::SelectPopup(SelectBuilder builder, bool searchable, const QString& searchPlaceholder, bool shrinkWrap,
                         QWidget* parent)
    : KitWidget(parent), builder_(std::move(builder)), searchable_(searchable), shrinkWrap_(shrinkWrap)
{
    if (searchable_) {
        searchRow_ = new QWidget(this);
        auto* icon = new IconLabel("search", searchRow_);
        icon->setExtension(IconExtension::small);
        icon->setObjectName(QStringLiteral("searchIcon"));
        search_ = new QLineEdit(searchRow_);
        search_->setFrame(false);
        search_->setPlaceholderText(searchPlaceholder);
        search_->setContextMenuPolicy(Qt::NoContextMenu);
        // Clearing the field sends no query instead of an empty one, the same call as the first
        // build below.
        connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
            buildList(text.isEmpty() ? std::nullopt : std::optional<QString>(text));
        });
    }
    buildList(std::nullopt);
}

std::optional<int> SelectPopup::rowCount() const
{
    return shown_ ? shown_->estimatedChildCount() : std::nullopt;
}

QWidget* SelectPopup::row(int index) const
{
    const auto it = rows_.find(index);
    return it == rows_.end() ? nullptr : it->second.data();
}

void SelectPopup::buildList(std::optional<QString> query)
{
    // Counted up for immediate results too, so that a slower earlier future cannot replace them.
    // If the query "a" runs as 5 and "ab" as 6, the result of 5 is dropped when it arrives.
    const std::uint64_t generation = ++generation_;
    if (!builder_) {
        show(items_);
        return;
    }
    SelectBuilderResult result = builder_(this, std::move(query));
    if (auto* delegate = std::get_if<SelectDelegatePtr>(&result)) {
        show(*delegate);
        return;
    }
    // Empty while pending; only the latest query's result is shown.
    show(nullptr);
    // The watcher is a child of the popup, so it goes with it and no result reaches a deleted
    // popup.
    auto* watcher = new QFutureWatcher<SelectDelegatePtr>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        // Comes before the generation test so that the watchers of outdated queries are freed too.
        watcher->deleteLater();
        if (generation != generation_)
            return;
        // result() rethrows an exception stored in the future; it is logged and the list stays
        // empty.
        try {
            show(watcher->future().result());
        } catch (const std::exception& error) {
            debugLog(std::string("SelectPopup builder failed: ") + error.what() + "\n" + currentStackTrace());
            show(nullptr);
        }
    });
    // Set after connecting, so that a future that has already finished is still reported.
    watcher->setFuture(std::get<QFuture<SelectDelegatePtr>>(result));
}

void SelectPopup::show(SelectDelegatePtr delegate)
{
    // Rows are kept by index, and an index means another item in the new list, so none can be
    // reused.
    for (auto& [index, row] : rows_)
        delete row;
    rows_.clear();
    shown_ = std::move(delegate);
    offset_ = 0;
    updateGeometry();
    // The box's height hint comes from this content, so it has to be told as well. There is no
    // parent while the constructor runs.
    if (QWidget* box = parentWidget())
        box->updateGeometry();
    // The new list may leave the size as it was, in which case no resize would come to build the
    // rows.
    relayout();
}

// Takes the handle's density, as the rows' padding does, so height and padding agree. Without a
// theme the result is 0, on which placeRows() stops before dividing by it.
int SelectPopup::rowHeight() const
{
    const ThemeData* theme = maybeTheme();
    if (!theme)
        return 0;
    const SelectHandle* handle = SelectHandle::maybeOf(this);
    const ButtonDensity density = handle ? handle->density : ButtonDensity::compactDensity();
    return px(density.density(*theme).popupRowHeight);
}

int SelectPopup::listPadding() const
{
    const ThemeData* theme = maybeTheme();
    return theme ? px(theme->density().spacing / 2.0) : 0;
}

int SelectPopup::listContentHeight() const
{
    // A count the delegate doesn't know is taken as 0, so such a list shows nothing.
    const int count = rowCount().value_or(0);
    if (count <= 0)
        return 0;
    // Five rows of 24 with a padding of 4 at top and bottom make 128. An empty list has no padding
    // either.
    return count * rowHeight() + 2 * listPadding();
}

// Gives the height wanted within a limit. With a limit of 298 and a control height of 28, the
// search row and its 1-px divider take 29 and leave 269. A list of 128 then gives 157 when
// shrink-wrapping and the full 298 otherwise; an empty list gives 29.
int SelectPopup::heightFor(int maxHeight) const
{
    const ThemeData* theme = maybeTheme();
    if (!theme)
        return 0;
    int top = 0;
    if (searchable_)
        top = px(theme->density().controlHeight) + 1;
    const int room = std::max(0, maxHeight - top);
    const int list = listContentHeight();
    if (list == 0)
        return top;
    return top + (shrinkWrap_ ? std::min(list, room) : room);
}

QSize SelectPopup::sizeHint() const
{
    // The large limit stands for unlimited room, so a shrink-wrapping popup reports its whole
    // list. The width is left to the box, which follows the trigger.
    return {0, heightFor(1 << 20)};
}

void SelectPopup::scrollTo(int offset)
{
    const int listHeight = height() - (searchRow_ ? searchRow_->height() + 1 : 0);
    // The furthest offset shows the list's end at the bottom edge: content of 128 in a height of
    // 100 scrolls by 28 at most, and a list that fits stays at 0.
    const int limit = std::max(0, listContentHeight() - listHeight);
    offset_ = std::clamp(offset, 0, limit);
    placeRows();
}

void SelectPopup::relayout()
{
    const ThemeData* theme = maybeTheme();
    if (!theme)
        return;
    if (searchRow_) {
        const Density& d = theme->density();
        const int h = px(d.controlHeight);
        searchRow_->setGeometry(0, 0, width(), h);
        const int x = px(d.controlPaddingX);
        const int y = px(d.controlPaddingY());
        auto* icon = searchRow_->findChild<IconLabel*>(QStringLiteral("searchIcon"));
        const int iconSize = icon ? icon->sizeHint().width() : 0;
        if (icon)
            icon->setGeometry(x, (h - iconSize) / 2, iconSize, iconSize);
        const int left = x + iconSize + px(d.gap);
        const QColor text = toQColor(theme->colourScheme()[ColourRole::foreground]);
        // The line edit is a plain Qt widget, so the theme's colours are put into its palette at
        // each layout.
        QPalette palette = search_->palette();
        palette.setColor(QPalette::Text, text);
        palette.setColor(QPalette::PlaceholderText, toQColor(theme->colourScheme()[ColourRole::mutedForeground]));
        palette.setColor(QPalette::Base, Qt::transparent);
        palette.setColor(QPalette::Highlight, toQColor(scaleAlpha(theme->colourScheme()[ColourRole::primary], 0.3)));
        search_->setPalette(palette);
        const QFont font = fontForStyle(controlStyle(*theme, 400, theme->colourScheme()[ColourRole::foreground]), search_);
        // A changed font makes the line edit update its geometry and so ask for layout again; an
        // equal one is not set.
        if (search_->font() != font)
            search_->setFont(font);
        // Reaches 2 px into the vertical padding on both sides: a row of 28 with padding 6 gives a
        // field from 4 with height 20, still centred.
        search_->setGeometry(left, y - 2, std::max(0, width() - left - x), h - 2 * y + 4);
    }
    // Limits the old offset to the new size and places the rows.
    scrollTo(offset_);
}

void SelectPopup::placeRows()
{
    const int rowH = rowHeight();
    const int count = rowCount().value_or(0);
    if (!shown_ || count <= 0 || rowH <= 0)
        return;
    const int top = searchRow_ ? searchRow_->height() + 1 : 0;
    const int listHeight = std::max(0, height() - top);
    const int pad = listPadding();
    // Only rows in view are built; those built stay.
    const int first = std::max(0, (offset_ - pad) / rowH);
    const int last = std::min(count - 1, (offset_ + listHeight - pad) / rowH);
    for (int i = first; i <= last; ++i) {
        // Adds a null entry when the row is new. A build that returned null, or a row deleted from
        // outside, is thus tried again at the next placement.
        QPointer<QWidget>& row = rows_[i];
        if (!row) {
            row = shown_->build(i);
            if (!row)
                continue;
            row->setParent(this);
            row->show();
            row->lower();
        }
    }
    for (auto& [index, row] : rows_) {
        if (!row)
            continue;
        // Built rows that left the view are hidden, not deleted, so scrolling back needs no second
        // build.
        const int y = top + pad + index * rowH - offset_;
        const bool visible = y + rowH > top && y < height();
        row->setVisible(visible);
        if (visible)
            row->setGeometry(pad, y, std::max(0, width() - 2 * pad), rowH);
    }
    if (searchRow_)
        searchRow_->raise();
    update();
}

void SelectPopup::paintEvent(QPaintEvent*)
{
    const ThemeData* theme = maybeTheme();
    if (!theme || !searchRow_)
        return;
    QPainter painter(this);
    // Fills the 1 px that the height and row calculations add below the search row.
    painter.fillRect(QRect(0, searchRow_->height(), width(), 1), toQColor(theme->colourScheme()[ColourRole::divider]));
}

void SelectPopup::wheelEvent(QWheelEvent* event)
{
    event->accept();
    // A wheel notch is 120, so one step moves 3 rows: a turn down gives -120, thus +3 rows, or 72
    // px at a row height of 24.
    const int rows = -event->angleDelta().y() / 40;
    scrollTo(offset_ + rows * rowHeight());
}

Select::Select(ItemBuilder itemBuilder, PopupBuilder popup, QWidget* parent)
    : KitWidget(parent), itemBuilder_(std::move(itemBuilder)), popupBuilder_(std::move(popup)), link_(new LayerLink(this))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The three builders read variant_ and density_ when called, so the setters have to trigger a
    // new measure or paint but need not replace them.
    trigger_ = new SelectButton(
        nullptr,
        [this](const ThemeData& theme, bool hovered, bool) {
            const ColourScheme& c = theme.colourScheme();
            BoxDecoration d;
            if (variant_ == SelectVariant::secondary)
                d = filledDecoration(hovered ? c[ColourRole::secondaryHovered] : c[ColourRole::secondary]);
            else
                d = filledDecoration(hovered ? c[ColourRole::inputHovered] : c[ColourRole::input]);
            d.border = c[ColourRole::controlBorder];
            return d;
        },
        [this](const ThemeData& theme) {
            const ColourScheme& c = theme.colourScheme();
            return controlStyle(theme, 500, variant_ == SelectVariant::secondary ? c[ColourRole::secondaryForeground]
                                                                                 : c[ColourRole::foreground]);
        },
        [this](const ThemeData& theme) { return resolveControlPadding(theme, density_, true); }, this);
    trigger_->setOnTap([this] { toggle(); });
    trigger_->show();
    // The popup's follower is positioned relative to this target.
    link_->setTarget(trigger_);
    rebuildContent();
}

Select::~Select()
{
    // The popup belongs to the overlay and not to this widget, so it would otherwise stay on
    // screen without its select.
    close();
}

ButtonDensity Select::density() const
{
    const ThemeData* theme = maybeTheme();
    return density_.value_or(theme ? defaultButtonDensity(*theme) : ButtonDensity::compactDensity());
}

void Select::rebuildContent()
{
    QWidget* content;
    // A value without an item builder falls through to the placeholder, and without that to an
    // empty widget, so the trigger has a child in each case.
    if (value_ && itemBuilder_)
        content = itemBuilder_(*value_);
    else if (!placeholder_.isEmpty()) {
        auto* label = new TextLabel(placeholder_);
        label->addExtension(TextExtension::muted);
        content = label;
    } else {
        content = new QWidget;
    }
    trigger_->setChild(content);
    // The indicator is created by the first call, from the constructor; later calls find it by
    // name and replace the content alone.
    if (!trigger_->findChild<IconLabel*>(QStringLiteral("selectIndicator"))) {
        auto* indicator = new IconLabel("chevrons-up-down");
        indicator->setObjectName(QStringLiteral("selectIndicator"));
        trigger_->setTrailing(withIconStyle(indicator, [this](const ThemeData& theme) {
            const ColourScheme& c = theme.colourScheme();
            const Argb text = variant_ == SelectVariant::secondary ? c[ColourRole::secondaryForeground]
                                                                   : c[ColourRole::foreground];
            return IconStyle{theme.iconTheme().small.size, scaleAlpha(text, 0.5)};
        }));
    }
    rebuild();
}

// Does not call onChanged_, so a change handler can pass the picked value straight back here.
void Select::setValue(std::optional<QVariant> value)
{
    value_ = std::move(value);
    rebuildContent();
}

void Select::setPlaceholder(const QString& placeholder)
{
    placeholder_ = placeholder;
    rebuildContent();
}

void Select::setDensity(std::optional<ButtonDensity> density)
{
    // An open popup keeps the density its handle got in open(); the new one applies there from the
    // next opening.
    density_ = density;
    trigger_->updateGeometry();
    rebuild();
}

void Select::setVariant(SelectVariant variant)
{
    variant_ = variant;
    // The text and icon colours are inherited from the trigger's style, so the descendants are
    // told to look them up again; the trigger's own fill needs the update below.
    restyleDescendants(this, StraleTheme::inheritedChangeEventType());
    trigger_->update();
}

QSize Select::sizeHint() const
{
    return trigger_->sizeHint();
}

QSize Select::minimumSizeHint() const
{
    return trigger_->minimumSizeHint();
}

void Select::relayout()
{
    trigger_->setGeometry(rect());
}

void Select::toggle()
{
    if (isOpen())
        close();
    else
        open();
}

void Select::open()
{
    if (entry_)
        return;
    const ThemeData* theme = maybeTheme();
    RootOverlay* overlay = RootOverlay::of(this);
    // Without a theme, a RootOverlay among the parents or a popup builder the tap has no effect.
    if (!theme || !overlay || !popupBuilder_)
        return;
    const Density& d = theme->density();
    const double gap = d.spacing;
    const int wanted = px(kPopupRows * d.popupRowHeight);
    const int width = trigger_->width();
    // Mapped to the overlay's coordinates, since placement is worked out within the overlay's
    // rectangle.
    const QRectF anchor(QRectF(trigger_->mapTo(overlay, QPoint(0, 0)), QSizeF(trigger_->size())));
    const PopoverPlacement placement =
        resolvePopoverPlacement(QRectF(overlay->rect()), QSizeF(width, wanted), anchor, gap, PopoverAxis::vertical);
    // Rounded down so that the box never exceeds the room: twelve rows of 24 ask for 288, and an
    // extent of 210.7 cuts that to 210.
    const int maxHeight = std::min(wanted, static_cast<int>(std::floor(placement.maxExtent)));

    handle_ = std::make_shared<SelectHandle>();
    // The handle can outlive the select, so its functions hold a guarded pointer and do nothing,
    // or report nothing selected, once the select is gone.
    const QPointer<Select> self(this);
    handle_->isSelected = [self](const QVariant& v) { return self && self->value_ && *self->value_ == v; };
    handle_->select = [self](const QVariant& v, bool changed) {
        if (!self)
            return;
        if (changed && self->onChanged_)
            self->onChanged_(v);
        // Checked again because onChanged_ may have deleted the select.
        if (self)
            self->close();
    };
    handle_->hasValue = value_.has_value();
    handle_->density = density();

    auto* barrier = new SelectBarrier(this);
    // Inserted as a direct entry, the barrier lies above the routes, so a select inside a dialog
    // opens over that dialog.
    overlay->insert(barrier, RootOverlay::EntrySize::fill);
    popup_ = popupBuilder_();
    // As a child of the barrier, the box with its content is hidden and deleted along with it.
    auto* box = new SelectPopupBox(handle_, this, popup_, width, maxHeight, barrier);
    box->resize(box->sizeHint());
    new LayerFollower(link_, box, placement.targetAnchor, placement.followerAnchor, placement.offset);
    box->show();
    // The rows know their handle once they sit in the box: lay them out again now.
    box->resize(box->sizeHint());
    entry_ = barrier;
    box_ = box;
    // The box takes the focus so that Escape reaches it; a search field, if there is one, takes it
    // over next.
    box->setFocus(Qt::OtherFocusReason);
    if (popup_ && popup_->searchField())
        popup_->searchField()->setFocus(Qt::OtherFocusReason);
}

void Select::close()
{
    if (!entry_)
        return;
    // Closed from inside a row's tap: removed once that event is over.
    QPointer<QWidget> entry = entry_;
    // Cleared before the deletion, so a second close() does nothing and open() can build a new
    // popup while the old one waits for the event loop. The overlay drops its null layer at the
    // next insertion.
    entry_ = nullptr;
    box_ = nullptr;
    popup_ = nullptr;
    entry->hide();
    entry->deleteLater();
}

QWidget* Select::popupBox() const
{
    return box_;
}

SelectPopup* Select::popup() const
{
    return popup_;
}

} // namespace vel
