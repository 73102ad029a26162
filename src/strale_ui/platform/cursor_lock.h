#pragma once

#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace vel {

using CursorDeltaCallback = std::function<void(double dx, double dy)>;

// What locks the pointer during a scrub: it hides and holds the pointer and reports its relative motion
// through deliver() until unlocked. A failure to lock or unlock is thrown.
class CursorLockBackend {
public:
    virtual ~CursorLockBackend() = default;
    virtual void lock(QWidget* owner) = 0;
    virtual void unlock() = 0;
};

// One pointer lock at a time for the whole program: a new lock replaces the previous one's callback.
// Reports that arrive after unlock find no callback and are dropped. Failures of the backend are logged
// ("CursorLock.lock failed: ", "CursorLock.unlock failed: ") and change nothing else.
class CursorLock {
public:
    static void lock(QWidget* owner, CursorDeltaCallback onDelta);
    static void unlock();
    static bool isLocked();
    // Called by the backend with each motion.
    static void deliver(double dx, double dy);

    // Replaces the backend (the Qt one by default); returns the previous one. Nothing restores Qt's.
    static std::shared_ptr<CursorLockBackend> setBackend(std::shared_ptr<CursorLockBackend> backend);
    static CursorLockBackend& backend();
};

// The real backend: hides the pointer, grabs the mouse for the owner, warps the pointer back to where it
// was locked after each move and posts that move's delta as a queued call.
class QtCursorLockBackend : public QObject, public CursorLockBackend {
    Q_OBJECT
public:
    QtCursorLockBackend();
    ~QtCursorLockBackend() override;
    void lock(QWidget* owner) override;
    void unlock() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool locked_ = false;
    QPoint origin_;
    QPointer<QWidget> owner_;
};

// For tests: records locks and unlocks and injects deltas; can be told to fail.
class FakeCursorLockBackend : public CursorLockBackend {
public:
    void lock(QWidget* owner) override;
    void unlock() override;
    void inject(double dx, double dy = 0.0) { CursorLock::deliver(dx, dy); }

    int locks = 0;
    int unlocks = 0;
    bool failLock = false;
    bool failUnlock = false;
    QPointer<QWidget> owner;
};

} // namespace vel
