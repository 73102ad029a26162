#pragma once

// Property panels written as a flat list of rows, each tagged with its group: PanelList makes one
// collapsible section per group (in the order the groups first appear), each row a 100-px label cell
// beside the value control. A disabled row strikes its label through and covers its control with a hatch
// that takes the taps.

#include "strale_ui/kit_widget.h"

#include <QPointer>
#include <QString>

#include <vector>

class QPainter;

namespace vel {

class IconLabel;
class TextLabel;

struct PanelField {
    QString group;
    QString label;
    QWidget* child = nullptr;
    bool enabled = true;
    // No label cell: the value spans the row, as tall as the child asks (at least the row minimum).
    bool fullWidth = false;
    // Shown in the label cell instead of the text (a swatch beside a name); the text still names the row.
    QWidget* labelWidget = nullptr;
};

// The control at its own size at the start of a value cell, centred vertically (a switch, a button).
QWidget* atCellStart(QWidget* control);

// Diagonal lines 4 px apart inside a 1-px frame, in the colour made opaque.
void paintDisabledStripes(QPainter& painter, QSizeF size, Argb colour);

class PanelRow : public KitWidget {
    Q_OBJECT
public:
    explicit PanelRow(const PanelField& field, QWidget* parent = nullptr);

    QWidget* child() const { return child_; }
    TextLabel* label() const { return label_; }
    // The text the row was made with (also for rows that show a label widget).
    const QString& labelText() const { return labelText_; }
    bool isEnabledRow() const { return enabled_; }
    int minimumRowHeight() const;
    QRect valueCell() const;

    QSize sizeHint() const override;

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    bool compact() const;

    QPointer<QWidget> child_;
    TextLabel* label_ = nullptr;
    QPointer<QWidget> labelWidget_;
    QString labelText_;
    QWidget* hatch_ = nullptr;
    bool enabled_;
    bool fullWidth_;
};

class PanelSection : public KitWidget {
    Q_OBJECT
public:
    PanelSection(const QString& title, std::vector<PanelRow*> rows, bool showHeader, QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    QWidget* header() const { return header_; }
    const std::vector<PanelRow*>& rows() const { return rows_; }

    QSize sizeHint() const override;

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QString title_;
    std::vector<PanelRow*> rows_;
    QWidget* header_ = nullptr;
    IconLabel* chevron_ = nullptr;
    bool expanded_ = true;
};

class PanelList : public KitWidget {
    Q_OBJECT
public:
    // flattenSingleGroup: a list of one group shows its rows without a section header.
    PanelList(const std::vector<PanelField>& fields, bool flattenSingleGroup, QWidget* parent = nullptr);

    const std::vector<PanelSection*>& sections() const { return sections_; }
    // The row of the label in the group, or null.
    PanelRow* row(const QString& group, const QString& label) const;

    QSize sizeHint() const override;

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    std::vector<PanelSection*> sections_;
};

} // namespace vel
