/*
 * Builds a themed text input from three layers: the field holds the settings, a box inside it
 * paints the decoration and places the widgets, and a Qt editor in the box holds the text.
 * Settings are pushed into the editor by restyle() and applyEditorStyle(), while typing comes back
 * through the editor's signals. Focus events caught by the event filter switch between editing and
 * scrub mode, in which the editor lets mouse events through and the box turns drags into number
 * changes. The editor is replaced when the field switches between one and several lines, so it
 * must be looked up through editor() each time.
 */
#include "strale_ui/text_field.h"

#include "core/debug_log.h"
#include "json/format_double.h"
#include "strale_ui/platform/cursor_lock.h"
#include "strale_ui/tap_region.h"
#include "strale_ui/theme/typography.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QValidator>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vel {

namespace {

// Rounds to the nearest whole pixel, halves away from zero: 2.5 gives 3 and -0.5 gives -1.
int px(double v)
{
    return static_cast<int>(std::lround(v));
}

// Runs the field's input formatters on every edit of a line edit.
class FormatterValidator : public QValidator {
public:
    FormatterValidator(QObject* parent, const std::vector<TextInputFormatter>* formatters, QLineEdit* line)
        : QValidator(parent), formatters_(formatters), line_(line)
    {
    }

    // The result is Acceptable whatever the formatters return: they correct the text instead of
    // refusing it, and QLineEdit emits returnPressed only while its validator accepts the content.
    State validate(QString& input, int& pos) const override
    {
        TextEditingValue before{line_ ? line_->text() : QString(), pos, pos};
        TextEditingValue value{input, pos, pos};
        // Formatters are chained: each receives the result of the one before it as the new value,
        // so their order in the list matters.
        for (const TextInputFormatter& f : *formatters_)
            value = f(before, value);
        input = value.text;
        // A formatter may shorten the text or return a position outside it, so the caret is
        // brought back into 0..size.
        pos = std::clamp(value.selectionEnd, 0, static_cast<int>(input.size()));
        return Acceptable;
    }

private:
    // Points at the field's own vector, so replacing the vector's contents takes effect without a
    // new validator.
    const std::vector<TextInputFormatter>* formatters_;
    QPointer<QLineEdit> line_;
};

} // namespace

// The order matters: the editor must exist before setText() has anywhere to put the text, and the
// features come last so that they are built against a field that already shows its initial value.
TextField::TextField(const QString& initialValue, QWidget* parent) : KitWidget(parent), box_(new FieldBox(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The icon style is a callback that reads the theme and variant_ whenever it is asked, so a
    // later setVariant() needs no new registration.
    box_->show();
    // Icons in the box take the small size in the variant's colour.
    setInheritedIconStyle(box_, IconStyleSource([this](const QWidget&) {
        const ThemeData* theme = maybeTheme();
        if (!theme)
            return IconStyle{};
        const ColourScheme& c = theme->colourScheme();
        return IconStyle{theme->iconTheme().small.size, variant_ == TextFieldVariant::secondary
                                                            ? c[ColourRole::secondaryForeground]
                                                            : c[ColourRole::mutedForeground]};
    }));
    // A press outside the box takes the focus away (its features are inside it).
    tapRegion_ = new TapRegion(box_, this, [this] {
        if (hasFocusedEditor())
            editor()->clearFocus();
    });
    buildEditor();
    setText(initialValue);
    buildFeatures();
}

// A field destroyed in the middle of a scrub has to release the pointer itself, since no button
// release will reach it any more.
TextField::~TextField()
{
    if (scrubbing_)
        CursorLock::unlock();
}

// Replaces the editor with the kind isMultiLine() asks for and carries the text over. The old text
// has to be read before the deletes; the QPointers then become null by themselves, which is how
// the other methods tell which kind is present.
void TextField::buildEditor()
{
    const QString current = line_ ? line_->text() : (plain_ ? plain_->toPlainText() : QString());
    delete line_;
    delete plain_;
    // The validator is a child of the line edit and was deleted with it, so this plain pointer
    // must be cleared by hand.
    validator_ = nullptr;
    QWidget* editor;
    if (isMultiLine()) {
        plain_ = new QPlainTextEdit(box_);
        plain_->setFrameShape(QFrame::NoFrame);
        plain_->setContextMenuPolicy(Qt::NoContextMenu);
        plain_->viewport()->setAutoFillBackground(false);
        plain_->setAutoFillBackground(false);
        plain_->document()->setDocumentMargin(0);
        plain_->setTabChangesFocus(true);
        plain_->setPlainText(current);
        // A plain-text edit has no signal for user edits alone, so settingText_ tells typing from
        // text set through setValue(). Listeners of textChanged hear both.
        connect(plain_, &QPlainTextEdit::textChanged, this, [this] {
            const QString text = plain_->toPlainText();
            emit textChanged(text);
            if (!settingText_)
                userEdited(text);
        });
        plain_->viewport()->installEventFilter(this);
        editor = plain_;
    } else {
        line_ = new QLineEdit(box_);
        line_->setFrame(false);
        line_->setContextMenuPolicy(Qt::NoContextMenu);
        line_->setAutoFillBackground(false);
        // The carried-over text goes in before the signals are connected and the validator is
        // attached, so swapping editors is neither reported nor reformatted as an edit.
        line_->setText(current);
        validator_ = new FormatterValidator(line_, &inputFormatters_, line_);
        line_->setValidator(inputFormatters_.empty() ? nullptr : validator_);
        connect(line_, &QLineEdit::textChanged, this, &TextField::textChanged);
        // QLineEdit emits textEdited for user input but not for setText(), so this path needs no
        // settingText_ check.
        connect(line_, &QLineEdit::textEdited, this, &TextField::userEdited);
        // On Enter, onEditingComplete_ still sees the text as typed, while onSubmitted_ gets the
        // formatted one: with the expression evaluator "1+2" is submitted as "3". The second
        // formatSubmit() handles text that the submit handler itself put into the field.
        connect(line_, &QLineEdit::returnPressed, this, [this] {
            if (onEditingComplete_)
                onEditingComplete_();
            formatSubmit();
            if (onSubmitted_)
                onSubmitted_(text());
            formatSubmit();
        });
        editor = line_;
    }
    editor->installEventFilter(this);
    editor->show();
    restyle();
}

// Throws away the widgets of the previous features and asks the current ones for new ones. The
// lists hold QPointers, so a widget that was already destroyed elsewhere reads as null and
// deleting it does nothing.
void TextField::buildFeatures()
{
    for (auto* list : {&box_->leading, &box_->trailing, &box_->backgrounds, &prefix_, &suffix_}) {
        for (const auto& w : *list)
            delete w;
        list->clear();
    }
    for (const auto& feature : features_) {
        for (QWidget* w : feature->buildBackground(*this))
            box_->backgrounds.emplace_back(w);
        for (QWidget* w : feature->buildLeading(*this))
            box_->leading.emplace_back(w);
        for (QWidget* w : feature->buildTrailing(*this))
            box_->trailing.emplace_back(w);
        for (QWidget* w : feature->buildPrefix(*this))
            prefix_.emplace_back(w);
        for (QWidget* w : feature->buildSuffix(*this))
            suffix_.emplace_back(w);
    }
    // Into the box; a feature that hid its widget on purpose keeps it hidden.
    for (auto* list : {&box_->backgrounds, &box_->leading, &box_->trailing})
        for (const auto& w : *list) {
            if (!w)
                continue;
            // Qt does not show a child that is created under an already visible parent, so such a
            // widget needs show() here. If the box is not visible yet, its children appear
            // together with it.
            if (w->parentWidget() != box_)
                attachChild(box_, w);
            else if (box_->isVisible() && !w->testAttribute(Qt::WA_WState_ExplicitShowHide))
                w->show();
        }
    // Backgrounds go to the bottom of the stacking order, or they would cover the editor and the
    // other features.
    for (const auto& w : box_->backgrounds)
        if (w)
            w->lower();
    // Prefix and suffix join the box in a horizontal group.
    if (!prefix_.empty() || !suffix_.empty()) {
        std::vector<QWidget*> children;
        for (const auto& w : prefix_)
            children.push_back(w);
        children.push_back(box_);
        for (const auto& w : suffix_)
            children.push_back(w);
        if (!group_) {
            group_ = new ButtonGroup({}, Qt::Horizontal, true, this);
            group_->show();
        }
        box_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        group_->setChildren(children);
    } else if (group_) {
        // The box is a child of the group at this point and would be deleted along with it, so it
        // moves back to the field first. Changing the parent hides a widget, hence the show().
        box_->setParent(this);
        box_->show();
        delete group_;
    }
    restyle();
    rebuild();
}

QString TextField::text() const
{
    if (line_)
        return line_->text();
    return plain_ ? plain_->toPlainText() : QString();
}

// In the returned value selectionStart is the fixed end of the selection and selectionEnd the
// caret, so start may be greater than end.
TextEditingValue TextField::value() const
{
    if (line_) {
        const int caret = line_->cursorPosition();
        if (line_->hasSelectedText()) {
            const int start = line_->selectionStart();
            const int end = start + static_cast<int>(line_->selectedText().size());
            // QLineEdit reports the selection from left to right, and the caret tells its
            // direction. Dragging from 4 back to 1 gives start 1, end 4 and caret 1, so the value
            // becomes {4, 1}.
            return {line_->text(), caret == start ? end : start, caret};
        }
        return {line_->text(), caret, caret};
    }
    if (plain_) {
        const QTextCursor c = plain_->textCursor();
        return {plain_->toPlainText(), c.anchor(), c.position()};
    }
    return {};
}

// Writes text and selection as the program: settingText_ keeps onChanged_ quiet, while textChanged
// is still emitted when the text differs. Positions outside the text are clamped to it.
void TextField::setValue(const TextEditingValue& value)
{
    settingText_ = true;
    if (line_) {
        // QLineEdit::setText() also clears the undo history and the selection, so equal text is
        // left alone and only the selection moves.
        if (line_->text() != value.text)
            line_->setText(value.text);
        const int length = static_cast<int>(value.text.size());
        const int start = std::clamp(value.selectionStart, 0, length);
        const int end = std::clamp(value.selectionEnd, 0, length);
        if (start == end)
            line_->setCursorPosition(end);
        else
            line_->setSelection(start, end - start);
    } else if (plain_) {
        if (plain_->toPlainText() != value.text)
            plain_->setPlainText(value.text);
        QTextCursor c = plain_->textCursor();
        const int length = static_cast<int>(value.text.size());
        c.setPosition(std::clamp(value.selectionStart, 0, length));
        c.setPosition(std::clamp(value.selectionEnd, 0, length), QTextCursor::KeepAnchor);
        plain_->setTextCursor(c);
    }
    settingText_ = false;
}

void TextField::setText(const QString& text)
{
    setValue(TextEditingValue::caretAtEnd(text));
}

void TextField::userEdited(const QString& text)
{
    if (onChanged_)
        onChanged_(text);
}

// Text equal to the present one is dropped without a report; otherwise onChanged_ is called here
// explicitly, because setText() counts as a change by the program.
void TextField::changeTextByFeature(const QString& text)
{
    if (text == this->text())
        return;
    setText(text);
    if (onChanged_)
        onChanged_(text);
}

// Runs the submit formatters as a chain on a local copy and writes the result back only after the
// last one has finished, so a formatter that throws leaves the field as it was. A result with the
// same text and selection is neither written nor reported.
void TextField::formatSubmit()
{
    if (submitFormatters_.empty())
        return;
    try {
        const TextEditingValue current = value();
        TextEditingValue next = current;
        for (const TextInputFormatter& f : submitFormatters_)
            next = f(next, next);
        if (next == current)
            return;
        setValue(next);
        if (onChanged_)
            onChanged_(next.text);
    } catch (const std::exception& error) {
        debugLog(std::string("TextField submitFormatters failed: ") + error.what() + "\n" + currentStackTrace());
    }
}

void TextField::setPlaceholder(const QString& placeholder)
{
    placeholder_ = placeholder;
    if (line_)
        line_->setPlaceholderText(placeholder);
    if (plain_)
        plain_->setPlaceholderText(placeholder);
    // The placeholder also affects the layout: a field with one centres its text, see
    // FieldBox::centresText().
    rebuild();
}

void TextField::setFieldEnabled(bool enabled)
{
    // The flag is set before the focus is cleared, because the resulting FocusOut runs
    // focusChanged() at once. That restyles the field as disabled and still puts the typed text
    // through the submit formatters.
    enabled_ = enabled;
    if (!enabled && hasFocusedEditor())
        editor()->clearFocus();
    restyle();
}

void TextField::setReadOnly(bool readOnly)
{
    readOnly_ = readOnly;
    restyle();
}

void TextField::setMaxLines(std::optional<int> maxLines)
{
    const bool wasMulti = isMultiLine();
    maxLines_ = maxLines;
    // A new editor is needed only when the field crosses between one and several lines; going from
    // 2 to 5 lines just changes the height.
    if (wasMulti != isMultiLine())
        buildEditor();
    rebuild();
}

void TextField::setTextAlign(Qt::Alignment align)
{
    textAlign_ = align;
    restyle();
}

void TextField::setTextAlignVertical(std::optional<Qt::Alignment> align)
{
    textAlignVertical_ = align;
    rebuild();
}

void TextField::setStyle(std::optional<TextStyle> style)
{
    style_ = std::move(style);
    restyle();
}

void TextField::setInputFormatters(std::vector<TextInputFormatter> formatters)
{
    inputFormatters_ = std::move(formatters);
    // The validator is detached while there are no formatters and attached again once there are
    // some; it reads the new list through its pointer.
    if (line_)
        line_->setValidator(inputFormatters_.empty() ? nullptr : validator_);
}

void TextField::setSubmitFormatters(std::vector<TextInputFormatter> formatters)
{
    submitFormatters_ = std::move(formatters);
}

void TextField::setFeatures(InputFeatures features)
{
    features_ = std::move(features);
    buildFeatures();
}

void TextField::setVariant(TextFieldVariant variant)
{
    variant_ = variant;
    restyle();
}

void TextField::setPadding(std::optional<EdgeInsets> padding)
{
    padding_ = padding;
    rebuild();
}

void TextField::setCornerRadius(std::optional<double> radius)
{
    cornerRadius_ = radius;
    restyle();
}

void TextField::setDecoration(std::optional<BoxDecoration> decoration)
{
    decoration_ = decoration;
    restyle();
}

// No limit counts as multi-line, just like a limit above 1.
bool TextField::isMultiLine() const
{
    return !maxLines_ || *maxLines_ > 1;
}

// The first scrub feature in the list wins. The pointer belongs to features_ and must not be kept
// across setFeatures().
const ScrubFeature* TextField::scrubFeature() const
{
    for (const auto& f : features_)
        if (const auto* scrub = dynamic_cast<const ScrubFeature*>(f.get()))
            return scrub;
    return nullptr;
}

// Depends on focused_, so each focus change switches the mode, and focusChanged() has to restyle
// for the editor to follow.
bool TextField::isScrubMode() const
{
    return scrubFeature() && enabled_ && !focused_;
}

bool TextField::hasFocusedEditor() const
{
    const QWidget* e = editor();
    return e && e->hasFocus();
}

QWidget* TextField::editor() const
{
    if (line_)
        return line_;
    return plain_;
}

QLineEdit* TextField::lineEdit() const
{
    return line_;
}

void TextField::requestFocus()
{
    if (QWidget* e = editor(); e && enabled_)
        e->setFocus(Qt::OtherFocusReason);
}

// Computed anew on each call from theme, variant, focus and hover, so a repaint is enough to show
// a new state. A decoration set by the caller replaces the variant's look completely, including
// cornerRadius_ and the hover and focus fills.
BoxDecoration TextField::currentDecoration() const
{
    const ThemeData* theme = maybeTheme();
    if (!theme)
        return {};
    const ColourScheme& c = theme->colourScheme();
    BoxDecoration d;
    if (decoration_) {
        d = *decoration_;
    } else {
        d.border = c[ColourRole::controlBorder];
        d.radius = BorderRadius::circular(cornerRadius_.value_or(6.0));
        // The order sets the priority: the secondary variant keeps one fill in all states, and
        // focus wins over hover.
        if (variant_ == TextFieldVariant::secondary)
            d.fill = c[ColourRole::secondary];
        else if (focused_)
            d.fill = c[ColourRole::inputFocused];
        else if (hovered_ && !readOnly_)
            d.fill = c[ColourRole::inputHovered];
        else
            d.fill = c[ColourRole::input];
    }
    // Inside a button group the corners and borders are adapted to the neighbours. A decoration
    // that already leaves out a side keeps its own choice of sides.
    if (auto scope = ButtonGroupScope::maybeOf(box_)) {
        d.radius = scope->corners.applyTo(d.radius);
        if (d.sides.all())
            d.sides = scope->mergedBorder(d.sides);
    }
    return d;
}

TextStyle TextField::textStyle() const
{
    const ThemeData* theme = maybeTheme();
    if (!theme)
        return {};
    const ColourScheme& c = theme->colourScheme();
    TextStyle style = theme->typography().controlText;
    style.weight = 400;
    style.colour = variant_ == TextFieldVariant::secondary ? c[ColourRole::secondaryForeground] : c[ColourRole::foreground];
    if (style_)
        style = style.mergedWith(*style_);
    // Applied after the caller's style, so the muted read-only colour wins over a colour set with
    // setStyle().
    if (readOnly_)
        style.colour = c[ColourRole::mutedForeground];
    return style;
}

// Read-only is tested before scrub mode, because a read-only field cannot be dragged even when it
// has a scrub feature.
Qt::CursorShape TextField::currentCursor() const
{
    if (!enabled_)
        return Qt::ForbiddenCursor;
    if (readOnly_)
        return Qt::ArrowCursor;
    if (isScrubMode())
        return Qt::SizeHorCursor;
    return Qt::IBeamCursor;
}

void TextField::restyle()
{
    applyEditorStyle();
    emit stateChanged();
    rebuild();
    box_->update();
}

// Brings the editor in line with the field's state: focus policy, mouse handling, cursor,
// alignment, colours and font. It runs on each relayout as well as from restyle(), so it must stay
// repeatable without side effects.
void TextField::applyEditorStyle()
{
    QWidget* e = editor();
    const ThemeData* theme = maybeTheme();
    if (e) {
        const bool scrubMode = isScrubMode();
        e->setFocusPolicy(enabled_ ? Qt::StrongFocus : Qt::NoFocus);
        // In scrub mode the box takes the presses; disabled, nothing does.
        e->setAttribute(Qt::WA_TransparentForMouseEvents, scrubMode || !enabled_);
        if (plain_)
            plain_->viewport()->setAttribute(Qt::WA_TransparentForMouseEvents, scrubMode || !enabled_);
        const Qt::CursorShape cursor = currentCursor();
        e->setCursor(cursor);
        // The viewport of a plain-text edit has a cursor of its own, which would hide the one set
        // on the editor.
        if (plain_)
            plain_->viewport()->setCursor(cursor);
        if (line_) {
            line_->setReadOnly(readOnly_ || !enabled_);
            Qt::Alignment align = textAlign_;
            // The scrub feature's alignment holds only while the field can be scrubbed; on focus
            // the text returns to textAlign_.
            if (scrubMode)
                if (const ScrubFeature* scrub = scrubFeature(); scrub && scrub->textAlign)
                    align = *scrub->textAlign;
            line_->setAlignment((align & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter);
        }
        if (plain_)
            plain_->setReadOnly(readOnly_ || !enabled_);
        if (theme) {
            const TextStyle style = textStyle();
            const ColourScheme& c = theme->colourScheme();
            QPalette palette = e->palette();
            palette.setColor(QPalette::Text, toQColor(style.colour.value_or(c[ColourRole::foreground])));
            palette.setColor(QPalette::PlaceholderText, toQColor(c[ColourRole::mutedForeground]));
            palette.setColor(QPalette::Base, Qt::transparent);
            palette.setColor(QPalette::Window, Qt::transparent);
            // Without focus the selection is made invisible, though it still exists in the editor.
            // Selected text keeps the normal text colour in both cases.
            palette.setColor(QPalette::Highlight,
                             focused_ ? toQColor(scaleAlpha(c[ColourRole::primary], 0.2)) : QColor(Qt::transparent));
            palette.setColor(QPalette::HighlightedText, toQColor(style.colour.value_or(c[ColourRole::foreground])));
            e->setPalette(palette);
            const QFont font = fontForStyle(style, e);
            // This also runs during layout, so the font is set only when it differs, to avoid
            // needless font-change events.
            if (e->font() != font)
                e->setFont(font);
        }
    }
    box_->setAttribute(Qt::WA_TransparentForMouseEvents, !enabled_);
    box_->setCursor(currentCursor());
    // A disabled box lets mouse events through, so the field below it needs the cursor too.
    setCursor(currentCursor());
}

void TextField::setHovered(bool hovered)
{
    if (hovered == hovered_)
        return;
    hovered_ = hovered;
    box_->update();
}

// Called from the event filter. The restyle comes first, so when the submit formatters run on
// focus loss the field already has its unfocused state.
void TextField::focusChanged(bool focused)
{
    if (focused == focused_)
        return;
    focused_ = focused;
    restyle();
    if (!focused)
        formatSubmit();
}

// Watches the editor's focus events and passes them on, so the editor still handles them itself.
bool TextField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == editor()) {
        // A disabled field takes no focus, even when asked directly.
        if (event->type() == QEvent::FocusIn && !enabled_) {
            editor()->clearFocus();
            return false;
        }
        if (event->type() == QEvent::FocusIn)
            focusChanged(true);
        else if (event->type() == QEvent::FocusOut)
            focusChanged(false);
    }
    return KitWidget::eventFilter(watched, event);
}

QSize TextField::sizeHint() const
{
    QSize box = box_->sizeHint();
    if (group_) {
        const QSize g = group_->sizeHint();
        return {g.width(), std::max(g.height(), box.height())};
    }
    return box;
}

// The width may shrink to nothing, but the height is kept, so a narrow layout never cuts the line
// vertically.
QSize TextField::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

void TextField::relayout()
{
    // Called on every theme change and move under other ancestors: the editor takes the look from here.
    applyEditorStyle();
    // With a prefix or suffix the group fills the field and places the box among its children;
    // otherwise the box fills the field alone.
    if (group_) {
        group_->setGeometry(rect());
        return;
    }
    box_->setGeometry(rect());
}

// Only records where the press began; whether it becomes a scrub or a click is decided by the
// later moves and the release. Text that is not a number scrubs from 0.
void TextField::scrubPointerDown(QPointF position)
{
    if (readOnly_)
        return;
    scrubPressed_ = true;
    scrubTravel_ = 0.0;
    scrubbing_ = false;
    scrubLast_ = position;
    scrubValue_ = parseNumberLiteral(text()).value_or(0.0);
}

void TextField::scrubPointerMove(QPointF position)
{
    if (readOnly_ || !scrubPressed_)
        return;
    const QPointF delta = position - scrubLast_;
    scrubLast_ = position;
    // Once a scrub runs the value moves only by the lock's reports.
    if (scrubbing_ || !scrubFeature())
        return;
    // Travel is the summed horizontal and vertical distance, so going back and forth adds up too.
    // Moves of (1, 1) and (1, 0) make 2 and then 3, which starts the scrub. The travel up to this
    // point does not change the value.
    scrubTravel_ += std::abs(delta.x()) + std::abs(delta.y());
    if (scrubTravel_ < 3.0)
        return;
    scrubbing_ = true;
    if (scrubFeature()->onScrubStart)
        scrubFeature()->onScrubStart();
    // The callback may arrive after the field is gone or the scrub has ended, hence the guarded
    // pointer and the scrubbing_ test.
    CursorLock::lock(box_, [self = QPointer<TextField>(this)](double dx, double) {
        if (self && self->scrubbing_)
            self->applyScrubDelta(dx);
    });
}

void TextField::scrubPointerUp()
{
    if (readOnly_ || !scrubPressed_)
        return;
    scrubPressed_ = false;
    // The pointer is released before onScrubEnd runs, and isScrubbing() still returns true inside
    // that callback.
    if (scrubbing_) {
        CursorLock::unlock();
        if (const ScrubFeature* scrub = scrubFeature(); scrub && scrub->onScrubEnd)
            scrub->onScrubEnd();
        scrubbing_ = false;
        return;
    }
    // A click: select everything and edit.
    setValue({text(), 0, static_cast<int>(text().size())});
    requestFocus();
}

// Adds one pointer report to the running value and writes it out. The change goes to the scrub
// feature's own onChanged, not to the field's onChanged_.
void TextField::applyScrubDelta(double dx)
{
    const ScrubFeature* scrub = scrubFeature();
    if (!scrub)
        return;
    const bool slow = QGuiApplication::keyboardModifiers() & Qt::ShiftModifier;
    // The sum keeps its full precision, apart from the text shown. With step 1 and Shift, two
    // reports of 5 add 0.5 each, so 10 reaches 11 even when no decimals are displayed.
    scrubValue_ += dx * scrub->step * (slow ? 0.1 : 1.0);
    const QString next = QString::fromStdString(json::formatFixed(scrubValue_, std::max(0, scrub->decimals)));
    setText(next);
    if (scrub->onChanged)
        scrub->onChanged(next);
}

FieldBox::FieldBox(TextField* field) : KitWidget(field), field_(field)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

bool FieldBox::centresText() const
{
    if (field_->textAlignVertical_)
        return (*field_->textAlignVertical_ & Qt::AlignVCenter) != 0;
    // Any placeholder or feature, even a hidden clear button, centres the text.
    return !field_->placeholder_.isEmpty() || !field_->features_.empty();
}

namespace {
// Rounded up to a whole pixel, so that several lines multiplied together never come out too short.
double lineHeight(const TextStyle& style)
{
    return std::ceil(lineHeightOf(style));
}
} // namespace

// Leaves 80 px for the text and adds borders, padding and each visible feature with its gap. With
// 1 px borders and 10 px padding that is 102, and a 16 px icon with an 8 px gap makes 126.
// Backgrounds take no space.
QSize FieldBox::sizeHint() const
{
    const ThemeData* theme = maybeTheme();
    if (!theme)
        return {0, 0};
    const EdgeInsets b = field_->currentDecoration().borderInsets();
    const EdgeInsets p = field_->padding_.value_or(theme->density().borderedControlPadding());
    const double gap = theme->density().gap;
    double width = b.left + p.left + p.right + b.right + 80.0;
    for (const auto* list : {&leading, &trailing})
        for (const auto& w : *list)
            if (w && !w->isHidden())
                width += w->sizeHint().width() + gap;
    const double line = lineHeight(field_->textStyle());
    // An unbounded field asks for the height of three lines. With a 20 px line, 6 px padding and 1
    // px borders that is 74 px.
    const int lines = field_->isMultiLine() ? field_->maxLines_.value_or(3) : 1;
    return {px(width), px(b.top + p.top + line * lines + p.bottom + b.bottom)};
}

// Places leading features from the left and trailing ones from the right, then gives the editor
// what remains between them. Hidden features take no space, so the editor widens when one is
// hidden.
void FieldBox::relayout()
{
    const ThemeData* theme = maybeTheme();
    if (!theme)
        return;
    const EdgeInsets b = field_->currentDecoration().borderInsets();
    const EdgeInsets p = field_->padding_.value_or(theme->density().borderedControlPadding());
    const int gap = px(theme->density().gap);
    const QRect inner = rect().adjusted(px(b.left), px(b.top), -px(b.right), -px(b.bottom));
    const QRect content = inner.adjusted(px(p.left), px(p.top), -px(p.right), -px(p.bottom));
    for (const auto& w : backgrounds)
        if (w) {
            w->setGeometry(rect());
            w->lower();
        }
    // Features sit centred across the box's inner height, at their own size where it fits.
    const auto place = [&inner](QWidget* w, int x) {
        const QSize hint = w->sizeHint();
        const int h = std::min(hint.height(), inner.height());
        w->setGeometry(x, inner.y() + (inner.height() - h) / 2, hint.width(), h);
        return hint.width();
    };
    int left = content.left();
    for (const auto& w : leading)
        if (w && !w->isHidden())
            left += place(w, left) + gap;
    // QRect::right() is the last pixel inside, so 1 is added to get the edge. Walking backwards
    // keeps the list order on screen: with the edge at 100 and a gap of 8, a last widget 20 px
    // wide starts at 80 and the one before it ends at 72.
    int right = content.right() + 1;
    for (auto it = trailing.rbegin(); it != trailing.rend(); ++it)
        if (*it && !(*it)->isHidden()) {
            const int w = (*it)->sizeHint().width();
            right -= w;
            place(*it, right);
            right -= gap;
        }
    QWidget* editor = field_->editor();
    if (!editor)
        return;
    const TextStyle style = field_->textStyle();
    const double line = lineHeight(style);
    const QFontMetricsF metrics(fontForStyle(style, editor), editor);
    // Features wider than the box would make this negative, so the editor shrinks to zero width
    // instead.
    const int width = std::max(0, right - left);
    if (field_->isMultiLine()) {
        editor->setGeometry(left, content.top(), width, content.height());
        return;
    }
    // The line edit is a little taller than the line, so that its glyphs are never cut.
    const int editorHeight = std::max(px(line), static_cast<int>(std::ceil(metrics.height())) + 2);
    // Centring uses the height inside the border and ignores padding. Otherwise the extra height
    // is split around the first line: a 20 px line in a 21 px editor gives px(-0.5) = -1, so the
    // editor starts one pixel above the content.
    const int top = centresText() ? inner.y() + (inner.height() - editorHeight) / 2
                                  : content.top() + px((line - editorHeight) / 2.0);
    editor->setGeometry(left, top, width, editorHeight);
}

void FieldBox::paintEvent(QPaintEvent*)
{
    if (!maybeTheme())
        return;
    QPainter painter(this);
    paintBoxDecoration(painter, QRectF(rect()), field_->currentDecoration());
}

void FieldBox::enterEvent(QEnterEvent*)
{
    field_->setHovered(true);
}

void FieldBox::leaveEvent(QEvent*)
{
    field_->setHovered(false);
}

// Presses arrive here in scrub mode because the editor lets them through. An accepted press makes
// Qt send the following moves and the release to the box as well. A read-only field in scrub mode
// matches neither case, so its press goes on to the parent.
void FieldBox::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && field_->isScrubMode() && !field_->isReadOnly()) {
        field_->scrubPointerDown(event->position());
        return;
    }
    // Elsewhere in the box: edit.
    if (event->button() == Qt::LeftButton && field_->isFieldEnabled() && !field_->isScrubMode()) {
        field_->requestFocus();
        return;
    }
    event->ignore();
}

void FieldBox::mouseMoveEvent(QMouseEvent* event)
{
    field_->scrubPointerMove(event->position());
}

void FieldBox::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        field_->scrubPointerUp();
}

Label::Label(QWidget* leading, QWidget* child, QWidget* parent) : KitWidget(parent), leading_(leading), child_(child)
{
    attachChild(this, leading);
    attachChild(this, child);
}

QSize Label::sizeHint() const
{
    const QSize a = leading_ ? leading_->sizeHint() : QSize(0, 0);
    const QSize b = child_ ? child_->sizeHint() : QSize(0, 0);
    return {a.width() + 8 + b.width(), std::max(a.height(), b.height())};
}

// Both widgets are centred vertically at their preferred height. In a label 24 px high, a 16 px
// icon sits at y 4 and the child starts at x 24, taking the remaining width but never less than
// zero.
void Label::relayout()
{
    int x = 0;
    if (leading_) {
        const QSize a = leading_->sizeHint();
        leading_->setGeometry(0, (height() - a.height()) / 2, a.width(), a.height());
        x = a.width() + 8;
    }
    if (child_) {
        const QSize b = child_->sizeHint();
        child_->setGeometry(x, (height() - b.height()) / 2, std::max(0, width() - x), b.height());
    }
}

} // namespace vel
