#pragma once

// A call that many notifications may ask for within one turn of the event loop but that runs once, at the
// end of the turn (panels rebuilding on every change of what they show). Nothing runs once it is gone.

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <memory>

namespace vel {

class OncePerTurn {
public:
    // The call is queued on the context object, the owner.
    OncePerTurn(QObject* context, std::function<void()> run) : context_(context), run_(std::move(run)) {}
    OncePerTurn(const OncePerTurn&) = delete;
    OncePerTurn& operator=(const OncePerTurn&) = delete;

    void schedule()
    {
        if (queued_)
            return;
        queued_ = true;
        QMetaObject::invokeMethod(context_, [this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.expired())
                return;
            queued_ = false;
            run_();
        }, Qt::QueuedConnection);
    }

private:
    QObject* context_;
    std::function<void()> run_;
    bool queued_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vel
