/*
 * Routes relative pointer motion to one process-wide callback, which is kept beside the backend in
 * a single shared state. Locking stores the callback and then has the backend hold the pointer;
 * the backend reports each motion through deliver(), and unlocking drops the callback before it
 * releases the pointer. Whether a callback is stored is what counts as locked.
 */
#include "strale_ui/platform/cursor_lock.h"

#include "core/debug_log.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>

#include <stdexcept>

namespace vel {

namespace {

struct LockState {
    std::shared_ptr<CursorLockBackend> backend;
    CursorDeltaCallback onDelta;
};

LockState& state()
{
    static LockState s;
    return s;
}

void logFailure(const char* prefix, const std::exception& error)
{
    debugLog(std::string(prefix) + error.what() + "\n" + currentStackTrace());
}

} // namespace

CursorLockBackend& CursorLock::backend()
{
    if (!state().backend)
        state().backend = std::make_shared<QtCursorLockBackend>();
    return *state().backend;
}

std::shared_ptr<CursorLockBackend> CursorLock::setBackend(std::shared_ptr<CursorLockBackend> backend)
{
    // After the swap the parameter holds the previous backend. Passing null makes the next
    // backend() call create a Qt one.
    backend.swap(state().backend);
    return backend;
}

void CursorLock::lock(QWidget* owner, CursorDeltaCallback onDelta)
{
    // Stored before the backend is asked, so it stays, and isLocked() is true, even when the
    // backend throws.
    state().onDelta = std::move(onDelta);
    try {
        backend().lock(owner);
    } catch (const std::exception& error) {
        logFailure("CursorLock.lock failed: ", error);
    }
}

void CursorLock::unlock()
{
    state().onDelta = nullptr;
    try {
        backend().unlock();
    } catch (const std::exception& error) {
        logFailure("CursorLock.unlock failed: ", error);
    }
}

bool CursorLock::isLocked()
{
    return static_cast<bool>(state().onDelta);
}

void CursorLock::deliver(double dx, double dy)
{
    // A copy: the callback may unlock.
    if (CursorDeltaCallback callback = state().onDelta)
        callback(dx, dy);
}

QtCursorLockBackend::QtCursorLockBackend() = default;

QtCursorLockBackend::~QtCursorLockBackend()
{
    // The shared state is static and can outlive the application object, hence the null check.
    if (locked_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

void QtCursorLockBackend::lock(QWidget* owner)
{
    if (!QGuiApplication::instance())
        throw std::runtime_error("no application");
    // Override cursors form a stack, so a second lock without this release would leave a blank
    // cursor behind.
    if (locked_)
        unlock();
    locked_ = true;
    origin_ = QCursor::pos();
    owner_ = owner;
    QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
    if (owner_)
        owner_->grabMouse();
    QCoreApplication::instance()->installEventFilter(this);
}

void QtCursorLockBackend::unlock()
{
    if (!locked_)
        return;
    locked_ = false;
    QCoreApplication::instance()->removeEventFilter(this);
    // The owner may have been destroyed during the lock; the QPointer is null then.
    if (owner_)
        owner_->releaseMouse();
    owner_ = nullptr;
    QGuiApplication::restoreOverrideCursor();
    QCursor::setPos(origin_);
}

bool QtCursorLockBackend::eventFilter(QObject* watched, QEvent* event)
{
    // One physical move can reach several widgets as it propagates: only the owner's copy counts.
    if (event->type() != QEvent::MouseMove || !locked_ || !watched->isWidgetType() || (owner_ && watched != owner_))
        return false;
    const auto* move = static_cast<QMouseEvent*>(event);
    // Locked at (400, 300), a move to (407, 298) reports (7, -2).
    const QPointF delta = move->globalPosition() - QPointF(origin_);
    if (delta.isNull())
        return false; // the warp back itself
    // Returning to the origin each time keeps the pointer from running into a screen edge, which
    // would end the motion.
    QCursor::setPos(origin_);
    // Reported between pointer events, as the runner's reports would be.
    QMetaObject::invokeMethod(
        this, [dx = delta.x(), dy = delta.y()] { CursorLock::deliver(dx, dy); }, Qt::QueuedConnection);
    return false;
}

void FakeCursorLockBackend::lock(QWidget* lockOwner)
{
    ++locks;
    owner = lockOwner;
    if (failLock)
        throw std::runtime_error("no runner");
}

void FakeCursorLockBackend::unlock()
{
    ++unlocks;
    if (failUnlock)
        throw std::runtime_error("no runner");
}

} // namespace vel
