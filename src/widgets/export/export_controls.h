#pragma once

// The small controls the export panes are built from: a location field with a browse button, a
// whole-number field, a select over labelled strings, the Cancel/confirm footer and the progress body.
// Each is controlled: the owner passes values in and hears about the user's changes.

#include "core/change_notifier.h"
#include "platform/clock.h"
#include "strale_ui/kit_widget.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vel {

class Button;
class ExportProgress;
class LinearProgressIndicator;
class Select;
class TextField;
class TextLabel;

class ExportLocationField : public KitWidget {
    Q_OBJECT
public:
    ExportLocationField(std::optional<QString> value, std::function<void(const QString&)> onChanged,
                        std::function<void()> onBrowse, QWidget* parent = nullptr);

    // A value that differs from the shown text replaces it (without calling onChanged).
    void setValue(const std::optional<QString>& value);
    TextField* textField() const { return field_; }
    Button* browseButton() const { return browse_; }

    QSize sizeHint() const override;

protected:
    void relayout() override;

private:
    TextField* field_;
    Button* browse_;
    QWidget* group_;
};

class ExportNumberField : public KitWidget {
    Q_OBJECT
public:
    ExportNumberField(int value, int min, int max, const QString& suffix, std::function<void(int)> onChanged,
                      QWidget* parent = nullptr);

    // The owner's value after a rebuild: ignored while the field has the focus (typed text stays).
    void setValue(int value);
    int value() const { return value_; }
    TextField* textField() const { return field_; }

    QSize sizeHint() const override;

protected:
    void relayout() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void commit();
    void scrubbed(const QString& text);
    void scrubEnded();

    int value_;
    int min_;
    int max_;
    std::function<void(int)> onChanged_;
    TextField* field_;
};

class ExportSelect : public KitWidget {
    Q_OBJECT
public:
    using Options = std::vector<std::pair<QString, QString>>; // value, label

    ExportSelect(QString value, Options options, std::function<void(const QString&)> onChanged, QWidget* parent = nullptr);

    void setValue(const QString& value);
    // The label of the first option with the value, else the first option's label.
    QString shownLabel() const;
    Select* select() const { return select_; }

    QSize sizeHint() const override;

protected:
    void relayout() override;

private:
    std::shared_ptr<const Options> options_;
    Select* select_;
};

class ExportDialogFooter : public KitWidget {
    Q_OBJECT
public:
    ExportDialogFooter(std::function<void()> onCancel, std::function<void()> onConfirm, const QString& confirmLabel,
                       bool enabled, QWidget* parent = nullptr);

    void setConfirmEnabled(bool enabled);
    Button* cancelButton() const { return cancel_; }
    Button* confirmButton() const { return confirm_; }

    QSize sizeHint() const override;

protected:
    void relayout() override;

private:
    Button* cancel_;
    Button* confirm_;
};

// The message and percentage over a progress bar, and "Close" once the fraction reaches 1.
class ExportProgressBody : public KitWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 320;

    static constexpr int kPadding = 12;

    ExportProgressBody(std::shared_ptr<ExportProgress> progress, std::function<void()> onClose, QWidget* parent = nullptr,
                       Clock* clock = nullptr, Scheduler* scheduler = nullptr);

    QString messageText() const;
    QString percentText() const;
    Button* closeButton() const { return close_; }
    LinearProgressIndicator* bar() const { return bar_; }

    QSize sizeHint() const override;

protected:
    void relayout() override;

private:
    void refresh();

    std::shared_ptr<ExportProgress> progress_;
    Subscription listener_;
    TextLabel* message_;
    TextLabel* percent_;
    LinearProgressIndicator* bar_;
    Button* close_;
};

} // namespace vel
