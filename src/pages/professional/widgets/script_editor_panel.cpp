/*
 * Shows the selected script's source in an editable field with line numbers, a completion list
 * under the caret and a box of prefab errors, and writes edits back to the map through the command
 * history. Map and selection changes post one rebuild, which commits text belonging to the
 * previous script, loads the new source and gathers its errors. Typing and caret moves reach a
 * single handler that compares the field with the last seen text and caret, then refreshes or
 * closes the list. Committing happens on focus loss, on a change of script and before the edit
 * lock. The loaded text and source are the baseline that tells a user's edit from a change made
 * elsewhere.
 */
#include "pages/professional/widgets/script_editor_panel.h"

#include "core/debug_log.h"
#include "history/command_engine.h"
#include "models/canvas_objects/prefab_instance_object_data.h"
#include "pages/professional/widgets/lua_syntax_controller.h"
#include "platform/clock.h"
#include "provider/map_data_state.h"
#include "provider/selection_state.h"
#include "platform/lucide_glyphs.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/surface.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/strale_theme.h"
#include "strale_ui/theme/typography.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

#include <cmath>
#include <unordered_set>

namespace vel {

namespace {

constexpr double kErrorPadding = 10.0;
constexpr double kErrorIconSize = 15.0;
constexpr double kErrorIconGap = 8.0;
constexpr double kErrorHeadingGap = 4.0;
constexpr double kErrorTextSize = 11.0;
constexpr double kErrorLineHeight = 1.25;
// Tint and border are alpha factors applied to the one error colour, for the box's fill and its
// outline.
constexpr double kErrorTint = 0.10;
constexpr double kErrorBorder = 0.65;

// Counts divisions by ten until one digit is left: 1234 goes to 123, 12 and 1, giving 4. Values
// below ten, zero included, give 1.
int decimalDigits(int value)
{
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

// The distinct error texts of the instances whose prefab runs the script, in canvas-object order.
QStringList errorsForScript(const MapDataProvider& map, const std::string& scriptId)
{
    // Holds views into the prefabs' own ids rather than copies, so the set must not outlive this
    // call or a change to the map's prefabs.
    std::unordered_set<std::string_view> prefabIds;
    for (const PrefabPtr& prefab : map.prefabs)
        if (prefab->scriptId == scriptId)
            prefabIds.insert(prefab->id);
    QStringList errors;
    if (prefabIds.empty())
        return errors;
    for (const CanvasObjectPtr& object : map.canvasObjects) {
        const auto instance = asPrefabInstance(object);
        if (!instance || !instance->errorMessage || instance->errorMessage->empty() ||
            !prefabIds.contains(instance->prefabId))
            continue;
        const QString text = QString::fromStdString(*instance->errorMessage);
        // Keeps the first occurrence, so instances failing with A, B, A give the list A, B. The
        // heading's singular or plural and the rebuild's change check both rest on this distinct,
        // stable order.
        if (!errors.contains(text))
            errors.push_back(text);
    }
    return errors;
}

TextStyle errorStyle(int weight)
{
    TextStyle style;
    style.size = kErrorTextSize;
    style.weight = weight;
    return sansStyle(style);
}

// Lays out text with wrapping at a fixed line pitch; paints it when given a painter. Returns its height.
double layoutWrapped(const QString& text, const QFont& font, double width, double pitch, QPainter* painter,
                     QPointF origin)
{
    // Height grows by the pitch and not by the font's own line height, so n lines measure n times
    // the pitch. Measuring and painting run the same code, which keeps a box sized by one pass
    // fitting the text drawn by the other.
    double y = 0.0;
    // Empty paragraphs are kept: "a\n\nb" splits into three, and the middle one becomes a blank
    // line.
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        bool any = false;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            any = true;
            // A very narrow box can make the text width zero or negative; the layout still gets at
            // least one pixel.
            line.setLineWidth(std::max(1.0, width));
            // Centred in its pitch, like the kit's labels.
            line.setPosition({0.0, y + (pitch - line.height()) / 2.0});
            y += pitch;
        }
        layout.endLayout();
        // A paragraph that produced no line still takes up one pitch, so blank lines keep their
        // height.
        if (!any)
            y += pitch;
        if (painter)
            layout.draw(painter, origin);
    }
    return y;
}

// A box of the widget's size with rounded corners, its 1-px outline inside the edge.
void paintOutlinedBox(QPainter& painter, QSize size, Argb fill, Argb border)
{
    painter.setRenderHint(QPainter::Antialiasing);
    // A 1-px pen is centred on its path, so the half-pixel inset puts the outline exactly on the
    // outermost pixels. The radius shrinks by the same half pixel to keep the outer curve at the
    // frame's radius.
    const QPainterPath path = roundedRectPath(QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.5, 0.5, -0.5, -0.5),
                                              BorderRadius::circular(ScriptEditorPanel::kFrameRadius - 0.5));
    painter.fillPath(path, toQColor(fill));
    painter.setPen(QPen(toQColor(border), 1.0));
    painter.drawPath(path);
    // Antialiasing is off again on return; a caller that draws smooth shapes or text afterwards
    // has to turn it back on.
    painter.setRenderHint(QPainter::Antialiasing, false);
}

// The field's text as the user sees it: its lines joined by line breaks, every other character kept (the
// document's plain text would also turn no-break spaces into spaces).
QString documentText(const QTextDocument& document)
{
    // The separator is swapped one character for one, so an index into this string is also a
    // cursor position in the document. The completion code relies on that when it passes caret
    // positions along with this text.
    QString text = document.toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

} // namespace

// ---- The field

class ScriptEditorPanel::CodeField : public QPlainTextEdit {
public:
    explicit CodeField(ScriptEditorPanel& panel, QWidget* parent) : QPlainTextEdit(parent), panel_(panel)
    {
        // Without wrapping, a block is one row on screen, which lets the gutter draw one number
        // per block.
        setLineWrapMode(QPlainTextEdit::NoWrap);
        setFrameShape(QFrame::NoFrame);
        setTabChangesFocus(false);
        // The viewport paints no background of its own, so the frame's colour for hover and focus
        // shows through. The zero document margin below leaves the viewport margins as the sole
        // inset, matching the one the gutter uses.
        viewport()->setAutoFillBackground(false);
        document()->setDocumentMargin(0);
    }
    void setInsets(int left, int top) { setViewportMargins(left, top, 0, 0); }
    // A line's box in the viewport's coordinates.
    QRectF lineBox(const QTextBlock& block) const { return blockBoundingGeometry(block).translated(contentOffset()); }
    QTextBlock firstShownBlock() const { return firstVisibleBlock(); }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // The completion list gets the key first; otherwise Return, Tab and the arrows would edit
        // the text or move the caret while the list is open.
        if (panel_.handleSuggestionKey(event))
            return;
        // A plain Tab inserts spaces, replacing any selection. Tab with Ctrl, Alt, Meta or Shift
        // goes on to the base class.
        if (event->key() == Qt::Key_Tab &&
            !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier))) {
            textCursor().insertText(QString(kTabWidth, QLatin1Char(' ')));
            event->accept();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }
    void focusInEvent(QFocusEvent* event) override
    {
        QPlainTextEdit::focusInEvent(event);
        panel_.fieldFocusChanged(true);
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        // The base class handles the loss first; the panel then closes the list and commits the
        // text.
        QPlainTextEdit::focusOutEvent(event);
        panel_.fieldFocusChanged(false);
    }

private:
    ScriptEditorPanel& panel_;
};

// ---- The line numbers

class ScriptEditorPanel::Gutter : public QWidget {
public:
    Gutter(ScriptEditorPanel& panel, QWidget* parent) : QWidget(parent), panel_(panel)
    {
        // Clicks pass through the numbers to the frame beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // At least two digits are reserved, so the gutter keeps its width up to 99 lines and widens at
    // 100.
    int digits() const { return std::max(2, decimalDigits(panel_.field_->blockCount())); }
    double numberWidth() const
    {
        // Measures a run of nines in the field's font: 120 lines are measured as "999".
        return QFontMetricsF(panel_.field_->font()).horizontalAdvance(QString(digits(), QLatin1Char('9')));
    }
    int insetLeft() const { return insets().left(); }
    // The frame passes the left and top values on to the field as well, so the first line of text
    // and its number start at the same height. Without a theme the compact density supplies the
    // padding.
    QMargins insets() const
    {
        const ThemeData* theme = StraleTheme::maybeOf(this);
        const EdgeInsets padding = (theme ? theme->density() : Density::compact()).borderedControlPadding();
        return {static_cast<int>(std::lround(padding.left)), static_cast<int>(std::lround(padding.top)), kGutterEndGap, 0};
    }
    int preferredWidth() const
    {
        const QMargins m = insets();
        return m.left() + static_cast<int>(std::ceil(numberWidth())) + m.right();
    }
    // The line's number box in this widget's coordinates.
    QRect numberRect(int line) const
    {
        const QTextBlock block = panel_.field_->document()->findBlockByNumber(line);
        if (!block.isValid())
            return {};
        const QRectF box = panel_.field_->lineBox(block);
        const QPoint top = panel_.field_->viewport()->mapTo(parentWidget(), QPoint(0, static_cast<int>(std::floor(box.top()))));
        const QMargins m = insets();
        return {m.left(), top.y() - y(), width() - m.left() - m.right(), static_cast<int>(std::ceil(box.height()))};
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        const ThemeData* theme = StraleTheme::maybeOf(this);
        if (!theme)
            return;
        QPainter painter(this);
        const QMargins m = insets();
        // Nothing is drawn in the top inset, so the number of a line scrolled partly out of view
        // is cut off where its text is.
        painter.setClipRect(QRect(0, m.top(), width(), height() - m.top()).intersected(event->rect()));
        painter.setFont(panel_.field_->font());
        const QColor muted = toQColor(theme->colourScheme()[ColourRole::mutedForeground]);
        const QColor current = toQColor(theme->colourScheme()[ColourRole::foreground]);
        const std::optional<int> currentLine = panel_.currentLine();
        CodeField& field = *panel_.field_;
        // Turns viewport heights into gutter heights. With the viewport 7 px and the gutter 1 px
        // below the frame's top, a line at 0 is drawn at 6.
        const int shift = field.viewport()->mapTo(parentWidget(), QPoint(0, 0)).y() - y();
        // Runs from the first visible block to the first one below the gutter, so the cost follows
        // the lines on screen and not the length of the script.
        for (QTextBlock block = field.firstShownBlock(); block.isValid(); block = block.next()) {
            const QRectF box = field.lineBox(block);
            const double top = box.top() + shift;
            if (top > height())
                break;
            if (!block.isVisible() || box.bottom() + shift < 0)
                continue;
            // Without a current line the optional is empty and equals no block number, so all
            // numbers are muted.
            painter.setPen(currentLine == block.blockNumber() ? current : muted);
            painter.drawText(QRectF(m.left(), top, width() - m.left() - m.right(), box.height()),
                             Qt::AlignRight | Qt::AlignTop, QString::number(block.blockNumber() + 1));
        }
    }

private:
    ScriptEditorPanel& panel_;
};

// ---- The frame around the gutter and the field

class ScriptEditorPanel::CodeFrame : public KitWidget {
public:
    explicit CodeFrame(ScriptEditorPanel& panel) : KitWidget(&panel), panel_(panel) {}
    bool hovered() const { return hovered_; }
    void refresh() { rebuild(); }
    // Focus outranks hover. Without a theme the result is 0.
    Argb background() const
    {
        if (!maybeTheme())
            return 0;
        if (panel_.field_->hasFocus())
            return colour(ColourRole::inputFocused);
        return colour(hovered_ ? ColourRole::inputHovered : ColourRole::input);
    }

protected:
    // Splits the inside of the frame into gutter, a one-pixel divider and field. A frame 400 px
    // wide with a 40-px gutter puts the gutter at x 1 to 40, the divider at 41 and the field from
    // 42 with width 357, which leaves the outline free on both sides.
    void relayout() override
    {
        Gutter* gutter = panel_.gutter_;
        CodeField* field = panel_.field_;
        // The panel creates the frame before its field and gutter, so a pass that finds either
        // pointer null has nothing to place.
        if (!gutter || !field)
            return;
        const QRect inner = rect().adjusted(1, 1, -1, -1);
        const int gutterWidth = gutter->preferredWidth();
        gutter->setGeometry(inner.left(), inner.top(), gutterWidth, inner.height());
        const QRect fieldRect(inner.left() + gutterWidth + 1, inner.top(), std::max(0, inner.width() - gutterWidth - 1),
                              inner.height());
        field->setGeometry(fieldRect);
        const QMargins insets = gutter->insets();
        field->setInsets(insets.left(), insets.top());
        // The field's right corners follow the frame's rounding.
        const double radius = std::max(0.0, kFrameRadius - 1.0);
        field->setMask(roundedRectRegion(fieldRect.size(), {0.0, radius, radius, 0.0}));
        gutter->update();
        // The list's position is derived from the field's geometry, so it is placed after the
        // field has moved.
        panel_.placeSuggestions();
    }
    void paintEvent(QPaintEvent*) override
    {
        if (!maybeTheme())
            return;
        QPainter painter(this);
        const Argb border = colour(ColourRole::controlBorder);
        paintOutlinedBox(painter, size(), background(), border);
        if (panel_.gutter_)
            painter.fillRect(QRect(panel_.gutter_->geometry().right() + 1, 1, 1, height() - 2), toQColor(border));
    }
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
            // The hover state is stored before the repaint is requested because the background is
            // chosen from it; the event then continues to the base class.
            hovered_ = event->type() == QEvent::Enter;
            update();
        }
        return KitWidget::event(event);
    }

private:
    ScriptEditorPanel& panel_;
    bool hovered_ = false;
};

// ---- The errors under the frame

class ScriptEditorPanel::ErrorBox : public KitWidget {
public:
    explicit ErrorBox(ScriptEditorPanel& panel) : KitWidget(&panel), panel_(panel), icon_(new IconLabel("circle-alert", this))
    {
        icon_->setExplicitSize(kErrorIconSize);
    }
    // Measures without a painter, so the panel can ask for the height at a given width before it
    // sets the box's geometry.
    int heightFor(int width) const { return static_cast<int>(std::ceil(contentHeight(width, nullptr))); }

protected:
    void relayout() override
    {
        if (!maybeTheme())
            return;
        icon_->setExplicitColour(colour(ColourRole::destructive));
        icon_->setGeometry(static_cast<int>(kErrorPadding), static_cast<int>(kErrorPadding),
                           static_cast<int>(kErrorIconSize), static_cast<int>(kErrorIconSize));
    }
    void paintEvent(QPaintEvent*) override
    {
        if (!maybeTheme())
            return;
        QPainter painter(this);
        const Argb error = colour(ColourRole::destructive);
        paintOutlinedBox(painter, size(), scaleAlpha(error, kErrorTint), scaleAlpha(error, kErrorBorder));
        // Drawing the outline switched antialiasing off; it is needed again for the text.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(toQColor(error));
        contentHeight(width(), &painter);
    }

private:
    // Lays out (and paints) the heading and the messages; returns the box's height.
    double contentHeight(int width, QPainter* painter) const
    {
        // The text column starts right of the icon at 10 + 15 + 8 = 33 px. A box 300 px wide
        // leaves 300 - 33 - 10 = 257 px for the text.
        const double left = kErrorPadding + kErrorIconSize + kErrorIconGap;
        const double textWidth = width - left - kErrorPadding;
        const QFont heading = fontForStyle(errorStyle(600), this);
        const QFont body = fontForStyle(errorStyle(400), this);
        double y = kErrorPadding;
        y += layoutWrapped(panel_.errorHeading(), heading, textWidth, lineHeightOf(errorStyle(600)), painter, {left, y});
        y += kErrorHeadingGap;
        // A blank line separates the messages; it comes from the empty paragraph between the two
        // line breaks.
        y += layoutWrapped(panel_.errors_.join(QStringLiteral("\n\n")), body, textWidth, kErrorTextSize * kErrorLineHeight,
                           painter, {left, y});
        // The icon sets the lower limit: however short the text, the box is at least 10 + 15 + 10
        // = 35 px high.
        return std::max(y, kErrorPadding + kErrorIconSize) + kErrorPadding;
    }

    ScriptEditorPanel& panel_;
    IconLabel* icon_;
};

// ---- The completion list

namespace {

constexpr double kSuggestionsRadius = 4.0;
constexpr double kSuggestionSide = 8.0;
constexpr double kSuggestionIconSize = 12.0;
constexpr double kSuggestionIconGap = 6.0;
constexpr double kSuggestionTint = 0.14;

std::string_view iconOf(LuaSuggestionKind kind)
{
    switch (kind) {
    case LuaSuggestionKind::keyword: return "key-round";
    case LuaSuggestionKind::builtin: return "box";
    case LuaSuggestionKind::local: return "variable";
    case LuaSuggestionKind::member: return "dot";
    }
    // Reached just for a value outside the enumerators; the switch has no default.
    return "dot";
}

TextStyle suggestionStyle()
{
    TextStyle style;
    style.size = 12.0;
    return monoStyle(style);
}

} // namespace

// Drawn in the window over the code frame, it never takes the focus: a click on a row accepts it while the
// field keeps the focus (a popup window would take it, and the field's focus loss would commit and close the
// list before the click landed).
class ScriptEditorPanel::SuggestionsList : public KitWidget {
public:
    explicit SuggestionsList(ScriptEditorPanel& panel, QWidget* parent) : KitWidget(parent), panel_(panel)
    {
        setFocusPolicy(Qt::NoFocus);
        // Mouse events the list leaves unhandled stop here and don't reach the frame behind it.
        setAttribute(Qt::WA_NoMousePropagation);
        hide();
    }
    int rowCount() const { return static_cast<int>(panel_.suggestions_.size()); }
    // Keeps the height at one row or more, and caps it so that longer lists scroll.
    int shownRows() const { return std::clamp(rowCount(), 1, kSuggestionRowsShown); }
    void resetScroll() { top_ = 0; }
    // The row's place after scrolling; it lies partly or wholly outside the widget for rows
    // scrolled out of view.
    QRect rowRect(int index) const { return {0, index * kSuggestionRowHeight - top_, kSuggestionsWidth, kSuggestionRowHeight}; }
    // Scrolls the least that shows the row.
    void reveal(int index)
    {
        // With 20-px rows in a list 100 px high and unscrolled, row 5 spans 100 to 120, so the
        // offset becomes 20. A row already in full view leaves the offset alone. The widget's
        // height is used here, so the list must have been resized to its rows before.
        const int rowTop = index * kSuggestionRowHeight;
        if (rowTop < top_)
            top_ = rowTop;
        else if (rowTop + kSuggestionRowHeight > top_ + height())
            top_ = rowTop + kSuggestionRowHeight - height();
        update();
    }
    void resizeToRows() { resize(kSuggestionsWidth, shownRows() * kSuggestionRowHeight); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!maybeTheme())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPainterPath outline = roundedRectPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5),
                                                     BorderRadius::circular(kSuggestionsRadius - 0.5));
        painter.fillPath(outline, toQColor(colour(ColourRole::popover)));
        painter.save();
        // The clip keeps the selected row's tint inside the rounded corners. It is lifted before
        // the border is drawn, so the outline isn't cut in half.
        painter.setClipPath(outline);
        const QFont font = fontForStyle(suggestionStyle(), this);
        const QFontMetricsF metrics(font, this);
        painter.setFont(font);
        const Argb muted = colour(ColourRole::mutedForeground);
        const QColor text = toQColor(colour(ColourRole::foreground));
        // Painting starts at the row holding the scroll offset and stops at the first row below
        // the widget.
        const int first = std::max(0, top_ / kSuggestionRowHeight);
        for (int i = first; i < rowCount(); ++i) {
            const QRect row = rowRect(i);
            if (row.top() >= height())
                break;
            if (i == panel_.selectedSuggestion_)
                painter.fillRect(row, toQColor(scaleAlpha(colour(ColourRole::primary), kSuggestionTint)));
            const LuaSuggestion& suggestion = panel_.suggestions_[static_cast<std::size_t>(i)];
            const QRectF icon(kSuggestionSide, row.top() + (kSuggestionRowHeight - kSuggestionIconSize) / 2.0,
                              kSuggestionIconSize, kSuggestionIconSize);
            paintIconGlyph(painter, icon, lucideGlyph(iconOf(suggestion.kind)), kSuggestionIconSize, muted, this);
            const double left = icon.right() + kSuggestionIconGap;
            const double room = width() - kSuggestionSide - left;
            painter.setPen(text);
            painter.drawText(QRectF(left, row.top(), room, kSuggestionRowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                             metrics.elidedText(suggestion.name, Qt::ElideRight, room));
        }
        painter.restore();
        painter.setPen(QPen(toQColor(colour(ColourRole::popoverBorder)), 1.0));
        painter.drawPath(outline);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        // Presses of the other buttons are taken too, but have no effect.
        event->accept();
        if (event->button() != Qt::LeftButton)
            return;
        // The scroll offset is added before dividing: with 20-px rows, a click at y 30 in a list
        // scrolled by 40 gives 70 / 20, row 3. A click past the last row is ignored.
        const int index = (static_cast<int>(event->position().y()) + top_) / kSuggestionRowHeight;
        // Accepting clears the suggestions and hides this widget, so no row may be used after the
        // call.
        if (index >= 0 && index < rowCount())
            panel_.acceptSuggestion(index);
    }
    void wheelEvent(QWheelEvent* event) override
    {
        event->accept();
        // The offset ends where the last row touches the bottom edge; a list that fits entirely
        // can't scroll.
        const int most = std::max(0, rowCount() * kSuggestionRowHeight - height());
        // One usual wheel notch is 120 units and moves one row; finer steps move a matching part
        // of a row. Accepting the event keeps the field from scrolling as well.
        top_ = std::clamp(top_ - event->angleDelta().y() * kSuggestionRowHeight / 120, 0, most);
        update();
    }

private:
    ScriptEditorPanel& panel_;
    int top_ = 0;
};

// ---- The panel

ScriptEditorPanel::ScriptEditorPanel(Services services, QWidget* parent) : KitWidget(parent), services_(services)
{
    placeholder_ = new TextLabel(placeholderText(), this);
    placeholder_->addExtension(TextExtension::muted);
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setElided(true);
    header_ = new TextLabel(QString(), this);
    TextStyle headerStyle;
    headerStyle.weight = 600;
    header_->setStyle(headerStyle);
    header_->setElided(true);
    // The frame comes first because it is the parent of the field, the gutter and the list. The
    // signals are connected after all of them exist, since the handlers reach across to the other
    // widgets.
    frame_ = new CodeFrame(*this);
    field_ = new CodeField(*this, frame_);
    gutter_ = new Gutter(*this, frame_);
    errorBox_ = new ErrorBox(*this);
    syntax_ = new LuaSyntaxController(field_->document());
    suggestionsList_ = new SuggestionsList(*this, frame_);
    // A click on the list finds the field focused through its proxy, so no ancestor takes the focus.
    suggestionsList_->setFocusProxy(field_);

    // A new line needs a layout pass only when the gutter's width changes, for example from 99 to
    // 100 lines.
    connect(field_, &QPlainTextEdit::blockCountChanged, this, [this] {
        if (gutter_->preferredWidth() != gutter_->width())
            frame_->refresh();
    });
    connect(field_, &QPlainTextEdit::updateRequest, gutter_, [this](const QRect&, int) { gutter_->update(); });
    connect(field_, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        // Loading a script also moves the cursor, and that must not count as the user placing a
        // caret.
        if (!loading_)
            hasCaret_ = true;
        gutter_->update();
        fieldChanged();
    });
    // Sets a flag and leaves the comparison to the shared handler. Qt also emits this signal for
    // formatting, so a set flag doesn't prove that the text differs.
    connect(field_->document(), &QTextDocument::contentsChanged, this, [this] { textDirty_ = true; });
    // One keystroke can raise several of these signals. The handler compares against the last seen
    // state, so the repeats find nothing new and do nothing.
    connect(field_, &QPlainTextEdit::textChanged, this, &ScriptEditorPanel::fieldChanged);
    connect(field_, &QPlainTextEdit::selectionChanged, this, &ScriptEditorPanel::fieldChanged);
    // The list follows the caret as either scroll bar moves.
    connect(field_->verticalScrollBar(), &QScrollBar::valueChanged, this, &ScriptEditorPanel::placeSuggestions);
    connect(field_->horizontalScrollBar(), &QScrollBar::valueChanged, this, &ScriptEditorPanel::placeSuggestions);

    // Both listeners just post a rebuild, so a burst of changes ends in one.
    mapSubscription_ = services_.map.addListener([this] { scheduleRebuild(); });
    selectionSubscription_ = services_.selection.addListener([this] { scheduleRebuild(); });
    // The assistant's turn is about to own the map: typed text lands first, then the field reads only.
    editLockClosing_ = services_.history.beforeEditLock().addListener([this] {
        closeSuggestions();
        commit();
    });
    editLockChanges_ = services_.history.editLockChanges().addListener(
        [this] { field_->setReadOnly(!services_.history.acceptsEdits()); });
    // The listener reports later changes; the state at construction is set by hand.
    field_->setReadOnly(!services_.history.acceptsEdits());
    rebuildNow();
}

ScriptEditorPanel::~ScriptEditorPanel() { *alive_ = false; }

QString ScriptEditorPanel::placeholderText() { return QStringLiteral("Select a script in the explorer to edit it."); }
QString ScriptEditorPanel::unnamedText() { return QStringLiteral("Unnamed script"); }

bool ScriptEditorPanel::showsPlaceholder() const { return !shownId_; }
QString ScriptEditorPanel::headerText() const { return header_->text(); }
QPlainTextEdit* ScriptEditorPanel::field() const { return field_; }
QWidget* ScriptEditorPanel::codeFrame() const { return frame_; }
QWidget* ScriptEditorPanel::gutter() const { return gutter_; }
QWidget* ScriptEditorPanel::errorBox() const { return errorBox_; }
QWidget* ScriptEditorPanel::suggestionsList() const { return suggestionsList_; }
QRect ScriptEditorPanel::suggestionRowRect(int index) const { return suggestionsList_->rowRect(index); }
int ScriptEditorPanel::gutterDigits() const { return gutter_->digits(); }
QRect ScriptEditorPanel::lineNumberRect(int line) const { return gutter_->numberRect(line); }
Argb ScriptEditorPanel::frameBackground() const { return frame_->background(); }

// Empty until the user has placed a caret in the shown script, so that a freshly loaded script
// highlights no number.
std::optional<int> ScriptEditorPanel::currentLine() const
{
    if (!hasCaret_)
        return std::nullopt;
    return field_->textCursor().blockNumber();
}

QString ScriptEditorPanel::errorHeading() const
{
    return errors_.size() > 1 ? QStringLiteral("Prefab script errors") : QStringLiteral("Prefab script error");
}

bool ScriptEditorPanel::hasUncommittedEdit() const
{
    // The modified flag is the cheap test and comes first. Typing a character and deleting it
    // again may leave the flag set, but the text then equals the baseline and there is no edit to
    // keep.
    return shownId_ && field_->document()->isModified() && documentText(*field_->document()) != loadedText_;
}

Scheduler& ScriptEditorPanel::scheduler() const
{
    return services_.scheduler ? *services_.scheduler : qtScheduler();
}

void ScriptEditorPanel::postOnce(bool& posted, void (ScriptEditorPanel::*work)())
{
    // The flag is a member of the panel captured by reference, so the posted work checks that the
    // panel still exists before touching it. It is cleared before the work runs, which lets the
    // work post itself again.
    if (posted)
        return;
    posted = true;
    scheduler().post([this, &posted, work, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired())
            return;
        posted = false;
        (this->*work)();
    });
}

void ScriptEditorPanel::scheduleRebuild()
{
    postOnce(rebuildPosted_, &ScriptEditorPanel::rebuildNow);
}

// Returns null for an empty id and for one the map doesn't hold. The shared pointer keeps the
// found script alive even if the map replaces it meanwhile.
std::shared_ptr<const ScriptData> ScriptEditorPanel::scriptById(const std::optional<std::string>& id) const
{
    if (!id)
        return nullptr;
    for (const ScriptPtr& script : services_.map.scripts)
        if (script->id == *id)
            return script;
    return nullptr;
}

void ScriptEditorPanel::load(const std::string& source)
{
    QScrollBar* vertical = field_->verticalScrollBar();
    QScrollBar* horizontal = field_->horizontalScrollBar();
    const int v = vertical->value();
    const int h = horizontal->value();
    // While this flag is set, the signals raised by replacing the text are not taken for user
    // edits or caret moves.
    loading_ = true;
    field_->setPlainText(QString::fromStdString(source));
    field_->document()->setModified(false);
    loading_ = false;
    loadedSource_ = source;
    // The baseline is read back from the field because Qt may normalise what it is given: "\r\n"
    // becomes a single line break. Compared with the raw source, an untouched script would look
    // edited.
    loadedText_ = documentText(*field_->document());
    lastSeenText_ = loadedText_;
    lastAnchor_ = lastPosition_ = field_->textCursor().position();
    textDirty_ = false;
    closeSuggestions();
    // A scroll bar clamps the value to its present range, so this first attempt can fall short;
    // the posted one repeats it.
    vertical->setValue(v);
    horizontal->setValue(h);
    // The horizontal range follows the layout of the new text, which may come later.
    scheduler().post([this, alive = std::weak_ptr<bool>(alive_), v, h] {
        if (alive.expired())
            return;
        field_->verticalScrollBar()->setValue(v);
        field_->horizontalScrollBar()->setValue(h);
    });
}

// Brings the panel in line with the selected script. The commit must come before the shown id
// changes, because it uses that id to find the script it writes to. The kit's rebuild is requested
// only when something visible changed.
void ScriptEditorPanel::rebuildNow()
{
    ++rebuilds_;
    const std::shared_ptr<const ScriptData> script = scriptById(services_.selection.selectedScriptId());
    // Another script, or none, replaces the text: an edit not yet written goes to its own script first.
    if (shownId_ && (!script || script->id != *shownId_))
        commit();
    if (!script) {
        // The first run counts as a change even without a script, so the placeholder gets laid
        // out.
        const bool changed = shownId_.has_value() || seenScript_;
        shownId_.reset();
        seenScript_.reset();
        errors_.clear();
        if (changed || rebuilds_ == 1)
            rebuild();
        return;
    }
    bool changed = false;
    // Compares pointers, not contents: a change is noticed when the map holds a new object for the
    // script.
    if (script != seenScript_) {
        if (script->id != shownId_) {
            shownId_ = script->id;
            load(script->source);
            hasCaret_ = false;
        } else if (script->source != loadedSource_ && !hasUncommittedEdit()) {
            // The source changed elsewhere and the user has typed nothing that is still unwritten;
            // with such an edit pending, the typed text stays. After the panel's own commit the
            // loaded source already equals the stored one, so the field isn't reloaded and the
            // caret stays put.
            load(script->source);
            hasCaret_ = field_->hasFocus();
        }
        header_->setText(script->name.empty() ? unnamedText() : QString::fromStdString(script->name));
        seenScript_ = script;
        changed = true;
    }
    // Gathered on each rebuild with a script, since an instance can gain or lose its error while
    // the script object stays the same.
    QStringList errors = errorsForScript(services_.map, script->id);
    if (errors != errors_) {
        errors_ = std::move(errors);
        changed = true;
    }
    if (changed)
        rebuild();
}

void ScriptEditorPanel::fieldFocusChanged(bool focused)
{
    // The frame's colour depends on the focus and the gutter's highlight on the caret, so both
    // repaint before anything else happens.
    frame_->update();
    gutter_->update();
    if (focused) {
        hasCaret_ = true;
        return;
    }
    closeSuggestions();
    commit();
}

// Sorts a signal into edit, caret move or nothing. An edit outranks the move that comes with it,
// otherwise typing would close the list it should update.
void ScriptEditorPanel::fieldChanged()
{
    if (loading_ || accepting_)
        return;
    const QTextCursor cursor = field_->textCursor();
    bool edited = false;
    if (textDirty_) {
        textDirty_ = false;
        QString text = documentText(*field_->document());
        // The flag may come from formatting alone, so the text itself decides whether this was an
        // edit.
        if (text != lastSeenText_) {
            lastSeenText_ = std::move(text);
            edited = true;
        }
    }
    const bool moved = cursor.anchor() != lastAnchor_ || cursor.position() != lastPosition_;
    lastAnchor_ = cursor.anchor();
    lastPosition_ = cursor.position();
    if (edited)
        recomputeSuggestions();
    else if (moved)
        closeSuggestions();
    // Scrolling to the caret is posted and not done within the signal; several signals in a row
    // lead to one check.
    if (edited || moved)
        postOnce(caretCheckPosted_, &ScriptEditorPanel::ensureCaretVisible);
}

void ScriptEditorPanel::recomputeSuggestions()
{
    const QTextCursor cursor = field_->textCursor();
    // With a selection there is no single caret to complete at, and without focus the list must
    // not open.
    if (cursor.hasSelection() || !field_->hasFocus()) {
        closeSuggestions();
        return;
    }
    // Uses the text that the change handler has just stored, so this must run after that update.
    std::vector<LuaSuggestion> next = computeSuggestions(lastSeenText_, cursor.position());
    if (next.empty()) {
        closeSuggestions();
        return;
    }
    // An unchanged list keeps its selected row and scroll offset and just follows the caret.
    if (next != suggestions_) {
        suggestions_ = std::move(next);
        selectedSuggestion_ = 0;
        suggestionsList_->resetScroll();
        suggestionsList_->resizeToRows();
        suggestionsList_->update();
    }
    placeSuggestions();
}

void ScriptEditorPanel::closeSuggestions()
{
    if (suggestions_.empty() && suggestionsList_->isHidden())
        return;
    suggestions_.clear();
    selectedSuggestion_ = 0;
    suggestionsList_->hide();
}

void ScriptEditorPanel::placeSuggestions()
{
    // Also called by the scroll bars and by the frame's layout, when there may be no list to
    // place.
    if (suggestions_.empty())
        return;
    // Just under the caret, in the frame: the caret's box is already in the scrolled viewport's terms.
    const QRect caret = field_->cursorRect();
    suggestionsList_->move(field_->viewport()->mapTo(frame_, QPoint(caret.left(), caret.top() + caret.height())));
    suggestionsList_->raise();
    suggestionsList_->show();
}

// Returns true when the list used the key, and the field then must not handle it. Auto-repeated
// keys go to the field even while the list is open.
bool ScriptEditorPanel::handleSuggestionKey(QKeyEvent* event)
{
    if (suggestions_.empty() || event->isAutoRepeat())
        return false;
    const int count = static_cast<int>(suggestions_.size());
    switch (event->key()) {
    case Qt::Key_Down:
    case Qt::Key_Up:
        // The selection wraps at both ends. With three rows, Up from row 0 gives (0 + 2) % 3 = 2,
        // and Down from row 2 gives 3 % 3 = 0.
        selectedSuggestion_ = (selectedSuggestion_ + (event->key() == Qt::Key_Down ? 1 : count - 1)) % count;
        suggestionsList_->reveal(selectedSuggestion_);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
        acceptSuggestion(selectedSuggestion_);
        break;
    case Qt::Key_Escape:
        closeSuggestions();
        break;
    default:
        // Other keys reach the field, and the edit or caret move they cause updates or closes the
        // list.
        return false;
    }
    event->accept();
    return true;
}

void ScriptEditorPanel::acceptSuggestion(int index)
{
    if (index < 0 || index >= static_cast<int>(suggestions_.size()))
        return;
    QTextCursor cursor = field_->textCursor();
    // A selection closes the list, so while it is open the anchor and the caret are the same
    // position.
    const int caret = cursor.anchor();
    const QString name = suggestions_[static_cast<std::size_t>(index)].name;
    const LuaCompletionContext context = resolveCompletionContext(documentText(*field_->document()), caret);
    accepting_ = true;
    // Selects from the start of the completed part to the caret, and the insertion replaces it.
    // With a start of 4 and the caret at 7, characters 4 to 6 give way to the name.
    cursor.setPosition(static_cast<int>(context.start));
    cursor.setPosition(caret, QTextCursor::KeepAnchor);
    cursor.insertText(name);
    field_->setTextCursor(cursor);
    accepting_ = false;
    // What the field now holds is seen: the completed word does not open the list again.
    lastSeenText_ = documentText(*field_->document());
    textDirty_ = false;
    // The change handler was held off during the insertion, so its record of text and caret is
    // brought up to date here by hand.
    lastAnchor_ = lastPosition_ = cursor.position();
    closeSuggestions();
    field_->setFocus(Qt::OtherFocusReason);
    // No check was posted for this edit, as the handler returned early, so the caret is scrolled
    // into view directly.
    ensureCaretVisible();
}

void ScriptEditorPanel::ensureCaretVisible()
{
    if (!field_->isVisible())
        return;
    const QRect view = field_->viewport()->rect();
    // The caret's box with 4 px of air around it. It is measured anew after a scroll, because
    // scrolling moves it within the viewport.
    const auto caretBox = [this] { return field_->cursorRect().adjusted(-4, -4, 4, 4); };
    QScrollBar* horizontal = field_->horizontalScrollBar();
    QRect box = caretBox();
    // The bar moves by exactly the overhang: a box ending at 310 in a view 300 px wide adds 10 to
    // its value.
    if (box.left() < view.left())
        horizontal->setValue(horizontal->value() + box.left() - view.left());
    else if (box.left() + box.width() > view.width())
        horizontal->setValue(horizontal->value() + box.left() + box.width() - view.width());
    // The field scrolls by whole lines: the fewest that show the box.
    QScrollBar* vertical = field_->verticalScrollBar();
    for (box = caretBox(); box.top() < view.top() && vertical->value() > vertical->minimum(); box = caretBox())
        vertical->setValue(vertical->value() - 1);
    // Also stops once the box reaches the top, so a view lower than the caret's box doesn't scroll
    // the caret out above.
    for (box = caretBox(); box.top() + box.height() > view.height() && vertical->value() < vertical->maximum()
         && box.top() > view.top();
         box = caretBox())
        vertical->setValue(vertical->value() + 1);
}

// Writes the field's text to the shown script as one history command. If the script is gone or the
// history takes no edits, the text and the baseline stay as they are, and the text still counts as
// uncommitted.
void ScriptEditorPanel::commit()
{
    const std::shared_ptr<const ScriptData> script = scriptById(shownId_);
    if (!script || !services_.history.acceptsEdits())
        return;
    const QString text = documentText(*field_->document());
    if (text == loadedText_)
        return;
    const std::string source = text.toStdString();
    try {
        // The text can differ from the baseline yet equal the stored source; then no command is
        // recorded, but the baseline still moves.
        if (source != script->source)
            services_.history.executeKind(CommandKind::updateHierarchy,
                                          [&] { services_.map.updateScriptSource(script->id, source); });
    } catch (const std::exception& error) {
        // The baseline is left unchanged after a failure, so the edit stays pending and the next
        // commit tries again.
        debugLogError("ScriptEditorPanel: commit failed: ", error);
        return;
    }
    // The field now holds what is stored.
    loadedText_ = text;
    // Looked up again because the update may have put a new object in the map. Taking its source
    // as the baseline lets the rebuild that follows see that the field is already current.
    const std::shared_ptr<const ScriptData> stored = scriptById(shownId_);
    loadedSource_ = stored ? stored->source : source;
    field_->document()->setModified(false);
}

void ScriptEditorPanel::applyTheme()
{
    const ThemeData* theme = maybeTheme();
    if (!theme)
        return;
    const ColourScheme& scheme = theme->colourScheme();
    syntax_->setColors(LuaSyntaxColors::fromScheme(scheme));
    const QFont font = fontForStyle(luaEditorTextStyle(), field_);
    // Font and palette are set only when they differ, since this runs on each layout pass and
    // setting them makes the field do work of its own.
    if (field_->font() != font) {
        field_->setFont(font);
        field_->document()->setDefaultFont(font);
    }
    QPalette palette = field_->palette();
    // A transparent base lets the frame's background show behind the text.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, toQColor(scheme[ColourRole::foreground]));
    palette.setColor(QPalette::Highlight, toQColor(scaleAlpha(scheme[ColourRole::primary], 0.45)));
    palette.setColor(QPalette::HighlightedText, toQColor(scheme[ColourRole::foreground]));
    if (palette != field_->palette())
        field_->setPalette(palette);
}

void ScriptEditorPanel::relayout()
{
    applyTheme();
    const bool open = shownId_.has_value();
    placeholder_->setVisible(!open);
    header_->setVisible(open);
    frame_->setVisible(open);
    errorBox_->setVisible(open && !errors_.isEmpty());
    if (!open) {
        placeholder_->setGeometry(rect().adjusted(kPadding, kPadding, -kPadding, -kPadding));
        return;
    }
    const int width = std::max(0, this->width() - 2 * kPadding);
    const int headerHeight = header_->sizeHint().height();
    header_->setGeometry(kPadding, kPadding, width, headerHeight);
    const int frameTop = kPadding + headerHeight + kSectionGap;
    int bottom = height() - kPadding;
    if (!errors_.isEmpty()) {
        const int boxHeight = errorBox_->heightFor(width);
        // The box sits at the bottom: with the frame's top at 40, the bottom at 290 and a box of
        // 60, it starts at 230. A box too tall for the space starts at the frame's top instead and
        // runs on downwards, and the frame's height is then clamped to zero.
        const int boxTop = std::max(frameTop, bottom - boxHeight);
        errorBox_->setGeometry(kPadding, boxTop, width, boxHeight);
        errorBox_->update();
        bottom = boxTop - kSectionGap;
    }
    frame_->setGeometry(kPadding, frameTop, width, std::max(0, bottom - frameTop));
}

void ScriptEditorPanel::paintEvent(QPaintEvent*)
{
    if (!maybeTheme())
        return;
    QPainter painter(this);
    painter.fillRect(rect(), toQColor(colour(ColourRole::panel)));
}

} // namespace vel
