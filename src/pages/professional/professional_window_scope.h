#pragma once

// Hands the open map's file name down to every professional window: the shell places one above each
// docked and floating window, and a window's content reads it with currentFileNameOf.

#include "strale_ui/kit_widget.h"

#include <QPointer>
#include <QString>

#include <optional>

namespace vel {

class ProfessionalWindowScope : public KitWidget {
    Q_OBJECT
public:
    explicit ProfessionalWindowScope(std::optional<QString> fileName, QWidget* child = nullptr,
                                     QWidget* parent = nullptr);

    // The display name of the open map's file; none while the map has no file.
    const std::optional<QString>& fileName() const { return fileName_; }
    // fileNameChanged is sent only when the name differs from the one held.
    void setFileName(std::optional<QString> fileName);

    QWidget* child() const { return child_; }
    void setChild(QWidget* child);

    // The nearest scope at or above the widget; null outside one. A dependent that must follow the name
    // connects to its fileNameChanged.
    static ProfessionalWindowScope* maybeOf(const QWidget* widget);
    static std::optional<QString> currentFileNameOf(const QWidget* widget);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void fileNameChanged();

protected:
    void relayout() override;

private:
    std::optional<QString> fileName_;
    QPointer<QWidget> child_;
};

} // namespace vel
