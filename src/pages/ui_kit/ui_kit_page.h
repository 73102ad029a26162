#pragma once

// The "/ui-kit" page: every kit control in its standard look, in sections, with demos that keep their
// values in the page alone. "Back to program" pops back to the page beneath, or goes to "/".

#include "strale_ui/button.h"
#include "strale_ui/color_input.h"
#include "strale_ui/selection_controls.h"

#include <QVariant>
#include <optional>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

#include <vector>

namespace vel {

class Menubar;
class Select;

// The demos' body. Its state lives as long as the page; a new button density restyles every control
// that takes one at once (buttons, icon buttons, selects, the menu bar and the demo dialog's buttons).
class UiKitBody : public QWidget {
    Q_OBJECT
public:
    explicit UiKitBody(QWidget* parent = nullptr);

    // "compact" or "normal"; anything else is ignored.
    void setButtonDensity(const QString& key);
    const QString& buttonDensityKey() const { return buttonDensity_; }
    ButtonDensity buttonDensity() const;
    // Opens the demo dialog over the page in the current density.
    void showDemoDialog();

    // The control of the demo with that label (null when there is none).
    QWidget* demo(const QString& label) const;
    // The section titles, top to bottom.
    QStringList sectionTitles() const;
    Menubar* menubar() const;

private:
    QWidget* section(const QString& title, std::vector<std::pair<QString, QWidget*>> demos);
    Button* densityButton(Button* button);
    Select* textSelect(std::optional<QString> placeholder, std::vector<std::pair<QString, QString>> entries);
    Menubar* buildMenubar();
    void restyle();

    QString buttonDensity_ = QStringLiteral("compact");
    bool toggleOn_ = false;
    CheckboxState checkboxState_ = CheckboxState::checked;
    bool switchOn_ = true;
    std::optional<QVariant> selectValue_ = QVariant(QStringLiteral("one"));
    std::optional<QVariant> secondarySelectValue_ = QVariant(QStringLiteral("one"));
    ColorDerivative colour_ = ColorDerivative::fromColor(0xFF4772B3);
    std::vector<QPointer<Button>> buttons_;
    std::vector<QPointer<Select>> selects_;
    QPointer<QWidget> menuHolder_;
    QPointer<Menubar> menubar_;
    std::vector<std::pair<QString, QPointer<QWidget>>> demos_;
    QStringList sections_;
};

class UiKitPage : public QWidget {
    Q_OBJECT
public:
    // `back` leaves the page ("Back to program"); the application decides where to.
    explicit UiKitPage(std::function<void()> back, QWidget* parent = nullptr);

    UiKitBody* body() const { return body_; }
    Button* backButton() const { return back_; }
    void returnToProgram();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* scaffold_;
    UiKitBody* body_;
    Button* back_;
    std::function<void()> backAction_;
};

} // namespace vel
