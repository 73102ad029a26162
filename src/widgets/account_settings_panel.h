#pragma once

// The account views of the settings: a one-line status, the sign-in / sign-out button and the account
// card of the settings' "Account" page. They follow the sign-in state; they never show a token.

#include "core/change_notifier.h"
#include "strale_ui/kit_widget.h"

#include <QString>

namespace vel {

class AuthProvider;
class Button;
class IconLabel;
class TextLabel;

// The status text: muted "Sign-in isn't configured yet" or "Not signed in", else the e-mail or "Signed in".
TextLabel* accountStatusText(const AuthProvider& auth, QWidget* parent = nullptr);

// Signed out: "Sign in" (primary; "Signing in…" and disabled while a sign-in runs, disabled when sign-in
// is unavailable); a failed sign-in shows the error toast "Sign-in failed". Signed in: "Sign out".
class AccountActionButton : public KitWidget {
    Q_OBJECT
public:
    explicit AccountActionButton(AuthProvider& auth, QWidget* parent = nullptr);
    ~AccountActionButton() override;

    Button* button() const { return button_; }
    QString text() const;

    QSize sizeHint() const override;

protected:
    void relayout() override;

private:
    void refresh();
    void signIn();

    AuthProvider& auth_;
    Button* button_ = nullptr;
    TextLabel* label_ = nullptr;
    Subscription listener_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The card (glyph tile, title, subtitle, the action button) and the "Session" and "Sync" rows.
class AccountSettingsOverview : public KitWidget {
    Q_OBJECT
public:
    explicit AccountSettingsOverview(AuthProvider& auth, QWidget* parent = nullptr);

    QString title() const;
    QString subtitle() const;
    QString glyph() const;
    QString sessionValue() const;
    QString syncValue() const;
    AccountActionButton* actionButton() const { return action_; }

    QSize sizeHint() const override;

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    QRect cardRect() const;

    AuthProvider& auth_;
    QWidget* glyphTile_ = nullptr;
    IconLabel* glyph_ = nullptr;
    TextLabel* title_ = nullptr;
    TextLabel* subtitle_ = nullptr;
    AccountActionButton* action_ = nullptr;
    QWidget* session_ = nullptr;
    QWidget* sync_ = nullptr;
    bool signedIn_ = false;
    Subscription listener_;
};

} // namespace vel
