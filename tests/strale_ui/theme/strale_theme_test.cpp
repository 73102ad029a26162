/*
 * Checks how theme data reaches widgets and how labels turn it into sizes, weights and colours. A
 * widget finds its data by walking up to the nearest StraleTheme, and replacing the data sends an
 * event to the widgets that depend on it. Text and icon labels combine the theme's default with
 * styles merged in by a widget above them, their extensions and their own settings, and the tables
 * below fix which of these wins. A few tests grab the painted image to confirm that the resolved
 * colours are really drawn.
 */
#include "strale_ui/kit_test_support.h"

#include "core/debug_log.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/strale_theme.h"
#include "strale_ui/theme/support.h"
#include "strale_ui/theme/typography.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace vel {
namespace {

using test::makeTheme;

// Counts the theme events it is sent.
class Probe : public QWidget {
public:
    using QWidget::QWidget;
    int themeEvents = 0;

protected:
    bool event(QEvent* event) override
    {
        // The event is counted and then passed on, so the widget still handles it as usual.
        if (event->type() == StraleTheme::changeEventType())
            ++themeEvents;
        return QWidget::event(event);
    }
};

// The search starts at the widget itself, so a theme finds its own data. Pointers are compared,
// not contents. With no theme above, maybeOf returns null while of throws, so code that may run
// outside a theme needs the former.
TEST(StraleTheme, OfFindsTheNearestThemeAboveAWidget)
{
    const auto outer = makeTheme(AppColorScheme::zinc);
    const auto inner = makeTheme(AppColorScheme::teal);
    StraleTheme root(outer);
    auto* plain = new QWidget(&root);
    auto* deep = new QWidget(plain);
    auto* nested = new StraleTheme(inner, plain);
    auto* underNested = new QWidget(nested);
    QWidget orphan;

    struct Case {
        const char* name;
        const QWidget* widget;
        const ThemeData* expected;
    };
    for (const Case& c : {Case{"theme itself", &root, outer.get()}, Case{"child", plain, outer.get()},
                          Case{"grandchild", deep, outer.get()}, Case{"below a nested theme", underNested, inner.get()},
                          Case{"no theme above", &orphan, nullptr}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StraleTheme::maybeOf(c.widget), c.expected);
        if (c.expected)
            EXPECT_EQ(&StraleTheme::of(c.widget), c.expected);
        else
            EXPECT_THROW(StraleTheme::of(c.widget), std::logic_error);
    }
}

// The widgets a, b and c form a chain, so an event passed on at more than one level would show up
// as a count above one in the deeper ones.
TEST(StraleTheme, ReplacingTheDataEvenByAnEqualOneSendsOneEventToEveryWidgetBelow)
{
    const auto first = makeTheme();
    StraleTheme root(first);
    auto* a = new Probe(&root);
    auto* b = new Probe(a);
    auto* c = new Probe(b);
    auto* nested = new StraleTheme(makeTheme(AppColorScheme::teal), a);
    auto* underNested = new Probe(nested);

    // Equal in content but a separate object. Readers hold on to the pointer they looked up, so
    // the swap must be announced even when no colour changes.
    const auto equal = makeTheme();
    ASSERT_EQ(equal->colourScheme(), first->colourScheme());
    root.setData(equal);
    EXPECT_EQ(root.data(), equal);
    EXPECT_EQ(StraleTheme::maybeOf(c), equal.get());
    for (const Probe* p : {a, b, c})
        EXPECT_EQ(p->themeEvents, 1);
    // A nested theme publishes its own data, so nothing below it depends on the outer one.
    EXPECT_EQ(underNested->themeEvents, 0);

    root.setData(makeTheme(AppColorScheme::crimson));
    for (const Probe* p : {a, b, c})
        EXPECT_EQ(p->themeEvents, 2);
}

TEST(StraleTheme, ReadersPaintWithTheCurrentData)
{
    const auto dark = makeTheme(AppColorScheme::zinc, false);
    const auto light = makeTheme(AppColorScheme::zinc, true);
    StraleTheme root(dark);
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    auto* label = new TextLabel(QStringLiteral("██████"));
    label->setStyle([] {
        TextStyle s;
        s.size = 20.0;
        return s;
    }());
    layout->addWidget(label);
    root.setChild(box);
    test::showWindow(root, {200, 60});

    test::fillBackground(root, Qt::red);
    // Grabs the label afresh on each call and picks the colour least like the red background. The
    // block characters give large solid areas, so that colour is the text's own and not a blended
    // edge.
    const auto inkColour = [&] { return test::farthestFrom(test::grabImage(*label), Qt::red); };
    EXPECT_TRUE(test::near(inkColour(), test::role(dark, ColourRole::foreground), 8)) << inkColour().name().toStdString();
    // Nothing is set on the label between the two checks; it has to pick up the new foreground
    // from the theme alone.
    root.setData(light);
    EXPECT_TRUE(test::near(inkColour(), test::role(light, ColourRole::foreground), 8)) << inkColour().name().toStdString();
}

// From weakest to strongest, the order is the theme's default, a style merged in by a widget
// above, the label's extensions, and the label's own style. Each layer replaces just the
// attributes it sets: with bold merged above, the medium extension brings the weight from 700 to
// 500 and leaves size and colour alone.
TEST(InheritedTextStyle, TheThemeDefaultMergesWithExtensionsAndTheLabelsOwnStyleWins)
{
    const auto theme = makeTheme();
    const Argb foreground = theme->colourScheme()[ColourRole::foreground];
    const Argb muted = theme->colourScheme()[ColourRole::mutedForeground];
    StraleTheme root(theme);
    auto* group = new QWidget(&root);

    TextStyle red;
    red.colour = 0xFFFF0000;
    TextStyle bold;
    bold.weight = 700;

    struct Case {
        const char* name;
        std::vector<TextExtension> extensions;
        std::optional<TextStyle> own;
        std::optional<TextStyle> groupMerge;
        double size;
        int weight;
        Argb colour;
    };
    const Case cases[] = {
        {"theme default", {}, {}, {}, 11.0, 300, foreground},
        {"muted", {TextExtension::muted}, {}, {}, 11.0, 300, muted},
        {"semiBold then small", {TextExtension::semiBold, TextExtension::small}, {}, {}, 14.0, 600, foreground},
        {"xSmall, medium", {TextExtension::xSmall, TextExtension::medium}, {}, {}, 12.0, 500, foreground},
        {"own colour wins over muted", {TextExtension::muted}, red, {}, 11.0, 300, 0xFFFF0000},
        {"a merge above the label", {}, {}, bold, 11.0, 700, foreground},
        {"extension over the merge above", {TextExtension::medium}, {}, bold, 11.0, 500, foreground},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The group is shared by the cases, so this runs even when a case has no merge; passing an
        // empty value clears what the previous case left.
        setInheritedTextStyle(group, c.groupMerge);
        TextLabel label(QStringLiteral("x"), group);
        for (TextExtension e : c.extensions)
            label.addExtension(e);
        if (c.own)
            label.setStyle(*c.own);
        const TextStyle style = label.resolvedStyle();
        EXPECT_EQ(style.family, std::string(kSansFamily));
        EXPECT_EQ(style.size, c.size);
        EXPECT_EQ(style.weight, c.weight);
        EXPECT_EQ(style.colour, c.colour);
    }
}

TEST(TextLabel, ItsHeightIsTheLineNeverTheFontsOwnHeight)
{
    StraleTheme root(makeTheme());
    // Declared after its parent so that it is destroyed first and detaches itself. In the opposite
    // order the parent would try to delete an object on the stack.
    TextLabel label(QStringLiteral("Bank Station"), &root);
    // The theme's default: 11 px at Geist's own spacing.
    EXPECT_EQ(label.sizeHint().height(), int(std::ceil(11.0 * kNaturalLineHeight)));
    // The control text style: 10 px at 1.1 is one 11-px line, whatever the font.
    label.setStyle(StraleTheme::of(&root).typography().controlText);
    EXPECT_EQ(label.sizeHint().height(), 11);
    TextStyle family;
    family.family = "NoSuchFamilyAnywhere";
    // Only the family changes, to one that does not exist. Qt substitutes another font with its
    // own metrics, and the height must still be 11.
    label.setStyle(StraleTheme::of(&root).typography().controlText.mergedWith(family));
    EXPECT_EQ(label.sizeHint().height(), 11);
    EXPECT_GT(label.sizeHint().width(), 20);
}

// Size is decided by the label's own value first, then its extension, then a merge from above,
// then the theme.
TEST(IconLabel, SizeAndColourComeFromTheIconThemeAboveIt)
{
    const auto theme = makeTheme();
    const Argb foreground = theme->colourScheme()[ColourRole::foreground];
    StraleTheme root(theme);
    auto* group = new QWidget(&root);

    struct Case {
        const char* name;
        std::optional<IconExtension> extension;
        std::optional<double> own;
        std::optional<IconStyle> groupMerge;
        double size;
        Argb colour;
    };
    // An extension goes back to the theme and skips the merge entirely: under a merge of 30 in
    // green, medium gives 20 in the foreground colour. A merge without a colour keeps the theme's.
    const Case cases[] = {
        {"theme default", {}, {}, {}, 20.0, foreground},
        {"small", IconExtension::small, {}, {}, 11.0, foreground},
        {"medium under a merge of 30", IconExtension::medium, {}, IconStyle{30.0, 0xFF00FF00}, 20.0, foreground},
        {"own size wins over small", IconExtension::small, 13.0, {}, 13.0, foreground},
        {"a merge above", {}, {}, IconStyle{30.0, std::nullopt}, 30.0, foreground},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setInheritedIconStyle(group, c.groupMerge);
        IconLabel icon("check", group);
        icon.setExtension(c.extension);
        icon.setExplicitSize(c.own);
        EXPECT_EQ(icon.resolvedSize(), c.size);
        EXPECT_EQ(icon.resolvedColour(), c.colour);
        EXPECT_EQ(icon.sizeHint(), QSize(int(std::ceil(c.size)), int(std::ceil(c.size))));
    }
}

// Size falls back to 16 even though the small extension is set, because an extension has no
// meaning without a theme to look it up in.
TEST(IconLabel, WithoutAThemeItLogsTheFailedLookupOnceAndDrawsAt16)
{
    DebugLogCapture log;
    QWidget orphan;
    IconLabel icon("check", &orphan);
    icon.setExtension(IconExtension::small);
    EXPECT_EQ(icon.resolvedSize(), 16.0);
    EXPECT_EQ(icon.sizeHint(), QSize(16, 16));
    // Both calls above needed the theme, yet one line is logged; repeated layout and painting
    // would otherwise flood the log.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines().front().rfind("vel iconTheme lookup failed: ", 0), 0u) << log.lines().front();
    // An explicit size still wins.
    icon.setExplicitSize(12.0);
    // An explicit size needs no lookup, so it works without a theme.
    EXPECT_EQ(icon.resolvedSize(), 12.0);
}

TEST(IconLabel, DrawsItsGlyphInTheIconColour)
{
    const auto theme = makeTheme();
    StraleTheme root(theme);
    test::fillBackground(root, Qt::red);
    auto* icon = new IconLabel("minus", &root);
    icon->setGeometry(0, 0, 20, 20);
    test::showWindow(root, {20, 20});
    const QImage image = test::grabImage(*icon);
    const QColor foreground = test::role(theme, ColourRole::foreground);
    // The minus sign is a horizontal bar through the middle of the box: ink there, none at the top.
    int inkInMiddleRow = 0;
    // The tolerance of 40 accepts pixels softened by smoothing at the glyph's edges, while the red
    // background stays clearly outside it. At least 8 of the 20 columns must show ink.
    for (int x = 0; x < 20; ++x)
        inkInMiddleRow += test::near(image.pixelColor(x, 10), foreground, 40) ? 1 : 0;
    EXPECT_GE(inkInMiddleRow, 8);
    for (int x = 0; x < 20; ++x)
        EXPECT_FALSE(test::near(image.pixelColor(x, 1), foreground, 40)) << x;
}

} // namespace
} // namespace vel
