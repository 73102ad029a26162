#pragma once

// How a line shows in selects and lists: a 12-px swatch of its colour, a 6-px gap and its name (or
// "Line <id>" when it has none), as wide as it needs.

#include "models/metro_line.h"
#include "strale_ui/kit_widget.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace vel {

class MapDataProvider;
class Select;
class TextLabel;

class LineOption : public KitWidget {
    Q_OBJECT
public:
    static constexpr int kSwatch = 12;
    static constexpr int kGap = 6;
    static constexpr double kTextSize = 12.0;
    // The swatch when there is no line.
    static constexpr Argb kNoLineColour = 0xFF888888u;

    // line may be null; lineId is the id shown then.
    LineOption(const MetroLinePtr& line, std::int64_t lineId, QWidget* parent = nullptr);

    Argb swatchColour() const { return swatch_; }
    QString text() const;
    TextLabel* label() const { return label_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;

private:
    Argb swatch_;
    TextLabel* label_;
};

// The text of a line as its option row shows it.
QString lineOptionText(const MetroLine* line, std::int64_t lineId);

// Whether the line's option text contains the search text, both lower-cased (an empty search matches).
bool lineMatchesSearch(const MetroLine& line, const QString& search);
// The lines, in document order, that match the search.
std::vector<MetroLinePtr> linesMatching(const std::vector<MetroLinePtr>& lines, const QString& search);

// An outline select of line ids: the value shows as the option row of the line with that id (or the grey
// "Line <id>" when none has it); the popup lists the map's lines as they are when it opens, searchable
// ("Search lines"). onChosen gets every id chosen (never an empty choice). lookup, when given, finds the
// line shown for a value instead of the map (a stand-in for a map without lines).
Select* lineSelect(const MapDataProvider& map, std::function<void(std::int64_t)> onChosen, QWidget* parent = nullptr,
                   std::function<MetroLinePtr(std::int64_t)> lookup = {});

// A select taking the remaining width and, after 6-px gaps, square buttons as high as the row (the
// taller of the select and the buttons).
class SelectWithButtons : public KitWidget {
    Q_OBJECT
public:
    static constexpr int kGap = 6;

    SelectWithButtons(QWidget* select, std::vector<QWidget*> buttons, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void relayout() override;

private:
    int rowHeight() const;

    QWidget* select_;
    std::vector<QWidget*> buttons_;
};

inline QWidget* lineOption(const MetroLinePtr& line, std::int64_t lineId, QWidget* parent = nullptr)
{
    return new LineOption(line, lineId, parent);
}

} // namespace vel
