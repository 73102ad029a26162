/*
 * Builds the canvas page of the settings: rows of controls that write straight to the canvas state
 * and are refreshed when that state or the document notifies. Two switches, unbounded canvas and
 * scaled subtitles, decide which rows exist; when either changes, the page is rebuilt from the
 * event loop, otherwise the present controls just take new values. Numbers are typed as text and
 * reach the state at commit, after parsing and range handling, and come back through refresh().
 * The font select and its label lookup need no page, only a document.
 */
#include "widgets/canvas_settings_content.h"

#include "widgets/custom_fonts_dialog.h"
#include "widgets/custom_glyphs_dialog.h"

#include "json/format_double.h"
#include "provider/canvas_state.h"
#include "provider/map_data_state.h"
#include "strale_ui/button.h"
#include "strale_ui/select.h"
#include "strale_ui/selection_controls.h"
#include "strale_ui/text_field.h"
#include "strale_ui/surface.h"
#include "strale_ui/text_label.h"
#include "widgets/panel_layout.h"
#include "widgets/settings_frame.h"

#include <QHBoxLayout>
#include <QLineEdit>

#include <algorithm>
#include <climits>
#include <cmath>

namespace vel {
namespace {

constexpr int kHeight = 300;
constexpr int kDimensionGap = 6;

const QString kGrid = QStringLiteral("Grid");
const QString kBounds = QStringLiteral("Bounds");
const QString kStations = QStringLiteral("Stations");
const QString kGlyphs = QStringLiteral("Glyphs");

// The two dimension fields side by side, each half the width less the gap.
class DimensionRow : public KitWidget {
public:
    DimensionRow(QWidget* w, QWidget* h, QWidget* parent) : KitWidget(parent), w_(w), h_(h)
    {
        adoptChild(this, w_);
        adoptChild(this, h_);
    }
    QSize sizeHint() const override
    {
        return {w_->sizeHint().width() + kDimensionGap + h_->sizeHint().width(),
                std::max(w_->sizeHint().height(), h_->sizeHint().height())};
    }

protected:
    void relayout() override
    {
        // Rounding down leaves an odd pixel to the gap: at width 201 each field gets (201 - 6) / 2
        // = 97, the second starts at 104 and the gap is 7.
        const int half = std::max(0, (width() - kDimensionGap) / 2);
        w_->setGeometry(0, 0, half, height());
        h_->setGeometry(width() - half, 0, half, height());
    }

private:
    QWidget* w_;
    QWidget* h_;
};

} // namespace

// Custom fonts are chosen by id and shown by name. A family that matches no id, such as a built-in
// one or the id of a font no longer in the document, is returned as it came.
QString stationFontLabel(const MapDataProvider& mapData, const QString& family)
{
    const std::string id = family.toStdString();
    for (const CustomFontPtr& font : mapData.customFonts)
        if (font && font->id == id)
            return QString::fromStdString(font->name);
    return family;
}

Select* stationFontSelect(const MapDataProvider& mapData, std::function<void(const std::string&)> onChosen,
                          QWidget* parent)
{
    // The select keeps a reference to the document, so the document must outlive it. The items
    // come from a builder that reads customFonts when it runs, not from a list fixed here. A
    // built-in family's value is its own name and a custom font's value is its id; onChosen
    // receives that value.
    const MapDataProvider& doc = mapData;
    auto* select = new Select([&doc](const QVariant& v) { return new TextLabel(stationFontLabel(doc, v.toString())); },
                              [&doc] {
                                  std::vector<std::pair<QVariant, QString>> items;
                                  for (std::string_view family : kBuiltInLabelFontFamilies) {
                                      const QString name =
                                          QString::fromLatin1(family.data(), static_cast<qsizetype>(family.size()));
                                      items.emplace_back(name, name);
                                  }
                                  for (const CustomFontPtr& font : doc.customFonts)
                                      if (font)
                                          items.emplace_back(QString::fromStdString(font->id),
                                                             QString::fromStdString(font->name));
                                  return new SelectPopup(SelectItemList::of(std::move(items)));
                              },
                              parent);
    select->setVariant(SelectVariant::outline);
    select->setOnChanged([onChosen = std::move(onChosen)](std::optional<QVariant> v) {
        if (v && v->isValid() && !v->toString().isEmpty() && onChosen)
            onChosen(v->toString().toStdString());
    });
    return select;
}

// format() reads options_, so that member must be initialised before field_, which C++ decides by
// the order of declaration in the class.
NumberField::NumberField(double value, Options options, std::function<void(double)> onChanged, QWidget* parent)
    : KitWidget(parent), value_(value), options_(std::move(options)), onChanged_(std::move(onChanged)),
      field_(new TextField(format(value), this))
{
    field_->setVariant(TextFieldVariant::outline);
    field_->setTextAlignVertical(Qt::AlignVCenter);
    field_->setPlaceholder(options_.placeholder);
    field_->setFieldEnabled(options_.enabled);
    InputFeatures features;
    if (options_.fill)
        features.push_back(InputFeature::fillIndicator(options_.fill->first, options_.fill->second, options_.fill->first));
    if (!options_.suffix.isEmpty()) {
        const QString suffix = options_.suffix;
        features.push_back(InputFeature::trailing([suffix] { return new TextLabel(suffix); }));
    }
    field_->setFeatures(std::move(features));
    // Marks the text as the user's, so that setValue() leaves it alone until the next commit.
    field_->setOnChanged([this](const QString&) { editing_ = true; });
    // Enter completes the edit and submits it; each commits.
    field_->setOnEditingComplete([this] { commit(); });
    field_->setOnSubmitted([this](const QString&) { commit(); });
}

// Integers are rounded to the nearest whole number and ignore displayFactor; other values are
// multiplied by it, so a stored 0.5 with factor 100 and no decimals shows as 50.
QString NumberField::format(double stored) const
{
    if (options_.integer)
        return QString::number(static_cast<long long>(std::llround(stored)));
    return QString::fromStdString(json::formatFixed(stored * options_.displayFactor, options_.decimals));
}

QString NumberField::text() const { return field_->text(); }

// The value is remembered even during an edit, when the text must not change under the user's
// hands; a rejected entry then falls back to this newer value.
void NumberField::setValue(double value)
{
    if (value == value_)
        return;
    value_ = value;
    if (!editing_)
        field_->setText(format(value_));
}

// value_ is not set here: it changes when the owner answers with setValue(). Text that does not
// parse is replaced by the last known value, and onChanged_ is not called.
void NumberField::commit()
{
    const QString typed = field_->text().trimmed();
    // Cleared before onChanged_ runs, because the owner may call setValue() from inside it, and
    // that must be able to write the text.
    editing_ = false;
    bool ok = false;
    if (options_.integer) {
        const long long number = typed.toLongLong(&ok);
        // The integer callbacks on this page cast the double to int, so a number outside that
        // range is refused here: 3000000000 parses as a long long but brings the old text back.
        if (!ok || number < INT_MIN || number > INT_MAX) {
            field_->setText(format(value_));
            return;
        }
        if (onChanged_)
            onChanged_(static_cast<double>(number));
        return;
    }
    const double number = typed.toDouble(&ok);
    // Only finite numbers are applied ("inf" and "nan" read as numbers).
    if (!ok || !std::isfinite(number)) {
        field_->setText(format(value_));
        return;
    }
    // The limits apply to the stored unit, after the division. With factor 100 and a range of 0.1
    // to 2.0, typing 250 gives 2.5, which is clamped to 2.0 and shown as 200.
    const double stored = std::clamp(number / options_.displayFactor, options_.min, options_.max);
    if (onChanged_)
        onChanged_(stored);
    field_->setText(format(stored));
}

QSize NumberField::sizeHint() const { return field_->sizeHint(); }

void NumberField::relayout() { field_->setGeometry(rect()); }

CanvasSettingsContent::CanvasSettingsContent(CanvasStateProvider& canvas, MapDataProvider& mapData, QWidget* parent,
                                             FileDialogs* files)
    : KitWidget(parent), canvas_(canvas), mapData_(mapData),
      frame_(new SettingsFrame({kHeight, 6.0, 6.0, false}, this)), files_(files)
{
    // One page, always the chosen one.
    frame_->setPages({{QStringLiteral("Canvas"), "frame"}}, QStringLiteral("Canvas"), {});
    buildPage();
    const auto follow = [this] {
        // While the page still has the rows it was built with, new values are enough and the
        // controls stay in place.
        if (shape() == built_) {
            refresh();
            return;
        }
        // Rows come and go: the list is made again after the control that caused it has returned.
        if (rebuildQueued_)
            return;
        // The flag folds several changes into one rebuild, which reads the state when it runs.
        // With `this` as context, Qt drops the queued call if the widget is destroyed first.
        rebuildQueued_ = true;
        QMetaObject::invokeMethod(this, [this] {
            rebuildQueued_ = false;
            buildPage();
        }, Qt::QueuedConnection);
    };
    canvasChanges_ = canvas_.addListener(follow);
    // The shape depends on the canvas state alone, so a document change needs no rebuild.
    documentChanges_ = mapData_.addListener([this] { refresh(); });
}

CanvasSettingsContent::Shape CanvasSettingsContent::shape() const
{
    return {!canvas_.canvasUnbounded(), canvas_.stationLabelSubtitleScalesWithLabel()};
}

void CanvasSettingsContent::buildPage()
{
    CanvasStateProvider& c = canvas_;
    // Recorded before any row is made, because the optional rows below are chosen from it and
    // later notifications are compared with it.
    built_ = shape();
    std::vector<PanelField> fields;

    // Controls are made inside the view, so they have its theme from the start.
    showGrid_ = new Switch(c.showGrid(), [&c](bool v) { c.setShowGrid(v); }, this);
    fields.push_back({kGrid, QStringLiteral("Show grid"), atCellStart(showGrid_)});
    NumberField::Options integer;
    integer.integer = true;
    gridZ_ = new NumberField(c.gridZLevel(), integer, [&c](double v) { c.setGridZLevel(static_cast<int>(v)); }, this);
    fields.push_back({kGrid, QStringLiteral("Grid Z-level"), gridZ_});
    showWatermark_ = new Switch(c.showWatermark(), [&c](bool v) { c.setShowWatermark(v); }, this);
    fields.push_back({kGrid, QStringLiteral("Show watermark"), atCellStart(showWatermark_), false});

    unbounded_ = new Switch(c.canvasUnbounded(), [&c](bool v) { c.setCanvasUnbounded(v); }, this);
    fields.push_back({kBounds, QStringLiteral("Unbounded"), atCellStart(unbounded_)});
    // Cleared so that refresh() skips fields the new page doesn't have, instead of reaching for
    // those of the old one.
    width_ = height_ = nullptr;
    if (built_.bounded) {
        NumberField::Options w = integer;
        w.placeholder = QStringLiteral("W");
        NumberField::Options h = integer;
        h.placeholder = QStringLiteral("H");
        // The bounds are normalised after each single change, as either number may be committed on
        // its own.
        width_ = new NumberField(c.canvasWidth(), w, [&c](double v) {
            c.setCanvasWidth(static_cast<int>(v));
            c.normalizeCanvasBounds();
        }, this);
        height_ = new NumberField(c.canvasHeight(), h, [&c](double v) {
            c.setCanvasHeight(static_cast<int>(v));
            c.normalizeCanvasBounds();
        }, this);
        fields.push_back({kBounds, QStringLiteral("Size"), new DimensionRow(width_, height_, this)});
    }

    font_ = stationFontSelect(mapData_, [&c](const std::string& family) { c.setStationLabelFontFamily(family); }, this);
    if (files_) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        // The select was made with the page as its parent; the layout moves it into the row, where
        // stretch 1 gives it the width the button leaves.
        layout->addWidget(font_, 1);
        manageFonts_ = new IconButton("file-type", [this] { showCustomFontsDialog(this, mapData_, canvas_, *files_); },
                                      IconButton::Options(ButtonVariance::ghost, 1.0, ButtonDensity::compactDensity()));
        layout->addWidget(manageFonts_);
        fields.push_back({kStations, QStringLiteral("Font"), row});
    } else {
        fields.push_back({kStations, QStringLiteral("Font"), font_});
    }

    // Shared by the label size and, further down, the subtitle size: typing 30 stores 24 and shows
    // 24.0.
    NumberField::Options size;
    size.min = 4.0;
    size.max = 24.0;
    size.decimals = 1;
    labelSize_ = new NumberField(c.stationLabelFontSize(), size, [&c](double v) { c.setStationLabelFontSize(v); }, this);
    fields.push_back({kStations, QStringLiteral("Label size"), labelSize_});
    subtitleScales_ = new Switch(c.stationLabelSubtitleScalesWithLabel(),
                                 [&c](bool v) { c.setStationLabelSubtitleScalesWithLabel(v); }, this);
    fields.push_back({kStations, QStringLiteral("Size subtitle by scale"), atCellStart(subtitleScales_)});
    subtitleScale_ = subtitleSize_ = nullptr;
    if (built_.subtitleScales) {
        NumberField::Options scale;
        scale.min = 0.1;
        scale.max = 2.0;
        scale.decimals = 0;
        scale.displayFactor = 100.0;
        scale.fill = std::pair{0.0, 100.0};
        scale.suffix = QStringLiteral("%");
        subtitleScale_ = new NumberField(c.stationLabelSubtitleFontScale(), scale,
                                         [&c](double v) { c.setStationLabelSubtitleFontScale(v); }, this);
        fields.push_back({kStations, QStringLiteral("Subtext scale"), subtitleScale_});
    } else {
        subtitleSize_ = new NumberField(c.stationLabelSubtitleFontSize(), size,
                                        [&c](double v) { c.setStationLabelSubtitleFontSize(v); }, this);
        fields.push_back({kStations, QStringLiteral("Subtitle size"), subtitleSize_});
    }

    // The glyphs panel keeps its selection while rows around it come and go.
    if (glyphs_) {
        // Taken out of the old list before that is replaced, since a Qt parent destroys its
        // children along with itself.
        glyphs_->hide();
        glyphs_->setParent(this);
    } else {
        glyphs_ = new CustomGlyphsPanel(mapData_, files_, this);
    }
    fields.push_back({kGlyphs, QString(), glyphs_, true, true});

    list_ = new PanelList(fields, false, this);
    frame_->setPage(list_);
    // The font select was made without a value; this gives it one.
    refresh();
}

void CanvasSettingsContent::refresh()
{
    const CanvasStateProvider& c = canvas_;
    if (showGrid_)
        showGrid_->setValue(c.showGrid());
    if (gridZ_)
        gridZ_->setValue(c.gridZLevel());
    if (showWatermark_)
        showWatermark_->setValue(c.showWatermark());
    if (unbounded_)
        unbounded_->setValue(c.canvasUnbounded());
    if (width_)
        width_->setValue(c.canvasWidth());
    if (height_)
        height_->setValue(c.canvasHeight());
    if (font_)
        font_->setValue(QVariant(QString::fromStdString(c.stationLabelFontFamily())));
    if (labelSize_)
        labelSize_->setValue(c.stationLabelFontSize());
    if (subtitleScales_)
        subtitleScales_->setValue(c.stationLabelSubtitleScalesWithLabel());
    if (subtitleScale_)
        subtitleScale_->setValue(c.stationLabelSubtitleFontScale());
    if (subtitleSize_)
        subtitleSize_->setValue(c.stationLabelSubtitleFontSize());
}

QWidget* CanvasSettingsContent::control(const QString& group, const QString& label) const
{
    PanelRow* row = list_ ? list_->row(group, label) : nullptr;
    return row ? row->child() : nullptr;
}

// Gives null for a row whose cell holds something else, such as Size, where both fields sit inside
// a DimensionRow.
NumberField* CanvasSettingsContent::numberField(const QString& group, const QString& label) const
{
    return qobject_cast<NumberField*>(control(group, label));
}

Switch* CanvasSettingsContent::switchOf(const QString& group, const QString& label) const
{
    QWidget* cell = control(group, label);
    // The row's child is the cell made by atCellStart(), so the switch is searched for among its
    // descendants.
    return cell ? cell->findChild<Switch*>() : nullptr;
}

PanelList* CanvasSettingsContent::list() const { return list_; }

Select* CanvasSettingsContent::fontSelect() const { return font_; }

CustomGlyphsPanel* CanvasSettingsContent::glyphsPanel() const { return glyphs_; }

QSize CanvasSettingsContent::sizeHint() const { return {frame_->sizeHint().width(), kHeight}; }

void CanvasSettingsContent::relayout() { frame_->setGeometry(rect()); }

} // namespace vel
