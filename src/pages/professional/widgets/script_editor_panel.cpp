#include "pages/professional/widgets/script_editor_panel.h"

#include "core/debug_log.h"
#include "history/command_engine.h"
#include "models/canvas_objects/prefab_instance_object_data.h"
#include "pages/professional/widgets/lua_syntax_controller.h"
#include "platform/clock.h"
#include "provider/map_data_state.h"
#include "provider/selection_state.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/surface.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/strale_theme.h"
#include "strale_ui/theme/typography.h"

#include <QFontMetricsF>
#include <QKeyEvent>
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
constexpr double kErrorTint = 0.10;
constexpr double kErrorBorder = 0.65;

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
    double y = 0.0;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        bool any = false;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            any = true;
            line.setLineWidth(std::max(1.0, width));
            // Centred in its pitch, like the kit's labels.
            line.setPosition({0.0, y + (pitch - line.height()) / 2.0});
            y += pitch;
        }
        layout.endLayout();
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
    const QPainterPath path = roundedRectPath(QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.5, 0.5, -0.5, -0.5),
                                              BorderRadius::circular(ScriptEditorPanel::kFrameRadius - 0.5));
    painter.fillPath(path, toQColor(fill));
    painter.setPen(QPen(toQColor(border), 1.0));
    painter.drawPath(path);
    painter.setRenderHint(QPainter::Antialiasing, false);
}

// The field's text as the user sees it: its lines joined by line breaks, every other character kept (the
// document's plain text would also turn no-break spaces into spaces).
QString documentText(const QTextDocument& document)
{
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
        setLineWrapMode(QPlainTextEdit::NoWrap);
        setFrameShape(QFrame::NoFrame);
        setTabChangesFocus(false);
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
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    int digits() const { return std::max(2, decimalDigits(panel_.field_->blockCount())); }
    double numberWidth() const
    {
        return QFontMetricsF(panel_.field_->font()).horizontalAdvance(QString(digits(), QLatin1Char('9')));
    }
    int insetLeft() const { return insets().left(); }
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
        painter.setClipRect(QRect(0, m.top(), width(), height() - m.top()).intersected(event->rect()));
        painter.setFont(panel_.field_->font());
        const QColor muted = toQColor(theme->colourScheme()[ColourRole::mutedForeground]);
        const QColor current = toQColor(theme->colourScheme()[ColourRole::foreground]);
        const std::optional<int> currentLine = panel_.currentLine();
        CodeField& field = *panel_.field_;
        const int shift = field.viewport()->mapTo(parentWidget(), QPoint(0, 0)).y() - y();
        for (QTextBlock block = field.firstShownBlock(); block.isValid(); block = block.next()) {
            const QRectF box = field.lineBox(block);
            const double top = box.top() + shift;
            if (top > height())
                break;
            if (!block.isVisible() || box.bottom() + shift < 0)
                continue;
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
    Argb background() const
    {
        if (!maybeTheme())
            return 0;
        if (panel_.field_->hasFocus())
            return colour(ColourRole::inputFocused);
        return colour(hovered_ ? ColourRole::inputHovered : ColourRole::input);
    }

protected:
    void relayout() override
    {
        Gutter* gutter = panel_.gutter_;
        CodeField* field = panel_.field_;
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
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(toQColor(error));
        contentHeight(width(), &painter);
    }

private:
    // Lays out (and paints) the heading and the messages; returns the box's height.
    double contentHeight(int width, QPainter* painter) const
    {
        const double left = kErrorPadding + kErrorIconSize + kErrorIconGap;
        const double textWidth = width - left - kErrorPadding;
        const QFont heading = fontForStyle(errorStyle(600), this);
        const QFont body = fontForStyle(errorStyle(400), this);
        double y = kErrorPadding;
        y += layoutWrapped(panel_.errorHeading(), heading, textWidth, lineHeightOf(errorStyle(600)), painter, {left, y});
        y += kErrorHeadingGap;
        y += layoutWrapped(panel_.errors_.join(QStringLiteral("\n\n")), body, textWidth, kErrorTextSize * kErrorLineHeight,
                           painter, {left, y});
        return std::max(y, kErrorPadding + kErrorIconSize) + kErrorPadding;
    }

    ScriptEditorPanel& panel_;
    IconLabel* icon_;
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
    frame_ = new CodeFrame(*this);
    field_ = new CodeField(*this, frame_);
    gutter_ = new Gutter(*this, frame_);
    errorBox_ = new ErrorBox(*this);
    syntax_ = new LuaSyntaxController(field_->document());

    connect(field_, &QPlainTextEdit::blockCountChanged, this, [this] {
        if (gutter_->preferredWidth() != gutter_->width())
            frame_->refresh();
    });
    connect(field_, &QPlainTextEdit::updateRequest, gutter_, [this](const QRect&, int) { gutter_->update(); });
    connect(field_, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        if (!loading_)
            hasCaret_ = true;
        gutter_->update();
    });

    mapSubscription_ = services_.map.addListener([this] { scheduleRebuild(); });
    selectionSubscription_ = services_.selection.addListener([this] { scheduleRebuild(); });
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
int ScriptEditorPanel::gutterDigits() const { return gutter_->digits(); }
QRect ScriptEditorPanel::lineNumberRect(int line) const { return gutter_->numberRect(line); }
Argb ScriptEditorPanel::frameBackground() const { return frame_->background(); }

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
    return shownId_ && field_->document()->isModified() && documentText(*field_->document()) != loadedText_;
}

Scheduler& ScriptEditorPanel::scheduler() const
{
    return services_.scheduler ? *services_.scheduler : qtScheduler();
}

void ScriptEditorPanel::scheduleRebuild()
{
    if (rebuildPosted_)
        return;
    rebuildPosted_ = true;
    scheduler().post([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired())
            return;
        rebuildPosted_ = false;
        rebuildNow();
    });
}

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
    loading_ = true;
    field_->setPlainText(QString::fromStdString(source));
    field_->document()->setModified(false);
    loading_ = false;
    loadedSource_ = source;
    loadedText_ = documentText(*field_->document());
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

void ScriptEditorPanel::rebuildNow()
{
    ++rebuilds_;
    const std::shared_ptr<const ScriptData> script = scriptById(services_.selection.selectedScriptId());
    // Another script, or none, replaces the text: an edit not yet written goes to its own script first.
    if (shownId_ && (!script || script->id != *shownId_))
        commit();
    if (!script) {
        const bool changed = shownId_.has_value() || seenScript_;
        shownId_.reset();
        seenScript_.reset();
        errors_.clear();
        if (changed || rebuilds_ == 1)
            rebuild();
        return;
    }
    bool changed = false;
    if (script != seenScript_) {
        if (script->id != shownId_) {
            shownId_ = script->id;
            load(script->source);
            hasCaret_ = false;
        } else if (script->source != loadedSource_ && !hasUncommittedEdit()) {
            load(script->source);
            hasCaret_ = field_->hasFocus();
        }
        header_->setText(script->name.empty() ? unnamedText() : QString::fromStdString(script->name));
        seenScript_ = script;
        changed = true;
    }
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
    frame_->update();
    gutter_->update();
    if (focused)
        hasCaret_ = true;
    else
        commit();
}

void ScriptEditorPanel::commit()
{
    const std::shared_ptr<const ScriptData> script = scriptById(shownId_);
    if (!script)
        return;
    const QString text = documentText(*field_->document());
    if (text == loadedText_)
        return;
    const std::string source = text.toStdString();
    try {
        if (source != script->source)
            services_.history.executeKind(CommandKind::updateHierarchy,
                                          [&] { services_.map.updateScriptSource(script->id, source); });
    } catch (const std::exception& error) {
        debugLogError("ScriptEditorPanel: commit failed: ", error);
        return;
    }
    // The field now holds what is stored.
    loadedText_ = text;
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
    if (field_->font() != font) {
        field_->setFont(font);
        field_->document()->setDefaultFont(font);
    }
    QPalette palette = field_->palette();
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
