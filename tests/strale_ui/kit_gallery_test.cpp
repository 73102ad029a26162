// A fixture page of the buttons, checkboxes and switches, grabbed in light and dark, then with an alert
// dialog open over it. Set VEL_SAVE_GRABS to keep the pictures in the temporary folder.

#include "strale_ui/kit_test_support.h"

#include "strale_ui/button.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/overlay.h"
#include "strale_ui/selection_controls.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"

#include <QApplication>
#include <QDir>
#include <QGridLayout>

#include <gtest/gtest.h>

namespace vel {
namespace {

// Each pass builds the whole page anew for one brightness, checks one primary pixel, then opens a
// dialog over the same page and checks the dimming. Only those two spots are asserted; the rest of
// the page is there for the saved pictures.
TEST(KitGallery, LooksGroupChecksSwitchesAndADialog)
{
    for (bool light : {true, false}) {
        // Checkboxes, switches and the dialog all take this clock, so no animation depends on real
        // time. It is declared before the app and so destroyed after it; widgets the app still
        // holds never outlive the clock they refer to.
        FakeClock clock;
        const auto theme = test::makeTheme(AppColorScheme::zinc, light);
        StraleApp app(theme);
        auto* page = new QWidget;
        // The light page is plain white, not the theme's background role. The dimming check below
        // picks its expected colour by the same rule, so the two must change together.
        test::fillBackground(*page, light ? QColor(Qt::white) : test::role(theme, ColourRole::background));
        auto* grid = new QGridLayout(page);
        grid->setContentsMargins(16, 16, 16, 16);
        grid->setSpacing(10);
        const std::pair<ButtonVariance, const char*> looks[] = {{ButtonVariance::primary, "Primary"},
                                                                {ButtonVariance::secondary, "Secondary"},
                                                                {ButtonVariance::outline, "Outline"},
                                                                {ButtonVariance::ghost, "Ghost"},
                                                                {ButtonVariance::destructive, "Delete"}};
        // Keeps only the first row's buttons, in the order of looks, so index 0 is the primary one
        // sampled below.
        std::vector<Button*> enabled;
        int column = 0;
        for (const auto& [variance, label] : looks) {
            enabled.push_back(new Button(QString::fromLatin1(label), {variance}, [] {}));
            grid->addWidget(enabled.back(), 0, column, Qt::AlignLeft);
            // Row 1 repeats each look without a press handler, right under the button that has
            // one.
            grid->addWidget(new Button(QString::fromLatin1(label), {variance}), 1, column, Qt::AlignLeft);
            ++column;
        }
        // The group spans columns 0 to 2, which leaves column 3 free for the icon button in the
        // same row.
        grid->addWidget(new ButtonGroup({new OutlineButton(QStringLiteral("Left"), [] {}),
                                         new OutlineButton(QStringLiteral("Middle"), [] {}),
                                         new OutlineButton(QStringLiteral("Right"), [] {})}),
                        2, 0, 1, 3, Qt::AlignLeft);
        grid->addWidget(new IconButton("plus", [] {}, {ButtonVariance::outline}), 2, 3, Qt::AlignLeft);
        column = 0;
        // The three states fill columns 0 to 2 and leave column at 3, which is where the fourth
        // checkbox, with an empty callback, is placed after the loop.
        for (CheckboxState state : {CheckboxState::unchecked, CheckboxState::checked, CheckboxState::indeterminate}) {
            grid->addWidget(new Checkbox(state, [](CheckboxState) {}, true, nullptr, clock, clock), 3, column++,
                            Qt::AlignLeft);
        }
        grid->addWidget(new Checkbox(CheckboxState::checked, {}, false, nullptr, clock, clock), 3, column, Qt::AlignLeft);
        grid->addWidget(new Switch(false, [](bool) {}, nullptr, clock, clock), 4, 0, Qt::AlignLeft);
        grid->addWidget(new Switch(true, [](bool) {}, nullptr, clock, clock), 4, 1, Qt::AlignLeft);
        // Row 5 holds nothing and takes the spare height, so the rows above stay together at the
        // top.
        grid->setRowStretch(5, 1);
        app.setPage(page);
        test::showWindow(app, {560, 300});

        QImage image = test::grabImage(app);
        // Four pixels in from the left edge at half height is the button's fill, clear of its
        // corners and label. The point is mapped to the app because the grab covers the whole app.
        const QPoint primary = enabled[0]->mapTo(&app, QPoint(4, enabled[0]->height() / 2));
        EXPECT_TRUE(test::near(image.pixelColor(primary), test::role(theme, ColourRole::primary)));
        const QString name = light ? QStringLiteral("light") : QStringLiteral("dark");
        // Being set is enough, even to an empty value. The brightness is part of the file name, so
        // the second pass does not overwrite the first picture.
        if (qEnvironmentVariableIsSet("VEL_SAVE_GRABS"))
            image.save(QDir::tempPath() + QStringLiteral("/velloria-kit-gallery-%1.png").arg(name));

        // The page stays in place and the dialog opens above it. No dialog button is pressed here,
        // so the dialog is still open when the second grab is taken.
        showDialog(
            page,
            [](DialogRoute& route) {
                // The buttons hold the route by reference, so it must live as long as they do.
                // They show three ways to close: without a result, with false and with true.
                return new AlertDialog(QStringLiteral("You have unsaved changes. Save them before closing?"),
                                       QStringLiteral("Unsaved changes"),
                                       {new OutlineButton(QStringLiteral("Cancel"), [&route] { route.close(); }),
                                        new Button(QStringLiteral("Discard"), {ButtonVariance::destructive},
                                                   [&route] { route.close(false); }),
                                        new PrimaryButton(QStringLiteral("Save"), [&route] { route.close(true); })},
                                       "triangle-alert");
            },
            {}, {false, &clock, &clock});
        // The dialog runs on the fake clock, so it would stay at the start of its opening without
        // this step. The posted events are then run so that the grab shows the dialog in place.
        clock.advance(200);
        test::settle();
        image = test::grabImage(app);
        // Dimmed to a fifth of the page around the dialog.
        const QColor corner = image.pixelColor(2, 2);
        // White gives 255 / 5 = 51 in each channel. Pixel (2, 2) lies inside the page's 16 pixel
        // margin, so no control is under it. The expected colour is opaque, and the comparison
        // includes alpha.
        const QColor under = light ? QColor(Qt::white) : test::role(theme, ColourRole::background);
        EXPECT_TRUE(test::near(corner, QColor(under.red() / 5, under.green() / 5, under.blue() / 5), 2));
        if (qEnvironmentVariableIsSet("VEL_SAVE_GRABS"))
            image.save(QDir::tempPath() + QStringLiteral("/velloria-kit-dialog-%1.png").arg(name));
    }
}

// Builds the same six fields twice, outline in column 0 and secondary in column 1, and checks the
// fill of each variant on the field that has only a placeholder.
TEST(KitGallery, OutlineAndSecondaryFieldsWithFeatures)
{
    for (bool light : {true, false}) {
        const auto theme = test::makeTheme(AppColorScheme::zinc, light);
        StraleApp app(theme);
        auto* page = new QWidget;
        test::fillBackground(*page, test::role(theme, ColourRole::background));
        auto* grid = new QGridLayout(page);
        grid->setContentsMargins(16, 16, 16, 16);
        grid->setHorizontalSpacing(16);
        grid->setVerticalSpacing(10);
        // Filled one variant at a time, so indices 0 to 5 are the outline fields and 6 to 11 the
        // secondary ones. The checks below rely on this order.
        std::vector<TextField*> fields;
        for (TextFieldVariant variant : {TextFieldVariant::outline, TextFieldVariant::secondary}) {
            const int column = variant == TextFieldVariant::outline ? 0 : 1;
            auto* placeholder = new TextField;
            placeholder->setPlaceholder(QStringLiteral("Station name"));
            auto* clearable = new TextField(QStringLiteral("Central"));
            clearable->setFeatures({InputFeature::clear()});
            auto* stepped = new TextField(QStringLiteral("12"));
            // The steppers come as a ready list, so they are passed without the braces that wrap a
            // single feature.
            stepped->setFeatures(InputFeature::steppers());
            auto* spinner = new TextField(QStringLiteral("2.5"));
            spinner->setFeatures({InputFeature::spinner()});
            auto* filled = new TextField(QStringLiteral("0.25"));
            filled->setFeatures({InputFeature::fillIndicator(0, 1, 0)});
            auto* scrub = new TextField(QStringLiteral("45.0"));
            scrub->setFeatures({InputFeature::leading([] { return new IconLabel("rotate-cw"); }),
                                std::make_shared<ScrubFeature>(1.0, 1)});
            // Starts again at 0 for each variant, so the same kind of field stands side by side in
            // both columns.
            int row = 0;
            for (TextField* f : {placeholder, clearable, stepped, spinner, filled, scrub}) {
                f->setVariant(variant);
                grid->addWidget(f, row++, column);
                fields.push_back(f);
            }
        }
        grid->setRowStretch(6, 1);
        app.setPage(page);
        test::showWindow(app, {460, 240});
        // Showing the window may give a field the focus, and a focused field could look different
        // from one at rest. The pointer is null when nothing has the focus.
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
        test::settle();
        const QImage image = test::grabImage(app);
        // The outline fill and the secondary fill, left of the text.
        const auto fillAt = [&](TextField* f) { return image.pixelColor(f->mapTo(&app, QPoint(3, f->height() / 2))); };
        EXPECT_TRUE(test::near(fillAt(fields[0]), test::role(theme, ColourRole::input)));
        EXPECT_TRUE(test::near(fillAt(fields[6]), test::role(theme, ColourRole::secondary)));
        if (qEnvironmentVariableIsSet("VEL_SAVE_GRABS"))
            image.save(QDir::tempPath() + QStringLiteral("/velloria-kit-fields-%1.png").arg(light ? "light" : "dark"));
    }
}

} // namespace
} // namespace vel
