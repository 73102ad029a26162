/*
 * Joins a select and a pick button, two ways of choosing one object id that both end in the
 * config's onChanged. Whether a pick runs is not stored here but read from the selection provider,
 * whose notices only refresh the button's look. setConfig may replace the data at any time and
 * touches the select only when the id or its shown text has changed.
 */
#include "pages/professional/widgets/object_field.h"

#include "provider/selection_state.h"
#include "strale_ui/button.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/text_label.h"

#include <algorithm>

namespace vel {

namespace {

constexpr double kReferenceIconSize = 12.0;

// The reference icon before a text element.
class PrefixIconRow : public KitWidget {
public:
    explicit PrefixIconRow(QWidget* text) : icon_(new IconLabel("link", this)), text_(text)
    {
        icon_->setExplicitSize(kReferenceIconSize);
        text_->setParent(this);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

    QSize sizeHint() const override
    {
        const QSize icon = icon_->sizeHint();
        const QSize text = text_->sizeHint();
        return {icon.width() + gap() + text.width(), std::max(icon.height(), text.height())};
    }
    // Leaves the text no width of its own, so a narrow panel can squeeze it down to the icon.
    QSize minimumSizeHint() const override { return {icon_->sizeHint().width() + gap(), sizeHint().height()}; }

protected:
    void relayout() override
    {
        const QSize icon = icon_->sizeHint();
        icon_->setGeometry(0, (height() - icon.height()) / 2, icon.width(), icon.height());
        const int x = icon.width() + gap();
        const int h = std::min(height(), text_->sizeHint().height());
        text_->setGeometry(x, (height() - h) / 2, std::max(0, width() - x), h);
    }

private:
    int gap() const
    {
        const ThemeData* t = maybeTheme();
        return t ? static_cast<int>(t->density().spacing) : 4;
    }

    IconLabel* icon_;
    QWidget* text_;
};

} // namespace

QWidget* ObjectField::prefixIcon(QWidget* text)
{
    // Only a TextLabel can be shortened with an ellipsis; another widget is taken as it is.
    if (auto* label = qobject_cast<TextLabel*>(text))
        label->setElided(true);
    return new PrefixIconRow(text);
}

ObjectField::ObjectField(SelectionProvider& selection, Config config, QWidget* parent)
    : KitWidget(parent), selection_(selection), config_(std::move(config))
{
    // Both builders look at config_ when they are called, so a new config needs no new select.
    select_ = new Select(
        [this](const QVariant& v) {
            const std::string id = v.toString().toStdString();
            return prefixIcon(new TextLabel(config_.valueText ? config_.valueText(id) : v.toString()));
        },
        [this]() -> SelectPopup* { return config_.popup ? config_.popup() : nullptr; });
    select_->setVariant(SelectVariant::outline);
    select_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    select_->setOnChanged([this](std::optional<QVariant> v) {
        // Only a missing or invalid value is ignored. An empty string is a valid value and is
        // passed on, since it means that no object is referenced.
        if (v && v->isValid() && config_.onChanged) {
            // The callback may rebuild the row that holds this field.
            const auto onChanged = config_.onChanged;
            onChanged(v->toString().toStdString());
        }
    });
    shown_ = shownText();
    select_->setValue(QVariant(QString::fromStdString(config_.value)));
    pick_ = new IconButton(
        "pipette",
        [this] {
            // The button is a switch: a click during a pick of this target cancels it, whichever
            // field began it, and a click at any other time begins one.
            if (picking()) {
                selection_.cancelObjectPick();
                return;
            }
            selection_.beginObjectPick(config_.pickTarget, config_.onChanged);
        },
        IconButton::Options(ButtonVariance::secondary));
    group_ = new ButtonGroup({select_, pick_}, Qt::Horizontal, true, this);
    syncPickLook();
    selectionChanges_ = selection_.addListener([this] { syncPickLook(); });
}

ObjectField::~ObjectField() = default;

void ObjectField::setConfig(Config config)
{
    const bool valueChanged = config.value != config_.value;
    config_ = std::move(config);
    // The name shown may change with the document while the id stays.
    const QString shown = shownText();
    if (valueChanged || shown != shown_) {
        shown_ = shown;
        select_->setValue(QVariant(QString::fromStdString(config_.value)));
    }
    syncPickLook();
}

QString ObjectField::shownText() const
{
    return config_.valueText ? config_.valueText(config_.value) : QString::fromStdString(config_.value);
}

bool ObjectField::picking() const
{
    const std::optional<std::string>& target = selection_.objectPickTarget();
    return target && *target == config_.pickTarget;
}

void ObjectField::syncPickLook() { pick_->setVariance(picking() ? ButtonVariance::primary : ButtonVariance::secondary); }

QSize ObjectField::sizeHint() const { return group_->sizeHint(); }
// The width of the pick button alone, so the select gives way first when space is short.
QSize ObjectField::minimumSizeHint() const { return {pick_->sizeHint().width(), group_->sizeHint().height()}; }
void ObjectField::relayout() { group_->setGeometry(rect()); }

} // namespace vel
