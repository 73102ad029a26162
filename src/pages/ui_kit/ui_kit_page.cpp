/*
 * Builds a scrolling gallery of the kit's controls in titled sections, with a chooser that changes
 * the density of the buttons, selects and menu bar while the page is open. UiKitPage supplies the
 * heading, the way back and the scroll area around UiKitBody, which makes the demos in its
 * constructor. Helpers record what they make: section() keeps titles and controls for lookup by
 * label, while densityButton() and textSelect() keep the widgets that restyle() goes through
 * later. A control made without those two helpers does not follow the chooser, apart from the menu
 * bar, which is rebuilt. Demos with a value store it in the body and hand it back to the control.
 */
#include "pages/ui_kit/ui_kit_page.h"

#include "strale_ui/strale_app.h"
#include "strale_ui/color_input.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/menu.h"
#include "strale_ui/navigation.h"
#include "strale_ui/overlay.h"
#include "strale_ui/paragraph_label.h"
#include "strale_ui/select.h"
#include "strale_ui/selection_controls.h"
#include "strale_ui/surface.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/typography.h"
#include "strale_ui/theme/strale_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vel {
namespace {

constexpr int kPagePadding = 32;
constexpr int kMaxContentWidth = 860;
// Used both between the items of a run and between the runs.
constexpr int kDemoSpacing = 20;
constexpr int kFieldWidth = 160;
constexpr int kDialogTextWidth = 280;
const char* const kDialogIcon = "app-window";

// Gives the demo buttons an action that does nothing; the one labelled as disabled gets an empty
// function instead.
void noop() {}

// Without a weight the style's own field stays unset. The label has no parent yet: the layout or
// control it is given to takes it over.
TextLabel* text(const QString& value, double size, std::optional<int> weight = std::nullopt, bool muted = false)
{
    auto* label = new TextLabel(value);
    TextStyle style;
    style.size = size;
    style.weight = weight;
    label->setStyle(style);
    if (muted)
        label->addExtension(TextExtension::muted);
    return label;
}

IconLabel* icon(const char* name, std::optional<double> size = std::nullopt)
{
    auto* glyph = new IconLabel(name);
    glyph->setExplicitSize(size);
    return glyph;
}

// A line in the scheme's border colour, read at every paint so that a new theme shows at once.
class BorderLine : public QWidget {
public:
    BorderLine() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Outside a theme there is no colour to read and the line stays unpainted.
        if (const ThemeData* theme = StraleTheme::maybeOf(this))
            QPainter(this).fillRect(rect(), toQColor(theme->colourScheme()[ColourRole::border]));
    }
};

// An icon in the scheme's muted text colour.
class MutedIcon : public IconLabel {
public:
    explicit MutedIcon(const char* name) : IconLabel(name) {}

protected:
    bool event(QEvent* event) override
    {
        // Polish sets the colour before the icon is first shown, and the theme's change event sets
        // it again later. It is set before the base class handles the event, so that handling
        // already finds the new colour. Without a theme the icon keeps the colour it had.
        if (event->type() == QEvent::Polish || event->type() == StraleTheme::inheritedChangeEventType())
            if (const ThemeData* theme = StraleTheme::maybeOf(this))
                setExplicitColour(theme->colourScheme()[ColourRole::mutedForeground]);
        return IconLabel::event(event);
    }
};

// Children in runs left to right, wrapping when a run is full; the items of a run share its bottom edge.
class WrapRow : public QWidget {
public:
    // Becomes the parent of the items, which must not be null. No layout object is installed:
    // arrange() does the measuring and the placing.
    explicit WrapRow(std::vector<QWidget*> items) : items_(std::move(items))
    {
        for (QWidget* item : items_)
            item->setParent(this);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    // Only measures; no item is moved, so a layout may ask for as many widths as it likes.
    int heightForWidth(int width) const override { return arrange(width, false); }
    QSize sizeHint() const override
    {
        // The preferred width is that of the widest single item, so the row can be made narrow.
        // The height is taken at the present width when that is greater: with a widest item of 160
        // in a row 796 wide, it is the height at 796.
        int widest = 0;
        for (QWidget* item : items_)
            widest = std::max(widest, item->sizeHint().width());
        const int width = std::max(widest, this->width());
        return {widest, arrange(width, false)};
    }
    // Lets the row shrink below its widest item; the height is held by the minimum that place()
    // sets.
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    bool event(QEvent* event) override
    {
        // Arrives when an item's size hint changes, for instance after a new density. With no
        // layout object to react, the row tells its parent's layout and places the items itself.
        if (event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            place();
        }
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    // Places the runs; the height they take is the least the row accepts, so that every layout above
    // gives it that much however it asks for heights.
    void place()
    {
        // The minimum is touched only when the height differs, so the resize this can cause
        // settles instead of going round again.
        const int height = arrange(width(), true);
        if (minimumHeight() != height)
            setMinimumHeight(height);
    }

    // Fills one run after another and returns the total height. With three items of 160 × 50 and a
    // width of 500, the second ends at 180 + 160 = 340 and fits, the third would end at 520 and
    // wraps, and the result is 50 + 20 + 50 = 120. Measuring and placing share this code so that
    // they cannot disagree.
    int arrange(int width, bool apply) const
    {
        int y = 0;
        std::size_t start = 0;
        while (start < items_.size()) {
            // One run: as many items as fit (at least one).
            int x = 0;
            int height = 0;
            std::size_t end = start;
            while (end < items_.size()) {
                const QSize size = items_[end]->sizeHint();
                // The first item of a run is taken even when it is wider than the row; otherwise
                // the run would stay empty and the outer loop would never advance. The gap after
                // the last item is not counted against the width.
                if (end > start && x + size.width() > width)
                    break;
                x += size.width() + kDemoSpacing;
                height = std::max(height, size.height());
                ++end;
            }
            // Placing needs a second pass, as the run's height is known only once all its items
            // are measured. An item 30 high in a run of 50 goes 20 px lower.
            if (apply) {
                int left = 0;
                for (std::size_t i = start; i < end; ++i) {
                    const QSize size = items_[i]->sizeHint();
                    items_[i]->setGeometry(left, y + height - size.height(), size.width(), size.height());
                    left += size.width() + kDemoSpacing;
                }
            }
            y += height;
            start = end;
            // The gap goes between runs only, so the last one adds none, and a row without items
            // has height 0.
            if (start < items_.size())
                y += kDemoSpacing;
        }
        return y;
    }

    std::vector<QWidget*> items_;
};

// A control over its label.
QWidget* demoOf(const QString& label, QWidget* control)
{
    auto* demo = new QWidget;
    auto* column = new QVBoxLayout(demo);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // The left alignment keeps the control at its own width instead of stretching it to that of a
    // longer label.
    column->addWidget(control, 0, Qt::AlignLeft);
    column->addWidget(text(label, 10, std::nullopt, true), 0, Qt::AlignLeft);
    return demo;
}

TextField* field(const QString& value)
{
    auto* f = new TextField(value);
    f->setFixedWidth(kFieldWidth);
    f->setVariant(TextFieldVariant::outline);
    return f;
}

} // namespace

// The sections appear in the order in which they are added here. The button and select helpers
// read the current density while they build, so that member must hold its starting value before
// this body runs.
UiKitBody::UiKitBody(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The density chooser.
    auto* densityRow = new QHBoxLayout;
    densityRow->setSpacing(12);
    densityRow->addWidget(text(QStringLiteral("Button density"), 12, std::nullopt, true));
    // Made by textSelect(), so the chooser is itself among the selects that change density.
    Select* density = textSelect(std::nullopt, {{"compact", "compact"}, {"normal", "normal"}});
    density->setValue(QVariant(buttonDensity_));
    density->setOnChanged([this, density](std::optional<QVariant> value) {
        // An empty choice is ignored, which leaves the last density both shown and in force.
        if (!value || value->toString().isEmpty())
            return;
        // The plain pointer is enough here, because the select holds this callback itself.
        density->setValue(*value);
        setButtonDensity(value->toString());
    });
    // The chooser lies outside the sections, so it is registered by hand for demo() to find it.
    demos_.emplace_back(QStringLiteral("Button density"), density);
    densityRow->addWidget(density);
    densityRow->addStretch(1);
    column->addLayout(densityRow);
    column->addSpacing(20);

    // Makes a button in the given variance; the density is filled in by densityButton(), which
    // also records the button for later changes.
    const auto button = [this](ButtonVariance variance, const QString& label, std::function<void()> onPressed) {
        return densityButton(new Button(label, ButtonStyle(variance), std::move(onPressed)));
    };
    // Built ahead of the list because it needs an icon as well.
    Button* withIcon = button(ButtonVariance::outline, QStringLiteral("Add"), noop);
    withIcon->setLeading(icon("plus"));
    column->addWidget(section(QStringLiteral("Buttons"),
                              {{"primary", button(ButtonVariance::primary, "Button", noop)},
                               {"secondary", button(ButtonVariance::secondary, "Button", noop)},
                               {"outline", button(ButtonVariance::outline, "Button", noop)},
                               {"ghost", button(ButtonVariance::ghost, "Button", noop)},
                               {"destructive", button(ButtonVariance::destructive, "Button", noop)},
                               {"outline, disabled", button(ButtonVariance::outline, "Button", {})},
                               {"outline, with icon", withIcon}}));

    // The density goes in at construction, and densityButton() then sets it again and records the
    // button, so that the chooser reaches icon buttons too.
    const auto iconButton = [this](ButtonVariance variance, const char* glyph) {
        return densityButton(new IconButton(glyph, noop, IconButton::Options(variance, 1.0, buttonDensity())));
    };
    column->addWidget(section(QStringLiteral("Icon buttons"),
                              {{"primary", iconButton(ButtonVariance::primary, "plus")},
                               {"secondary", iconButton(ButtonVariance::secondary, "plus")},
                               {"outline", iconButton(ButtonVariance::outline, "plus")},
                               {"ghost", iconButton(ButtonVariance::ghost, "plus")},
                               {"destructive", iconButton(ButtonVariance::destructive, "minus")}}));

    // The controlled demos keep their value in the body and show it again.
    const auto toggleRef = std::make_shared<QPointer<Toggle>>();
    // The callback is passed to the constructor, before there is a pointer to capture. It
    // therefore shares a guarded pointer that is filled right after; until then, and once the
    // toggle is gone, the test for null skips the update.
    auto* toggle = new Toggle(new TextLabel(QStringLiteral("Toggle")), toggleOn_, [this, toggleRef](bool on) {
        toggleOn_ = on;
        if (*toggleRef)
            (*toggleRef)->setValue(on);
    }, ButtonStyle(ButtonVariance::ghost));
    *toggleRef = toggle;
    // The grouped buttons are recorded one by one, so the group needs no density handling of its
    // own.
    column->addWidget(section(QStringLiteral("Toggle & button group"),
                              {{"toggle", toggle},
                               {"button group",
                                new ButtonGroup({densityButton(new OutlineButton(QStringLiteral("Left"), noop)),
                                                 densityButton(new OutlineButton(QStringLiteral("Mid"), noop)),
                                                 densityButton(new OutlineButton(QStringLiteral("Right"), noop))})}}));

    TextField* plain = field({});
    plain->setPlaceholder(QStringLiteral("Placeholder"));
    TextField* search = field({});
    search->setPlaceholder(QStringLiteral("Search"));
    // The feature is given a function that makes the icon, not a finished icon.
    search->setFeatures({InputFeature::leading([] { return new MutedIcon("search"); })});
    TextField* clearable = field(QStringLiteral("Clear me"));
    clearable->setFeatures({InputFeature::clear()});
    TextField* stepper = field(QStringLiteral("0"));
    stepper->setFeatures(InputFeature::steppers());
    TextField* spinner = field(QStringLiteral("0"));
    spinner->setFeatures({InputFeature::spinner()});
    TextField* scrub = field(QStringLiteral("12.0"));
    scrub->setTextAlign(Qt::AlignHCenter);
    scrub->setFeatures({std::make_shared<ScrubFeature>(0.1, 1, nullptr, nullptr, nullptr, Qt::AlignHCenter)});
    TextField* disabled = field(QStringLiteral("Disabled"));
    disabled->setFieldEnabled(false);
    TextField* readOnly = field(QStringLiteral("Read only"));
    readOnly->setReadOnly(true);
    column->addWidget(section(QStringLiteral("Text fields"), {{"default", plain},
                                                              {"leading icon (search)", search},
                                                              {"clearable", clearable},
                                                              {"stepper", stepper},
                                                              {"spinner", spinner},
                                                              {"drag-to-scrub", scrub},
                                                              {"disabled", disabled},
                                                              {"read-only", readOnly}}));

    // Made with an empty callback first, so the real one can capture a guarded pointer to the
    // finished checkbox. The switch below does the same.
    auto* tristate = new Checkbox(checkboxState_, {}, true);
    tristate->setOnChanged([this, ref = QPointer<Checkbox>(tristate)](CheckboxState state) {
        // The body's copy is updated first, then the control is told to show it.
        checkboxState_ = state;
        if (ref)
            ref->setState(state);
    });
    auto* switchOn = new Switch(switchOn_, {});
    switchOn->setOnChanged([this, ref = QPointer<Switch>(switchOn)](bool on) {
        switchOn_ = on;
        if (ref)
            ref->setValue(on);
    });
    // The two extra checkboxes have callbacks that drop the new state, so the body stores nothing
    // for them.
    column->addWidget(section(QStringLiteral("Checkbox & switch"),
                              {{"checkbox (tristate)", tristate},
                               {"checkbox, unchecked", new Checkbox(CheckboxState::unchecked, [](CheckboxState) {})},
                               {"checkbox, indeterminate",
                                new Checkbox(CheckboxState::indeterminate, [](CheckboxState) {}, true)},
                               {"switch", switchOn}}));

    // Each pair is the stored value and the label for the list: choosing Two stores "two".
    const std::vector<std::pair<QString, QString>> numbers{{"one", "One"}, {"two", "Two"}, {"three", "Three"}};
    Select* first = textSelect(QStringLiteral("Choose one"), numbers);
    Select* second = textSelect(QStringLiteral("Choose one"), numbers);
    second->setVariant(SelectVariant::secondary);
    // The stored values go in before the handlers are attached, so setting them cannot run a
    // handler.
    first->setValue(selectValue_);
    second->setValue(secondarySelectValue_);
    first->setOnChanged([this, ref = QPointer<Select>(first)](std::optional<QVariant> value) {
        // No value is a valid state too: it is stored and passed back just like a choice.
        selectValue_ = value;
        if (ref)
            ref->setValue(value);
    });
    second->setOnChanged([this, ref = QPointer<Select>(second)](std::optional<QVariant> value) {
        secondarySelectValue_ = value;
        if (ref)
            ref->setValue(value);
    });
    column->addWidget(section(QStringLiteral("Select"), {{"select", first}, {"select secondary", second}}));

    // The holder stays in its section for good while the bar inside it is exchanged, so demo() can
    // keep returning the same widget.
    menuHolder_ = new QWidget;
    auto* menuLayout = new QHBoxLayout(menuHolder_);
    menuLayout->setContentsMargins(0, 0, 0, 0);
    menubar_ = buildMenubar();
    menuLayout->addWidget(menubar_);
    column->addWidget(section(QStringLiteral("Menu"), {{"menu button", menuHolder_}}));

    Button* open = densityButton(new Button(QStringLiteral("Open dialog"), ButtonStyle(ButtonVariance::outline),
                                            [this] { showDemoDialog(); }));
    open->setLeading(icon(kDialogIcon));
    column->addWidget(section(QStringLiteral("Dialogs"), {{"alert dialog", open}}));

    auto* card = new Card(text(QStringLiteral("Card content"), 12));
    card->setFixedWidth(kFieldWidth);
    auto* surface = new SurfaceCard(text(QStringLiteral("Surface card"), 12));
    surface->setFixedWidth(kFieldWidth);
    auto* outlined = new OutlinedContainer(text(QStringLiteral("Outlined"), 12));
    outlined->setPadding(EdgeInsets{12, 12, 12, 12});
    outlined->setClipBehavior(ClipBehavior::antiAlias);
    auto* iconTile = new IconContainer("box");
    iconTile->icon()->setExplicitSize(14);
    auto* basic = new Basic(icon("layers", 16), new TextLabel(QStringLiteral("Title")),
                            new TextLabel(QStringLiteral("Subtitle")));
    basic->setFixedWidth(200);
    column->addWidget(section(QStringLiteral("Surfaces"),
                              {{"card", card},
                               {"surface card", surface},
                               {"outlined container", outlined},
                               {"icon container", iconTile},
                               {"basic", basic},
                               {"label", new Label(icon("tag", 14), new TextLabel(QStringLiteral("Label")))}}));

    // Every colour reported while editing is kept; the end of an edit reports nothing new.
    const auto colourRef = std::make_shared<QPointer<ColorInput>>();
    // Uses the same shared guarded pointer as the toggle, since this callback too is passed to the
    // constructor.
    auto* colour = new ColorInput(colour_, {}, [this, colourRef](const ColorDerivative& value) {
        colour_ = value;
        if (*colourRef)
            (*colourRef)->setValue(value);
    });
    *colourRef = colour;
    column->addWidget(section(QStringLiteral("Color input"), {{"color input", colour}}));
    // Takes up spare height, so the sections stay together at the top.
    column->addStretch(1);
}

} // namespace vel

namespace vel {

ButtonDensity UiKitBody::buttonDensity() const
{
    // Any key but "normal" counts as compact; setButtonDensity() lets no third key in.
    return buttonDensity_ == QLatin1String("normal") ? ButtonDensity::normalDensity() : ButtonDensity::compactDensity();
}

void UiKitBody::setButtonDensity(const QString& key)
{
    // Unknown keys leave everything as it is. A key already in force stops below, which saves
    // restyling each control and rebuilding the menu bar.
    if (key != QLatin1String("compact") && key != QLatin1String("normal"))
        return;
    if (key == buttonDensity_)
        return;
    // Stored before restyle(), which reads the density back from this member.
    buttonDensity_ = key;
    restyle();
}

void UiKitBody::restyle()
{
    const ButtonDensity density = buttonDensity();
    // The entries are guarded pointers and are not removed when a button is destroyed, so a null
    // one is passed over.
    for (const QPointer<Button>& button : buttons_) {
        if (!button)
            continue;
        // The style is copied and only its density replaced, so each button keeps its variance and
        // scale.
        ButtonStyle style = button->style();
        style.density = density;
        button->setStyle(style);
    }
    for (const QPointer<Select>& select : selects_)
        if (select)
            select->setDensity(density);
    // The bar takes its density when made.
    if (menuHolder_) {
        Menubar* fresh = buildMenubar();
        menuHolder_->layout()->replaceWidget(menubar_, fresh);
        delete menubar_;
        menubar_ = fresh;
        for (auto& [label, widget] : demos_)
            if (label == QLatin1String("menu button"))
                widget = menuHolder_;
    }
}

// Sets the density and a scale of 1, records the button and returns the same pointer, so a call
// can wrap the construction in place. Subclasses such as IconButton pass through as Button. The
// record does not own the button; its parent does.
Button* UiKitBody::densityButton(Button* button)
{
    ButtonStyle style = button->style();
    style.density = buttonDensity();
    style.scale = 1.0;
    button->setStyle(style);
    buttons_.emplace_back(button);
    return button;
}

// The first function shows a value as its own text, the second builds the popup from the entries,
// where each value has a separate label. The entries are captured by copy because the popup is
// built after this call has returned.
Select* UiKitBody::textSelect(std::optional<QString> placeholder, std::vector<std::pair<QString, QString>> entries)
{
    auto* select = new Select([](const QVariant& value) { return new TextLabel(value.toString()); },
                              [entries] {
                                  // A new item list is made at each call, as it is moved into the
                                  // popup.
                                  std::vector<std::pair<QVariant, QString>> items;
                                  for (const auto& [value, label] : entries)
                                      items.emplace_back(QVariant(value), label);
                                  return new SelectPopup(SelectItemList::of(std::move(items)));
                              });
    select->setFixedWidth(kFieldWidth);
    select->setVariant(SelectVariant::outline);
    // Without a placeholder the setter is not called at all; the density chooser does this, as it
    // always has a value.
    if (placeholder)
        select->setPlaceholder(*placeholder);
    select->setDensity(buttonDensity());
    selects_.emplace_back(select);
    return select;
}

// Returns a bar without a parent, which the caller has to place. The density enters only as the
// constructor's compact flag, which is why a change of density needs a new bar.
Menubar* UiKitBody::buildMenubar()
{
    MenuButton menu;
    menu.label = QStringLiteral("Menu");
    menu.subMenu = {MenuButton{QStringLiteral("Action one"), {}, [](QWidget*) {}},
                    MenuButton{QStringLiteral("Action two"), {}, [](QWidget*) {}}, MenuDivider{},
                    MenuCheckbox{true, [](QWidget*, bool) {}, QStringLiteral("Checkbox item")}};
    return new Menubar({menu}, false, buttonDensity().compact);
}

// Returns the finished box for the caller to add, and records the title and each control on the
// way. Calling it in page order keeps sectionTitles() in that order.
QWidget* UiKitBody::section(const QString& title, std::vector<std::pair<QString, QWidget*>> demos)
{
    sections_ << title;
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(text(title, 13, 600));
    column->addSpacing(8);
    column->addWidget(new BorderLine);
    column->addSpacing(16);
    std::vector<QWidget*> items;
    for (auto& [label, control] : demos) {
        // The control itself is recorded, not the wrapper with its label, so demo() returns
        // something that can be used directly.
        demos_.emplace_back(label, control);
        items.push_back(demoOf(label, control));
    }
    column->addWidget(new WrapRow(std::move(items)));
    column->addSpacing(32);
    return box;
}

// Searches in the order of registration, and the first match wins. Labels such as "primary" occur
// among both the buttons and the icon buttons; the lookup gives the one from the buttons section.
// An unknown label gives null.
QWidget* UiKitBody::demo(const QString& label) const
{
    for (const auto& [name, widget] : demos_)
        if (name == label)
            return widget;
    return nullptr;
}

QStringList UiKitBody::sectionTitles() const { return sections_; }

// A change of density replaces the bar and deletes the old one, so this pointer should be fetched
// again after it and not kept.
Menubar* UiKitBody::menubar() const { return menubar_; }

void UiKitBody::showDemoDialog()
{
    // Copied into the builder, so a dialog keeps the density it was opened with.
    const ButtonDensity density = buttonDensity();
    showDialog(this, [density](DialogRoute& route) -> QWidget* {
        // Both buttons close the dialog through this pointer, so their callbacks rely on the route
        // being alive when they run.
        DialogRoute* r = &route;
        auto* cancel = new Button(QStringLiteral("Cancel"), ButtonStyle(ButtonVariance::outline, 1.0, density),
                                  [r] { r->close(); });
        auto* proceed = new Button(QStringLiteral("Continue"), ButtonStyle(ButtonVariance::primary, 1.0, density),
                                   [r] { r->close(); });
        auto* content = new ParagraphLabel(
            QStringLiteral("A compact modal surface for confirmations, warnings, and short focused workflows."),
            kDialogTextWidth);
        return new AlertDialog(content, QStringLiteral("Dialog"), {cancel, proceed}, kDialogIcon);
    });
}

// The nesting from inside out is content, padded frame, scroll area and scaffold. An empty back
// function is accepted; the button then does nothing.
UiKitPage::UiKitPage(std::function<void()> back, QWidget* parent) : QWidget(parent), backAction_(std::move(back))
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(text(QStringLiteral("UI Kit"), 22, 600));
    titles->addWidget(text(
        QStringLiteral("Every vel_ui component in one place - the standard look, not a per-widget one-off."), 12,
        std::nullopt, true));
    // The titles take the spare width, which pushes the back button to the right edge.
    header->addLayout(titles, 1);
    back_ = new OutlineButton(QStringLiteral("Back to program"), [this] { returnToProgram(); }, icon("arrow-left"));
    header->addWidget(back_, 0, Qt::AlignTop);
    column->addLayout(header);
    column->addSpacing(28);
    body_ = new UiKitBody;
    column->addWidget(body_);
    column->addStretch(1);

    // At most 860 wide, centred, 32 px of padding around.
    auto* frame = new QWidget;
    auto* centred = new QHBoxLayout(frame);
    centred->setContentsMargins(kPagePadding, kPagePadding, kPagePadding, kPagePadding);
    // A layout centres a widget that may not grow to fill its cell. With 1000 px available, the
    // padding leaves 936, the content takes 860 and 38 px stay free on each side.
    content->setMaximumWidth(kMaxContentWidth);
    centred->addWidget(content);

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The frame follows the viewport's width, so the rows wrap again when the window changes. They
    // have to, since the horizontal scroll bar is switched off.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(frame);
    // The scaffold's background shows through (the area fills both with the platform's colour).
    scroll->viewport()->setAutoFillBackground(false);
    // Must come after setWidget(), which turns this property on for the widget it receives.
    frame->setAutoFillBackground(false);
    scaffold_ = new Scaffold(scroll);
    scaffold_->setParent(this);
}

void UiKitPage::resizeEvent(QResizeEvent*)
{
    // The scaffold is a plain child without a layout, so the page hands it the full area at each
    // resize.
    scaffold_->setGeometry(rect());
}

void UiKitPage::returnToProgram()
{
    if (backAction_)
        backAction_();
}

} // namespace vel
