/*
 * Turns SIGTERM and the end of a desktop session into a request that the program flush its draft.
 * The signal handler writes one byte to a pipe; a notifier on the read end brings it into the
 * event loop, where onTerminateSignal() calls requestFlush() and then exits. A session manager's
 * request reaches requestFlush() directly, and only while changes are marked dirty. The
 * process-wide terminatePipe lets a single channel own the signal at a time.
 */
#include "platform/shutdown_channel.h"

#include "core/debug_log.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace vel {

namespace {

// The write end of the pipe that carries SIGTERM out of the signal handler.
volatile int terminatePipe = -1;

void onSigterm(int)
{
    // Runs in signal context, where write() is one of the few calls allowed. The pipe is
    // non-blocking, so a full one drops the byte; the unread bytes still wake the notifier.
    const int fd = terminatePipe;
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] auto written = ::write(fd, &byte, 1);
    }
}

} // namespace

LocalShutdownChannel::LocalShutdownChannel(QObject* parent) : QObject(parent)
{
    if (terminatePipe >= 0)
        return; // another channel already owns SIGTERM
    if (::pipe2(signalPipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = onSigterm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Set before the handler is installed, so that a signal arriving at once finds a valid
    // descriptor.
    terminatePipe = signalPipe_[1];
    if (::sigaction(SIGTERM, &action, nullptr) != 0) {
        terminatePipe = -1;
        ::close(signalPipe_[0]);
        ::close(signalPipe_[1]);
        signalPipe_[0] = signalPipe_[1] = -1;
        return;
    }
    auto* notifier = new QSocketNotifier(signalPipe_[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] { onTerminateSignal(); });
    notifier_ = notifier;
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
            if (dirty_)
                requestFlush();
        });
    }
    available_ = true;
}

LocalShutdownChannel::~LocalShutdownChannel()
{
    // Only the channel that owns SIGTERM has a pipe. The default action returns before the
    // descriptors close, so a late signal cannot write to a closed or reused one.
    if (signalPipe_[1] >= 0) {
        std::signal(SIGTERM, SIG_DFL);
        terminatePipe = -1;
        delete notifier_;
        ::close(signalPipe_[0]);
        ::close(signalPipe_[1]);
    }
}

void LocalShutdownChannel::setDirty(bool dirty)
{
    if (!available_)
        throw ShutdownChannelMissing("shutdown signals cannot be watched in this process");
    dirty_ = dirty;
}

void LocalShutdownChannel::setHandler(Handler handler) { handler_ = std::move(handler); }

bool LocalShutdownChannel::requestFlush()
{
    if (!handler_)
        return false;
    struct Wait {
        bool answered = false;
        bool answer = false;
        QEventLoop* loop = nullptr;
    };
    // Shared with the answer callback, which may outlive this call: an answer after the limit
    // finds no loop to quit and changes nothing.
    auto wait = std::make_shared<Wait>();
    handler_("flushForShutdown", [wait](bool answer) {
        wait->answered = true;
        wait->answer = answer;
        if (wait->loop)
            wait->loop->quit();
    });
    // A handler that answers before it returns needs no event loop.
    if (!wait->answered) {
        QEventLoop loop;
        wait->loop = &loop;
        QTimer::singleShot(kAnswerLimitMillis, &loop, &QEventLoop::quit);
        loop.exec();
        wait->loop = nullptr;
    }
    return wait->answered && wait->answer;
}

void LocalShutdownChannel::onTerminateSignal()
{
    char buffer[16];
    // Drains the pipe, so signals that have piled up lead to one flush; with nothing left, the
    // non-blocking read returns -1.
    while (::read(signalPipe_[0], buffer, sizeof buffer) > 0) {
    }
    if (!requestFlush())
        debugLog("shutdown-guard: terminating without a confirmed draft flush");
    // exit() rather than quit(): quit() first asks the windows to close, and the main window intercepts
    // close requests for the unsaved-changes prompt, which would leave the program running.
    QCoreApplication::exit(0);
}

void FakeShutdownChannel::setDirty(bool dirty)
{
    if (missing)
        throw ShutdownChannelMissing("no handler for channel velloria/shutdown");
    if (failure)
        throw std::runtime_error(*failure);
    sent.push_back(dirty);
}

void FakeShutdownChannel::call(const std::string& method)
{
    lastAnswer.reset();
    if (!handler) {
        lastAnswer = false;
        return;
    }
    handler(method, [this](bool answer) { lastAnswer = answer; });
}

} // namespace vel
