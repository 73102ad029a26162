#pragma once

// The "/auth/callback" page: finishes a sign-in whose redirect lands on the application's own address
// (a browser-hosted build) and returns to "/", else says that it failed and stays. On the desktop no
// sign-in ends here, so it always fails.

#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

namespace vel {

class AuthProvider;
class StatusMessage;

class AuthCallbackPage : public QWidget {
    Q_OBJECT
public:
    // address: where the page was opened; goHome: the move to "/" once signed in.
    AuthCallbackPage(AuthProvider& auth, const QUrl& address, std::function<void()> goHome, QWidget* parent = nullptr);
    ~AuthCallbackPage() override;

    QString status() const;

private:
    StatusMessage* status_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vel
