/*
 * Shows a centred status message while the auth provider completes a web sign-in, then replaces it
 * with the outcome. Success also calls goHome when one was given; failure leaves the page
 * standing.
 */
#include "pages/auth/auth_callback_page.h"

#include "backend/auth_provider.h"
#include "pages/shared/shared_view_page.h"
#include "strale_ui/surface.h"

#include <QVBoxLayout>

namespace vel {
namespace {

constexpr Argb kPageColour = 0xFF0F0F10;

} // namespace

AuthCallbackPage::AuthCallbackPage(AuthProvider& auth, const QUrl& address, std::function<void()> goHome, QWidget* parent)
    : QWidget(parent)
{
    auto* centre = new QWidget;
    auto* column = new QVBoxLayout(centre);
    column->setAlignment(Qt::AlignCenter);
    status_ = new StatusMessage(QStringLiteral("Signing you in\u2026"), false);
    column->addWidget(status_);
    auto* scaffold = new Scaffold(centre, {}, {}, this);
    scaffold->setBackgroundColor(kPageColour);
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(scaffold);

    // The callback holds the flag weakly: once the page is destroyed its only owner is gone, and
    // the callback returns before touching status_.
    std::weak_ptr<bool> alive = alive_;
    auth.completeWebSignIn(address).onSettled([this, alive, goHome = std::move(goHome)](const UiFuture<bool>& done) {
        if (alive.expired())
            return;
        // The error is tested first, so value() is read only from a future that succeeded.
        const bool signedIn = !done.hasError() && done.value();
        status_->setMessage(signedIn ? QStringLiteral("Signed in \u2014 redirecting\u2026")
                                     : QStringLiteral("Sign-in failed. You can close this tab and try again."));
        if (signedIn && goHome)
            goHome();
    });
}

AuthCallbackPage::~AuthCallbackPage() { *alive_ = false; }

QString AuthCallbackPage::status() const { return status_->message(); }

} // namespace vel
