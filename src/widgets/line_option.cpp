/*
 * Builds the select that picks a line of the map, the option row it shows and the row that sets
 * buttons beside it. Choices travel as line ids and are looked up again when shown. One function
 * makes the text for both the option row and the search, so a search matches what the user can
 * read. The select keeps a plain pointer to the map, which therefore has to outlive it.
 */
#include "widgets/line_option.h"

#include "provider/map_data_state.h"
#include "strale_ui/select.h"
#include "strale_ui/text_label.h"

#include <QPainter>

namespace vel {

QString lineOptionText(const MetroLine* line, std::int64_t lineId)
{
    if (line && !line->name.empty())
        return QString::fromStdString(line->name);
    return QStringLiteral("Line ") + QString::number(line ? line->id : lineId);
}

// Colour and text are taken once, so a changed line needs a new option.
LineOption::LineOption(const MetroLinePtr& line, std::int64_t lineId, QWidget* parent)
    : KitWidget(parent), swatch_(line ? line->color.argb : kNoLineColour),
      label_(new TextLabel(lineOptionText(line.get(), lineId), this))
{
    TextStyle style;
    style.size = kTextSize;
    label_->setStyle(style);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
}

QString LineOption::text() const { return label_->text(); }

QSize LineOption::sizeHint() const
{
    const QSize text = label_->sizeHint();
    return {kSwatch + kGap + text.width(), std::max(kSwatch, text.height())};
}

void LineOption::relayout()
{
    const int h = label_->sizeHint().height();
    label_->setGeometry(kSwatch + kGap, (height() - h) / 2, std::max(0, width() - kSwatch - kGap), h);
}

void LineOption::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(swatch_));
    // The half pixel is kept: in a 17-px high row the swatch starts at y 2.5.
    p.drawRoundedRect(QRectF(0.0, (height() - kSwatch) / 2.0, kSwatch, kSwatch), 2.0, 2.0);
}

SelectWithButtons::SelectWithButtons(QWidget* select, std::vector<QWidget*> buttons, QWidget* parent)
    : KitWidget(parent), select_(select), buttons_(std::move(buttons))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Reparenting gives this row ownership of the select and the buttons.
    select_->setParent(this);
    for (QWidget* b : buttons_)
        b->setParent(this);
}

int SelectWithButtons::rowHeight() const
{
    int h = select_->sizeHint().height();
    for (QWidget* b : buttons_)
        h = std::max(h, b->sizeHint().height());
    return h;
}

QSize SelectWithButtons::sizeHint() const
{
    const int h = rowHeight();
    // A select hint of 120 by 28 with two 24-px high buttons gives h = 28 and a width of 120 + 2 *
    // (6 + 28) = 188.
    return {select_->sizeHint().width() + static_cast<int>(buttons_.size()) * (kGap + h), h};
}

QSize SelectWithButtons::minimumSizeHint() const
{
    const int h = rowHeight();
    // The select may shrink to nothing, so just the buttons and their gaps count.
    return {static_cast<int>(buttons_.size()) * (kGap + h), h};
}

void SelectWithButtons::relayout()
{
    const int h = height();
    const int y = 0;
    int right = width();
    // Placed from the right edge backwards, so the buttons keep their order. At 200 by 28 with two
    // buttons, the second lands at x 172, the first at 138, and the select gets the 132 px left.
    for (auto it = buttons_.rbegin(); it != buttons_.rend(); ++it) {
        right -= h;
        (*it)->setGeometry(right, y, h, h);
        right -= kGap;
    }
    select_->setGeometry(0, y, std::max(0, right), h);
}

bool lineMatchesSearch(const MetroLine& line, const QString& search)
{
    return search.isEmpty() || lineOptionText(&line, line.id).toLower().contains(search.toLower());
}

std::vector<MetroLinePtr> linesMatching(const std::vector<MetroLinePtr>& lines, const QString& search)
{
    std::vector<MetroLinePtr> out;
    for (const MetroLinePtr& line : lines)
        if (lineMatchesSearch(*line, search))
            out.push_back(line);
    return out;
}

Select* lineSelect(const MapDataProvider& map, std::function<void(std::int64_t)> onChosen, QWidget* parent,
                   std::function<MetroLinePtr(std::int64_t)> lookup)
{
    const MapDataProvider* source = &map;
    const auto findLine = [source, lookup](std::int64_t id) -> MetroLinePtr {
        // A given lookup replaces the map entirely; its null is not followed by a search of the
        // map.
        if (lookup)
            return lookup(id);
        for (const MetroLinePtr& line : source->metroLines)
            if (line->id == id)
                return line;
        return nullptr;
    };
    auto* select = new Select(
        [findLine](const QVariant& v) {
            const std::int64_t id = v.toLongLong();
            return lineOption(findLine(id), id);
        },
        [source] {
            // The lines of the moment the popup opens; the search narrows them.
            const std::vector<MetroLinePtr> lines = source->metroLines;
            return new SelectPopup(
                [lines](QWidget*, std::optional<QString> query) -> SelectBuilderResult {
                    std::vector<std::function<QWidget*()>> rows;
                    // Each row is a factory holding the shared pointer by value, so the record
                    // stays alive even if the map drops the line while the popup is open.
                    for (const MetroLinePtr& line : linesMatching(lines, query.value_or(QString())))
                        rows.emplace_back([line] {
                            return new SelectItemButton(QVariant::fromValue<qlonglong>(line->id), lineOption(line, line->id));
                        });
                    return std::make_shared<const SelectItemList>(std::move(rows));
                },
                true, QStringLiteral("Search lines"));
        },
        parent);
    select->setVariant(SelectVariant::outline);
    select->setOnChanged([onChosen = std::move(onChosen)](std::optional<QVariant> v) {
        if (v && v->isValid() && onChosen)
            onChosen(v->toLongLong());
    });
    return select;
}

} // namespace vel
