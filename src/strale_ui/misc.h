#pragma once

#include "provider/colour_scheme.h"

#include <QWidget>

#include <optional>

namespace vel {

// Empty space of a fixed length along the main axis of the row or column (QBoxLayout) that holds it;
// outside one, along the nearest scroll area's direction. Across that axis it asks for nothing and takes
// what the layout gives it. Anywhere else it has no direction: it logs that once and takes no space.
class Gap : public QWidget {
    Q_OBJECT
public:
    explicit Gap(double extent, QWidget* parent = nullptr);

    double extent() const { return extent_; }
    // Lays out again only when the extent changes.
    void setExtent(double extent);
    std::optional<Qt::Orientation> direction() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool event(QEvent* event) override;

private:
    void applyDirection();

    double extent_;
    std::optional<Qt::Orientation> appliedDirection_;
    mutable bool failureLogged_ = false;
};

// A box of the given height (default 1) with a 1-pixel line across it at half its height, in the given
// colour or the scheme's `divider`.
class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(QWidget* parent = nullptr, std::optional<Argb> colour = std::nullopt, double height = 1.0);

    void setColour(std::optional<Argb> colour);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<Argb> colour_;
    double height_;
};

// A box 1 wide with a 1-pixel line down its middle.
class VerticalDivider : public QWidget {
    Q_OBJECT
public:
    explicit VerticalDivider(QWidget* parent = nullptr, std::optional<Argb> colour = std::nullopt);

    void setColour(std::optional<Argb> colour);
    QSize sizeHint() const override { return {1, 0}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<Argb> colour_;
};

} // namespace vel
