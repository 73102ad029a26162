/*
 * Implements the widgets the export panes are put together from, each wrapping kit controls and
 * laying them out by hand. Changes flow out through callbacks given at construction, and the
 * owner's values come back through setValue, which skips values already held so that an echo does
 * not rewrite the control. The number field has two ways in: typed text is committed on Enter or
 * focus loss, while a drag reports every frame without storing it. The progress body instead
 * listens to a shared progress object and redraws itself from its current value.
 */
#include "widgets/export/export_controls.h"

#include "rendering/export/export_run.h"
#include "strale_ui/button.h"
#include "strale_ui/overlay.h"
#include "strale_ui/progress.h"
#include "strale_ui/select.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/support.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace vel {

namespace {

TextLabel* smallLabel(const QString& text, double size, bool muted)
{
    auto* label = new TextLabel(text);
    TextStyle style;
    style.size = size;
    label->setStyle(style);
    if (muted)
        label->addExtension(TextExtension::muted);
    return label;
}

} // namespace

// ---- Location field ----

ExportLocationField::ExportLocationField(std::optional<QString> value, std::function<void(const QString&)> onChanged,
                                         std::function<void()> onBrowse, QWidget* parent)
    : KitWidget(parent)
{
    field_ = new TextField(value.value_or(QString()));
    field_->setVariant(TextFieldVariant::outline);
    field_->setTextAlign(Qt::AlignLeft);
    field_->setPlaceholder(QStringLiteral("Choose a location..."));
    field_->setOnChanged(std::move(onChanged));
    field_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    browse_ = new IconButton("folder-open", std::move(onBrowse), IconButton::Options(ButtonVariance::secondary));
    group_ = new ButtonGroup({field_, browse_}, Qt::Horizontal, false, this);
}

void ExportLocationField::setValue(const std::optional<QString>& value)
{
    // No value shows as empty text. When the owner hands back what was just typed, the texts are
    // equal and the field is not rewritten under the user.
    const QString text = value.value_or(QString());
    if (field_->text() != text)
        field_->setText(text);
}

QSize ExportLocationField::sizeHint() const { return group_->sizeHint(); }

void ExportLocationField::relayout() { group_->setGeometry(rect()); }

// ---- Number field ----

ExportNumberField::ExportNumberField(int value, int min, int max, const QString& suffix, std::function<void(int)> onChanged,
                                     QWidget* parent)
    : KitWidget(parent), value_(value), min_(min), max_(max), onChanged_(std::move(onChanged))
{
    field_ = new TextField(QString::number(value), this);
    field_->setVariant(TextFieldVariant::outline);
    field_->setTextAlign(Qt::AlignHCenter);
    // The scrub callbacks belong to the feature object, so they reach this widget through a
    // guarded pointer instead of a bare one.
    QPointer<ExportNumberField> guard(this);
    field_->setFeatures({InputFeature::trailing([suffix] { return smallLabel(suffix, 11.0, true); }),
                         std::make_shared<ScrubFeature>(
                             1.0, 0, [guard](const QString& text) { if (guard) guard->scrubbed(text); }, [] {},
                             [guard] { if (guard) guard->scrubEnded(); }, Qt::AlignHCenter)});
    // Enter lets go of the field, and losing the focus commits (event filter).
    field_->setOnSubmitted([this](const QString&) {
        // With the focus in the editor, Enter only clears it, and the focus-out event then commits
        // through eventFilter. Committing here as well would report the same entry twice.
        if (field_->hasFocusedEditor())
            field_->editor()->clearFocus();
        else
            commit();
    });
    if (field_->editor())
        field_->editor()->installEventFilter(this);
}

bool ExportNumberField::eventFilter(QObject* watched, QEvent* event)
{
    // The filter only observes: the event is passed on below, so the editor still does its own
    // focus handling.
    if (watched == field_->editor() && event->type() == QEvent::FocusOut)
        commit();
    return KitWidget::eventFilter(watched, event);
}

void ExportNumberField::commit()
{
    bool ok = false;
    // Only whole decimal numbers pass: "2.5", "abc" or an empty field bring back the last value
    // without a callback. Parsing to 64 bits lets an entry too big for int, such as 5000000000, be
    // clamped to max_ instead of rejected.
    const qlonglong parsed = field_->text().trimmed().toLongLong(&ok, 10);
    if (!ok) {
        field_->setText(QString::number(value_));
        return;
    }
    // std::clamp needs min_ to be no greater than max_, which the constructor does not check.
    const int clamped = static_cast<int>(std::clamp<qlonglong>(parsed, min_, max_));
    // Stored before the callback, so an owner that answers with setValue of the same number
    // changes nothing. The callback runs even when the number is the one held before.
    value_ = clamped;
    field_->setText(QString::number(clamped));
    if (onChanged_)
        onChanged_(clamped);
}

// Handles one step of a drag. value_ is deliberately untouched: the owner hears the number and
// decides whether to keep it by calling setValue, and scrubEnded then shows whatever value_ holds.
void ExportNumberField::scrubbed(const QString& text)
{
    bool ok = false;
    const double parsed = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(parsed))
        return;
    // Rounds first, then clamps: with a range of 1 to 100, 12.5 becomes 13 and 140.2 becomes 140,
    // then 100.
    const int clamped = static_cast<int>(std::clamp(std::round(parsed), double(min_), double(max_)));
    const QString shown = QString::number(clamped);
    if (field_->text() != shown)
        field_->setText(shown);
    if (onChanged_)
        onChanged_(clamped);
}

void ExportNumberField::scrubEnded()
{
    // After the drag's last frame the text shows the value the owner kept.
    QPointer<ExportNumberField> guard(this);
    // Queued, so it runs once control is back in the event loop, when the owner has had its chance
    // to call setValue. If it never did, the text returns to the number from before the drag.
    QMetaObject::invokeMethod(this, [guard] {
        if (!guard)
            return;
        const QString shown = QString::number(guard->value_);
        if (guard->field_->text() != shown)
            guard->field_->setText(shown);
    }, Qt::QueuedConnection);
}

void ExportNumberField::setValue(int value)
{
    if (field_->hasFocusedEditor())
        return;
    // Compared with the stored number, not with the text. The value is taken as given, without
    // clamping to min_ and max_.
    if (value != value_) {
        value_ = value;
        field_->setText(QString::number(value));
    }
}

QSize ExportNumberField::sizeHint() const { return field_->sizeHint(); }

void ExportNumberField::relayout() { field_->setGeometry(rect()); }

// ---- Select ----

ExportSelect::ExportSelect(QString value, Options options, std::function<void(const QString&)> onChanged, QWidget* parent)
    : KitWidget(parent), options_(std::make_shared<const Options>(std::move(options)))
{
    // The two closures below share ownership of the options instead of pointing into this widget,
    // so they stay usable apart from its lifetime.
    std::shared_ptr<const Options> shared = options_;
    select_ = new Select(
        [shared](const QVariant& v) {
            const QString wanted = v.toString();
            for (const auto& [optionValue, label] : *shared)
                if (optionValue == wanted)
                    return new TextLabel(label);
            // A value that matches no option is shown under the first option's label, though the
            // select still holds the unmatched value. shownLabel follows the same rule, so change
            // both together.
            return new TextLabel(shared->empty() ? QString() : shared->front().second);
        },
        [shared] {
            std::vector<std::pair<QVariant, QString>> items;
            for (const auto& [optionValue, label] : *shared)
                items.emplace_back(optionValue, label);
            return new SelectPopup(SelectItemList::of(std::move(items)));
        },
        this);
    select_->setVariant(SelectVariant::secondary);
    select_->setValue(QVariant(value));
    select_->setOnChanged([this, onChanged = std::move(onChanged)](std::optional<QVariant> v) {
        // A cleared choice is ignored.
        if (!v || !v->isValid())
            return;
        // The select takes the choice before the owner hears of it, so a setValue with the same
        // string from inside the callback finds nothing to do.
        select_->setValue(*v);
        if (onChanged)
            onChanged(v->toString());
    });
}

void ExportSelect::setValue(const QString& value)
{
    if (!select_->value() || select_->value()->toString() != value)
        select_->setValue(QVariant(value));
}

QString ExportSelect::shownLabel() const
{
    const QString value = select_->value() ? select_->value()->toString() : QString();
    for (const auto& [optionValue, label] : *options_)
        if (optionValue == value)
            return label;
    return options_->empty() ? QString() : options_->front().second;
}

QSize ExportSelect::sizeHint() const { return select_->sizeHint(); }

void ExportSelect::relayout() { select_->setGeometry(rect()); }

// ---- Footer ----

ExportDialogFooter::ExportDialogFooter(std::function<void()> onCancel, std::function<void()> onConfirm,
                                       const QString& confirmLabel, bool enabled, QWidget* parent)
    : KitWidget(parent)
{
    cancel_ = new OutlineButton(QStringLiteral("Cancel"), std::move(onCancel), nullptr, std::nullopt, std::nullopt, this);
    confirm_ = new PrimaryButton(confirmLabel, std::move(onConfirm), this);
    setConfirmEnabled(enabled);
}

void ExportDialogFooter::setConfirmEnabled(bool enabled) { confirm_->setEnabledFlag(enabled); }

QSize ExportDialogFooter::sizeHint() const
{
    const QSize a = cancel_->sizeHint();
    const QSize b = confirm_->sizeHint();
    // The 8 is the gap between the buttons, used again in relayout.
    return {a.width() + 8 + b.width(), std::max(a.height(), b.height())};
}

void ExportDialogFooter::relayout()
{
    const QSize b = confirm_->sizeHint();
    const QSize a = cancel_->sizeHint();
    // Placed from the right edge inwards, confirm first because Cancel's position depends on it.
    // With a width of 300 and buttons 90 and 70 wide, confirm starts at 210 and Cancel at 210 - 8
    // - 70 = 132.
    confirm_->setGeometry(width() - b.width(), 0, b.width(), b.height());
    cancel_->setGeometry(confirm_->x() - 8 - a.width(), 0, a.width(), a.height());
}

// ---- Progress body ----

ExportProgressBody::ExportProgressBody(std::shared_ptr<ExportProgress> progress, std::function<void()> onClose,
                                       QWidget* parent, Clock* clock, Scheduler* scheduler)
    : KitWidget(parent), progress_(std::move(progress))
{
    message_ = smallLabel(QString(), 12.0, false);
    message_->setParent(this);
    message_->setElided(true);
    percent_ = smallLabel(QString(), 12.0, true);
    percent_->setParent(this);
    bar_ = new LinearProgressIndicator(0.0, 6.0, 4.0, this, clock ? *clock : systemClock(),
                                       scheduler ? *scheduler : qtScheduler());
    close_ = new PrimaryButton(QStringLiteral("Close"), std::move(onClose), this);
    close_->hide();
    listener_ = progress_->addListener([this] { refresh(); });
    // The listener reports later changes only; this call shows the progress already made when the
    // body is created.
    refresh();
}

QString ExportProgressBody::messageText() const { return message_->text(); }

QString ExportProgressBody::percentText() const { return percent_->text(); }

void ExportProgressBody::refresh()
{
    const ExportProgressValue& v = progress_->value();
    message_->setText(v.message);
    // A fraction that is not finite counts as 0, since neither the rounding nor the clamp below
    // could handle NaN sensibly.
    const double fraction = std::isfinite(v.fraction) ? v.fraction : 0.0;
    // The text is rounded but not clamped, unlike the bar: 1.2 reads "120%" over a full bar. At
    // 0.996 it already reads "100%" while the Close button still waits for 1.
    percent_->setText(QString::number(static_cast<long long>(std::llround(fraction * 100))) + QStringLiteral("%"));
    bar_->setValue(std::clamp(fraction, 0.0, 1.0));
    const bool done = fraction >= 1.0;
    // True when the button's state is wrong: hidden though done, or shown though not done.
    // isHidden is used because isVisible is also false while the parent has not been shown. The
    // size hint depends on the button, hence updateGeometry.
    if (close_->isHidden() == done) {
        close_->setHidden(!done);
        updateGeometry();
    }
    rebuild();
}

QSize ExportProgressBody::sizeHint() const
{
    // These distances repeat those in relayout and must change with them. With a text row of 16
    // the height is 12 + 16 + 12 + 6 + 12 = 58; a Close button 32 high adds 14 + 32, giving 104.
    int h = kPadding + std::max(message_->sizeHint().height(), percent_->sizeHint().height()) + 12 + 6;
    if (!close_->isHidden())
        h += 14 + close_->sizeHint().height();
    return {kWidth, h + kPadding};
}

void ExportProgressBody::relayout()
{
    const int inner = std::max(0, width() - 2 * kPadding);
    const int right = kPadding + inner;
    const int rowHeight = std::max(message_->sizeHint().height(), percent_->sizeHint().height());
    const int percentWidth = percent_->sizeHint().width();
    // The percentage takes its full width at the right and the message gets the rest, elided if
    // too long. At a width of 320, inner is 296 and right is 308, so a percentage 30 wide starts
    // at 278 and the message has 296 - 30 - 8 = 258.
    percent_->setGeometry(right - percentWidth, kPadding, percentWidth, rowHeight);
    message_->setGeometry(kPadding, kPadding, std::max(0, inner - percentWidth - 8), rowHeight);
    int y = kPadding + rowHeight + 12;
    bar_->setGeometry(kPadding, y, inner, 6);
    y += 6;
    if (!close_->isHidden()) {
        y += 14;
        const QSize c = close_->sizeHint();
        close_->setGeometry(right - c.width(), y, c.width(), c.height());
    }
}

} // namespace vel
