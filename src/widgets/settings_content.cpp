/*
 * Builds the settings view: a framed pair of pages, Account and Appearance, with the Appearance
 * controls bound to the settings provider. A control's change goes to a provider setter, and the
 * listener registered on the provider runs refresh(), which writes the provider's values back into
 * the controls. The helpers at the top draw the select options, a chip beside a label, and carry
 * enum values through the selects as plain integers. Choosing a page stores its label first, then
 * rebuilds the frame's page list and the page itself from that label.
 */
#include "widgets/settings_content.h"

#include "provider/app_color_scheme.h"
#include "provider/settings_state.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/select.h"
#include "strale_ui/selection_controls.h"
#include "strale_ui/text_label.h"
#include "strale_ui/surface.h"
#include "widgets/account_settings_panel.h"
#include "widgets/panel_layout.h"
#include "widgets/settings_frame.h"

#include <QPainter>

#include <optional>

namespace vel {
namespace {

constexpr int kHeight = 300;
constexpr int kChip = 12;
constexpr int kChipGap = 6;
constexpr Argb kChipBorder = 0xFF888888u;
// "Follow editor" among the canvas schemes.
constexpr int kFollowEditor = -1;

// Raises the first character only and leaves the rest as it is, so "dark blue" would become "Dark
// blue". The bytes are read as Latin-1, and an empty name is returned empty because indexing its
// first character would be out of range.
QString capitalised(std::string_view name)
{
    QString text = QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

// A chip and a label, as wide as they are.
class OptionRow : public KitWidget {
public:
    OptionRow(const OptionChip& chip, const QString& label) : chip_(chip), label_(new TextLabel(label, this))
    {
        // The cross exists only for a chip that has a shape but no fill; otherwise cross_ stays
        // null, which relayout() tests.
        if (chip_.shape != OptionChip::Shape::none && !chip_.fill) {
            cross_ = new IconLabel("x", this);
            cross_->setExplicitSize(chip_.crossSize);
        }
    }
    QSize sizeHint() const override
    {
        const QSize text = label_->sizeHint();
        // With a 12-px chip and a 40-px label the width is 12 + 6 + 40 = 58. Without a shape both
        // chip terms are 0 and the label alone sets the size.
        return {chipSpace() + text.width(), std::max(chipSize(), text.height())};
    }

protected:
    void relayout() override
    {
        const int chip = chipSpace();
        const int h = label_->sizeHint().height();
        // The width is clamped at 0, since a row narrower than the chip and its gap would
        // otherwise give the label a negative width.
        label_->setGeometry(chip, (height() - h) / 2, std::max(0, width() - chip), h);
        if (cross_) {
            cross_->setExplicitColour(colour(ColourRole::mutedForeground));
            // chipRect() can start on a half pixel: a 12-px chip in a 25-px row has its top at
            // 6.5. toAlignedRect() rounds outwards to whole pixels, here 6 to 19, so the cross is
            // not cut short.
            cross_->setGeometry(chipRect().toAlignedRect());
        }
    }
    void paintEvent(QPaintEvent*) override
    {
        if (chip_.shape == OptionChip::Shape::none)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor::fromRgba(scaleAlpha(kChipBorder, 0.35)));
        pen.setWidthF(1.0);
        p.setPen(pen);
        // A chip without a fill is painted in the theme's border colour, beneath the cross.
        p.setBrush(QColor::fromRgba(chip_.fill.value_or(colour(ColourRole::border))));
        // The pen is 1 px wide and centred on the outline, so the half-pixel inset keeps the whole
        // stroke inside the chip: for 12 px the outline runs from 0.5 to 11.5 and the ink from 0
        // to 12.
        const QRectF r = chipRect().adjusted(0.5, 0.5, -0.5, -0.5);
        if (chip_.shape == OptionChip::Shape::square)
            p.drawRoundedRect(r, 2.0, 2.0);
        else
            p.drawEllipse(r);
    }

private:
    int chipSize() const { return chip_.shape == OptionChip::Shape::none ? 0 : chip_.size; }
    int chipSpace() const { return chip_.shape == OptionChip::Shape::none ? 0 : chip_.size + kChipGap; }
    QRectF chipRect() const { return {0.0, (height() - chip_.size) / 2.0, double(chip_.size), double(chip_.size)}; }

    OptionChip chip_;
    TextLabel* label_;
    IconLabel* cross_ = nullptr;
};

QWidget* canvasSchemeOption(int value)
{
    // This test has to come before schemeOption(), which casts its argument to a colour scheme; -1
    // is not a scheme.
    if (value == kFollowEditor)
        return chipOption({}, QStringLiteral("Follow editor"));
    return schemeOption(value);
}

template <class E, std::size_t N>
std::vector<int> ordinals(const std::array<E, N>& values)
{
    std::vector<int> out;
    for (E e : values)
        out.push_back(static_cast<int>(e));
    return out;
}

} // namespace

// Makes an outlined select over integer values. The first callback builds the widget for a single
// value, the second the popup with a row for each entry of values, in the given order. Both hold
// their own copies of values and option, so the caller's may go out of scope. Rows are passed as
// factories, and a row's widget is made only when its factory is called.
Select* optionSelect(std::vector<int> values, std::function<QWidget*(int)> option, std::function<void(int)> onChosen,
                     QWidget* parent)
{
    auto* select = new Select([option](const QVariant& v) { return option(v.toInt()); }, [values, option] {
        std::vector<std::function<QWidget*()>> rows;
        for (int value : values)
            rows.emplace_back([value, option] { return new SelectItemButton(QVariant(value), option(value)); });
        return new SelectPopup(std::make_shared<const SelectItemList>(std::move(rows)));
    }, parent);
    select->setVariant(SelectVariant::outline);
    select->setOnChanged([onChosen = std::move(onChosen)](std::optional<QVariant> v) {
        // An empty choice is ignored.
        if (v && v->isValid())
            onChosen(v->toInt());
    });
    return select;
}

QWidget* chipOption(const OptionChip& chip, const QString& label) { return new OptionRow(chip, label); }

QString appColorSchemeLabel(AppColorScheme scheme) { return capitalised(appColorSchemeName(scheme)); }
QString appAccentColorLabel(AppAccentColor accent) { return capitalised(appAccentColorName(accent)); }

QWidget* densityOption(int mode)
{
    // Every mode above compact reads "Normal", not just the normal one.
    return chipOption({}, mode > static_cast<int>(DensityMode::compact) ? QStringLiteral("Normal")
                                                                        : QStringLiteral("Compact"));
}

QWidget* schemeOption(int scheme)
{
    const auto family = static_cast<AppColorScheme>(scheme);
    // The chip is the family's dark swatch, whichever mode is on.
    return chipOption({OptionChip::Shape::square, kChip, swatchFor(family, false)}, appColorSchemeLabel(family));
}

QWidget* accentOption(int accent)
{
    const auto value = static_cast<AppAccentColor>(accent);
    return chipOption({OptionChip::Shape::circle, kChip, accentColour(value)}, appAccentColorLabel(value));
}

SettingsContent::SettingsContent(SettingsProvider& settings, AuthProvider& auth, QWidget* parent)
    : KitWidget(parent), settings_(settings), auth_(auth), frame_(new SettingsFrame({kHeight, 10.0, 0.0, true}, this))
{
    // Both calls read selectedPage_, so the frame's list and the page shown agree from the start.
    setPages();
    buildPage();
    settingsChanges_ = settings_.addListener([this] { refresh(); });
}

void SettingsContent::setPages()
{
    frame_->setPages({{QStringLiteral("Account"), "user"}, {QStringLiteral("Appearance"), "palette"}}, selectedPage_,
                     [this](const QString& label) {
                         // The label is stored before the two calls because both read it:
                         // setPages() to mark the selection, buildPage() to pick the page.
                         selectedPage_ = label;
                         setPages();
                         buildPage();
                     });
}

// Makes a new page on each call and hands it to the frame. Any label other than "Account" leads to
// the Appearance page.
void SettingsContent::buildPage()
{
    if (selectedPage_ == QLatin1String("Account")) {
        // The card follows the sign-in state by itself.
        account_ = new AccountSettingsOverview(auth_, this);
        frame_->setPage(account_);
        return;
    }
    // The setters below capture s by reference. It names the provider itself, not a local copy, so
    // they stay valid after this function returns, for as long as the provider lives.
    SettingsProvider& s = settings_;
    // Controls are made inside the view, so they have its theme from the start.
    editorScheme_ = optionSelect(ordinals(kAppColorSchemes), schemeOption,
                              [&s](int v) { s.setScheme(static_cast<AppColorScheme>(v)); }, this);
    accent_ = optionSelect(ordinals(kAppAccentColors), accentOption,
                        [&s](int v) { s.setAccent(static_cast<AppAccentColor>(v)); }, this);
    darkMode_ = new Switch(s.darkMode(), [&s](bool v) { s.setDarkMode(v); }, this);
    density_ = optionSelect({static_cast<int>(DensityMode::compact), static_cast<int>(DensityMode::normal)},
                         densityOption, [&s](int v) { s.setDensity(static_cast<DensityMode>(v)); }, this);
    std::vector<int> canvasSchemes{kFollowEditor};
    for (int v : ordinals(kAppColorSchemes))
        canvasSchemes.push_back(v);
    canvasScheme_ = optionSelect(canvasSchemes, canvasSchemeOption, [&s](int v) {
        // The provider keeps "follow the editor" as an empty optional, while the select needs an
        // integer, so -1 becomes nullopt here and refresh() turns it back.
        s.setCanvasScheme(v == kFollowEditor ? std::nullopt : std::optional(static_cast<AppColorScheme>(v)));
    }, this);
    canvasDarkMode_ = new Switch(s.canvasDarkMode(), [&s](bool v) { s.setCanvasDarkMode(v); }, this);
    list_ = new PanelList({{QStringLiteral("Editor"), QStringLiteral("Colour scheme"), editorScheme_},
                           {QStringLiteral("Editor"), QStringLiteral("Accent"), accent_},
                           {QStringLiteral("Editor"), QStringLiteral("Dark mode"), atCellStart(darkMode_)},
                           {QStringLiteral("Interface"), QStringLiteral("Density"), density_},
                           {QStringLiteral("Canvas"), QStringLiteral("Colour scheme"), canvasScheme_},
                           {QStringLiteral("Canvas"), QStringLiteral("Dark mode"), atCellStart(canvasDarkMode_)}},
                          false, this);
    frame_->setPage(list_);
    // The selects are created without a value, so this call gives them their first one; the
    // switches already got theirs when constructed.
    refresh();
}

// Copies the provider's state into the controls. Each pointer is tested because the listener also
// fires while the Account page is showing, when the Appearance controls may not exist.
void SettingsContent::refresh()
{
    const SettingsProvider& s = settings_;
    if (editorScheme_)
        editorScheme_->setValue(QVariant(static_cast<int>(s.scheme())));
    if (accent_)
        accent_->setValue(QVariant(static_cast<int>(s.accent())));
    if (darkMode_)
        darkMode_->setValue(s.darkMode());
    if (density_)
        density_->setValue(QVariant(static_cast<int>(s.density())));
    if (canvasScheme_)
        canvasScheme_->setValue(QVariant(s.canvasScheme() ? static_cast<int>(*s.canvasScheme()) : kFollowEditor));
    if (canvasDarkMode_)
        canvasDarkMode_->setValue(s.canvasDarkMode());
}

PanelList* SettingsContent::list() const { return list_; }
AccountSettingsOverview* SettingsContent::account() const { return account_; }
Select* SettingsContent::editorScheme() const { return editorScheme_; }
Select* SettingsContent::accent() const { return accent_; }
Switch* SettingsContent::darkMode() const { return darkMode_; }
Select* SettingsContent::density() const { return density_; }
Select* SettingsContent::canvasScheme() const { return canvasScheme_; }
Switch* SettingsContent::canvasDarkMode() const { return canvasDarkMode_; }

// The width follows the frame, while the height is fixed at the same 300 px the frame was given.
QSize SettingsContent::sizeHint() const { return {frame_->sizeHint().width(), kHeight}; }

void SettingsContent::relayout() { frame_->setGeometry(rect()); }

} // namespace vel
